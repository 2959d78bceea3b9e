// The mixers with gain and pan: sums, balance laws, gliding pans, and the shaped crossfader.
#include "modules/mixers/mixer_with_gain_2.h"
#include "modules/mixers/mixer_with_gain_3.h"
#include "modules/mixers/mixer_with_gain_4.h"
#include "modules/mixers/stereo_mix_with_gain.h"
#include "modules/mixers/stereo_mixer_with_gain_2.h"

#include "modular/adapters.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::Factory;
using test::ModuleRig;

// Tests the mixers with gain through a ModuleRig. Each case builds a record from a "rate blocksize
// name" line, fills its inputs with constant levels and sends parameter messages by id. It then
// runs samples and compares outputs with hand-worked gains. The cases cover per-input gains and
// their companion ids 2743 to 2747, the parameter list and ports, the stereo pair's cos/sin
// balance law, the crossfader's shaped gains and their rate-dependent glide, and processing
// without allocation or locking. Every test builds its own rigs, so no state is shared between
// cases.
constexpr double kPi = 3.14159265358979323846;

// One parameter message; a case's settings are sent in listed order before any sample runs.
struct Setting {
    int id;
    float value;
};

TEST(MixersWithGain, SumTheirInputsThroughGainsAndCompanions)
{
    // expected is the settled output of channel 1, and glides marks cases whose settings ramp, so
    // sample 440 still differs from sample 441.
    struct Case {
        Factory factory;
        std::vector<Setting> settings;
        float expected; // inputs are 1, 10, 100, 1000
        bool glides;
    };
    // For example, in the mixer_with_gain_3 case with settings 1, 2745 and 2746, input 1 (level 1)
    // at gain 3 gives 3. Input 2 (level 10) with companion +0.5 gives 15, and input 3 (level 100)
    // with companion -0.25 gives 75, for a sum of 93.
    const Case cases[] = {
        {create_mixer_with_gain_2, {}, 11.0f, false},
        {create_mixer_with_gain_2, {{1, 0.5f}, {2, 2.0f}}, 20.5f, true},
        {create_mixer_with_gain_2, {{2, -3.0f}}, 1.0f, true}, // clamped at 0 by the parameter
        {create_mixer_with_gain_2, {{2744, -2.0f}}, 11.0f, false}, // no companions here
        {create_mixer_with_gain_3, {}, 111.0f, false},
        {create_mixer_with_gain_3, {{2744, -2.0f}}, 110.0f, false}, // the sum is clamped at 0
        {create_mixer_with_gain_3, {{2744, -0.5f}}, 110.5f, true},
        {create_mixer_with_gain_3, {{1, 3.0f}, {2745, 0.5f}, {2746, -0.25f}}, 3.0f + 15.0f + 75.0f, true},
        {create_mixer_with_gain_4, {}, 1111.0f, false},
        {create_mixer_with_gain_4, {{4, 0.0f}, {2747, 0.5f}, {3, 0.25f}}, 11.0f + 25.0f + 500.0f, true},
    };
    for (const Case& c : cases) {
        ModuleRig rig(c.factory, "44100 1024 mix");
        ASSERT_NE(rig.module, nullptr);
        SCOPED_TRACE(rig.module->typeName);
        float value = 1.0f;
        // Input k gets 10 to the power k-1, so each input's contribution shows up in its own
        // decimal place of the sum.
        for (int k = 1; k <= rig.module->inputCount; ++k, value *= 10.0f)
            rig.fill(k, value);
        for (const Setting& s : c.settings)
            rig.send(s.id, s.value);
        const std::vector<float> out = rig.collect(1, 441 + 10, 100);
        // Sample 441 is the first sample these assertions treat as settled; the tolerance scales
        // with the expected sum so large sums get a proportional bound.
        EXPECT_NEAR(out[441], c.expected, c.expected * 1e-6f);
        EXPECT_EQ(out[450], out[441]);
        if (c.glides) {
            EXPECT_NE(out[440], out[441]) << "the last step lands on the target";
        } else if (c.settings.empty()) {
            // With no settings nothing glides, so the very first sample already equals the settled
            // value.
            EXPECT_EQ(out[0], out[441]);
        }
    }
}

TEST(MixersWithGain, ParametersAndPorts)
{
    struct Case {
        Factory factory;
        const char* type;
        int inputs;
        int outputs;
        std::vector<std::pair<const char*, int>> parameters;
    };
    const Case cases[] = {
        {create_mixer_with_gain_2, "mixer_with_gain_2", 2, 1, {{"Gain1", 1}, {"Gain2", 2}}},
        {create_mixer_with_gain_3, "mixer_with_gain_3", 3, 1,
         {{"Gain1", 1}, {"Gain1_auto_modulator", 2744}, {"Gain2", 2}, {"Gain2_auto_modulator", 2745}, {"Gain3", 3},
          {"Gain3_auto_modulator", 2746}}},
        {create_mixer_with_gain_4, "mixer_with_gain_4", 4, 1,
         {{"Gain1", 1}, {"Gain1_auto_modulator", 2744}, {"Gain2", 2}, {"Gain2_auto_modulator", 2745}, {"Gain3", 3},
          {"Gain3_auto_modulator", 2746}, {"Gain4", 4}, {"Gain4_auto_modulator", 2747}}},
        {create_stereo_mixer_with_gain_2, "stereo_mixer_with_gain_2", 4, 2,
         {{"Gain1", 1}, {"Gain2", 2}, {"Pan1", 3}, {"Pan2", 4}, {"Master", 5}}},
        {create_stereo_mix_with_gain, "stereo_mix_with_gain", 4, 2,
         {{"Mix", 0}, {"Mix_auto_modulator", 2743}, {"MixExponent", 1}, {"MiddleDBCompensation", 2}, {"Gain", 3},
          {"Gain_auto_modulator", 2746}}},
    };
    for (const Case& c : cases) {
        CModule* record = c.factory("48000 1024 m");
        ASSERT_NE(record, nullptr) << c.type;
        EXPECT_STREQ(record->typeName, c.type);
        EXPECT_STREQ(record->instanceName, "m");
        EXPECT_EQ(record->inputCount, c.inputs);
        EXPECT_EQ(record->outputCount, c.outputs);
        // The count is checked first, so the walk along next below never runs past the end of the
        // list.
        ASSERT_EQ(record->parameters->count, static_cast<int64_t>(c.parameters.size())) << c.type;
        ParameterEntry* e = record->parameters->first;
        // Parameters must appear in exactly this order, companions interleaved after their gain in
        // the wider mixers.
        for (const auto& [name, id] : c.parameters) {
            EXPECT_STREQ(e->parameter->getName(), name);
            EXPECT_EQ(e->parameter->getIndex(), id);
            e = e->next;
        }
        freeModuleRecord(record);
    }
}

TEST(StereoMixerWithGain2, BalanceKeepsEachPairsPower)
{
    struct Case {
        float pan;
        float gain;
        float master;
    };
    const Case cases[] = {{-1.0f, 1.0f, 1.0f}, {-0.5f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f},
                          {0.3f, 2.0f, 0.5f},  {1.0f, 1.0f, 1.0f},  {0.0f, 0.5f, 3.0f}};
    // Only the pair under test is driven: its left carries 1 and its right carries 2, and all
    // other inputs stay at zero.
    for (int pair = 1; pair <= 2; ++pair) {
        for (const Case& c : cases) {
            ModuleRig rig(create_stereo_mixer_with_gain_2, "44100 1024 mix");
            SCOPED_TRACE("pair " + std::to_string(pair) + " pan " + std::to_string(c.pan));
            rig.fillAll(0.0f);
            rig.fill(2 * pair - 1, 1.0f); // this pair's left
            rig.fill(2 * pair, 2.0f);     // and right
            rig.send(pair, c.gain);
            rig.send(pair + 2, c.pan);
            rig.send(5, c.master);
            // 441 + 64 samples puts the last sample past the pan glide.
            auto outs = rig.collectAll(441 + 64);
            // The balance angle maps pan -1..1 onto 0..π/2. For example, pan -0.5 gives π/8, a
            // left gain of about 0.924 and a right gain of about 0.383, times gain and master.
            const double angle = (c.pan + 1.0) * kPi / 4.0;
            EXPECT_NEAR(outs[0].back(), 1.0 * c.gain * std::cos(angle) * c.master, 1e-6 * c.gain * c.master);
            EXPECT_NEAR(outs[1].back(), 2.0 * c.gain * std::sin(angle) * c.master, 2e-6 * c.gain * c.master);
        }
    }
    // At the ends one side is exactly silent and the other exactly whole.
    ModuleRig rig(create_stereo_mixer_with_gain_2, "44100 1024 mix");
    rig.fillAll(1.0f);
    rig.send(3, -1.0f);
    rig.send(4, -1.0f);
    // The reset makes the pan settings apply at once, so no glide precedes sample 15.
    rig.module->reset(rig.module);
    rig.run(16);
    // At angle 0, cos is exactly 1 and sin is exactly 0, so the left output is the two lefts' sum
    // (1 + 1) and the right output is exactly silent.
    EXPECT_EQ(rig.out(1)[15], 2.0f);
    EXPECT_EQ(rig.out(2)[15], 0.0f);
}

TEST(StereoMixerWithGain2, AGlidingPanTakesItsOwnSineAndCosineEverySample)
{
    ModuleRig rig(create_stereo_mixer_with_gain_2, "44100 1024 mix");
    rig.fillAll(0.0f);
    rig.fill(3, 1.0f);
    rig.fill(4, 1.0f);
    // Pair 2's pan moves from its default of 0 to 1 and glides over 441 samples.
    rig.send(4, 1.0f);
    auto outs = rig.collectAll(441 + 20, 97);
    // Each sample's output must match cos and sin of that sample's own ramped pan. Interpolating
    // the two gains linearly between the end points would miss the 1e-5 bound mid-glide.
    for (int i = 0; i <= 441; ++i) {
        const double pan = i / 441.0; // the ramp's value for sample i
        const double angle = (pan + 1.0) * kPi / 4.0;
        ASSERT_NEAR(outs[0][i], std::cos(angle), 1e-5) << i;
        ASSERT_NEAR(outs[1][i], std::sin(angle), 1e-5) << i;
    }
    EXPECT_EQ(outs[1][441], 1.0f);
    EXPECT_EQ(outs[1].back(), 1.0f);
}

struct MixCase {
    const char* what;
    std::vector<Setting> settings;
    float a; // applied gain of pair A
    float b; // applied gain of pair B
};

// Applied gains worked out by hand from the crossfader's steps.
const MixCase kMixCases[] = {
    {"defaults", {}, 0.5f, 0.5f},
    {"mix -1: pair A only", {{0, -1.0f}}, 1.0f, 0.0f},
    {"mix +1: pair B only", {{0, 1.0f}, {3, 2.0f}}, 0.0f, 2.0f},
    {"mix 0.5", {{0, 0.5f}}, 0.25f, 0.75f},
    {"companion moves the mix", {{2743, 0.5f}}, 0.25f, 0.75f},
    {"mix plus companion is limited", {{0, 1.0f}, {2743, 5.0f}}, 0.0f, 1.0f},
    {"exponent 2", {{1, 2.0f}}, 0.25f, 0.25f},
    {"exponent 3", {{1, 3.0f}, {3, 4.0f}}, 0.5f, 0.5f},
    {"exponent 0.5 at mix 0.5", {{1, 0.5f}, {0, 0.5f}}, 0.5f, 0.8660254f},
    {"exponent 16", {{1, 16.0f}}, 1.0f / 65536.0f, 1.0f / 65536.0f},
    {"exponent 17 through the power", {{1, 17.0f}}, 1.0f / 131072.0f, 1.0f / 131072.0f},
    {"exponent 1e9", {{1, 1e9f}}, 0.0f, 0.0f},
    {"exponent 1.7e38", {{1, 1.7e38f}}, 0.0f, 0.0f},
    {"exponent 1.7e38 at an end", {{1, 1.7e38f}, {0, -1.0f}}, 1.0f, 0.0f},
    {"6 dB at the centre", {{2, 6.0f}}, 1.0f, 1.0f},
    {"3 dB at the centre", {{2, 3.0f}}, 0.70710678f, 0.70710678f},
    {"compensation has no effect at the ends", {{2, 6.0f}, {0, -1.0f}}, 1.0f, 0.0f},
    {"compensation with exponent 2", {{2, 6.0f}, {1, 2.0f}}, 0.5f, 0.5f},
    {"gain companion in octaves", {{3, 3.0f}, {2746, 1.0f}}, 3.0f, 3.0f},
    {"negative gain", {{3, -2.0f}, {0, 0.5f}}, -0.5f, -1.5f},
};

TEST(StereoMixWithGain, FirstBlockStartsOnTheComputedGains)
{
    for (const MixCase& c : kMixCases) {
        ModuleRig rig(create_stereo_mix_with_gain, "44100 1024 xf");
        SCOPED_TRACE(c.what);
        rig.fill(1, 1.0f);  // left A
        rig.fill(2, 2.0f);  // right A
        rig.fill(3, 10.0f); // left B
        rig.fill(4, 20.0f); // right B
        for (const Setting& s : c.settings)
            rig.send(s.id, s.value);
        rig.run(64);
        // The tolerance is relative to the gains' size, and the 1e-3 term keeps it above zero when
        // both gains are 0.
        const float tolerance = 4e-7f * (std::fabs(c.a) + std::fabs(c.b) + 1e-3f);
        EXPECT_NEAR(rig.out(1)[0], 1.0f * c.a + 10.0f * c.b, 10 * tolerance);
        EXPECT_NEAR(rig.out(2)[0], 2.0f * c.a + 20.0f * c.b, 20 * tolerance);
        // The first block starts on the computed gains rather than gliding to them, so sample 63
        // equals sample 0.
        EXPECT_EQ(rig.out(1)[63], rig.out(1)[0]);
    }
}

TEST(StereoMixWithGain, LaterChangesGlideOverFiftyMillisecondsAndResetSnaps)
{
    ModuleRig rig(create_stereo_mix_with_gain, "44100 1024 xf");
    rig.fillAll(0.0f);
    rig.fill(1, 1.0f);
    rig.fill(4, 1.0f);
    // This first block lands on the default gains directly; only messages sent after it glide.
    rig.run(32); // starts on 0.5 and 0.5
    rig.send(0, -1.0f);
    // 2205 samples is 50 ms at 44100 Hz. Pair A's gain rises linearly by 0.5 / 2205 per sample
    // while pair B's falls by the same step.
    auto outs = rig.collectAll(2205 + 40, 128);
    for (int i = 0; i < 2205; ++i) {
        ASSERT_NEAR(outs[0][i], 0.5 + 0.5 * i / 2205.0, 1e-4) << i;
        ASSERT_NEAR(outs[1][i], 0.5 - 0.5 * i / 2205.0, 1e-4) << i;
        if (i > 0) {
            ASSERT_NEAR(outs[0][i] - outs[0][i - 1], 0.5 / 2205.0, 1e-6) << i;
        }
    }
    EXPECT_EQ(outs[0][2205], 1.0f);
    EXPECT_EQ(outs[1][2205], 0.0f);

    // A glide that is under way restarts from where it stands when the targets change again.
    rig.send(0, 1.0f);
    // This records where the glide towards pair B stands after 1000 of its samples.
    const float standing = rig.collect(2, 1000)[999];
    rig.send(0, 0.0f);
    const std::vector<float> back = rig.collect(2, 2205 + 5);
    EXPECT_NEAR(back[0], standing + 1.0f / 2205.0f, 1e-6f); // no jump
    // The restarted glide divides the remaining distance to 0.5 by the full 2205 samples. It does
    // not keep the old step.
    EXPECT_NEAR(back[1] - back[0], (0.5f - back[0]) / 2205.0f, 1e-7f);
    EXPECT_NE(back[2204], 0.5f);
    EXPECT_EQ(back[2205], 0.5f);

    // After reset the next block starts on its gains again.
    rig.send(0, 1.0f);
    // After reset the pending mix of +1 applies at once. The left output carries only left A at
    // gain 0, and the right output carries right B at gain 1.
    rig.module->reset(rig.module);
    rig.run(8);
    EXPECT_EQ(rig.out(1)[0], 0.0f);
    EXPECT_EQ(rig.out(2)[0], 1.0f);
}

TEST(StereoMixWithGain, RampLengthFollowsTheRate)
{
    struct Case {
        const char* line;
        int length;
    };
    // The glide length is 0.05 times the rate, truncated: 22050 gives 1102.5, stored as 1102.
    const Case cases[] = {{"44100 1024 xf", 2205}, {"48000 1024 xf", 2400}, {"22050 1024 xf", 1102}};
    for (const Case& c : cases) {
        ModuleRig rig(create_stereo_mix_with_gain, c.line);
        // adaptedModule exposes the object behind the record. Only gainA and gainB carry a glide;
        // the mix and gain modulation ramps and the module's own ramp count stay at zero.
        auto* mixer = static_cast<StereoMixWithGain*>(adaptedModule(rig.module));
        EXPECT_EQ(mixer->gainA.length, c.length) << c.line;
        EXPECT_EQ(mixer->gainB.length, c.length) << c.line;
        EXPECT_EQ(mixer->mix.modulation.ramp.length, 0);
        EXPECT_EQ(mixer->gain.modulation.ramp.length, 0);
        EXPECT_EQ(adaptedModule(rig.module)->rampCount(), 0);
    }
}

TEST(MixersWithGain, BlocksAndMessagesNeitherAllocateNorLock)
{
    const Factory factories[] = {create_mixer_with_gain_2, create_mixer_with_gain_3, create_mixer_with_gain_4,
                                 create_stereo_mixer_with_gain_2, create_stereo_mix_with_gain};
    // All rigs are built and filled before the watch starts, so their construction does not count.
    std::vector<std::unique_ptr<ModuleRig>> rigs;
    for (Factory f : factories) {
        rigs.push_back(std::make_unique<ModuleRig>(f, "44100 1024 m"));
        rigs.back()->fillAll(0.5f);
    }
    test::RealtimeWatch watch;
    for (auto& rig : rigs) {
        // Ids 0 to 5 reach every parameter of each mixer type. Ids a type lacks go to it too, as
        // in the first test's case of 2744 sent to mixer_with_gain_2.
        for (int id = 0; id <= 5; ++id)
            rig->send(id, 0.3f);
        rig->send(2744, 0.1f);
        rig->send(2743, 0.1f);
        // In the crossfader, id 1 is the exponent, so a whole value of 7 exercises that path.
        rig->send(1, 7.0f); // a whole exponent in the crossfader
        for (int b = 0; b < 3; ++b)
            rig->run(512);
        rig->module->reset(rig->module);
        rig->run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
