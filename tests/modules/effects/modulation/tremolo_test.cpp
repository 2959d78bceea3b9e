// The tremolo family: the gain laws against numpy, the stereo mirror, the on/off glide, the square's
// edges, the LED report, the legacy rate rule of old states, and the MPE tremolo's expressions.
#include "modules/effects/modulation/mpe_tremolo.h"
#include "modules/effects/modulation/mpe_tremolo_phase_source.h"
#include "modules/effects/modulation/tremolo.h"
#include "modules/effects/modulation/tremolo_with_wave_mix.h"
#include "modules/effects/modulation/zentora_tremolo.h"
#include "dsp/fast_pow2.h"
#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

// The parameter id sent to switch the effect: the switch test shows that 0 glides the depth to
// zero and 1 brings the full swing back.
constexpr int kOnOff = 65535;

// Builds the creation line that every rig here is made from: the sample rate, then 1024 and the
// instance name, so line(48000) gives "48000 1024 trem1".
std::string line(int rate) { return std::to_string(rate) + " 1024 trem1"; }

// The audio inputs of each type.
std::vector<int> audioPorts(const CModule* record)
{
    // Picks the audio ports from the record's input count: a one-input record takes audio on port
    // 1, a four-input record on the pair 3 and 4, and every other count falls back to port 3
    // alone.
    switch (record->inputCount) {
    case 1: return {1};
    case 3: return {3};
    case 4: return {3, 4};
    default: return {3};
    }
}

void holdAudio(RecordRig& rig, float value)
{
    for (int port : audioPorts(rig.module))
        rig.hold(port, value);
}

// Dereferences without a check, so callers use it only on rigs built from the tremolo factories.
TremoloData& data(RecordRig& rig) { return *tremoloData(rig.module); }

// ---- gain laws ----

TEST(TremoloGain, OneCycleAndAHalfMatchTheTriangleSquareAndMakeupLaws)
{
    // The variant is the number handed to the reference script for each run; a low below zero
    // marks a case whose extremes are not pinned, so only the reference comparison checks it.
    struct Case {
        test::Factory factory;
        int variant;
        const char* state;
        float depth, mix;
        float low, high; // the gain's extremes, where the case pins them
    } cases[] = {
        {create_tremolo, 1, "depth 1\nwave_type 0", 1.0f, 0.0f, 0.0f, 2.0f},
        {create_tremolo_with_wave_mix, 3, "depth 1\nwave_mix 0", 1.0f, 0.0f, 0.0f, 1.4142135f},
        {create_tremolo_with_wave_mix, 3, "depth 0.6\nwave_mix 0.5", 0.6f, 0.5f, -1.0f, -1.0f},
        {create_zentora_tremolo, 2, "depth 0.8\nwave_type 1", 0.8f, 1.0f, -1.0f, -1.0f},
    };
    const int rates[] = {44100, 48000};
    // Runs are stored rate-major and case-minor, the same order the reference loop walks with k,
    // so both loops must keep that nesting.
    std::vector<std::vector<float>> ours;
    std::string args;
    for (int rate : rates) {
        for (const Case& c : cases) {
            RecordRig rig(c.factory, line(rate).c_str());
            ASSERT_NE(rig.module, nullptr);
            rig.load(c.state);
            holdAudio(rig, 1.0f);
            // At 44100 this is 33075 samples, or 0.75 s, since one cycle at 120 per minute lasts
            // half a second.
            const int n = rate * 3 / 4; // a cycle and a half at 120 per minute
            ours.push_back(rig.render(n));
            const std::vector<float>& gains = ours.back();
            char group[160];
            // The six fields per run are variant, depth, mix, rate, the 120 cycles per minute and
            // the sample count; the script reads them in this order, and a run's floats are
            // printed with %g.
            std::snprintf(group, sizeof group, " %d %g %g %d 120 %d", c.variant, static_cast<double>(c.depth),
                          static_cast<double>(c.mix), rate, n);
            args += group;
            // Only the pinned cases check the extremes and the first sample; the mixed-wave and
            // zentora cases rely on the reference alone.
            if (c.low >= 0.0f) {
                EXPECT_NEAR(*std::min_element(gains.begin(), gains.end()), c.low, 1e-3) << c.state;
                EXPECT_NEAR(*std::max_element(gains.begin(), gains.end()), c.high, 1e-3) << c.state;
                // At phase 0: the triangle's bottom, or variant 3's zero crossing at the make-up gain.
                EXPECT_NEAR(gains[0], c.variant == 1 ? 0.0f : fastPow2(-0.5f), 1e-6) << c.state;
            }
        }
    }
    // Runs the reference once for all eight runs; its output is one expected gain per rendered
    // sample, run after run, separated by whitespace.
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                                                        "/tremolo_reference.py" + args);
    // A failing script stops the test and shows what it printed.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream reference(result.output);
    std::size_t k = 0;
    for (int rate : rates) {
        for (const Case& c : cases) {
            const std::vector<float>& gains = ours[k++];
            double worst = 0.0;
            std::size_t worstAt = 0;
            // Keeps only the worst error and its sample per run, so a mismatch reports one index
            // instead of thousands of failures.
            for (std::size_t i = 0; i < gains.size(); ++i) {
                double expected = 0.0;
                // Stops as soon as the reference printed fewer numbers than were rendered.
                ASSERT_TRUE(reference >> expected) << i;
                const double error = std::fabs(gains[i] - expected);
                if (error > worst) {
                    worst = error;
                    worstAt = i;
                }
            }
            EXPECT_LT(worst, 1e-4) << c.state << " at " << rate << ", sample " << worstAt;
        }
    }
}

TEST(TremoloGain, MonoStereoOneMirrorsTheRightOutputAroundTheInput)
{
    for (test::Factory factory : {create_tremolo, create_tremolo_with_wave_mix}) {
        RecordRig rig(factory, line(44100).c_str());
        rig.load("mono_stereo 1\ndepth 1");
        // The four-input record is expected to carry the same 2^-0.5 make-up factor seen at phase
        // 0 in the gain test, so its outputs sum to 2·g·x; other records use 1.
        const float g = rig.module->inputCount == 4 ? fastPow2(-0.5f) : 1.0f;
        // A deterministic, irregular input from the sine of i² mod 7919, so neighbouring samples
        // differ and a mirror mismatch shows at any sample.
        std::vector<float> input(4096);
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(std::sin(0.013 * static_cast<double>(i * i % 7919)));
        double worst = 0.0;
        bool swings = false;
        // Feeds 512-sample blocks, copying the same block to every audio port before each run.
        for (std::size_t done = 0; done < input.size(); done += 512) {
            for (int port : audioPorts(rig.module))
                std::copy_n(input.begin() + static_cast<long>(done), 512, rig.in(port));
            rig.run(512);
            for (int i = 0; i < 512; ++i) {
                const float x = input[done + static_cast<std::size_t>(i)];
                // Left plus right equal to 2·g·x means the two outputs sit symmetrically around
                // g·x.
                worst = std::max(worst, static_cast<double>(std::fabs(rig.out(1)[i] + rig.out(2)[i] - 2.0f * g * x)));
                // Requires the outputs to differ by more than half the input somewhere, so two
                // outputs that simply equal g·x would not pass as a mirror.
                swings = swings || std::fabs(rig.out(1)[i] - rig.out(2)[i]) > 0.5f * std::fabs(x);
            }
        }
        EXPECT_LT(worst, 1e-5) << rig.module->inputCount;
        EXPECT_TRUE(swings) << rig.module->inputCount;
    }
    // Without the mirror both outputs are equal.
    RecordRig rig(create_tremolo, line(44100).c_str());
    holdAudio(rig, 0.5f);
    // One vector per output, compared sample for sample.
    const std::vector<std::vector<float>> both = rig.collectAll(3000);
    EXPECT_EQ(both[0], both[1]);
}

// ---- switching, square, LED ----

TEST(TremoloSwitch, OffByMessageGlidesTheDepthToZeroInATenthOfASecondThenPassesTheInput)
{
    for (int rate : {44100, 96000}) {
        RecordRig rig(create_tremolo, line(rate).c_str());
        holdAudio(rig, 1.0f);
        rig.render(rate / 8); // a quarter of the way into the cycle
        rig.send(kOnOff, 0.0f, kMessageValue);
        // Five steps of 0.02 s: at 44100 this is 5·882 = 4410 samples, and 9600 at 96000, a tenth
        // of a second either way.
        const int glide = 5 * static_cast<int>(0.02f * static_cast<float>(rate));
        const std::vector<float> out = rig.render(glide + 1000);
        // The swing shrinks with the depth: never more than what remains of it.
        for (int i = 0; i < glide; i += 97)
            EXPECT_LE(std::fabs(out[static_cast<std::size_t>(i)] - 1.0f), 1.0f - static_cast<float>(i / 5 - 1) * 5.0f / glide + 1e-4f)
                << rate << " at " << i;
        // Halfway through the glide the swing still exceeds 0.1, so the depth is not cut at once.
        EXPECT_GT(std::fabs(out[static_cast<std::size_t>(glide / 2)] - 1.0f), 0.1f) << rate;
        // Ten samples after the glide the held input passes exactly.
        for (int i = glide + 10; i < glide + 1000; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(i)], 1.0f) << rate << " at " << i;

        // On again: from depth 0 up to the full swing over the same glide.
        rig.send(kOnOff, 1.0f, kMessageValue);
        // One second, two cycles, from the switch back on.
        const std::vector<float> back = rig.render(rate);
        // The first sample moves by less than 1.5 steps of a 0.02·rate ramp, about 0.0017 at
        // 44100.
        EXPECT_LT(std::fabs(back[0] - 1.0f), 1.5f / (0.02f * static_cast<float>(rate))) << rate;
        EXPECT_LT(std::fabs(back[static_cast<std::size_t>(glide / 10)] - 1.0f), 0.15f) << rate;
        // Past the glide the gain again reaches both 0 and 2, the full depth.
        const auto [low, high] = std::minmax_element(back.begin() + glide, back.end());
        EXPECT_NEAR(*low, 0.0f, 1e-3f) << rate;
        EXPECT_NEAR(*high, 2.0f, 1e-3f) << rate;
    }
}

TEST(TremoloSwitch, TheSquaresEdgesTake53MsAndItsFirstHalfCycleIsZero)
{
    for (int rate : {44100, 48000, 96000}) {
        RecordRig rig(create_tremolo, line(rate).c_str());
        rig.load("depth 1\nwave_type 1");
        holdAudio(rig, 1.0f);
        // One second is two cycles of half a second each.
        const std::vector<float> out = rig.render(rate); // two cycles
        // Half of the half-second cycle, 11025 samples at 44100.
        const int halfCycle = rate / 4;
        int firstChange = -1;
        // Finds the first sample that leaves the held level 1.0; it must fall within two samples
        // of the half cycle.
        for (int i = 0; i < static_cast<int>(out.size()) && firstChange < 0; ++i)
            if (out[static_cast<std::size_t>(i)] != 1.0f)
                firstChange = i;
        EXPECT_NEAR(firstChange, halfCycle, 2) << rate;
        int bottom = firstChange;
        // Walks to the first sample at or below 1e-5, the end of the falling edge.
        while (bottom < static_cast<int>(out.size()) && out[static_cast<std::size_t>(bottom)] > 1e-5f)
            ++bottom;
        // Counted inclusively, the edge spans int(rate·0.053) samples, 2337 at 44100.
        EXPECT_EQ(bottom - firstChange + 1, static_cast<int>(static_cast<float>(rate) * 0.053f)) << rate;
        // The next edge rises from 0 to 2 over the same time.
        const int rise = firstChange + halfCycle;
        // Five samples after a rise of the same length, the output sits at 2.
        EXPECT_NEAR(out[static_cast<std::size_t>(rise + static_cast<int>(rate * 0.053) + 5)], 2.0f, 1e-5f) << rate;
    }
}

TEST(TremoloLed, TheLedOfThePhaseIsReportedAsParameterSixOnceEvery2502Samples)
{
    RecordRig rig(create_tremolo, line(44100).c_str());
    holdAudio(rig, 0.0f);
    // No report through sample 2501; the 2502nd brings the first one into the rig's writer.
    rig.render(2501);
    EXPECT_TRUE(rig.writer.messages.empty());
    rig.render(1);
    ASSERT_EQ(rig.writer.messages.size(), 1u);
    EXPECT_EQ(rig.writer.messages[0].parameterId, 6);
    EXPECT_EQ(rig.writer.messages[0].value.i, 4); // int(16 p) at p = 2501 * 2 / 44100
    rig.writer.messages.clear();
    // Brings the total to 22050 samples, half a second at 44100, so reports fall at 5004, 7506 and
    // on to 20016: the seven values below.
    rig.render(22050 - 2502); // to the end of the first cycle
    std::vector<int> values;
    for (const GuiValueMessage& m : rig.writer.messages) {
        EXPECT_EQ(m.parameterId, 6);
        values.push_back(m.value.i);
    }
    // p steps by 0.1135 between reports: up to the peak at p = 0.5, then down.
    EXPECT_EQ(values, (std::vector<int>{12, 20, 28, 24, 20, 12, 4}));
}

// ---- state ----

std::vector<std::string> savedNames(RecordRig& rig)
{
    // Reads the saved text as name and value pairs and keeps the names in order; a value holding a
    // space would shift the pairing.
    std::istringstream in(rig.saveText());
    std::vector<std::string> names;
    std::string name, value;
    while (in >> name >> value)
        names.push_back(name);
    return names;
}

TEST(TremoloState, EachVariantSavesItsOwnLinesAtItsOwnVersion)
{
    struct Case {
        test::Factory factory;
        int version;
        std::vector<std::string> names;
    } cases[] = {
        {create_tremolo, 1,
         {"on_off", "sync_index", "speed", "speed_auto_modulator", "depth", "depth_auto_modulator", "mono_stereo",
          "wave_type", "frequency"}},
        {create_zentora_tremolo, 2,
         {"on_off", "sync_index", "speed", "speed_auto_modulator", "depth", "depth_auto_modulator", "mono_stereo",
          "wave_type"}},
        {create_tremolo_with_wave_mix, 3,
         {"on_off", "sync_index", "speed", "speed_auto_modulator", "depth", "depth_auto_modulator", "mono_stereo",
          "wave_mix", "wave_mix_auto_modulator"}},
        {create_mpe_tremolo, 1,
         {"on_off", "sync_index", "speed", "speed_auto_modulator", "depth", "depth_auto_modulator", "mpe1_to_depth",
          "mpe2_to_depth", "mpe1_to_rate", "mpe2_to_rate", "mpe1_to_volume_aftertouch",
          "mpe2_to_volume_initial_touch", "mono_stereo", "MPEOnOff", "wave_type"}},
        {create_mpe_tremolo_phase_source, 2,
         {"on_off", "sync_index", "speed", "speed_auto_modulator", "depth", "depth_auto_modulator", "mpe1_to_depth",
          "mpe2_to_depth", "mpe1_to_rate", "mpe2_to_rate", "mpe1_to_volume_unipolar_inv", "mpe2_to_volume_bipolar",
          "mono_stereo"}},
    };
    // Every variant shares the type name "tremolo" and differs only by version and its exact list
    // of saved names.
    for (const Case& c : cases) {
        RecordRig rig(c.factory, line(44100).c_str());
        ASSERT_NE(rig.module, nullptr);
        EXPECT_STREQ(rig.module->typeName, "tremolo");
        EXPECT_EQ(rig.module->version, c.version);
        EXPECT_EQ(savedNames(rig), c.names) << c.version;
    }
}

TEST(TremoloState, TheLegacyRateRuleAppliesOnlyToBlocksWithoutASpeedLine)
{
    struct Case {
        test::Factory factory;
        const char* state;
        float speed;
        int syncIndex;
    } cases[] = {
        // A state "tremolo" writes itself keeps its speed and division.
        {create_tremolo, "on_off 1\nsync_index 7\nspeed 240\ndepth 1\nmono_stereo 0\nwave_type 0\nfrequency 1",
         240.0f, 7},
        {create_tremolo, "speed 300\nfrequency 2", 300.0f, 3},
        // One written before "speed" existed gives the rate in Hz and runs free.
        {create_tremolo, "on_off 1\ndepth 1\nmono_stereo 0\nwave_type 0\nfrequency 1", 60.0f, 0},
        {create_tremolo, "frequency 2.5", 150.0f, 0},
        // The other variants are past version 1: their states are never legacy ones.
        {create_zentora_tremolo, "frequency 2.5", 120.0f, 3},
    };
    for (const Case& c : cases) {
        RecordRig rig(c.factory, line(44100).c_str());
        // The expected index 3 for "speed 300\nfrequency 2" and for the zentora case shows this
        // division survives a load that has no sync_index line.
        rig.send(10, 3.0f, kMessageValue); // synced to a division before the load
        rig.load(c.state);
        TremoloData& d = data(rig);
        // A legacy frequency is read in Hz and multiplied by 60: 1 gives 60 and 2.5 gives 150,
        // with the clock running free.
        EXPECT_FLOAT_EQ(d.speed.getValue(), c.speed) << c.state;
        EXPECT_EQ(d.syncIndex.data.value, c.syncIndex) << c.state;
        // The clock is synced exactly when the index is nonzero.
        EXPECT_EQ(d.clock.synced != 0, c.syncIndex != 0) << c.state;
        if (c.syncIndex == 0) {
            // A free-running clock's tempo equals the speed.
            EXPECT_FLOAT_EQ(d.clock.tempo, c.speed) << c.state;
        }
        // Runs a short block on the loaded state.
        rig.render(16);
    }
}

// ---- the MPE tremolo ----

TEST(MpeTremolo, TheInitialTouchFactorFollowsExpressionTwo)
{
    // The expected factors fit (1 + k18·(2·e2 − 1))² while MPEOnOff is 1: for example k18 0.5 and
    // e2 1 give 1.5² = 2.25, and e2 0.5 leaves 1 for any k18.
    struct Case {
        float k18, e2;
        int mpeOnOff;
        float factor;
    } cases[] = {
        {0.0f, 0.5f, 1, 1.0f}, {1.0f, 0.5f, 1, 1.0f}, {0.3f, 0.5f, 1, 1.0f}, {1.0f, 1.0f, 1, 4.0f},
        {1.0f, 0.0f, 1, 0.0f}, {0.5f, 1.0f, 1, 2.25f}, {1.0f, 1.0f, 0, 1.0f},
    };
    for (const Case& c : cases) {
        RecordRig rig(create_mpe_tremolo, line(44100).c_str());
        char state[200];
        // Off: the input comes out scaled by the volume alone.
        std::snprintf(state, sizeof state, "on_off 0\nmpe2_to_volume_initial_touch %g\nMPEOnOff %d",
                      static_cast<double>(c.k18), c.mpeOnOff);
        rig.load(state);
        // Port 3 carries the audio at 0.5 and port 5 carries expression two.
        rig.hold(3, 0.5f);
        rig.hold(5, c.e2);
        const std::vector<float> out = rig.render(64);
        // Checked on the block's last sample, as half the factor.
        EXPECT_FLOAT_EQ(out[63], 0.5f * c.factor) << "k18 " << c.k18 << " e2 " << c.e2;
    }
}

// The cases fit 120·2^(k15·e1) per minute, capped: 2^1 gives 240, 2^−1 gives 60, and 2^10 would
// give 122880 but stops at 1150.
TEST(MpeTremolo, RateExpressionStopsAt1150CyclesPerMinute)
{
    struct Case {
        float k15, e1;
        float cyclesPerMinute;
    } cases[] = {
        {1.0f, 1.0f, 240.0f},
        {10.0f, 1.0f, 1150.0f},
        {-1.0f, 1.0f, 60.0f},
    };
    for (const Case& c : cases) {
        RecordRig rig(create_mpe_tremolo, line(48000).c_str());
        char state[100];
        std::snprintf(state, sizeof state, "mpe1_to_rate %g", static_cast<double>(c.k15));
        rig.load(state);
        rig.hold(4, c.e1);
        // Two samples first so the held expression is in effect, then the phase step is averaged
        // over ten.
        rig.render(2);
        const TremoloData& d = data(rig);
        const float before = d.clock.phase;
        rig.render(10);
        const float step = (d.clock.phase - before) / 10.0f;
        // At 240 per minute the step is 240/60/48000 ≈ 8.3e-5 per sample; the tolerance is
        // relative to the step.
        EXPECT_NEAR(step, c.cyclesPerMinute / 60.0f / 48000.0f, 1e-4f * step) << c.k15;
    }
}

TEST(MpeTremolo, AGateTakesThePhaseOfInputSevenFromThePhaseSource)
{
    RecordRig source(create_mpe_tremolo_phase_source, line(44100).c_str());
    ASSERT_NE(source.module, nullptr);
    // The phase source outputs the clock's phase: 0 at the start and 441·2/44100 = 0.02 after 441
    // samples.
    std::vector<float> phases = source.render(600);
    EXPECT_FLOAT_EQ(phases[0], 0.0f);
    EXPECT_NEAR(phases[441], 441.0f * 2.0f / 44100.0f, 1e-5f); // 120 per minute
    // After a rate change the clock restarts at 120 per minute of the new rate.
    source.module->setSampleRate(source.module, 96000);
    phases = source.render(97);
    EXPECT_NEAR(phases[96] - phases[0], 96.0f * 2.0f / 96000.0f, 1e-6f);

    RecordRig rig(create_mpe_tremolo, line(44100).c_str());
    rig.hold(3, 1.0f);
    rig.render(100);
    // The gate on port 6 rises at sample 10 with the phase 0.375 on port 7, and run(11) ends on
    // that sample, so the clock shows exactly 0.375.
    rig.fill(6, 0.0f);
    rig.fill(7, 0.0f);
    rig.in(6)[10] = 1.0f;
    rig.in(7)[10] = 0.375f;
    rig.in(7)[11] = 0.9f; // read only at the gate's rising edge
    rig.run(11);
    EXPECT_FLOAT_EQ(data(rig).clock.phase, 0.375f);
    // A phase from outside the cycle is wrapped into it.
    rig.fill(6, 0.0f);
    rig.run(1);
    rig.in(6)[0] = 1.0f;
    // 7.25 wraps to its fraction, 0.25.
    rig.in(7)[0] = 7.25f;
    rig.run(1);
    EXPECT_FLOAT_EQ(data(rig).clock.phase, 0.25f);
}

} // namespace
} // namespace qel
