/*
 * Tests NanoObject directly through the Graph helper, which builds a graph at a chosen rate with
 * its two inputs tied to the helper's left and right buffers. Each test sets interface controls,
 * runs sub-blocks and inspects the channels' internal kernels. These cover the band-pass cutoffs,
 * the resonator and matcher controls, the bypass crossfade, time-saver sleep and realtime
 * behaviour. play supplies seeded noise where sound is needed.
 */
#include "modules/effects/object_graph/nano_object.h"

#include "dsp/fast_pow2.h"
#include "modules/effects/object_graph/object_graph_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace qel;

struct Graph {
    std::unique_ptr<NanoObject> g = std::make_unique<NanoObject>();
    std::vector<float> left = std::vector<float>(kNodeBlock, 0.0f);
    std::vector<float> right = std::vector<float>(kNodeBlock, 0.0f);

    explicit Graph(float rate)
    {
        g->initialise(rate);
        // The graph reads the helper's buffers in place, so refilling left and right changes the
        // next run's input.
        g->input[0] = left.data();
        g->input[1] = right.data();
    }
    void set(NanoObject::InterfaceControl c, float v) { g->controls[c].setTarget(v); }
    void run(int n = 44) { g->process(n); }
    // Reaches the resonator inside a channel's time-saver-wrapped kernel.
    ObjectResonator& resonator(int channel) { return g->channels[channel].resonator.kernel.resonator; }
};

// Expected cutoffs follow highpass = pitch / 2 * 2^(4 tone) and lowpass = 64 pitch * 2^(6 tone),
// capped at half the rate. For pitch 1000 and tone 0.5 this gives 2000, and 64000 capped to 22050.
TEST(NanoObject, PitchAndToneSetTheBandPassAroundThePitchWithinTheRatesLimits)
{
    const struct {
        float rate;
        float pitch;
        float tone;
        double highpass;
        double lowpass; // as the kernel's control holds it
    } cases[] = {
        {44100.0f, 261.63f, 0.0f, 130.815, 16744.32},
        {48000.0f, 261.63f, 0.0f, 130.815, 16744.32},
        {44100.0f, 261.63f, -1.0f, 261.63 / 32.0, 261.63},
        {44100.0f, 261.63f, 1.0f, 8.0 * 261.63, 22050.0}, // 4096 pitch, held at half the rate
        {48000.0f, 440.0f, 1.0f, 3520.0, 24000.0},
        {44100.0f, 1000.0f, 0.5f, 0.5 * 1000.0 * 4.0, 22050.0},
    };
    for (const auto& c : cases) {
        Graph graph(c.rate);
        graph.set(NanoObject::kPavreqPitch, c.pitch);
        graph.set(NanoObject::kPavreqTone, c.tone);
        graph.run();
        for (int ch = 0; ch < 2; ++ch) {
            const auto& hp = graph.g->channels[ch].highpass.kernel;
            const auto& lp = graph.g->channels[ch].lowpass.kernel;
            EXPECT_NEAR(hp.controls_[BiquadKernel::kCutoff].current, c.highpass, 1e-3 * c.highpass)
                << c.rate << " " << c.pitch << " " << c.tone;
            EXPECT_NEAR(lp.controls_[BiquadKernel::kCutoff].current, c.lowpass, 1e-3 * c.lowpass)
                << c.rate << " " << c.pitch << " " << c.tone;
            // The low-pass designs no higher than 0.475 of the rate.
            BiquadKernel expected(BiquadKernel::kLowpass);
            expected.initialise(c.rate);
            expected.design(std::min(static_cast<float>(c.lowpass), 0.475f * c.rate), 0.70710677f);
            EXPECT_NEAR(lp.a1, expected.a1, 1e-5f);
            EXPECT_NEAR(lp.b0, expected.b0, 1e-5f);
        }
    }
    // The tone factors are fastPow2's.
    Graph graph(44100.0f);
    graph.set(NanoObject::kPavreqTone, -0.3f);
    graph.run();
    // Exact equality shows the factors come from fastPow2.
    EXPECT_EQ(graph.g->lowpassToneFactor.out.value, fastPow2(6.0f * -0.3f));
    EXPECT_EQ(graph.g->highpassToneFactor.out.value, fastPow2(4.0f * -0.3f));
}

TEST(NanoObject, TypePitchDecayMaterialAndPositionReachBothResonators)
{
    const struct {
        float type;
        float resonatorType;
    } types[] = {{0.0f, 1.0f}, {1.0f, 3.0f}, {2.0f, 5.0f}, {4.0f, 5.0f}, {1.9f, 3.0f}};
    for (const auto& t : types) {
        Graph graph(48000.0f);
        graph.set(NanoObject::kPavreqType, t.type);
        graph.run();
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(graph.resonator(ch).controls[ObjectResonator::kType].current, t.resonatorType) << t.type;
    }

    Graph graph(44100.0f);
    graph.run();
    // The graph's own first decay, 0.005, arrives at the resonators' and matchers' minimums.
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(graph.resonator(ch).controls[ObjectResonator::kDecay0].current, 0.05f);
        EXPECT_EQ(graph.g->channels[ch].matcher.kernel.controls_[EnvelopeMatcherKernel::kReleaseTime].current, 0.1f);
        EXPECT_EQ(graph.resonator(ch).controls[ObjectResonator::kType].current, 3.0f); // its own first type, 1
    }
    graph.set(NanoObject::kPavreqPitch, 523.25f);
    graph.set(NanoObject::kPavreqDecay, 2.6343801f);
    // Material arrives as gamma and position as the excitation point, both unchanged. The decay
    // feeds both the resonator and the matcher's release time.
    graph.set(NanoObject::kPavreqMaterial, -2.0f);
    graph.set(NanoObject::kPavreqPosition, 0.4f);
    graph.run();
    for (int ch = 0; ch < 2; ++ch) {
        const ObjectResonator& r = graph.resonator(ch);
        EXPECT_NEAR(r.controls[ObjectResonator::kPitch].current, 0.9999f, 1e-4f);
        EXPECT_EQ(r.controls[ObjectResonator::kDecay0].current, 2.6343801f);
        EXPECT_EQ(r.controls[ObjectResonator::kGamma].current, -2.0f);
        EXPECT_EQ(r.controls[ObjectResonator::kExciX].current, 0.4f);
        EXPECT_EQ(r.controls[ObjectResonator::kQuality].current, 64.0f);
        EXPECT_EQ(graph.g->channels[ch].matcher.kernel.controls_[EnvelopeMatcherKernel::kReleaseTime].current,
                  2.6343801f);
    }
}

// Feeds noise into both channels for `blocks` sub-blocks and returns the last output block's RMS.
double play(Graph& graph, int blocks, float amplitude, uint32_t& seed, int n = 44)
{
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < n; ++i) {
            // The same generator as in the wrapper test. The right channel is the negated left.
            seed = seed * 1664525u + 1013904223u;
            graph.left[i] = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            graph.right[i] = -graph.left[i];
        }
        graph.run(n);
    }
    // Only channel 0's last block counts.
    return test::rms(graph.g->output[0], n);
}

TEST(NanoObject, BypassSwitchesWithinOneSubBlockWhileTheTailStillSounds)
{
    for (float rate : {44100.0f, 48000.0f}) {
        Graph graph(rate);
        graph.set(NanoObject::kPavreqDecay, 2.0f);
        graph.set(NanoObject::kPavreqMix, 1.0f); // wet alone
        uint32_t seed = 7;
        EXPECT_GT(play(graph, 400, 0.1f, seed), 1e-3);
        // Bypassed with a constant input: the first sub-block crossfades, the next passes it
        // straight through plus the resonator's ring-out.
        std::fill(graph.left.begin(), graph.left.end(), 0.25f);
        std::fill(graph.right.begin(), graph.right.end(), 0.25f);
        graph.set(NanoObject::kPavreqBypass, 1.0f);
        // During the 40-sample crossfade, the direct path rises linearly from 0, reaching 0.25 * i
        // / 40.
        graph.run(40);
        const float* direct = graph.g->channels[0].bypass.output[1];
        for (int i = 0; i < 40; ++i)
            EXPECT_FLOAT_EQ(direct[i], 0.25f * i / 40.0f);
        graph.run(40);
        double tail = 0.0;
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(graph.g->channels[0].bypass.output[1][i], 0.25f);
            tail = std::max(tail, std::fabs(graph.g->output[0][i] - 0.25));
        }
        EXPECT_GT(tail, 1e-4) << rate; // the chain's tail reaches the output beside the direct path
        // And back: the direct path fades out within one sub-block.
        graph.set(NanoObject::kPavreqBypass, 0.0f);
        graph.run(40);
        // Halfway through the fade-out, at i = 20 of 40, the direct path is at half level.
        EXPECT_FLOAT_EQ(graph.g->channels[1].bypass.output[1][20], 0.25f * 0.5f);
        graph.run(40);
        EXPECT_EQ(graph.g->channels[1].bypass.output[1][20], 0.0f);
    }
}

TEST(NanoObject, SilenceLetsEveryTimeSaverNodeSleepAndResetStopsTheRingOut)
{
    for (float rate : {44100.0f, 48000.0f}) {
        Graph graph(rate);
        graph.set(NanoObject::kPavreqDecay, 0.3f);
        uint32_t seed = 3;
        // One millisecond per block: 44 samples at 44100 Hz, 48 at 48000 Hz.
        const int m = static_cast<int>(rate) / 1000;
        play(graph, 200, 0.2f, seed, m);
        int awake = 0;
        graph.g->forEachTimeSaver([&](bool a, float) { awake += a ? 1 : 0; });
        // After sound, all eight time-saver nodes are awake.
        EXPECT_EQ(awake, 8);
        std::fill(graph.left.begin(), graph.left.end(), 0.0f);
        std::fill(graph.right.begin(), graph.right.end(), 0.0f);
        int blocks = 0;
        // The 20000-block limit makes a node that never sleeps fail the test instead of hanging
        // it.
        while (awake > 0 && blocks < 20000) {
            graph.run(m);
            ++blocks;
            awake = 0;
            graph.g->forEachTimeSaver([&](bool a, float) { awake += a ? 1 : 0; });
        }
        EXPECT_EQ(awake, 0) << rate;
        // More than a second of silence, and not much more than the resonator's ring-out besides.
        EXPECT_GT(blocks, 1000) << rate;
        EXPECT_LT(blocks, 6000) << rate;
        // Asleep, silence costs no allocation either.
        test::RealtimeWatch watch;
        graph.run(m);
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_TRUE(std::all_of(graph.g->output[0], graph.g->output[0] + m, [](float v) { return v == 0.0f; }));
    }

    Graph graph(44100.0f);
    graph.set(NanoObject::kPavreqDecay, 5.0f);
    graph.set(NanoObject::kPavreqMix, 1.0f);
    uint32_t seed = 11;
    play(graph, 300, 0.2f, seed);
    std::fill(graph.left.begin(), graph.left.end(), 0.0f);
    std::fill(graph.right.begin(), graph.right.end(), 0.0f);
    graph.run();
    // One block into silence, the resonator still rings with decay 5.
    EXPECT_GT(test::rms(graph.g->channels[0].resonator.output, 44), 1e-5);
    // After reset, two blocks are enough for the resonator's output to fall near zero.
    graph.g->reset();
    graph.run();
    graph.run();
    EXPECT_LT(test::rms(graph.g->channels[0].resonator.output, 44), 1e-9);
}

TEST(NanoObject, ProcessingAllocatesNothingAndKeepsItsOutputsFinite)
{
    Graph graph(48000.0f);
    uint32_t seed = 5;
    test::RealtimeWatch watch;
    for (int k = 0; k < 300; ++k) {
        graph.set(NanoObject::kPavreqType, static_cast<float>(k % 3));
        graph.set(NanoObject::kPavreqPitch, 20.0f + 13.0f * k);
        graph.set(NanoObject::kPavreqTone, std::sin(0.1f * k));
        graph.set(NanoObject::kPavreqMix, std::cos(0.07f * k));
        // Bypass flips every 50 iterations, so switches happen mid-sweep.
        graph.set(NanoObject::kPavreqBypass, (k / 50) % 2 ? 1.0f : 0.0f);
        // Block lengths range from 1 to 256 through (k * 37) % 256. The noise at amplitude 1.5
        // exceeds full scale.
        play(graph, 1, 1.5f, seed, 1 + (k * 37) % 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1 + (k * 37) % 256; ++i)
                ASSERT_TRUE(std::isfinite(graph.g->output[ch][i]) && std::fabs(graph.g->output[ch][i]) <= 2.5f);
    }
    // The watch covers the whole loop, setting controls included.
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
