// The "soundboard" module: its prime lengths per preset and size, its impulse response by hand and
// its decay time by scipy, the stereo width and its glide, the bypass fade, and its state text.
#include "modules/effects/reverbs/soundboard.h"

#include "feedback_reverb_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::Stereo;

// Builds the soundboard through create_soundboard with a creation line of the rate, 1024 and the
// name; the factory test below shows that a line without a positive rate or without the name is
// refused.
struct BoardRig : test::RecordRig {
    explicit BoardRig(int rate = 44100)
        : RecordRig(create_soundboard, (std::to_string(rate) + " 1024 board").c_str())
    {
    }
    // Exposes the module's internal state so the tests can check lengths, indexes and gains that
    // no output shows directly.
    SoundboardData& data() { return *soundboardData(module); }
    // The panel pair's second value is 0 for ids the board knows and 1 for any other id, as the
    // creation test shows; this reads only the first.
    int panelValue(int id) { return panel(id).first; }
};

void expectLengths(BoardRig& rig, const int (&l)[4], const int (&s)[4], const std::string& what)
{
    const SoundboardData& d = rig.data();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.length[i], l[i]) << what << ", line " << i + 1;
        EXPECT_EQ(d.allPassLength[i], s[i]) << what << ", line " << i + 1;
        EXPECT_EQ(d.writeIndex[i], d.length[i]) << what;
        EXPECT_EQ(d.allPassIndex[i], d.length[i] - d.allPassLength[i]) << what;
    }
    EXPECT_EQ(d.readIndex, 0) << what;
}

// True only when every sample is finite and strictly inside ±bound; an empty vector counts as
// true.
bool finiteAndBounded(const std::vector<float>& v, float bound)
{
    return std::all_of(v.begin(), v.end(), [bound](float x) { return std::isfinite(x) && std::fabs(x) < bound; });
}

// ---- lengths ----

TEST(SoundboardLengths, PresetsAndSizeSettingsGiveThePrimeLengths)
{
    // A -1 in preset or setting means that message is not sent; ratio is the sizeRatio expected
    // after both.
    struct Case {
        int preset;  // -1: as created
        int setting; // -1: as created
        int l[4];
        int s[4];
        float ratio;
    } cases[] = {
        {-1, -1, {167, 199, 233, 283}, {29, 31, 41, 47}, 0.7f},
        {0, 2, {239, 283, 331, 409}, {43, 47, 61, 71}, 1.0f},
        {3, 4, {571, 683, 769, 1013}, {83, 89, 113, 139}, 2.0f},
        // The all-pass as long as the line: its index is the write index.
        {2, 0, {13, 23, 31, 43}, {13, 13, 17, 19}, 0.3f},
    };
    // A fresh rig for each case, so earlier messages cannot carry over into the lengths.
    for (const Case& c : cases) {
        BoardRig rig;
        ASSERT_NE(rig.module, nullptr);
        if (c.preset >= 0)
            rig.send(8, static_cast<float>(c.preset), kMessagePosition);
        if (c.setting >= 0)
            rig.send(1, static_cast<float>(c.setting), kMessagePosition);
        const std::string what = "preset " + std::to_string(c.preset) + ", setting " + std::to_string(c.setting);
        // Exact float equality holds because each size setting selects a fixed ratio: 0 gives 0.3,
        // 1 gives 0.7 (the creation value), 2 gives 1.0, 3 gives 1.3 and 4 gives 2.0.
        EXPECT_EQ(rig.data().sizeRatio, c.ratio) << what;
        expectLengths(rig, c.l, c.s, what);
        // Without a size message the panel reports setting 1, the creation default.
        EXPECT_EQ(rig.panelValue(1), c.setting < 0 ? 1 : c.setting) << what;
    }
    // Rows by preset value: 4 and 5 play row 3, values outside 0..5 row 0.
    const int rowOf[][2] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 3}, {6, 0}, {1000, 0}};
    // Indexed by row. Row 0 at t = 1 gives 239, the same first length as preset 0 at ratio 1.0
    // above.
    const int firstLength[] = {239, 103, 53, 283}; // L1 at t = 1, 44.1 kHz
    // For example, preset 5 maps to row 3 and expects 283, while -1 and 1000 map to row 0 and
    // expect 239.
    for (const auto& [preset, row] : rowOf)
        EXPECT_EQ(soundboardLineLength(0, 1.0f, 44100.0f, preset), firstLength[row]) << preset;
}

// ---- impulse response ----

TEST(SoundboardResponse, DryPathThenLineOnesFirstArrival)
{
    BoardRig rig;
    const Stereo out = test::playImpulses(rig, 300, {{{0, 1.0f}}});
    // 0.7071068 is cos(π/4), the dry gain at the default mix of 0.785398. Both outputs carry it
    // because the width starts at 0.
    EXPECT_NEAR(out.left[0], 0.7071068f, 1e-7f);
    EXPECT_NEAR(out.right[0], 0.7071068f, 1e-7f);
    // The silence up to sample 137 shows that the wet path adds nothing before the earliest line
    // output arrives.
    for (int i = 1; i < 138; ++i) {
        ASSERT_EQ(out.left[i], 0.0f) << i;
        ASSERT_EQ(out.right[i], 0.0f) << i;
    }
    // L1 - S1 = 167 - 29: line 1's all-pass output reaches the read index.
    EXPECT_NE(out.left[138], 0.0f);
    EXPECT_EQ(out.left[138], out.right[138]); // no width yet
}

TEST(SoundboardResponse, LowBandDecaysInTheDecayTimeAtEverySize)
{
    struct Case {
        int rate;
        int setting;
        float decay;
    } cases[] = {
        {44100, 0, 0.2f}, {44100, 1, 0.2f}, {44100, 2, 0.2f}, {44100, 3, 0.2f},
        {44100, 4, 0.2f}, {44100, 4, 0.6f}, {48000, 1, 0.1f}, {96000, 2, 0.4f},
    };
    std::vector<std::pair<std::vector<float>, double>> responses;
    for (const Case& c : cases) {
        BoardRig rig(c.rate);
        // The size setting goes to id 1 and the decay value to id 2, and id 6 goes to its top
        // position. The reset then empties the lines under the new settings.
        rig.send(1, static_cast<float>(c.setting), kMessagePosition);
        rig.send(2, c.decay, kMessageValue);
        rig.send(6, 127.0f, kMessagePosition);
        rig.reset();
        test::playImpulses(rig, 600, {}); // the dry and wet gains glide to the mix
        // The impulse runs for (0.8 decay + 0.1) seconds. For example, decay 0.2 at 44100 Hz gives
        // 0.26 × 44100 = 11466 samples, and decay 0.6 gives 25578.
        const int n = static_cast<int>((c.decay * 0.8 + 0.1) * c.rate);
        // Only the left output is analysed, kept paired with its rate for the band measurement.
        responses.emplace_back(test::playImpulses(rig, n, {{{0, 1.0f}}}).left, c.rate);
    }
    // The band below 1 kHz; the tolerance covers the spread of the loop delays that the embedded
    // all-passes give the modes.
    const std::vector<double> t60 = test::lowBandDecayTimes(responses, 1000.0);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        // The tolerance is 12% of the decay, so a 0.6 s case passes within ±0.072 s.
        EXPECT_NEAR(t60[k], c.decay, 0.12 * c.decay) << c.rate << " Hz, setting " << c.setting << ", decay " << c.decay;
    }
}

// ---- controls ----

TEST(SoundboardControls, ANewBoardHasEqualOutputsAndItsMixGains)
{
    BoardRig rig;
    const SoundboardData& d = rig.data();
    EXPECT_EQ(d.sizeRatio, 0.7f);
    EXPECT_EQ(d.preset.data.value, 0);
    // The dry gain is cos(mix) and the wet gain is 0.35 sin(mix). At mix π/4 that gives about
    // 0.7071 and 0.2475.
    EXPECT_FLOAT_EQ(d.dry.current, std::cos(0.7853982f));
    EXPECT_FLOAT_EQ(d.wet.current, 0.35f * std::sin(0.7853982f));
    std::mt19937 random(3);
    const Stereo out = test::playNoise(rig, 5000, random);
    // With width 0 the side term vanishes, so the outputs agree bit for bit even on noise.
    EXPECT_EQ(out.left, out.right);
    EXPECT_TRUE(finiteAndBounded(out.left, 50.0f));
}

// Output 1 = dry x + wet (Sum + f side), output 2 = dry x + wet (Sum - f side), checked sample by
// sample against the damped line outputs.
TEST(SoundboardControls, WidthAddsAndSubtractsTheSideOfTheLines)
{
    struct Case {
        int position;
        float width;
    } cases[] = {{0, 0.0f}, {64, 0.25f}, {127, 1.0f}};
    for (const Case& c : cases) {
        BoardRig rig;
        rig.send(9, static_cast<float>(c.position), kMessagePosition);
        EXPECT_EQ(rig.panelValue(9), c.position);
        std::mt19937 random(11);
        // 4100 samples is longer than the glide of about 4000 samples timed in the next test, so
        // the applied width has settled.
        test::playNoise(rig, 4100, random); // past the glide
        const SoundboardData& d = rig.data();
        EXPECT_FLOAT_EQ(d.stereo.getValue(), c.width);
        // The side factor is sin(1.570795 × width); width 0.25 gives about 0.383 and width 1 gives
        // about 1.
        EXPECT_FLOAT_EQ(d.stereoFactor, std::sin(1.570795f * c.width));
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        // Feeding one sample per run keeps d.damped equal to the line outputs that produced that
        // sample.
        for (int i = 0; i < 300; ++i) {
            const float x = noise(random);
            rig.in(1)[0] = x;
            rig.run(1);
            const float* y = d.damped;
            const float sum = y[0] + y[1] + y[2] + y[3];
            const float side = d.stereoFactor * ((y[0] + y[2]) - (y[1] + y[3]));
            // The 1e-5 tolerance absorbs float rounding from summing in a different order.
            ASSERT_NEAR(rig.out(1)[0], d.dry.current * x + d.wet.current * (sum + side), 1e-5f) << c.width << ", " << i;
            ASSERT_NEAR(rig.out(2)[0], d.dry.current * x + d.wet.current * (sum - side), 1e-5f) << c.width << ", " << i;
        }
    }
}

TEST(SoundboardControls, AWidthChangeGlidesOverFourThousandSamples)
{
    BoardRig rig;
    test::playImpulses(rig, 100, {});
    rig.send(9, 127.0f, kMessagePosition);
    test::playImpulses(rig, 2000, {});
    // Halfway through the glide the applied width is about half the target, which points to a
    // linear ramp from 0 to 1.
    EXPECT_NEAR(rig.data().appliedStereo, 0.5f, 0.003f);
    test::playImpulses(rig, 1980, {});
    // At 3980 samples after the message the glide is nearly done but still short of 1.
    EXPECT_GT(rig.data().appliedStereo, 0.99f);
    EXPECT_LT(rig.data().appliedStereo, 1.0f);
    test::playImpulses(rig, 30, {});
    // By 4010 samples it has landed exactly on 1.
    EXPECT_EQ(rig.data().appliedStereo, 1.0f);
    // Any message looks at the width again; a load lands on it at once.
    rig.load("stereo 0.25");
    test::playImpulses(rig, 1, {});
    // A single sample after the load is enough for the applied width to take the loaded value
    // exactly, with no glide.
    EXPECT_EQ(rig.data().appliedStereo, 0.25f);
}

TEST(SoundboardControls, SizeSettingFourIsTheLargestRatio)
{
    BoardRig rig;
    rig.send(1, 4.0f, kMessagePosition);
    EXPECT_EQ(rig.data().sizeRatio, 2.0f);
    EXPECT_EQ(rig.panelValue(1), 4);
    // Setting 4 stores a size value of 144/127, and the ratio comes out as 2.
    EXPECT_FLOAT_EQ(rig.data().size.getValue(), 144.0f / 127.0f);
    // The same setting again changes nothing, and back to 3 is 1.3.
    rig.send(1, 4.0f, kMessagePositionFloat);
    EXPECT_EQ(rig.data().sizeRatio, 2.0f);
    rig.send(1, 3.0f, kMessagePosition);
    EXPECT_EQ(rig.data().sizeRatio, 1.3f);
    EXPECT_EQ(rig.panelValue(1), 3);
}

// Off: the whole output falls to 0 over trunc(0.01 rate) samples, then the input is copied to both
// outputs at full level. On: the lines start empty and the output fades in.
TEST(SoundboardControls, SwitchingOffFadesTheWholeOutputThenCopiesTheInput)
{
    struct Case {
        int rate;
        int changedTo;
    } cases[] = {{44100, 0}, {48000, 0}, {44100, 96000}};
    for (const Case& c : cases) {
        BoardRig rig(c.rate);
        int rate = c.rate;
        if (c.changedTo) {
            // Changing the rate after creation, followed by a reset, must also change the fade
            // length: 0.01 × 96000 = 960 samples, against 441 at 44100 Hz and 480 at 48000 Hz.
            rig.module->setSampleRate(rig.module, c.changedTo);
            rig.reset();
            rate = c.changedTo;
        }
        const std::string what = std::to_string(c.rate) + " Hz to " + std::to_string(rate) + " Hz";
        // Truncated as the module does it, so 0.01 × 44100 gives 441.
        const int fade = static_cast<int>(0.01 * rate);
        std::mt19937 random(9);
        // Noise fills the lines first, so the fade has real output to bring down.
        test::playNoise(rig, 2000, random);
        rig.send(7, 0.0f, kMessagePosition);
        EXPECT_EQ(rig.panelValue(7), 0) << what;
        const Stereo fading = test::playNoise(rig, fade, random);
        EXPECT_EQ(rig.data().output.current, 0.0f) << what;
        // Linear in the gain: the last sample of the fade is at most 1 / fade of a full one.
        EXPECT_LT(std::fabs(fading.left.back()), 50.0f / fade) << what;
        std::vector<float> played;
        // played collects the input fed in. Once the fade ends, both outputs must equal it
        // exactly.
        const Stereo copied = test::playNoise(rig, 1500, random, &played);
        EXPECT_EQ(copied.left, played) << what;
        EXPECT_EQ(copied.right, played) << what;

        rig.send(7, 1.0f, kMessagePosition);
        const SoundboardData& d = rig.data();
        EXPECT_EQ(d.output.target, 1.0f) << what;
        // Switching on starts a fresh fade of the same length toward gain 1.
        EXPECT_EQ(d.output.remaining, fade) << what;
        // Every line buffer must be fully zeroed when the board is switched on, so no old tail
        // plays on.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::count(d.line[i], d.line[i] + SoundboardData::kLineSize, 0.0f), SoundboardData::kLineSize)
                << what;
        const Stereo back = test::playImpulses(rig, fade + 10, {{{0, 1.0f}}});
        // Without the fade, the dry path alone would put 0.707 here.
        EXPECT_EQ(back.left[0], 0.0f) << what; // G starts from 0
        // Ten samples past the fade, the gain has reached 1.
        EXPECT_EQ(d.output.current, 1.0f) << what;
    }
}

// ---- state ----

const char* const kStateAtCreation = "   decay            0.2\n"
                                     "   cutoff           0.25\n"
                                     "   diffusion        -0.4\n"
                                     "   size             0.377953\n"
                                     "   size_ratio       0.7\n"
                                     "   low_freq_cutoff  50\n"
                                     "   mix              0.785398\n"
                                     "   type             0\n"
                                     "   stereo            0\n"
                                     "   bypass           0\n";

TEST(SoundboardState, CreationGivesItsSettingsPanelValuesAndParameterList)
{
    BoardRig rig;
    ASSERT_NE(rig.module, nullptr);
    // One input and two outputs, matching the stereo rig used throughout.
    EXPECT_EQ(rig.module->inputCount, 1);
    EXPECT_EQ(rig.module->outputCount, 2);
    EXPECT_STREQ(rig.module->typeName, "soundboard");
    EXPECT_EQ(rig.saveText(), kStateAtCreation);
    const std::pair<int, int> panels[] = {{1, 1}, {2, 75}, {3, 33}, {4, 127 - 77}, {5, 53},
                                          {6, 64}, {7, 1}, {8, 0},  {9, 0}};
    for (const auto& [id, value] : panels)
        EXPECT_EQ(rig.panel(id), std::make_pair(value, 0)) << "id " << id;
    // Unknown ids, including 0 and the largest 16-bit value, report 1 in the second field.
    for (int id : {0, 10, 11, 2745, 65535})
        EXPECT_EQ(rig.panel(id).second, 1) << "id " << id;
    std::vector<std::string> names;
    // The list is walked through its next links. Its order and names differ from the saved text:
    // the list has soundboard_preset but no size_ratio, type or bypass.
    for (ParameterEntry* e = rig.module->parameters->first; e; e = e->next)
        names.emplace_back(e->parameter->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"decay", "cutoff", "low_freq_cutoff", "diffusion", "size", "mix",
                                               "soundboard_preset", "stereo"}));
    // Ids without a case are ignored, not handed to the parameter list.
    for (int id : {0, 10, 11, 2745})
        rig.send(id, 3.0f, kMessagePosition);
    // An unchanged saved text shows that none of the ignored messages were applied.
    EXPECT_EQ(rig.saveText(), kStateAtCreation);
}

TEST(SoundboardState, SavedTextsLoadBackAndReportThePanel)
{
    const std::string other = "   decay            0.45\n"
                              "   cutoff           0.6\n"
                              "   diffusion        -0.9\n"
                              "   size             1.13386\n"
                              "   size_ratio       2\n"
                              "   low_freq_cutoff  120\n"
                              "   mix              1.2\n"
                              "   type             3\n"
                              "   stereo            0.5\n"
                              "   bypass           0\n";
    for (const std::string& text : {std::string(kStateAtCreation), other}) {
        BoardRig rig;
        // Drains the reports from creation, so that only the load's reports are compared.
        rig.takeReports();
        rig.load(text);
        // A load reports every panel id from 1 to 9 exactly once, in this order.
        EXPECT_EQ(rig.takeReports(), (std::vector<int>{2, 4, 5, 1, 3, 6, 7, 8, 9}));
        EXPECT_EQ(rig.saveText(), text);
        // A load sets the dry gain at once, with no ramp.
        EXPECT_FALSE(rig.data().dry.isRamping());
    }
    BoardRig loaded;
    loaded.load(other);
    const int l[4] = {571, 683, 769, 1013};
    const int s[4] = {83, 89, 113, 139};
    expectLengths(loaded, l, s, "preset 3 at ratio 2");
    // A ratio of 2 reports size setting 4 on the panel.
    EXPECT_EQ(loaded.panelValue(1), 4);
    // Presets beyond 3 are held to it, whether loaded or sent.
    loaded.load("type 5");
    EXPECT_EQ(loaded.data().preset.data.value, 3);
    loaded.send(8, 9.0f, kMessagePosition);
    EXPECT_EQ(loaded.data().preset.data.value, 3);
    EXPECT_EQ(loaded.panelValue(8), 3);
}

// A block without a "bypass" line switches a bypassed board on and fades it in; a bypass line
// fades it out.
TEST(SoundboardState, ALoadWithoutABypassLineFadesABypassedBoardIn)
{
    BoardRig rig;
    rig.send(7, 0.0f, kMessagePosition);
    test::playImpulses(rig, 1000, {});
    ASSERT_EQ(rig.data().output.current, 0.0f);
    rig.load("decay 0.3");
    EXPECT_FALSE(rig.data().bypassed);
    EXPECT_EQ(rig.panelValue(7), 1);
    EXPECT_EQ(rig.data().output.target, 1.0f);
    // 441 is trunc(0.01 × 44100), the same fade length the switch uses.
    EXPECT_EQ(rig.data().output.remaining, 441);
    const Stereo out = test::playImpulses(rig, 500, {{{0, 1.0f}}});
    EXPECT_EQ(out.left[0], 0.0f); // the fade starts from silence
    // By sample 200 the fade is partway in, so the output is no longer silent.
    EXPECT_NE(out.left[200], 0.0f);
    EXPECT_EQ(rig.data().output.current, 1.0f);

    rig.load("bypass 1");
    EXPECT_TRUE(rig.data().bypassed);
    EXPECT_EQ(rig.data().output.target, 0.0f);
    // A block with no recognised line changes nothing but the width's snap.
    rig.load("tempo 3");
    EXPECT_TRUE(rig.data().bypassed);
}

TEST(SoundboardState, RatiosRatesAndPresetsAtTheEdgesRunFiniteInsideTheLines)
{
    struct Case {
        int rate;
        const char* block;
        float ratio;
    } cases[] = {
        {44100, "size_ratio 0", 0.3f},      {44100, "size_ratio -4", 0.3f},   {44100, "size_ratio 1e30", 2.0f},
        {44100, "size_ratio nan", 0.3f},    {4000, "size_ratio 0.3", 0.3f},   {16000, "size_ratio 0.7", 0.7f},
        {16000, "type 3 size_ratio 2", 2.0f}, {10000000, "type 3 size_ratio 2", 2.0f},
        {44100, "type 2 size_ratio 0.3", 0.3f},
    };
    for (const Case& c : cases) {
        BoardRig rig(c.rate);
        rig.load(c.block);
        const std::string what = std::to_string(c.rate) + " Hz, " + c.block;
        const SoundboardData& d = rig.data();
        EXPECT_EQ(d.sizeRatio, c.ratio) << what;
        for (int i = 0; i < 4; ++i) {
            EXPECT_LT(d.length[i], SoundboardData::kLineSize) << what;
            EXPECT_GE(d.length[i], d.allPassLength[i]) << what;
            EXPECT_GE(d.allPassIndex[i], 0) << what;
            // A damping feedback at or below 0 is what the test takes as Q held at 1 or below.
            EXPECT_LE(d.dampFeedback[i], 0.0f) << what << ": Q held at 1 or below";
        }
        std::mt19937 random(2);
        // 30000 samples of noise give any unstable loop time to grow past the bound of 100.
        const Stereo out = test::playNoise(rig, 30000, random);
        EXPECT_TRUE(finiteAndBounded(out.left, 100.0f) && finiteAndBounded(out.right, 100.0f)) << what;
    }
}

TEST(SoundboardState, FactoryRefusesLinesWithoutAPositiveRateOrAName)
{
    // The lines tried are a zero rate, a negative rate, a missing name and an empty line.
    for (const char* line : {"0 1024 board", "-48000 1024 board", "44100 1024", ""}) {
        // The diagnostic is cleared first, so a message left from an earlier case cannot satisfy
        // the check below.
        clearEngineDiagnostic();
        EXPECT_EQ(create_soundboard(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()).find("soundboard"), std::string::npos) << line;
    }
}

TEST(SoundboardRealtime, BlocksAndMessagesDoNotAllocate)
{
    BoardRig rig;
    std::mt19937 random(1);
    // The watch starts only after a first block, so only the messages and blocks that follow are
    // counted.
    test::playNoise(rig, 1024, random);
    ParameterMessage m{};
    m.kind = kMessagePosition;
    m.moduleId = rig.module->id;
    test::RealtimeWatch watch;
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        m.parameterId = id;
        // Each id gets position 3, which reaches the size, bypass, preset and width handlers
        // alike.
        m.value.i = 3;
        // The handler is called directly inside the watched section, with a 512-sample block after
        // each message.
        rig.module->handleMessage(rig.module, &m);
        rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
