/*
 * Unit tests for the gate, expander and stereo limiter nodes and the envelope-matcher kernel. Each
 * test sets control targets, points a node's input at a local buffer and calls process with a
 * block length. It then reads the outputs along with exposed state such as factor, holdGain,
 * zeroed, e, gain or held. Every setTarget call is observed through the process call that follows
 * it, so the order of setting and processing matters.
 */
#include "modules/effects/object_graph/dynamics_nodes.h"
#include "modules/effects/object_graph/time_saver_node.h"

#include "modules/effects/object_graph/object_graph_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace {

using namespace qel;

// Exact comparison, so any sample that is merely tiny counts as sound.
bool allZero(const float* x, int n)
{
    return std::all_of(x, x + n, [](float v) { return v == 0.0f; });
}

// Two rates confirm the hold is measured in seconds rather than samples. Counting in 64-sample
// blocks resolves the hold to about 1.5 ms, well inside the 0.01 s tolerance.
TEST(GateNode, HoldsAboutOnePointFourSecondsThenSilencesAndFadesInOnTheNextLevel)
{
    for (float rate : {44100.0f, 48000.0f}) {
        GateNode gate;
        gate.initialise(rate);
        gate.gateLevel.setTarget(6.3e-5f);
        gate.peakWakeLevel.setTarget(0.01f);
        const int n = 64;
        std::vector<float> x(n, 0.005f); // below the wake level: only the RMS opens the gate
        gate.input = x.data();
        // The level the gate compares comes through the rmsInput control, separately from the
        // audio passed in input.
        gate.rmsInput.setTarget(0.005f);
        gate.process(n);
        EXPECT_EQ(std::vector<float>(gate.output, gate.output + n), x);

        gate.rmsInput.setTarget(0.0f); // the level drops
        int passed = 0;
        for (;;) {
            gate.process(n);
            if (gate.output[0] == 0.0f)
                break;
            ASSERT_EQ(std::vector<float>(gate.output, gate.output + n), x); // unchanged while holding
            passed += n;
            // Guards against a gate that never closes: the test fails after three seconds' worth
            // of blocks instead of looping forever.
            ASSERT_LT(passed, 3 * static_cast<int>(rate));
        }
        EXPECT_NEAR(passed / rate, 1.4, 0.01) << rate;
        EXPECT_TRUE(allZero(gate.output, n));
        // zeroed counts the leading output samples already known to be zero, here the whole block.
        EXPECT_EQ(gate.zeroed, n);

        // 1e-4 is above the 6.3e-5 gate level, so the gate reopens. The first block fades in with
        // sample i scaled by (i + 1) / n: i = 31 of 64 gives 0.5, and the last sample reaches full
        // gain exactly.
        gate.rmsInput.setTarget(1e-4f);
        gate.process(n);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(gate.output[i], x[i] * (i + 1) / n, 1e-8) << i;
        EXPECT_EQ(gate.output[n - 1], x[n - 1]);
        // From the second block on, the input passes unchanged.
        gate.process(n);
        EXPECT_EQ(std::vector<float>(gate.output, gate.output + n), x);
    }
}

TEST(GateNode, APeakAtTheWakeLevelOpensItAndANewReleaseFactorIsTakenOnce)
{
    GateNode gate;
    gate.initialise(44100.0f);
    gate.gateLevel.setTarget(6.3e-5f);
    gate.peakWakeLevel.setTarget(0.01f);
    // Before any releaseFactor arrives, the per-sample factor is 1e-5 raised to 1 / rate, a fall
    // to 1e-5 over one second of samples.
    EXPECT_FLOAT_EQ(gate.factor, std::pow(1e-5f, 1.0f / 44100.0f));
    std::vector<float> x(32, 0.0f);
    gate.input = x.data();
    // The new target is turned into a per-sample factor during the next process and is then no
    // longer pending, so it is not recomputed on every block.
    gate.releaseFactor.setTarget(0.01f);
    gate.process(32);
    EXPECT_EQ(gate.factor, std::pow(0.01f, 1.0f / 44100.0f));
    EXPECT_FALSE(gate.releaseFactor.isPending());
    // Forcing holdGain to 0 puts the gate in its closed state, so the wake peak can be observed.
    gate.holdGain = 0.0f;
    // The magnitude equals peakWakeLevel exactly; reaching the level is enough to wake the gate.
    x[7] = -0.01f;
    gate.process(32);
    EXPECT_EQ(gate.holdGain, 1.0f);
    EXPECT_EQ(gate.output[31], 0.0f);
    // Sample 7 lies on the fade-in ramp: -0.01 * (7 + 1) / 32.
    EXPECT_NEAR(gate.output[7], -0.01f * 8.0f / 32.0f, 1e-9f);
}

TEST(ExpanderNode, FortyDecibelsDownAtTwentyBelowTheKneeAndSilenceWrittenOnlyWhereNeeded)
{
    ExpanderNode expander;
    expander.initialise(44100.0f);
    expander.kneeLevel.setTarget(0.003162f);
    const int n = 50;
    std::vector<float> x(n, 0.5f);
    expander.input = x.data();
    // The RMS is a tenth of the knee, 20 dB below it. The expected gain is 0.01, or -40 dB, which
    // is two decibels down for each decibel below the knee.
    expander.rmsInput.setTarget(0.0003162f);
    expander.process(n); // ramps from 1
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(expander.output[i], 0.5f * (1.0f + i * (0.01f - 1.0f) / n), 1e-6f);
    expander.process(n);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(expander.output[i], 0.5f * 0.01f, 1e-7f);
    EXPECT_NEAR(20.0 * std::log10(expander.gain), -40.0, 0.01);

    // Silent, then sounding, then silent again: the whole output is zeros each time.
    const struct {
        float rms;
        bool silent;
    } steps[] = {{0.0f, false}, {0.0f, true}, {0.0f, true}, {0.01f, false}, {0.01f, false}, {0.0f, false},
                 {0.0f, true}};
    // The first silent block after sound still ramps towards zero, so only the later silent blocks
    // are expected to be all zeros, both at the start and after the 0.01 blocks.
    for (const auto& s : steps) {
        expander.rmsInput.setTarget(s.rms);
        expander.process(n);
        if (s.silent) {
            // The whole kNodeBlock buffer is checked, not only the n samples just processed.
            EXPECT_TRUE(allZero(expander.output, kNodeBlock));
            EXPECT_EQ(expander.zeroed, n);
        }
    }
    // A longer block after silence zeros only the samples beyond those already silent.
    expander.output[n + 5] = 7.0f;
    expander.output[3] = 7.0f; // would survive: the count says it is zero already
    // With zeroed at n, a block of n + 10 samples only writes zeros to samples n to n + 9.
    expander.process(n + 10);
    EXPECT_EQ(expander.output[n + 5], 0.0f);
    EXPECT_EQ(expander.output[3], 7.0f);
}

TEST(StereoLimiterNode, LooksOneSampleAheadClipsAtOneAndFlagsOnlyItsBlock)
{
    StereoLimiterNode limiter;
    limiter.initialise(44100.0f);
    limiter.threshold.setTarget(1.0f);
    const float silence[kNodeBlock] = {};
    limiter.input1 = limiter.input2 = silence;
    for (int k = 0; k < 20; ++k)
        limiter.process(kNodeBlock); // the envelope settles at 1
    EXPECT_NEAR(limiter.e, 1.0f, 1e-4f);
    float a[2] = {0.5f, 0.0f}, b[2] = {-2.0f, 0.0f};
    limiter.input1 = a;
    limiter.input2 = b;
    // The outputs lag the inputs by one sample. Output sample 1 is therefore the new pair after
    // the gain is applied.
    limiter.process(2);
    EXPECT_EQ(limiter.output1[0], 0.0f); // the lag: what came before
    EXPECT_EQ(limiter.output2[0], 0.0f);
    // The larger channel over the threshold is 2: the envelope rises towards it.
    EXPECT_GT(limiter.e, 1.0f);
    EXPECT_LT(limiter.e, 2.0f);
    // The max keeps the gain at or below 1, so quiet input is never boosted.
    const float g = 1.0f / std::max(1.0f, limiter.e);
    EXPECT_NEAR(limiter.output1[1], 0.5f * g, 1e-6f);
    EXPECT_EQ(limiter.output2[1], -1.0f); // -2 g is beyond -1
    EXPECT_EQ(limiter.clip.value, 1.0f);

    // An output of 1.2 after the gain comes out as 1 and flags its block only.
    StereoLimiterNode clipper;
    clipper.initialise(44100.0f);
    clipper.threshold.setTarget(1.0f);
    float loud[3] = {0.0f, 0.0f, 0.0f}, quiet[3] = {0.0f, 0.0f, 0.0f};
    clipper.input1 = loud;
    clipper.input2 = quiet;
    clipper.process(3);
    loud[0] = 1.2f;
    // Forcing e to 1 keeps the gain near 1 for the 1.2 sample, so the clamp at 1 does the
    // limiting, not the envelope.
    clipper.e = 1.0f;
    clipper.process(1); // the envelope barely moves in one sample
    loud[0] = 0.0f;
    // Because of the one-sample lag, the 1.2 reaches the output only in this second call.
    clipper.process(1);
    const float out = clipper.output1[0];
    EXPECT_EQ(out, 1.0f);
    EXPECT_EQ(clipper.clip.value, 1.0f);
    // A clamped sample sets clip but leaves active at zero.
    EXPECT_EQ(clipper.active.value, 0.0f);
    clipper.process(3);
    // A block with no clamped sample clears clip, so the flag describes only the latest block.
    EXPECT_EQ(clipper.clip.value, 0.0f);

    // Held at 2 for long, the gain settles near 1/2 and "limiter_active" is set.
    float two[64], zero[64] = {};
    std::fill(two, two + 64, 2.0f);
    limiter.input1 = two;
    limiter.input2 = zero;
    // 6400 samples held at 2 let the gain settle near 1/2, so the output sits near 1.
    for (int k = 0; k < 100; ++k)
        limiter.process(64);
    EXPECT_NEAR(limiter.output1[63], 1.0f, 0.01f);
    EXPECT_EQ(limiter.active.value, 1.0f);
}

TEST(StereoLimiterNode, ItsAttackAndReleaseSetsAreScipysBilinearOnePoles)
{
    const struct {
        float seconds;
        float corner;
        float rate;
    } cases[] = {{0.0001f, 141.37167f, 44100.0f}, {0.0002f, 141.37167f, 48000.0f}, {0.4f, 678.58405f, 44100.0f},
                 {0.4f, 678.58405f, 96000.0f}};
    for (const auto& c : cases) {
        float h = 0.0f, a = 0.0f, b = 0.0f;
        StereoLimiterNode::designSet(c.seconds, c.corner, c.rate, h, a, b);
        // Converts each case to a corner in hertz for the reference. For example, 141.37167 / (pi
        // * 1000 * 0.0001) is about 450 Hz, and 678.58405 / (pi * 400) is about 0.54 Hz.
        const double hz = c.corner / (M_PI * 1000.0 * c.seconds);
        std::ostringstream args;
        args.precision(12);
        args << "onepole " << hz << " " << c.rate;
        // The reference returns three numbers. b is compared with the first two and a with the
        // third, so both numerator coefficients are expected to equal b.
        const std::vector<double> ref = test::objectGraphReference(args.str());
        ASSERT_EQ(ref.size(), 3u);
        EXPECT_NEAR(b, ref[0], 1e-6 * std::max(1.0, std::fabs(ref[0]))) << c.seconds;
        EXPECT_NEAR(b, ref[1], 1e-6 * std::max(1.0, std::fabs(ref[1]))) << c.seconds;
        EXPECT_NEAR(a, ref[2], 2e-6) << c.seconds;
        // h is b scaled by (1 - a).
        EXPECT_FLOAT_EQ(h, b - a * b);
    }
}

TEST(EnvelopeMatcher, MovesAFifthOfTheWayPerBlockTowardsTheHeldReferenceOverTheInputRms)
{
    // A maxGain of 2 caps the wanted gain below the ratio of 10; 1000 leaves it at 10.
    for (float maxGain : {2.0f, 1000.0f}) {
        TimeSaverNode<EnvelopeMatcherKernel> node;
        node.initialise(44100.0f);
        node.control(EnvelopeMatcherKernel::kMaxGain).setTarget(maxGain);
        node.control(EnvelopeMatcherKernel::kIntegrationTime).setTarget(0.1f);
        node.control(EnvelopeMatcherKernel::kReferenceEnvelope).setTarget(0.1f);
        // A square wave of RMS 0.01; its mean square settles before the gain is checked.
        std::vector<float> x(kNodeBlock);
        for (int i = 0; i < kNodeBlock; ++i)
            x[static_cast<size_t>(i)] = (i & 1) ? 0.01f : -0.01f;
        node.input = x.data();
        // 400 blocks give the mean square time to settle under the 0.1 s integration time.
        for (int k = 0; k < 400; ++k)
            node.process(kNodeBlock);
        EnvelopeMatcherKernel& m = node.kernel;
        EXPECT_NEAR(std::sqrt(m.meanSquare), 0.01f, 1e-4f);
        EXPECT_EQ(m.held, 0.1f);
        // Starting from 0.5, one block moves the gain a fifth of the way in log terms: 0.5 *
        // 4^0.2, about 0.66, for maxGain 2, and 0.5 * 20^0.2, about 0.91, for maxGain 1000.
        m.gain = 0.5f;
        node.process(kNodeBlock);
        const double wanted = std::min(10.0, static_cast<double>(maxGain));
        EXPECT_NEAR(m.gain, 0.5 * std::pow(wanted / 0.5, 0.2), 1e-3) << maxGain;
        // Within the block the gain rises geometrically to that value.
        EXPECT_NEAR(node.output[kNodeBlock - 1] / x[kNodeBlock - 1], m.gain, 1e-4) << maxGain;
        // Sixty more blocks close the gap to within 0.1 percent.
        for (int k = 0; k < 60; ++k)
            node.process(kNodeBlock);
        EXPECT_NEAR(m.gain, wanted, 1e-3 * wanted) << maxGain;
        EXPECT_FALSE(m.belowFloor);
    }
}

TEST(EnvelopeMatcher, TheHeldReferenceFallsSixtyDecibelsPerReleaseTimeAndSilenceHoldsTheGainDown)
{
    // Drives the kernel's run directly, without a node around it.
    EnvelopeMatcherKernel m;
    m.initialise(48000.0f);
    m.controls()[EnvelopeMatcherKernel::kReferenceEnvelope].setTarget(0.5f);
    m.controls()[EnvelopeMatcherKernel::kReleaseTime].setTarget(0.5f);
    std::vector<float> x(48, 0.0f), out(48);
    m.run(x.data(), out.data(), 48);
    EXPECT_EQ(m.held, 0.5f);
    m.controls()[EnvelopeMatcherKernel::kReferenceEnvelope].setTarget(0.0f);
    // 500 blocks of 48 samples at 48000 Hz make 0.5 s, exactly one release time.
    for (int k = 0; k < 500; ++k) // half a second
        m.run(x.data(), out.data(), 48);
    EXPECT_NEAR(20.0 * std::log10(m.held / 0.5), -60.0, 0.05);
    EXPECT_TRUE(m.belowFloor); // silent input: the gain aims at 1e-5
    EXPECT_LT(m.gain, 2e-5f);
    // clearState resets the gain to its 1e-5 floor and the mean square to zero, but held is
    // untouched.
    m.clearState();
    EXPECT_EQ(m.gain, 1e-5f);
    EXPECT_EQ(m.meanSquare, 0.0f);
    EXPECT_GT(m.held, 0.0f); // the held reference carries on
}

} // namespace
