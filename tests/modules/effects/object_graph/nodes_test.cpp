/*
 * Checks the object graph's nodes one at a time: the router, gain and mix nodes, the scalar
 * selector, multiply and octave nodes, the RMS meter, the biquad kernels and the time-saver
 * wrapper around a kernel. Each node is initialised with a sample rate before its controls get
 * targets, and a new target shows only from the next process or evaluate call. Expected values are
 * either traced by hand, so most are compared exactly, or printed by the reference script that
 * objectGraphReference runs with a command word and numbers. ProbeKernel fills the kernel slot so
 * the tests can see what TimeSaverNode passes in, how often it runs the kernel and when it clears
 * it.
 */
#include "modules/effects/object_graph/biquad_kernels.h"
#include "modules/effects/object_graph/routing_nodes.h"
#include "modules/effects/object_graph/time_saver_node.h"

#include "dsp/fast_pow2.h"
#include "modules/effects/object_graph/object_graph_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <vector>

namespace {

using namespace qel;

// After the first jump, moving the selector to 1 crossfades across one block with weights i/n and
// 1 - i/n. With x = 1..4 and n = 4, output 1 gets 2 * 0.25 = 0.5 at i = 1 and output 0 gets 4 *
// 0.25 = 1 at i = 3. Full weight is never reached inside the block, and on the next block the old
// output is zero.
TEST(RouterNode, ASwitchCrossfadesForOneBlockThenLeavesTheOldOutputSilent)
{
    RouterNode router;
    router.initialise(44100.0f);
    const float x[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    router.input = x;
    router.process(4); // the first call is a jump: straight to output 0
    EXPECT_EQ(std::vector<float>(router.output[0], router.output[0] + 4), std::vector<float>(x, x + 4));
    // The idle output is checked across all kNodeBlock samples, not only the four processed, so
    // the node must clear its whole buffer.
    EXPECT_TRUE(std::all_of(router.output[1], router.output[1] + kNodeBlock, [](float v) { return v == 0.0f; }));

    router.selector.setTarget(1.0f);
    router.process(4);
    const std::vector<float> rising = {0.0f, 0.5f, 1.5f, 3.0f};  // x[i] i/n
    const std::vector<float> falling = {1.0f, 1.5f, 1.5f, 1.0f}; // x[i] (1 - i/n)
    EXPECT_EQ(std::vector<float>(router.output[1], router.output[1] + 4), rising);
    EXPECT_EQ(std::vector<float>(router.output[0], router.output[0] + 4), falling);

    router.process(4);
    EXPECT_TRUE(std::all_of(router.output[0], router.output[0] + kNodeBlock, [](float v) { return v == 0.0f; }));
    EXPECT_EQ(std::vector<float>(router.output[1], router.output[1] + 4), std::vector<float>(x, x + 4));

    // After a reset the selector jumps: no crossfade back.
    router.selector.setTarget(0.0f);
    // The reset comes after the new target, so the selector is taken straight to it and the next
    // block has no fade.
    router.reset();
    router.process(4);
    EXPECT_EQ(std::vector<float>(router.output[0], router.output[0] + 4), std::vector<float>(x, x + 4));
    EXPECT_TRUE(std::all_of(router.output[1], router.output[1] + kNodeBlock, [](float v) { return v == 0.0f; }));
}

TEST(GainNode, ChangesRampAcrossTheBlockUnlessResetRisesThroughAHalf)
{
    GainNode gain;
    gain.initialise(44100.0f);
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    gain.input = ones;
    gain.process(4);
    EXPECT_EQ(std::vector<float>(gain.output, gain.output + 4), std::vector<float>(4, 1.0f));
    // A change from 1 to 2 over four samples steps by (2 - 1) / 4 = 0.25 and lands on the target
    // at the last sample, so the first sample is already 1.25.
    gain.amp.setTarget(2.0f);
    gain.process(4);
    EXPECT_EQ(std::vector<float>(gain.output, gain.output + 4), (std::vector<float>{1.25f, 1.5f, 1.75f, 2.0f}));
    gain.process(4);
    EXPECT_EQ(std::vector<float>(gain.output, gain.output + 4), std::vector<float>(4, 2.0f));

    // Once reset_ has settled low, raising its target to 1 crosses a half, and the gain jumps to 3
    // for the whole block instead of ramping.
    gain.reset_.next(); // settled low
    gain.amp.setTarget(3.0f);
    gain.reset_.setTarget(1.0f);
    gain.process(4);
    EXPECT_EQ(std::vector<float>(gain.output, gain.output + 4), std::vector<float>(4, 3.0f));
    // Held high, the next change ramps again.
    gain.amp.setTarget(1.0f);
    // With reset_ held at 1 there is no new rising crossing, so 3 to 1 ramps by -0.5 a sample:
    // 2.5, 2, 1.5, 1.
    gain.process(4);
    EXPECT_EQ(std::vector<float>(gain.output, gain.output + 4), (std::vector<float>{2.5f, 2.0f, 1.5f, 1.0f}));
}

TEST(MixNode, SquaredLawsAndAStepOfAHundredthPerCall)
{
    // At a value of 0.5 the dry gain is 0.25 while the wet gain is already 1; at -1 only dry
    // sounds, and at 1 dry is 0.
    EXPECT_EQ(MixNode::dryGain(0.5f), 0.25f);
    EXPECT_EQ(MixNode::wetGain(0.5f), 1.0f);
    EXPECT_EQ(MixNode::dryGain(-1.0f), 1.0f);
    EXPECT_EQ(MixNode::wetGain(-1.0f), 0.0f);
    EXPECT_EQ(MixNode::dryGain(1.0f), 0.0f);

    MixNode mix;
    mix.initialise(44100.0f);
    const float dry[2] = {1.0f, 1.0f}, wet[2] = {10.0f, 10.0f};
    mix.inputA = dry;
    mix.inputB = wet;
    mix.value.setTarget(-1.0f);
    // snapToTarget puts the value at -1 at once, so the first block holds dry 1 and wet 0 and
    // output 1 equals the dry input.
    mix.value.snapToTarget();
    mix.process(2);
    EXPECT_EQ(mix.output[1], 1.0f); // dry alone
    mix.value.setTarget(1.0f);
    int calls = 0;
    // The value moves 0.01 per call, so going from -1 to 1 takes 2 / 0.01 = 200 calls; the cap of
    // 1000 only stops a value that never arrives.
    while (mix.value.current != 1.0f && calls < 1000) {
        const float before = mix.value.current;
        mix.process(2);
        // The gains ramp from the old value's to the new value's across the block.
        const float v = mix.value.current;
        const float a0 = MixNode::dryGain(before), b0 = MixNode::wetGain(before);
        // In a two-sample block each gain moves half of its change per sample, and output[0]
        // already carries the first step, so it is 1 * (a0 + dA) + 10 * (b0 + dB).
        const float dA = (MixNode::dryGain(v) - a0) / 2.0f, dB = (MixNode::wetGain(v) - b0) / 2.0f;
        ASSERT_EQ(mix.output[0], 1.0f * (a0 + dA) + 10.0f * (b0 + dB));
        ++calls;
    }
    // One call either way allows for 200 float steps of 0.01 not landing exactly on 1.
    EXPECT_NEAR(calls, 200, 1);
    EXPECT_EQ(mix.output[1], 10.0f); // wet alone
}

TEST(ScalarNodes, SelectMultiplyAndConvertOctaves)
{
    SelectorNode selector;
    selector.initialise(44100.0f);
    // The inputs hold 1, 3 and 5, so each expected value names the input index picked.
    for (int i = 0; i < 3; ++i)
        selector.in[i].setTarget(static_cast<float>(2 * i + 1));
    const struct {
        float position;
        float expected;
    } picks[] = {{0.0f, 1.0f}, {1.7f, 3.0f}, {2.0f, 5.0f}, {9.0f, 5.0f}, {-3.0f, 1.0f}};
    for (const auto& p : picks) {
        selector.selector.setTarget(p.position);
        selector.evaluate();
        EXPECT_EQ(selector.out.value, p.expected) << p.position;
    }

    MultiplyNode<3> product;
    product.initialise(44100.0f);
    // Unset factors start at 1, so unused inputs leave the product alone.
    EXPECT_EQ(product.in[0].current, 1.0f);
    product.in[0].setTarget(261.63f);
    product.in[1].setTarget(0.7f);
    product.in[2].setTarget(0.5f);
    product.evaluate();
    // The exact comparison needs the same association: the first two factors multiplied first.
    EXPECT_EQ(product.out.value, 0.5f * (0.7f * 261.63f));

    Exp2Node power;
    power.initialise(44100.0f);
    power.value.setTarget(-0.5f);
    power.evaluate();
    EXPECT_EQ(power.out.value, fastPow2(-0.5f));
    // fastPow2 gives 0.70747924 where the exact square root of a half is 0.7071068, so the node
    // must use that approximation.
    EXPECT_EQ(power.out.value, 0.70747924f);

    Log2Node log2Node;
    log2Node.initialise(44100.0f);
    log2Node.evaluate();
    // Before any target is set the node's output is 0.
    EXPECT_EQ(log2Node.out.value, 0.0f);
    // 523.25 * 0.003822 is about 1.99986, whose base-2 logarithm is about 0.9999.
    log2Node.value.setTarget(523.25f * 0.003822f);
    log2Node.evaluate();
    EXPECT_NEAR(log2Node.out.value, 0.9999f, 1e-4f);
}

TEST(RmsMeterNode, FollowsTheOnePoleAverageOfTheSquareAsScipyFiltersIt)
{
    for (float rate : {44100.0f, 48000.0f}) {
        RmsMeterNode meter;
        meter.initialise(rate);
        // The coefficient handed to the reference is 2 pi over the samples in a millisecond:
        // 6.2831855 / 44.1 = 0.1424759 at 44100 Hz.
        const float L = 6.2831855f / (0.001f * rate);
        if (rate == 44100.0f) {
            EXPECT_NEAR(L, 0.1424759f, 1e-7f);
        }
        // 200 samples of a 997 Hz sine at 0.5, with the second 100 scaled by 0.1, so the second
        // block sees the mean square fall.
        std::vector<float> x = test::sine(997.0, rate, 200, 0.5f);
        for (int i = 100; i < 200; ++i)
            x[static_cast<size_t>(i)] *= 0.1f;
        std::ostringstream args;
        // Nine digits let every float reach the script without rounding.
        args.precision(9);
        args << "meansquare " << L;
        for (float v : x)
            args << " " << v;
        const std::vector<double> m = test::objectGraphReference(args.str());
        ASSERT_EQ(m.size(), x.size());
        // Each 100-sample block is one process call; last, maximum and average must be the square
        // roots of the block's final, largest and mean reference mean square, within a relative
        // 1e-5.
        for (int block = 0; block < 2; ++block) {
            meter.input = x.data() + 100 * block;
            meter.process(100);
            const double* ms = m.data() + 100 * block;
            double largest = 0.0, sum = 0.0;
            for (int i = 0; i < 100; ++i) {
                largest = std::max(largest, ms[i]);
                sum += ms[i];
            }
            EXPECT_NEAR(meter.last.value, std::sqrt(ms[99]), 1e-5 * std::sqrt(ms[99]) + 1e-9) << rate;
            EXPECT_NEAR(meter.maximum.value, std::sqrt(largest), 1e-5 * std::sqrt(largest)) << rate;
            EXPECT_NEAR(meter.average.value, std::sqrt(sum / 100.0), 1e-5 * std::sqrt(sum / 100.0)) << rate;
        }
        // reset empties the running mean square and the last reading.
        meter.reset();
        EXPECT_EQ(meter.meanSquare, 0.0f);
        EXPECT_EQ(meter.last.value, 0.0f);
    }
}

// The response of a kernel at frequency f from its impulse response.
double measuredGain(BiquadKernel& kernel, double f, double rate)
{
    // The response is summed over 8192 samples, so the kernel's impulse response must have died
    // away by then; it runs in kNodeBlock chunks as inside the graph.
    std::vector<float> impulse(8192, 0.0f), out(8192, 0.0f);
    impulse[0] = 1.0f;
    for (int done = 0; done < 8192; done += kNodeBlock)
        kernel.run(impulse.data() + done, out.data() + done, kNodeBlock);
    std::complex<double> h = 0.0;
    for (int i = 0; i < 8192; ++i)
        h += static_cast<double>(out[static_cast<size_t>(i)]) * std::polar(1.0, -2.0 * M_PI * f * i / rate);
    return std::abs(h);
}

TEST(BiquadKernels, SettleOnScipysButterworthWithTheirCutoffAndQLimits)
{
    const struct {
        BiquadKernel::Design design;
        float rate;
        float cutoff; // asked
        float q;
        double designed; // the cutoff the design must give
    } cases[] = {
        {BiquadKernel::kLowpass, 44100.0f, 1000.0f, 0.70710677f, 1000.0},
        {BiquadKernel::kHighpass, 44100.0f, 130.8f, 0.70710677f, 130.8},
        {BiquadKernel::kLowpass, 48000.0f, 16744.0f, 0.70710677f, 16744.0},
        {BiquadKernel::kLowpass, 48000.0f, 30000.0f, 0.70710677f, 0.475 * 48000.0}, // 24000 by the control
    };
    // Each kernel's gain at 50 Hz, half, at and twice the designed cutoff and at 0.45 of the rate
    // must match the reference's Butterworth design within 2e-4, relative above a gain of 1 and
    // absolute below, plus 1e-5. The last case asks 30000 Hz at 48000 and must design at 0.475 *
    // 48000 = 22800 Hz.
    for (const auto& c : cases) {
        BiquadKernel kernel(c.design);
        kernel.initialise(c.rate);
        kernel.controls()[BiquadKernel::kCutoff].setTarget(c.cutoff);
        kernel.controls()[BiquadKernel::kQ].setTarget(c.q);
        std::ostringstream args;
        args.precision(9);
        args << "butter " << (c.design == BiquadKernel::kLowpass ? "lowpass" : "highpass") << " " << c.designed << " "
             << c.rate;
        const double probes[] = {50.0, 0.5 * c.designed, c.designed, 2.0 * c.designed, 0.45 * c.rate};
        for (double f : probes)
            args << " " << f;
        const std::vector<double> expected = test::objectGraphReference(args.str());
        ASSERT_EQ(expected.size(), std::size(probes));
        for (size_t k = 0; k < std::size(probes); ++k) {
            const double got = measuredGain(kernel, probes[k], c.rate);
            EXPECT_NEAR(got, expected[k], 2e-4 * std::max(1.0, expected[k]) + 1e-5)
                << c.cutoff << " Hz at " << c.rate << ", probe " << probes[k];
        }
    }
    // Q 500 designs as Q 100; below 0.0003 of the rate every cutoff designs alike.
    BiquadKernel high(BiquadKernel::kLowpass), limited(BiquadKernel::kLowpass);
    high.initialise(44100.0f);
    limited.initialise(44100.0f);
    // Q 500 and Q 100 give the same a2 and b0, so Q is held to 100 before the design.
    high.design(2000.0f, 500.0f);
    limited.design(2000.0f, 100.0f);
    EXPECT_EQ(high.a2, limited.a2);
    EXPECT_EQ(high.b0, limited.b0);
    // 0.0003 * 44100 = 13.23 Hz, so 5 Hz and 0.01 Hz both design at that floor and match, while 20
    // Hz lies above it and differs.
    high.design(5.0f, 0.7f);
    limited.design(0.01f, 0.7f);
    EXPECT_EQ(high.a1, limited.a1);
    EXPECT_EQ(high.b0, limited.b0);
    limited.design(20.0f, 0.7f);
    EXPECT_NE(high.a1, limited.a1);
}

TEST(BiquadKernels, ABlowUpAfterARedesignIsClearedAndFadedToZero)
{
    for (bool redesign : {true, false}) {
        BiquadKernel kernel(BiquadKernel::kLowpass);
        kernel.initialise(44100.0f);
        std::vector<float> x(64, 0.0f), out(64, 0.0f);
        // The first run takes the initial design, so the coefficients are settled before the loud
        // block.
        kernel.run(x.data(), out.data(), 64); // the first design taken
        std::fill(x.begin(), x.end(), 5000.0f);
        if (redesign)
            kernel.controls()[BiquadKernel::kCutoff].setTarget(3000.0f);
        kernel.run(x.data(), out.data(), 64);
        if (redesign) {
            // After the blow-up the state is cleared and the block fades to 0 by its last sample,
            // while early samples still sound.
            EXPECT_EQ(out[63], 0.0f);
            EXPECT_EQ(kernel.y1, 0.0f);
            EXPECT_EQ(kernel.x1, 0.0f);
            EXPECT_GT(std::fabs(out[10]), 0.0f);
        } else {
            // Without a redesign the 5000 input just passes the low-pass, so output and y1 stay
            // large.
            EXPECT_GT(out[63], 4000.0f); // no coefficient change: no test
            EXPECT_GT(kernel.y1, 1000.0f);
        }
    }
}

// A kernel that records what it was given and answers three times its input.
struct ProbeKernel {
    static constexpr int kControlCount = 1;
    SmoothedControl controls_[1];
    // lastInput keeps the latest block the wrapper passed in, after its volume scaling.
    float lastInput[kNodeBlock] = {};
    // runs and clears count calls, so the tests can see when the kernel is skipped or cleared.
    int runs = 0;
    int clears = 0;

    SmoothedControl* controls() noexcept { return controls_; }
    void initialise(float) noexcept { initControl(controls_[0], "kProbe", 0.0f, 10.0f, 1.0f); }
    void run(const float* in, float* out, int n) noexcept
    {
        ++runs;
        for (int i = 0; i < n; ++i) {
            lastInput[i] = in[i];
            // Tripling keeps the kernel's share apart from the dry input in the mixed output.
            out[i] = 3.0f * in[i];
        }
    }
    void clearState() noexcept { ++clears; }
};

TEST(TimeSaverNode, VolumeCrossfadesTheKernelWithItsSquareLaw)
{
    TimeSaverNode<ProbeKernel> node;
    node.initialise(44100.0f);
    const std::vector<float> x(16, 0.8f);
    node.input = x.data();
    node.process(16);
    // At full volume the output is the kernel alone: 3 * 0.8 = 2.4.
    EXPECT_EQ(node.output[5], 2.4f * 1.0f); // full volume: the kernel alone
    node.volume.setTarget(0.5f);
    node.volume.snapToTarget();
    node.process(16);
    // Volume 0.5 under a square law gives 0.25, so the kernel gets 0.8 * 0.25 = 0.2 and the output
    // is 0.25 * 0.8 + 0.25 * 0.6 = 0.35.
    EXPECT_FLOAT_EQ(node.kernel.lastInput[3], 0.2f);                         // a quarter of the input
    EXPECT_FLOAT_EQ(node.output[3], 0.25f * 0.8f + 0.25f * (3.0f * 0.2f)); // a quarter of each

    // Outer controls reach the kernel before it runs.
    node.control(0).setTarget(7.0f);
    node.process(16);
    // The control target reaches the kernel within the same process call, before run.
    EXPECT_EQ(node.kernel.controls_[0].target, 7.0f);

    // A volume that ends at 0 clears the kernel after its block; at 0 the input passes.
    node.volume.setTarget(0.0f);
    const int clears = node.kernel.clears;
    // 64 blocks of 16 samples give the volume time to reach 0; the block where it ends there
    // clears the kernel.
    for (int i = 0; i < 64; ++i)
        node.process(16);
    EXPECT_GT(node.kernel.clears, clears);
    const int runs = node.kernel.runs;
    node.process(16);
    EXPECT_EQ(node.kernel.runs, runs);
    EXPECT_EQ(node.output[0], 0.8f);
}

TEST(TimeSaverNode, SleepsAfterASecondOfSilenceAndWakesOnALoudSampleInTheSameCall)
{
    for (float rate : {44100.0f, 48000.0f}) {
        TimeSaverNode<BiquadLowpassKernel> node;
        node.initialise(rate);
        // 5e-5 stays under the input threshold of 6.1e-5, while the later 1e-4 rises above it.
        node.inputThreshold.setTarget(6.1e-5f);
        node.outputThreshold.setTarget(1.5e-5f);
        node.outputTime.setTarget(1.0f);
        std::vector<float> x(kNodeBlock, 0.0f);
        node.input = x.data();
        x[0] = 0.5f;
        // A 0.5 impulse gives the low-pass a tail, so the silence timer starts only once the
        // output falls below 1.5e-5.
        node.process(64); // something to ring
        x[0] = 5e-5f;     // below the input threshold from now on
        int calls = 0;
        while (node.awake && calls < 10000) {
            node.process(64);
            ++calls;
        }
        ASSERT_FALSE(node.awake) << rate;
        // Asleep only once the output had been silent for more than one second.
        EXPECT_GT(calls * 64, static_cast<int>(rate)) << rate;
        EXPECT_LT(calls * 64, static_cast<int>(rate) + 2000) << rate;
        EXPECT_EQ(node.kernel.y1, 0.0f); // the kernel was cleared on falling asleep
        EXPECT_EQ(node.output[0], 5e-5f); // and the input passes
        // While asleep, silentTime stops advancing.
        const float silent = node.silentTime;
        node.process(64);
        EXPECT_EQ(node.silentTime, silent);

        // A loud sample at index 40 wakes the node within this call, and the whole block from
        // sample 0 goes through the kernel, so output[0] differs from the input.
        x[40] = 1e-4f; // wakes in this call, the whole block through the kernel
        node.process(64);
        EXPECT_TRUE(node.awake);
        EXPECT_NE(node.output[0], 5e-5f);
        EXPECT_NE(node.kernel.y1, 0.0f);
        x[40] = 0.0f;
    }

    // The kernel is cleared once, on the call that puts the node to sleep, not on every sleeping call.
    TimeSaverNode<ProbeKernel> probe;
    probe.initialise(44100.0f);
    // An output threshold of 1 makes the kernel's 0.3 count as silence, and an input of 0.1 stays
    // under 0.5, so nothing wakes the node.
    probe.outputThreshold.setTarget(1.0f);
    probe.outputTime.setTarget(0.01f);
    probe.inputThreshold.setTarget(0.5f);
    const std::vector<float> quiet(64, 0.1f);
    probe.input = quiet.data();
    for (int k = 0; k < 30; ++k)
        probe.process(64);
    EXPECT_FALSE(probe.awake);
    EXPECT_EQ(probe.kernel.clears, 1);
    // 10 ms at 44100 Hz is 441 samples: six blocks give 384 and seven give 448, so the seventh run
    // puts the node to sleep and the kernel runs no more.
    EXPECT_EQ(probe.kernel.runs, 7); // 7 * 64 samples make more than 10 ms
    EXPECT_EQ(probe.output[9], 0.1f);
}

} // namespace
