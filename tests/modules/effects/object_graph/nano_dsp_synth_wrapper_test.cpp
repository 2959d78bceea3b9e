#include "modules/effects/object_graph/nano_dsp_synth_wrapper.h"
#include "modules/effects/object_graph/nano_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace qel;

// A graph with the object graph's interface that records how it is driven: its output is its
// input plus the call's number.
struct ProbeGraph {
    // Control layout: indices 0 to 7 are the exported ones, bypass is 7, and the four sync
    // controls follow, giving twelve in all.
    enum InterfaceControl { kType, kPitch, kBypass = 7, kSyncTempo, kSyncPlaying, kSyncPlayingPosition, kSyncReset,
                            kInterfaceCount };
    static constexpr int kExportedCount = 8;
    static constexpr int kOutputValueCount = 2;

    // Unconnected inputs read the shared zero buffer.
    const float* input[2] = {getZeroBuffer(), getZeroBuffer()};
    float output[2][kNodeBlock] = {};
    SmoothedControl controls[kInterfaceCount];
    ControlOutput outputs[kOutputValueCount];
    float rate = 0.0f;
    int resets = 0;
    std::vector<int> lengths;
    std::vector<float> syncResets;
    std::vector<float> bypass;

    void initialise(float sampleRate)
    {
        rate = sampleRate;
        for (int i = 0; i < kInterfaceCount; ++i)
            initControl(controls[i], "kProbe", -1e9f, 1e9f, static_cast<float>(i) + 0.5f);
        initControl(controls[kType], "kType", 0.0f, 2.0f, 1.0f, SmoothedControl::kStepped);
        initControl(controls[kBypass], "kBypass", 0.0f, 1.0f, 0.0f, SmoothedControl::kStepped);
        initControl(controls[kSyncReset], "kSyncReset", 0.0f, 1.0f, 0.0f, SmoothedControl::kStepped);
        outputs[0].value = 1.0f;
    }
    void process(int n)
    {
        lengths.push_back(n);
        // Targets are recorded, so the log shows what the wrapper wrote before this call.
        syncResets.push_back(controls[kSyncReset].target);
        bypass.push_back(controls[kBypass].target);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < n; ++i)
                output[k][i] = input[k][i] + static_cast<float>(lengths.size());
    }
    void reset() { ++resets; }
};

using Wrapper = NanoDSPSynthWrapper<ProbeGraph>;

// Expected lengths: with about s samples per millisecond, f frames become ceil(f / s) pieces of
// ceil(f / pieces) samples, and the last piece takes the rest. For example, 512 frames at 44100 Hz
// make 12 pieces, eleven of 43 samples and one of 39.
TEST(NanoDSPSynthWrapper, CutsHostBlocksIntoMillisecondSubBlocksOfAtMost256Samples)
{
    const struct {
        float rate;
        int frames;
        std::vector<int> lengths;
    } cases[] = {
        {44100.0f, 512, {43, 43, 43, 43, 43, 43, 43, 43, 43, 43, 43, 39}},
        {48000.0f, 100, {34, 34, 32}},
        {48000.0f, 48, {48}},
        {44100.0f, 1, {1}},
        {500.0f, 3, {1, 1, 1}},               // below 1 kHz: one sample per sub-block
        {384000.0f, 512, {256, 256}},         // above 256 kHz: the nodes' buffer length
        {96000.0f, 200, {67, 67, 66}},
    };
    for (const auto& c : cases) {
        Wrapper wrapper;
        ASSERT_TRUE(wrapper.initialize(c.rate));
        std::vector<float> in(c.frames), out1(c.frames, -1.0f), out2(c.frames, -1.0f);
        for (int i = 0; i < c.frames; ++i)
            in[static_cast<size_t>(i)] = static_cast<float>(i);
        float* inputs[1] = {in.data()};
        float* outputs[2] = {out1.data(), out2.data()};
        ASSERT_TRUE(wrapper.process(nullptr, nullptr, inputs, outputs, c.frames, 1, 2, nullptr));
        EXPECT_EQ(wrapper.graph()->lengths, c.lengths) << c.rate << " " << c.frames;
        // One input channel feeds both graph inputs; every sample lands where it belongs.
        int done = 0;
        for (size_t b = 0; b < c.lengths.size(); ++b)
            for (int i = 0; i < c.lengths[b]; ++i, ++done) {
                // Sample done falls in sub-block b, whose call added b + 1 to the input value
                // done.
                ASSERT_EQ(out1[static_cast<size_t>(done)], static_cast<float>(done + b + 1));
                ASSERT_EQ(out2[static_cast<size_t>(done)], static_cast<float>(done + b + 1));
            }
        EXPECT_EQ(done, c.frames);
    }
}

TEST(NanoDSPSynthWrapper, ParametersAreHeldOneBasedForSteppedControlsAndBoundedByIndex)
{
    Wrapper wrapper;
    float* none[2] = {nullptr, nullptr};
    float out[2][8];
    float* outputs[2] = {out[0], out[1]};
    // With no graph yet, process fails.
    EXPECT_FALSE(wrapper.process(nullptr, nullptr, none, outputs, 8, 0, 2, nullptr)); // no graph yet
    ASSERT_TRUE(wrapper.initialize(44100.0f));
    // kInterfaceCount and kExportedCount of the graph.
    EXPECT_EQ(wrapper.getParameterCount(), 12);
    EXPECT_EQ(wrapper.getExportedParameterCount(), 8);
    EXPECT_EQ(wrapper.getParameter(0), 1.0f); // the graph's own first targets
    EXPECT_EQ(wrapper.getParameter(1), 1.5f);
    // Indices out of range in either direction read 0, and setParameter ignores them.
    EXPECT_EQ(wrapper.getParameter(12), 0.0f);
    EXPECT_EQ(wrapper.getParameter(-1), 0.0f);
    wrapper.setParameter(12, 5.0f);
    wrapper.setParameter(-3, 5.0f);
    // Stepped controls are held one-based. The 2 reaches bypass as 1 at the next process, just as
    // kType's held 1 reaches the graph as 0.
    wrapper.setParameter(7, 2.0f);
    EXPECT_EQ(wrapper.getParameter(7), 2.0f);
    wrapper.setParameter(1, 300.0f);
    wrapper.setParameter(10, 99.0f); // a sync value: left to the transport
    // A null array of inputs is refused even with zero channels, while an array of null pointers
    // is accepted.
    EXPECT_FALSE(wrapper.process(nullptr, nullptr, nullptr, outputs, 8, 0, 2, nullptr));
    ASSERT_TRUE(wrapper.process(nullptr, nullptr, none, outputs, 8, 0, 2, nullptr));
    ProbeGraph& g = *wrapper.graph();
    EXPECT_EQ(g.controls[ProbeGraph::kBypass].target, 1.0f);
    EXPECT_EQ(g.controls[ProbeGraph::kType].target, 0.0f);
    EXPECT_EQ(g.controls[ProbeGraph::kPitch].target, 300.0f);
    // With no transport, the position keeps its initial 10.5; the 99 never reaches it.
    EXPECT_EQ(g.controls[ProbeGraph::kSyncPlayingPosition].target, 10.5f);
    // Silent input plus the first call's number.
    EXPECT_EQ(out[0][3], 1.0f); // no input channel: silence in
    EXPECT_EQ(wrapper.getOutputFloat(0), 1.0f);
    EXPECT_EQ(wrapper.getOutputFloat(2), 0.0f);
    EXPECT_EQ(wrapper.doSpecialRequest(5, nullptr, nullptr), 0);
}

TEST(NanoDSPSynthWrapper, TheTransportPulsesSyncResetForOneSubBlockOnAStartOrAJumpBack)
{
    Wrapper wrapper;
    ASSERT_TRUE(wrapper.initialize(48000.0f));
    std::vector<float> in(96, 0.0f), out(96);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {out.data(), out.data()};
    const struct {
        bool playing;
        double position;
        bool pulse;
    } steps[] = {
        {false, 0.0, false}, {true, 0.0, true}, {true, 4.0, false}, {true, 8.0, false},
        {true, 0.0, true},   {true, 0.5, false}, {false, 0.5, false}, {true, 0.5, true},
    };
    for (const auto& s : steps) {
        HostTransport transport;
        transport.playing = s.playing;
        transport.position = s.position;
        transport.tempo = 98.0;
        ProbeGraph& g = *wrapper.graph();
        g.syncResets.clear();
        // 96 frames at 48000 Hz make two 48-sample sub-blocks. A pulse must appear only in the
        // first one: when play starts, even at the same position 0.5, or when the position moves
        // back from 8 to 0.
        ASSERT_TRUE(wrapper.process(nullptr, nullptr, inputs, outputs, 96, 2, 2, &transport));
        ASSERT_EQ(g.syncResets.size(), 2u);
        EXPECT_EQ(g.syncResets[0], s.pulse ? 1.0f : 0.0f) << s.playing << " " << s.position;
        EXPECT_EQ(g.syncResets[1], 0.0f);
        EXPECT_EQ(g.controls[ProbeGraph::kSyncPlaying].target, s.playing ? 1.0f : 0.0f);
        EXPECT_EQ(g.controls[ProbeGraph::kSyncTempo].target, 98.0f);
        EXPECT_EQ(g.controls[ProbeGraph::kSyncPlayingPosition].target, static_cast<float>(s.position));
    }
}

TEST(NanoDSPSynthWrapper, ANewRateRebuildsTheGraphWithTheValuesAndTheSameRateResetsIt)
{
    Wrapper wrapper;
    // Before initialize, only the rate is stored.
    wrapper.setSampleRate(96000.0f); // before initialize: only kept
    EXPECT_EQ(wrapper.graph(), nullptr);
    EXPECT_EQ(wrapper.sampleRate(), 96000.0f);
    ASSERT_TRUE(wrapper.initialize(44100.0f));
    wrapper.setParameter(1, 440.0f);
    ProbeGraph* first = wrapper.graph();
    // The same rate keeps the graph, resets it once and marks the pitch to snap.
    wrapper.setSampleRate(44100.0f);
    EXPECT_EQ(wrapper.graph(), first);
    EXPECT_EQ(first->resets, 1);
    EXPECT_EQ(first->controls[ProbeGraph::kPitch].dirty, 1); // snapped
    // A new rate builds a fresh graph at that rate that has never been reset, and it carries over
    // the held pitch of 440.
    wrapper.setSampleRate(48000.0f);
    ASSERT_NE(wrapper.graph(), nullptr);
    EXPECT_EQ(wrapper.graph()->rate, 48000.0f);
    EXPECT_EQ(wrapper.graph()->resets, 0);
    EXPECT_EQ(wrapper.graph()->controls[ProbeGraph::kPitch].target, 440.0f);
    EXPECT_EQ(wrapper.samplesPerSubBlock(), 48);
    // A zero rate is ignored, and initialize rejects a negative one.
    wrapper.setSampleRate(0.0f); // refused
    EXPECT_EQ(wrapper.sampleRate(), 48000.0f);
    EXPECT_FALSE(wrapper.initialize(-1.0f));
    wrapper.release();
    EXPECT_EQ(wrapper.graph(), nullptr);
}

TEST(NanoDSPSynthWrapper, TheObjectGraphBypassesAtTheNextProcessAndResetsAtTheSameRate)
{
    NanoDSPSynthWrapper<NanoObject> wrapper;
    ASSERT_TRUE(wrapper.initialize(44100.0f));
    wrapper.setParameter(5, 3.0f); // a long decay
    std::vector<float> in(512), out1(512), out2(512);
    uint32_t seed = 1;
    for (float& v : in) {
        // Noise from a linear congruential generator with a fixed seed, scaled into [-0.2, 0.2).
        seed = seed * 1664525u + 1013904223u;
        v = 0.2f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {out1.data(), out2.data()};
    for (int k = 0; k < 40; ++k)
        ASSERT_TRUE(wrapper.process(nullptr, nullptr, inputs, outputs, 512, 2, 2, nullptr));
    NanoObject& g = *wrapper.graph();
    EXPECT_EQ(g.controls[NanoObject::kPavreqBypass].current, 0.0f);
    // A held 2 is one-based bypass on. It reaches the graph's control only inside process.
    wrapper.setParameter(7, 2.0f);
    EXPECT_EQ(g.controls[NanoObject::kPavreqBypass].current, 0.0f); // nothing until process
    std::fill(in.begin(), in.end(), 0.0f);
    ASSERT_TRUE(wrapper.process(nullptr, nullptr, inputs, outputs, 512, 2, 2, nullptr));
    EXPECT_EQ(g.controls[NanoObject::kPavreqBypass].current, 1.0f);
    // Late samples still ring although the input is now silent.
    const double ringing = std::fabs(out1[500]) + std::fabs(out1[400]) + std::fabs(out1[300]);
    EXPECT_GT(ringing, 0.0); // the tail still sounds, the input is silent
    // Two blocks after the reset, the late samples must be below 1e-7.
    wrapper.setSampleRate(44100.0f); // same rate: the ring-out stops, the graph stays
    EXPECT_EQ(wrapper.graph(), &g);
    ASSERT_TRUE(wrapper.process(nullptr, nullptr, inputs, outputs, 512, 2, 2, nullptr));
    ASSERT_TRUE(wrapper.process(nullptr, nullptr, inputs, outputs, 512, 2, 2, nullptr));
    EXPECT_LT(std::fabs(out1[500]) + std::fabs(out1[400]), 1e-7);
    // A held 1 is one-based bypass off.
    wrapper.setParameter(7, 1.0f);
    ASSERT_TRUE(wrapper.process(nullptr, nullptr, inputs, outputs, 64, 2, 2, nullptr));
    EXPECT_EQ(g.controls[NanoObject::kPavreqBypass].current, 0.0f);
}

} // namespace
