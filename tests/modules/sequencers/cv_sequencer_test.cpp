// The control-voltage sequencers: step voltages, the smooth glide and its length, what stop,
// pause and reset leave on the output, and the step lights.
#include "sequencer_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qel::test {
namespace {

constexpr int kPulses = 60;

// Each case maps a step value to the expected volts, (value - 64) / 64 after clamping to 0..127:
// 96 gives 32/64 = 0.5, 127 gives 63/64 = 0.984375, 500 clamps to 127 and -3 clamps to 0, which
// gives -1.
TEST(CvSequencers, StepValuesBecomeVoltagesInSixtyFourthsAroundZero)
{
    const struct {
        float value;
        float volts;
    } cases[] = {{64.0f, 0.0f}, {0.0f, -1.0f}, {127.0f, 0.984375f}, {96.0f, 0.5f}, {500.0f, 0.984375f}, {-3.0f, -1.0f}};
    for (const SequencerType& type : kSequencerTypes) {
        // rfind at position 0 is a prefix test, so only the two control-voltage types in
        // kSequencerTypes are run.
        if (std::string(type.id).rfind("sequencer_cv", 0) != 0)
            continue;
        for (const auto& c : cases) {
            // A fresh rig for each case, so no step value from an earlier case is left over.
            SequencerRig rig(type.factory);
            // Message 160 + k sets step k, and startFromTheTop makes step 0 the first step played.
            rig.send(160 + 0, c.value);
            rig.startFromTheTop();
            EXPECT_EQ(rig.pulse()[3], c.volts) << type.id << " value " << c.value;
            // The panel value is the sent value truncated to int and held to 0..127, so 500 reads
            // back as 127.
            EXPECT_EQ(rig.value(160 + 0), std::clamp(static_cast<int>(c.value), 0, 127));
        }
    }
}

TEST(CvSequencers, TheSmoothGlideReachesTheNextStepInOneStep)
{
    SequencerRig rig(create_sequencer_cv, "44100 512 seq");
    rig.send(160 + 1, 0.0f); // a new sequencer plays step 1 first
    rig.send(160 + 2, 127.0f);
    // A value of 0.5 reads back as 1, so the smooth switch counts as on.
    rig.send(10004, 0.5f);
    EXPECT_EQ(rig.value(10004), 1);
    // No message 10 is sent, so the sequencer plays on its own clock.
    rig.send(1, 1.0f);
    const std::vector<float> out = rig.collectAll(3 * 5513, 100)[3];
    // The output is 0 until playing starts, so the first non-zero sample is where step 1's glide
    // begins.
    const auto start = std::find_if(out.begin(), out.end(), [](float x) { return x != 0.0f; });
    ASSERT_NE(start, out.end());
    const std::size_t s0 = static_cast<std::size_t>(start - out.begin());
    // The glide starts at step 1's -1 V and rises each sample by one 5512th of the 1.984375 V span
    // to step 2's 0.984375 V.
    EXPECT_NEAR(out[s0], -1.0f + 1.984375f / 5512.0f, 1e-6f);
    EXPECT_LT(out[s0 + 5510], 0.984375f);
    EXPECT_EQ(out[s0 + 5511], 0.984375f) << "the 5512th sample of the step";
    for (std::size_t i = s0 + 1; i < s0 + 5511; ++i)
        ASSERT_GT(out[i], out[i - 1]) << "a straight rise, sample " << i - s0;
}

TEST(CvSequencers, EachStepGlidesTowardsTheNextStepInIndexOrder)
{
    SequencerRig rig(create_sequencer_cv_s);
    // Step k holds 8k, so it plays k/8 - 1 volts: step 7 gives -0.125, step 0 gives -1 and step 8
    // gives 0.
    for (int k = 0; k < 16; ++k)
        rig.send(160 + k, static_cast<float>(8 * k));
    rig.send(10004, 1.0f);
    // One step is 60 pulses of two samples each, so a 120-sample glide ends exactly at the step's
    // last sample.
    rig.send(0, 960.0f); // a glide of 120 samples: one step of the outside clock below
    rig.send(7, kBackward);
    // Message 112 + 7 makes step 7 the last step, so going backward the pattern plays steps 7 to
    // 0.
    rig.send(112 + 7, 1.0f);
    rig.startFromTheTop();
    std::vector<float> ends;
    for (int step = 0; step < 9; ++step) {
        std::vector<float> low;
        for (int p = 0; p < kPulses; ++p) {
            rig.sample(1.0f);
            low = rig.sample(0.0f);
        }
        // The last low sample of a step is where its glide ends; for example, step 6 ends on step
        // 7's -0.125.
        ends.push_back(low[3]);
    }
    // Steps 7 down to 0 and 7 again; step 7 heads for step 8, not for the pattern's first step.
    const std::vector<float> expected = {0.0f, -0.125f, -0.25f, -0.375f, -0.5f, -0.625f, -0.75f, -0.875f, 0.0f};
    EXPECT_EQ(ends, expected);
}

TEST(CvSequencers, WhatStopPauseAndResetLeaveOnTheOutput)
{
    for (bool smooth : {false, true}) {
        SequencerRig rig(create_sequencer_cv);
        rig.send(160 + 0, 0.0f);
        rig.send(160 + 1, 127.0f);
        rig.send(10004, smooth ? 1.0f : 0.0f);
        rig.startFromTheTop();
        rig.pulses(10);
        rig.send(1, 0.0f); // pause
        // One more pulse, so the pause takes effect on a clock edge.
        rig.pulses(1);
        float last = 0.0f;
        // 6000 samples is far longer than any glide here. Without smooth, the paused output stays
        // at 0 rather than at step 0's -1 V.
        for (int i = 0; i < 6000; ++i)
            last = rig.sample(0.0f)[3];
        EXPECT_EQ(last, smooth ? 0.984375f : 0.0f) << "a glide under way ends while paused";

        rig.send(1, 1.0f);
        rig.pulses(2);
        rig.send(2, 1.0f);
        EXPECT_EQ(rig.sample(0.0f)[3], 0.0f) << "a reset clears the voltage at once";
        EXPECT_EQ(rig.sample(0.0f)[3], 0.0f);
    }
}

TEST(CvSequencers, ATempoOfZeroOrBelowJumpsToTheTarget)
{
    for (float coarse : {-1.0f, -50.0f}) {
        SequencerRig rig(create_sequencer_cv);
        // Only step 1 is set, to 96, so a jump shows its 0.5 V already on the first pulse of step
        // 0.
        rig.send(160 + 1, 96.0f);
        rig.send(10004, 1.0f);
        rig.send(4, coarse);
        rig.startFromTheTop();
        EXPECT_EQ(rig.pulse()[3], 0.5f) << coarse;
    }
}

TEST(CvSequencers, StepLightsShowOnlyWhenThePlayingPatternIsShown)
{
    SequencerRig rig(create_sequencer_cv_s);
    rig.send(11, 1.0f);
    // Song row 0 is set to play pattern 0.
    rig.send(320 + 0, 1.0f); // the song plays pattern 0
    rig.startFromTheTop();
    // Over two steps, steps 0 and 1 switch their lights on.
    EXPECT_EQ(rig.stepsLit(144, 1, 2 * kPulses), (std::vector<int>{0, 1}));
    rig.send(10000, 3.0f); // shows pattern 3 while pattern 0 plays
    rig.takeSent();
    std::vector<std::pair<int, int>> lights;
    for (int i = 0; i < kPulses; ++i) {
        rig.pulse();
        for (const auto& s : rig.takeSent())
            if (s.first >= 144 && s.first < 160)
                lights.push_back(s);
    }
    EXPECT_EQ(lights, (std::vector<std::pair<int, int>>{{144 + 2, 0}})) << "only the end of step 2";
    EXPECT_EQ(rig.message(0, -5.0f), 0);
    // 48000 is the rate from the rig's default line, so the -5 left it as it was.
    EXPECT_EQ(rig.core().sampleRate, 48000.0f) << "a rate of 0 or below is not taken";
}

} // namespace
} // namespace qel::test
