// The guitar family's string mixers: the plain weighted sum, the time-saving path over in-test
// voice sections (sleeping strings skipped, their ramps settled, their detectors idle), the
// seven-input mixer's shared volume and its record, and a simple synth's idle voices.
#include "modules/instruments/plekto_string_mixer.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/parameter_message.h"
#include "modular/simple_synth.h"
#include "modules/controls/constant.h"
#include "modular/time_saver_state.h"
#include "modular/wires.h"
#include "params/parameter.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {
namespace {

// The voice states of a poly part as the synth hands them over: `members` states, the awake
// ones given, and the awake count.
struct Section {
    std::array<TimeSaverState, 8> states{};
    TimeSaverSection section{};

    Section(int members, std::initializer_list<int> awake)
    {
        section.members = states.data();
        // memberCount may differ from the eight states held here; the cases with more members or
        // fewer inputs test exactly that mismatch.
        section.memberCount = members;
        for (TimeSaverState& s : states)
            initTimeSaverState(s, 2000, 1e-5f, &section, nullptr);
        for (int k : awake) {
            states[k].awake = 1;
            states[k].countdown = 2000;
            ++section.awakeCount;
        }
    }
};

struct MixerRig : ModuleRig {
    explicit MixerRig(bool seven, const char* line = "44100 1024 mix")
        : ModuleRig(seven ? create_plekto2_string_mixer : create_plekto_string_mixer, line)
    {
    }
    PlektoStringMixer& mixer() { return *static_cast<PlektoStringMixer*>(adaptedModule(module)); }
    void load(const std::string& lines)
    {
        std::istringstream text(lines + "\n}\n");
        module->loadState(module, text);
    }
    bool attach(Section& s) { return module->attachService(module, kServicePolyTimeSaver, &s.section) == 1; }
    // Input k (1-based) held at `value`: strings 0.1, 0.2, ... tell the strings apart in a sum.
    void feedDistinct()
    {
        for (int k = 1; k <= module->inputCount; ++k)
            fill(k, 0.1f * static_cast<float>(1 << (k - 1)));
    }
};

float distinctSum(std::initializer_list<int> inputs, const std::array<float, 7>& volume)
{
    float sum = 0.0f;
    for (int k : inputs)
        sum += volume[k - 1] * 0.1f * static_cast<float>(1 << (k - 1));
    return sum;
}

TEST(PlektoStringMixer, WithoutVoiceStatesAPlainWeightedSum)
{
    struct Case {
        bool seven;
        const char* state;
        std::array<float, 7> volume; // per input (the seventh is String6Volume)
        float outputFactor;
    } cases[] = {
        {false, "", {1, 1, 1, 1, 1, 1, 0}, 1.0f},
        {false, "OutputVolume 6", {1, 1, 1, 1, 1, 1, 0}, 1.9952623f},
        {false, "OutputVolume -20", {1, 1, 1, 1, 1, 1, 0}, 0.1f},
        {false, "String2Volume 0\nString5Volume 3", {1, 0, 1, 1, 3, 1, 0}, 1.0f},
        // Held to the range before the power of two.
        {false, "OutputVolume 400", {1, 1, 1, 1, 1, 1, 0}, 10.0f},
        {true, "String6Volume 2\nOutputVolume 6", {1, 1, 1, 1, 1, 2, 2}, 1.9952623f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.seven ? "seven inputs" : "six inputs") + ", \"" + c.state + "\"");
        MixerRig rig(c.seven);
        rig.load(c.state);
        rig.feedDistinct();
        const float sum = c.seven ? distinctSum({1, 2, 3, 4, 5, 6, 7}, c.volume) : distinctSum({1, 2, 3, 4, 5, 6}, c.volume);
        // Every one of 600 samples matches, so loaded values apply at once without a glide.
        for (float y : rig.collect(1, 600))
            ASSERT_NEAR(y, sum * c.outputFactor, 1e-5f * std::fabs(sum * c.outputFactor));
    }
    // A message glides over a thousandth of the rate, the volume advancing once per sample even
    // where it serves two inputs.
    for (bool seven : {false, true}) {
        MixerRig rig(seven, "48000 1024 mix");
        rig.fillAll(0.0f);
        rig.fill(6, 1.0f);
        rig.send(6, 3.0f);
        // A thousandth of 48000 is 48 samples. Only input 6 is nonzero, so the output climbs from
        // 1 at y[0], through 2 at y[24], to 3 at y[48]. If the shared volume stepped once per
        // input, the seven-input mixer would already be past 2 at y[24].
        const std::vector<float> y = rig.collect(1, 60);
        EXPECT_EQ(y[0], 1.0f);
        EXPECT_NEAR(y[24], 2.0f, 1e-5f) << seven;
        EXPECT_EQ(y[48], 3.0f) << seven;
    }
}

TEST(PlektoStringMixer, SleepingStringsAreSkippedWithSettledRampsAndIdleDetectors)
{
    struct Case {
        bool seven;
        int members;
        std::vector<int> awake;      // 0-based voices
        std::vector<int> heard;      // 1-based inputs in the mix
        // The plain path is taken when the member count differs from the input count: 7 members
        // for six inputs, 128 members, or 6 members for seven inputs.
        bool plain;                  // the member count does not fit: every input is heard
    } cases[] = {
        {false, 6, {0, 2, 5}, {1, 3, 6}, false},
        {false, 6, {1}, {2}, false},
        {true, 7, {0, 5, 6}, {1, 6, 7}, false},
        {true, 7, {3, 5}, {4, 6}, false},
        {true, 7, {6}, {7}, false},
        {true, 7, {1}, {2}, false},
        {false, 7, {0}, {1, 2, 3, 4, 5, 6}, true},
        {false, 128, {0}, {1, 2, 3, 4, 5, 6}, true},
        {true, 6, {0}, {1, 2, 3, 4, 5, 6, 7}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.seven ? "seven" : "six") + " inputs, " + std::to_string(c.members) + " members, " +
                     std::to_string(c.awake.size()) + " awake");
        Section voices(c.members, {});
        for (int k : c.awake) {
            voices.states[k].awake = 1;
            voices.states[k].countdown = 2000;
            ++voices.section.awakeCount;
        }
        MixerRig rig(c.seven);
        ASSERT_TRUE(rig.attach(voices));
        rig.feedDistinct();
        // Every volume on its way to 2: the sleeping strings' ramps land at once.
        for (int id = 1; id <= 6; ++id)
            rig.send(id, 2.0f);
        // 45 samples cover the glide of a thousandth of 44100 Hz, so y[44] has every heard string
        // at volume 2.
        const std::vector<float> y = rig.collect(1, 45);
        const std::array<float, 7> two = {2, 2, 2, 2, 2, 2, 2};
        const std::array<float, 7> one = {1, 1, 1, 1, 1, 1, 1};
        float first = 0.0f, last = 0.0f;
        for (int k : c.heard) {
            first += distinctSum({k}, one);
            last += distinctSum({k}, two);
        }
        EXPECT_NEAR(y[0], first, 1e-6f * first);
        EXPECT_NEAR(y[44], last, 1e-6f * last);
        PlektoStringMixer& m = rig.mixer();
        for (int k = 0; k < (c.seven ? 7 : 6); ++k) {
            const bool awake = voices.states[k].awake != 0;
            // The seventh voice shares stringVolume[5] with the sixth.
            const LinearRamp& volume = m.stringVolume[std::min(k, 5)].ramp();
            if (c.plain || k >= c.members) {
                EXPECT_EQ(voices.states[k].level, 0.0f) << "voice " << k; // the plain path runs no detector
                continue;
            }
            // An awake voice's detector followed its input; a sleeping one's never ran.
            EXPECT_EQ(voices.states[k].level != 0.0f, awake) << "voice " << k;
            // A sleeping voice's ramp must have landed, except voices 5 and 6 of the seven-input
            // mixer. Those two share one ramp, which keeps gliding while either of them is awake.
            if (!awake && !(k >= 5 && c.seven && (voices.states[5].awake || voices.states[6].awake))) {
                EXPECT_FALSE(volume.isRamping()) << "voice " << k;
            }
        }
    }
}

TEST(PlektoStringMixer, AnAwakeCountOfZeroSilencesAndSettlesEverything)
{
    for (bool seven : {false, true}) {
        Section voices(seven ? 7 : 6, {});
        MixerRig rig(seven);
        ASSERT_TRUE(rig.attach(voices));
        rig.feedDistinct();
        rig.send(3, 2.5f);
        rig.send(PlektoStringMixer::kOutputVolume, -6.0f);
        // With no voice awake the output is exactly zero for the whole block.
        for (float y : rig.collect(1, 512))
            ASSERT_EQ(y, 0.0f);
        PlektoStringMixer& m = rig.mixer();
        // Both ramps sit at their targets after the silent block, not partway along a glide.
        EXPECT_EQ(m.stringVolume[2].ramp().current, 2.5f);
        EXPECT_EQ(m.outputVolume.ramp().current, -6.0f);
        for (const TimeSaverState& s : voices.states)
            EXPECT_EQ(s.level, 0.0f);
        // A string that wakes plays at once at its new volume.
        voices.states[2].awake = 1;
        // The awake count is raised by hand, just as the synth would when the string wakes.
        voices.section.awakeCount = 1;
        // Input 3 is 0.4 and its volume is 2.5. The output gain is 2^(-6 · log2(10)/20) =
        // 10^(-6/20), where 0.1660964 is log2(10)/20. The whole comes to about 1·0.501.
        EXPECT_NEAR(rig.collect(1, 1)[0], 2.5f * 0.4f * std::exp2(-6.0f * 0.1660964f), 1e-6f);
    }
    // Other services are refused; the record has no sleep callback.
    MixerRig rig(false);
    EXPECT_EQ(rig.module->attachService(rig.module, kServiceTimeSaver, nullptr), 0);
    EXPECT_EQ(rig.module->processAsleep, nullptr);
}

TEST(PlektoStringMixer, TheSevenInputRecord)
{
    struct Case {
        const char* line;
        const char* name;
    } cases[] = {{"44100 1024 mix7", "mix7"}, {"48000 1024 extra mix7", "extra"}};
    for (const Case& c : cases) {
        // The instance name is the first word after the rate and block size, so "extra mix7" names
        // the module "extra".
        CModule* record = create_plekto2_string_mixer(c.line);
        ASSERT_NE(record, nullptr) << c.line;
        EXPECT_STREQ(record->typeName, "plekto_string_mixer");
        EXPECT_STREQ(record->instanceName, c.name);
        ASSERT_EQ(record->inputCount, 7);
        ASSERT_EQ(record->outputCount, 1);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(record->inputs[k]->carriesEvents, 0) << k;
        EXPECT_EQ(record->outputs[0]->carriesEvents, 0);
        EXPECT_EQ(record->processAsleep, nullptr);
        std::vector<std::string> names;
        std::vector<int> ids;
        // Parameters form a linked list, walked from first until the null next pointer.
        for (ParameterEntry* e = record->parameters->first; e; e = e->next) {
            ids.push_back(e->parameter->getIndex());
            names.push_back(e->parameter->getName());
        }
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(names, (std::vector<std::string>{"String1Volume", "String2Volume", "String3Volume", "String4Volume",
                                                   "String5Volume", "String6Volume", "OutputVolume"}));
        freeModuleTree(record);
    }
    // The diagnostic is cleared first, so the message checked comes from the rate-0 creation
    // alone.
    clearEngineDiagnostic();
    EXPECT_EQ(create_plekto2_string_mixer("0 1024 mix7"), nullptr);
    EXPECT_NE(std::string(engineDiagnostic()).find("sample rate"), std::string::npos);
}

// Strings as voices of a simple synth's poly part: the synth's section has 128 members, so the
// mixer takes the plain path and idle voices still sound.
class StringGraph : public SimpleSynth {
public:
    explicit StringGraph(bool seven) : SimpleSynth("strings"), seven_(seven) {}
    bool createGraph() override
    {
        setPolyphony(seven_ ? 7 : 6);
        // Each voice is a constant 0.25, so the mixer's output shows how many voices are summed.
        addPolyModule("string", create_constant, false, "0.25");
        mixer = addModule("mix", seven_ ? create_plekto2_string_mixer : create_plekto_string_mixer, true, nullptr);
        if (!mixer)
            return false;
        connectPolyToMono("string", 1, "mix", 1, 1);
        // The mixer is attached to the synth's section, which has 128 members.
        attachPolyTimeSaver("mix");
        return true;
    }
    CModule* mixer = nullptr;

private:
    bool seven_;
};

TEST(PlektoStringMixer, PlaysInASimpleSynthWithIdleVoices)
{
    for (int rate : {44100, 48000}) {
        for (bool seven : {false, true}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + (seven ? "seven" : "six") + " strings");
            StringGraph synth(seven);
            ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, rate, nullptr, nullptr, 0, 1));
            auto& mixer = *static_cast<PlektoStringMixer*>(adaptedModule(synth.mixer));
            ASSERT_EQ(mixer.voiceStates, synth.polySection());
            // No voice is awake, yet all of them sound. The 128-member section sends the mixer
            // down the plain path, which does not consult the awake count.
            EXPECT_EQ(synth.polySection()->awakeCount, 0);
            // The synth's own output pointer is left null; the mixer's buffer is read directly
            // instead.
            float* outputs[1] = {nullptr};
            const float sum = (seven ? 7.0f : 6.0f) * 0.25f;
            synth.processDefault(nullptr, outputs, 512, nullptr);
            EXPECT_FLOAT_EQ(getOutputSamples(synth.mixer, 1)[511], sum);
            // 6 dB is 1.9952623 times, reached well within the 512-sample block after a glide of a
            // thousandth of the rate.
            synth.setParameterValue(synth.mixer->id, PlektoStringMixer::kOutputVolume, 6.0f);
            {
                // The watch covers only the second block, which carries the parameter change.
                RealtimeWatch watch;
                synth.processDefault(nullptr, outputs, 512, nullptr);
                EXPECT_EQ(watch.counts().allocations, 0);
            }
            EXPECT_NEAR(getOutputSamples(synth.mixer, 1)[511], sum * 1.9952623f, 1e-5f);
            synth.teardown();
        }
    }
}

TEST(PlektoStringMixer, BlocksAndMessagesAllocateNothing)
{
    Section six(6, {0, 3}), seven(7, {5, 6});
    MixerRig a(false), b(true);
    a.attach(six);
    b.attach(seven);
    a.feedDistinct();
    b.feedDistinct();
    RealtimeWatch watch;
    for (int k = 0; k < 10; ++k) {
        // Ids cycle from 1 to 7. On the seven-input record these cover every string volume and, at
        // 7, OutputVolume. The attach results are not checked in this test.
        a.send(1 + k % 7, 0.5f * k);
        b.send(1 + k % 7, 0.5f * k);
        a.run(512);
        b.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
