// The guitar cabinets and amplifiers: bypass, reflections and air taps against a scipy model of
// their designs, section responses, channel re-priming, the kx3 channel mapping and the tone
// and growl laws.
#include "modules/guitar/guitar_amplifier.h"
#include "modules/guitar/guitar_amplifier_kx3.h"
#include "modules/guitar/guitar_cabinet.h"
#include "modules/guitar/guitar_cabinet_2.h"
#include "modules/guitar/guitar_pickup.h"
#include "modules/guitar/guitar_spring_reverb.h"
#include "modules/guitar/gtr_amp.h"
#include "modules/guitar/tone_stack.h"

#include "modular/adapters.h"
#include "support/module_rig.h"
#include "platform/c_locale.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

std::vector<std::vector<double>> cabinetReference(const std::string& arguments)
{
    const test::CommandResult result =
        test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR + "/guitar_cabinet_reference.py " + arguments);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns rows; a failed run still goes on to parse whatever output came back,
    // and callers' size checks catch a short or empty result.
    EXPECT_EQ(result.exitCode, 0) << arguments;
    // One row per output line of the reference script, each row holding that line's
    // whitespace-separated numbers in order.
    std::vector<std::vector<double>> lines;
    std::istringstream text(result.output);
    std::string line;
    while (std::getline(text, line)) {
        std::vector<double> values;
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            values.push_back(cStrtod(word.c_str()));
        // Every line becomes a row, so a blank line yields an empty row and still counts towards
        // the row total the callers compare.
        lines.push_back(values);
    }
    return lines;
}

std::string impulseArguments(const char* model, int rate, int length, float setting)
{
    // For example ("cabinet", 96000, 1024, 0.25f) gives "impulse cabinet 96000 1024 0.25"; %g
    // drops trailing zeros, so 1.0f prints as "1".
    return cFormat("impulse %s %d %d %g", model, rate, length, static_cast<double>(setting));
}

// Deterministic test signal with some level.
float testSignal(int i) { return 0.6f * std::sin(0.031f * static_cast<float>(i)) + 0.3f * std::sin(0.47f * static_cast<float>(i)); }

// Each module is first run while on, so it holds non-trivial state; it is then switched off, and
// every output must equal one chosen input exactly, with no float tolerance.
TEST(GuitarChain, SwitchedOffEveryModuleCopiesItsInputBitForBit)
{
    struct Case {
        const char* name;
        test::Factory factory;
        const char* line;
        // When set, reset is called right after the switch-off and before any bypassed block, so
        // bypass must also hold straight after a reset.
        bool resetPending;
        int passedInput; // the input that reaches the output while off
    } cases[] = {
        {"guitar_cabinet", create_guitar_cabinet, "44100 1024 gtr", false, 1},
        {"guitar_cabinet_2", create_guitar_cabinet_2, "44100 1024 gtr", false, 1},
        {"guitar_amplifier", create_guitar_amplifier, "44100 1024 gtr", false, 1},
        {"guitar_amplifier reset pending", create_guitar_amplifier, "44100 1024 gtr", true, 1},
        {"guitar_amplifier_kx3", create_guitar_amplifier_kx3, "44100 1024 gtr", false, 1},
        {"guitar_amplifier_kx3 reset pending", create_guitar_amplifier_kx3, "44100 1024 gtr", true, 1},
        {"guitar_spring_reverb", create_guitar_spring_reverb, "44100 1024 gtr", false, 1},
        {"tone_stack", create_tone_stack, "44100 1024 gtr", false, 1},
        {"gtr_amp", create_gtr_amp, "44100 1024 gtr", false, 1},
        {"guitar_pickup", create_guitar_pickup, "44100 1024 0 gtr", false, 3},
    };
    for (const Case& c : cases) {
        // The creation line differs only for guitar_pickup, which takes an extra field before the
        // name.
        ModuleRig rig(c.factory, c.line);
        ASSERT_NE(rig.module, nullptr) << c.name << ": " << engineDiagnostic();
        // Inputs are scaled by 3 so levels reach about 2.7, well above unity, which a processing
        // path would be unlikely to pass through unchanged.
        for (int k = 1; k <= rig.module->inputCount; ++k)
            for (int i = 0; i < 512; ++i)
                rig.in(k)[i] = testSignal(i + 100 * k) * 3.0f;
        rig.send(1, 0.5f); // a mix or a channel, where the module has one
        rig.run(512);
        // Id 65535 with value 0 switches the module off; everything after this point is the
        // bypassed run.
        rig.send(65535, 0.0f);
        if (c.resetPending)
            rig.module->reset(rig.module);
        for (int block = 0; block < 3; ++block) {
            // The middle block is 100 samples, shorter than the 512-sample buffers, so bypass is
            // also checked for partial blocks.
            const int n = block == 1 ? 100 : 512;
            for (int k = 1; k <= rig.module->inputCount; ++k)
                for (int i = 0; i < 512; ++i)
                    rig.in(k)[i] = testSignal(block * 512 + i + 100 * k) * 3.0f + 1e-30f * static_cast<float>(i);
            rig.run(n);
            for (int k = 1; k <= rig.module->outputCount; ++k)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(rig.out(k)[i], rig.in(c.passedInput)[i]) << c.name << " output " << k << " at " << i;
        }
    }
}

// Runs an impulse through a freshly reset cabinet after its parameters have settled.
std::vector<std::vector<float>> cabinetImpulse(test::Factory factory, int rate, int id, float value, int length)
{
    // The trailing word is only the rig's name; the sample rate and the 1024 block size come
    // first.
    const std::string line = std::to_string(rate) + " 1024 cab";
    ModuleRig rig(factory, line.c_str());
    // The setting is sent and 512 silent samples are run so its glide reaches its target; reset
    // then clears the signal state but keeps the settled parameters, so the impulse meets final
    // coefficients.
    rig.send(id, value);
    rig.fill(1, 0.0f);
    rig.run(512);
    rig.module->reset(rig.module);
    std::vector<std::vector<float>> outs(rig.module->outputCount);
    // Output is gathered in 256-sample blocks, so length is effectively rounded up to a multiple
    // of 256; kLength = 1024 gives four blocks.
    for (int done = 0; done < length; done += 256) {
        for (int i = 0; i < 256; ++i)
            rig.in(1)[i] = done + i == 0 ? 1.0f : 0.0f;
        rig.run(256);
        for (int k = 0; k < rig.module->outputCount; ++k)
            outs[k].insert(outs[k].end(), rig.out(k + 1), rig.out(k + 1) + 256);
    }
    return outs;
}

// Each cabinet and setting is run as an impulse through the module and compared, output by output,
// with the scipy model's impulse response to within 2e-5.
TEST(GuitarCabinet, ImpulseResponsesFollowTheReflectionsAndTheAirTaps)
{
    struct Case {
        test::Factory factory;
        const char* model;
        int rate;
        int id;
        float value;
    } cases[] = {
        {create_guitar_cabinet, "cabinet", 44100, 1, 0.0f},   {create_guitar_cabinet, "cabinet", 44100, 1, 1.0f},
        {create_guitar_cabinet, "cabinet", 44100, 1, 0.5f},   {create_guitar_cabinet, "cabinet", 96000, 1, 0.25f},
        {create_guitar_cabinet_2, "cabinet2", 44100, 1, 1.0f}, {create_guitar_cabinet_2, "cabinet2", 44100, 1, 0.0f},
        {create_guitar_cabinet_2, "cabinet2", 48000, 1, 1.0f},
    };
    constexpr int kLength = 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " at " + std::to_string(c.rate) + " setting " + std::to_string(c.value));
        const auto outs = cabinetImpulse(c.factory, c.rate, c.id, c.value, kLength);
        const auto expected = cabinetReference(impulseArguments(c.model, c.rate, kLength, c.value));
        // The reference must print one row per module output, so a missing or extra tap fails here
        // before any sample is compared.
        ASSERT_EQ(expected.size(), outs.size());
        for (size_t k = 0; k < outs.size(); ++k) {
            ASSERT_EQ(expected[k].size(), static_cast<size_t>(kLength));
            for (int i = 0; i < kLength; ++i)
                ASSERT_NEAR(outs[k][i], expected[k][i], 2e-5) << "output " << k + 1 << " at " << i;
        }
    }
}

// |H| of a section's designed coefficients at f Hz.
double magnitude(const RampedBiquad& s, double f, double rate)
{
    // z1 is z^-1 on the unit circle at f; for example, f = rate / 4 gives z1 = -j and z2 = -1.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
    const std::complex<double> z2 = z1 * z1;
    // Only the .target coefficients are used, so this is the designed response and not whatever a
    // glide is currently using.
    const std::complex<double> b = double(s.b0.target) + double(s.b1.target) * z1 + double(s.b2.target) * z2;
    const std::complex<double> a = double(s.a0.target) + double(s.a1.target) * z1 + double(s.a2.target) * z2;
    return std::abs(b / a);
}

TEST(GuitarCabinet, FixedSectionsMatchTheirDesignsResponses)
{
    // The list spans 20 Hz to 20 kHz, with points near each section's corner and shelf
    // frequencies.
    const double frequencies[] = {20, 96, 151, 600, 887, 1000, 3500, 4300, 6401, 12000, 20000};
    std::string list;
    for (double f : frequencies)
        list += " " + std::to_string(f);
    for (int rate : {44100, 96000}) {
        const std::string line = std::to_string(rate) + " 1024 cab";
        ModuleRig one(create_guitar_cabinet, line.c_str());
        ModuleRig two(create_guitar_cabinet_2, line.c_str());
        // adaptedModule gives the module behind the engine adapter; the casts expose the concrete
        // sections so their coefficients can be read directly.
        auto& a = *static_cast<GuitarCabinetModule*>(adaptedModule(one.module));
        auto& b = *static_cast<GuitarCabinet2Module*>(adaptedModule(two.module));
        const struct {
            const char* name;
            const RampedBiquad* section;
        } sections[] = {
            {"cabinet.reflection", &a.reflectionFilter}, {"cabinet.lowcut", &a.lowCut},
            {"cabinet.lowcut1", &a.lowCutFirstOrder},    {"cabinet.speaker", &a.speakerLowpass[3]},
            {"cabinet2.reflection", &b.reflectionFilter}, {"cabinet2.lowcut", &b.lowCut},
            {"cabinet2.presence", &b.presenceShelf},     {"cabinet2.speaker", &b.speakerLowpass},
            {"cabinet2.smoothing", &b.smoothingLowpass},
        };
        std::string names;
        for (const auto& s : sections)
            names += (names.empty() ? "" : ",") + std::string(s.name);
        // The command becomes "freqz <rate> <names> <frequencies>", and the reference answers with
        // one row per section and one magnitude per frequency.
        const auto expected = cabinetReference("freqz " + std::to_string(rate) + " " + names + list);
        ASSERT_EQ(expected.size(), std::size(sections));
        for (size_t j = 0; j < std::size(sections); ++j) {
            ASSERT_EQ(expected[j].size(), std::size(frequencies));
            // Single-precision coefficients move a high-pass's response near DC by up to 0.1 %.
            for (size_t k = 0; k < std::size(frequencies); ++k)
                EXPECT_NEAR(magnitude(*sections[j].section, frequencies[k], rate), expected[j][k],
                            3e-3 * expected[j][k] + 1e-6)
                    << sections[j].name << " at " << frequencies[k] << " Hz, " << rate;
        }
    }
}

TEST(GuitarCabinet, ResetEmptiesTheLineAndAirChangesGlide)
{
    ModuleRig rig(create_guitar_cabinet, "44100 1024 cab");
    auto& cabinet = *static_cast<GuitarCabinetModule*>(adaptedModule(rig.module));
    for (int i = 0; i < 512; ++i)
        rig.in(1)[i] = testSignal(i);
    rig.run(512);
    // Reset after a signal has passed must zero every slot of the reflection line and the low
    // cut's output history.
    rig.module->reset(rig.module);
    for (uint32_t k = 0; k < ReflectionLine::kSize; ++k)
        ASSERT_EQ(cabinet.reflectionLine.samples[k], 0.0f);
    EXPECT_EQ(cabinet.lowCut.y1, 0.0f);
    // "AirMix" glides its two gains over 1 ms; the air taps take part from the first step.
    rig.send(1, 1.0f);
    // 1 ms at 44100 Hz is 44.1 samples, which becomes 44 glide steps.
    EXPECT_EQ(cabinet.airMix.gainB.remaining, 44);
    rig.run(44);
    EXPECT_FLOAT_EQ(cabinet.airMix.gainA.current, 0.0f);
    EXPECT_FLOAT_EQ(cabinet.airMix.gainB.current, 0.9743092f);
}

// Two amplifiers with identical creation lines, so any difference in their outputs comes only from
// the messages each receives.
struct AmpPair {
    ModuleRig plain{create_guitar_amplifier, "44100 1024 amp"};
    ModuleRig kx3{create_guitar_amplifier_kx3, "44100 1024 amp"};
};

TEST(GuitarAmplifier, BrightKx3IsChannelOneWithBiteSampleForSample)
{
    struct Setting {
        int plainId; // the kx3 id is one less
        float value;
    };
    // Three settings sets: all defaults, a mixed set of boosts and cuts, and extreme values, each
    // applied to both amplifiers.
    const std::vector<std::vector<Setting>> cases = {
        {},
        {{3, 12.0f}, {4, 6.0f}, {5, -3.0f}, {9, -7.0f}, {10, 9.0f}},
        {{3, 30.0f}, {4, -12.0f}},
    };
    for (const auto& settings : cases) {
        AmpPair pair;
        pair.kx3.send(1, 1.0f); // "Bright"
        for (const Setting& s : settings) {
            pair.plain.send(s.plainId, s.value);
            pair.kx3.send(s.plainId - 1, s.value);
        }
        for (int block = 0; block < 20; ++block) {
            // Blocks 0, 3, 6, ... are 97 samples and the rest 512, so the glides cross block
            // boundaries at different points.
            const int n = block % 3 ? 512 : 97;
            for (int i = 0; i < n; ++i)
                pair.plain.in(1)[i] = pair.kx3.in(1)[i] = testSignal(block * 512 + i);
            pair.plain.run(n);
            pair.kx3.run(n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(pair.plain.out(1)[i], pair.kx3.out(1)[i]) << "block " << block << " at " << i;
        }
    }
    // "Hot" is the lead channel of the plain amplifier.
    AmpPair lead;
    // The plain amplifier selects its lead channel with value 1 on id 1, while the kx3 uses value
    // 2 on the same id.
    lead.plain.send(1, 1.0f);
    lead.kx3.send(1, 2.0f);
    for (int i = 0; i < 512; ++i)
        lead.plain.in(1)[i] = lead.kx3.in(1)[i] = testSignal(i);
    lead.plain.run(512);
    lead.kx3.run(512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(lead.plain.out(1)[i], lead.kx3.out(1)[i]) << i;
}

TEST(GuitarAmplifier, ChannelAndOnOffSwitchesReprimeSoSilenceStaysSilent)
{
    // Before the switch the amplifier is driven hard; after it silence comes in.
    struct Case {
        int id;
        float value;
    } cases[] = {{1, 1.0f}, {1, 0.0f}, {65535, 1.0f}};
    for (test::Factory factory : {test::Factory(create_guitar_amplifier), test::Factory(create_guitar_amplifier_kx3)}) {
        for (const Case& c : cases) {
            ModuleRig rig(factory, "44100 1024 amp");
            // The lead-to-first case starts on lead, which is value 1 for the plain amplifier and
            // 2 for the kx3.
            if (c.value == 0.0f)
                rig.send(1, factory == create_guitar_amplifier ? 1.0f : 2.0f);
            if (c.id == 65535)
                rig.send(65535, 0.0f);
            for (int block = 0; block < 10; ++block) {
                for (int i = 0; i < 512; ++i)
                    rig.in(1)[i] = 4.0f * testSignal(block * 512 + i);
                rig.run(512);
            }
            // For the kx3, the "to lead" case sends 2 instead of 1; the other cases send their
            // value unchanged.
            rig.send(c.id, c.id == 1 && factory == create_guitar_amplifier_kx3 && c.value == 1.0f ? 2.0f : c.value);
            rig.fill(1, 0.0f);
            rig.run(512);
            float largest = 0.0f;
            for (int i = 0; i < 512; ++i)
                largest = std::max(largest, std::fabs(rig.out(1)[i]));
            // A peak under 5e-5 across the whole silent block means the switch dropped the filter
            // and drive state left by the hard input.
            EXPECT_LT(largest, 5e-5f) << rig.module->typeName << " id " << c.id << " to " << c.value;
        }
    }
    // Without a switch, the same silence still carries the filters' tails.
    ModuleRig rig(create_guitar_amplifier, "44100 1024 amp");
    for (int block = 0; block < 10; ++block) {
        for (int i = 0; i < 512; ++i)
            rig.in(1)[i] = 4.0f * testSignal(block * 512 + i);
        rig.run(512);
    }
    rig.fill(1, 0.0f);
    rig.run(512);
    EXPECT_GT(std::fabs(rig.out(1)[0]), 1e-3f);
}

TEST(GuitarAmplifier, ParameterLawsDefaultsAndGlides)
{
    ModuleRig rig(create_guitar_amplifier, "44100 1024 amp");
    auto& amp = *static_cast<GuitarAmplifierModule*>(adaptedModule(rig.module));
    // Defaults: punch at -10 dB, channel 2 drive 20 dB, unity elsewhere, bite on.
    EXPECT_NEAR(GuitarAmplifierCore::gainOf(amp.channel1Punch), 0.316228f, 1e-5f);
    EXPECT_NEAR(amp.drive2Gain.current, 10.0f, 1e-4f);
    EXPECT_NEAR(amp.drive1Gain.current, 1.0f, 1e-6f);
    EXPECT_EQ(amp.channel1Bite.getPosition(), 1);

    // The lambdas use only b0, b1, a0 and a1, so they give H(1) and H(-1) of a first-order
    // section: the low shelf's DC gain and the high shelf's top gain.
    auto dcGain = [](const RampedBiquad& s) { return (s.b0.target + s.b1.target) / (s.a0.target + s.a1.target); };
    auto nyquistGain = [](const RampedBiquad& s) { return (s.b0.target - s.b1.target) / (s.a0.target - s.a1.target); };
    // A cut of the growl lowers only the 125 Hz shelf; a boost raises both.
    rig.send(7, -6.0f);
    EXPECT_NEAR(dcGain(amp.growlLowShelf), std::pow(10.0f, -6.0f / 20.0f), 1e-4f);
    EXPECT_NEAR(nyquistGain(amp.growlHighShelf), 1.0f, 1e-6f);
    rig.send(7, 6.0f);
    EXPECT_NEAR(dcGain(amp.growlLowShelf), std::pow(10.0f, 6.0f / 20.0f), 1e-3f);
    EXPECT_NEAR(nyquistGain(amp.growlHighShelf), std::pow(10.0f, 6.0f / 20.0f), 1e-3f);
    // Whole decibels: 5.7 counts as 5.
    rig.send(5, 5.7f);
    EXPECT_NEAR(amp.level1Gain.target, std::pow(10.0f, 5.0f / 20.0f), 1e-4f);
    EXPECT_EQ(amp.level1Gain.remaining, 44); // a message glides over 1 ms
    // A modulation offset adds decibels; "EqLow" stops at +20 dB, "EqHigh" does not.
    rig.send(9 + 2743, 100.0f);
    rig.send(10 + 2743, 40.0f);
    EXPECT_NEAR(dcGain(amp.eqLowShelf), 10.0f, 1e-3f);
    EXPECT_NEAR(nyquistGain(amp.eqHighShelf), 100.0f, 0.05f);
    // State text restores at once.
    std::istringstream state(" Channel1Level -20\n Channel2Growl -12\n}\n");
    rig.module->loadState(rig.module, state);
    EXPECT_NEAR(amp.level1Gain.current, 0.1f, 1e-5f);
    EXPECT_EQ(amp.level1Gain.remaining, 0);
    EXPECT_NEAR(dcGain(amp.growlLowShelf), 0.251189f, 1e-4f);
}

// Each module is watched from just before a message, through twenty blocks alternating 31 and 512
// samples and a reset, and must show no allocation and no lock.
TEST(GuitarChain, ProcessingNeitherAllocatesNorLocks)
{
    for (test::Factory factory :
         {test::Factory(create_guitar_cabinet), test::Factory(create_guitar_cabinet_2),
          test::Factory(create_guitar_amplifier), test::Factory(create_guitar_amplifier_kx3)}) {
        ModuleRig rig(factory, "44100 1024 gtr");
        for (int i = 0; i < 512; ++i)
            rig.in(1)[i] = testSignal(i);
        test::RealtimeWatch watch;
        rig.send(1, 1.0f);
        for (int k = 0; k < 20; ++k)
            rig.run(k % 2 ? 512 : 31);
        rig.module->reset(rig.module);
        rig.run(512);
        EXPECT_EQ(watch.counts().allocations, 0) << rig.module->typeName;
        EXPECT_EQ(watch.counts().locks, 0) << rig.module->typeName;
    }
}

} // namespace
} // namespace qel
