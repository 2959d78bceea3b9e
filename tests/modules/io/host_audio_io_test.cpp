// The records between a graph and the host's audio buffers: the stereo output, the input readers
// and the two send records whose destinations another host would provide.
#include "modular/audio_in_source.h"
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/io/audio_in.h"
#include "modules/io/audio_out.h"
#include "modules/io/master_recorder_trig.h"
#include "modules/io/multichannel_audio_in.h"
#include "modules/io/stereo_audio_in.h"
#include "modules/io/stereo_audio_out.h"
#include "modular/test_graph.h"
#include "support/realtime_watch.h"

#include "modules/io/host_io_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ControlRig;
using test::runWithoutInputs;

// Returns n consecutive values counting up from start, e.g. ramp(3, 5) is {5, 6, 7}.
std::vector<float> ramp(std::size_t n, float start)
{
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(HostAudioIo, FactoriesAndTheServiceEachRecordTakes)
{
    struct Row {
        ModuleFactory factory;
        const char* typeName;
        int inputs;
        int outputs;
        int service;
    };
    // Each record type with its port counts and the single service kind it takes; create_audio_out
    // reports "audio_send" and create_master_recorder_trig reports "start_stop_send".
    const Row rows[] = {
        {create_stereo_audio_out, "stereo_audio_out", 2, 0, 3},
        {create_stereo_audio_in, "stereo_audio_in", 0, 2, 2},
        {create_audio_in, "audio_in", 0, 1, 2},
        {create_multichannel_audio_in, "multichannel_audio_in", 0, 16, 2},
        {create_audio_out, "audio_send", 1, 0, 4},
        {create_master_recorder_trig, "start_stop_send", 3, 0, 5},
    };
    for (const Row& row : rows) {
        CModule* record = row.factory("44100 1024 io");
        ASSERT_NE(record, nullptr) << row.typeName;
        EXPECT_STREQ(record->typeName, row.typeName);
        EXPECT_STREQ(record->instanceName, "io");
        EXPECT_EQ(record->inputCount, row.inputs) << row.typeName;
        EXPECT_EQ(record->outputCount, row.outputs) << row.typeName;
        // Every kind from 0 to 26 is probed: only the row's service is accepted, and attaching any
        // other kind returns 0.
        for (int kind = 0; kind <= 26; ++kind) {
            EXPECT_EQ(record->acceptsService(record, kind) != 0, kind == row.service) << row.typeName << " " << kind;
            if (kind != row.service) {
                EXPECT_EQ(record->attachService(record, kind, nullptr, 0), 0) << row.typeName << " " << kind;
            }
        }
        freeModuleRecord(record);

        // The diagnostic is cleared before the factory calls that are meant to fail.
        clearEngineDiagnostic();
        // A sample rate of 0, or an argument string with missing fields, makes each factory return
        // null.
        EXPECT_EQ(row.factory("0 1024 io"), nullptr) << row.typeName;
        EXPECT_EQ(row.factory("44100"), nullptr) << row.typeName;
    }
}

TEST(HostAudioIo, StereoOutputFillsTheHostBuffersChunkAfterChunk)
{
    ControlRig out(create_stereo_audio_out, "44100 1024 out");
    std::vector<float> left(1000, -1.0f);
    std::vector<float> right(1000, -1.0f);
    // Nothing is written before the synth hands over the buffers.
    out.hold({0.5f, 0.25f}, 16);
    EXPECT_EQ(left, std::vector<float>(1000, -1.0f));

    float* buffers[2] = {left.data(), right.data()};
    EXPECT_EQ(out.record->attachService(out.record, 3, buffers, 1000), 1);
    // Blocks of 512 and 488 write consecutive chunks, so left gets 0..999 and right 5000..5999.
    out.play({ramp(1000, 0.0f), ramp(1000, 5000.0f)}, {512, 488});
    EXPECT_EQ(left, ramp(1000, 0.0f));
    EXPECT_EQ(right, ramp(1000, 5000.0f));

    // Switched off: zeros, while the destinations still move on.
    out.record->attachService(out.record, 3, buffers, 1000);
    out.play({ramp(300, 1.0f), ramp(300, 1.0f)});
    // 0.7 truncates to 0: the output switches off, the send returns 0 and panel 2 is written with
    // 0.
    EXPECT_EQ(out.send(1, kMessagePositionFloat, 0.7f), 0); // 0.7 truncates to off
    EXPECT_EQ(out.writer.ints(), (std::vector<std::pair<int, int>>{{2, 0}}));
    out.play({ramp(300, 1.0f), ramp(300, 1.0f)});
    EXPECT_EQ(std::vector<float>(left.begin(), left.begin() + 300), ramp(300, 1.0f));
    EXPECT_EQ(std::vector<float>(left.begin() + 300, left.begin() + 600), std::vector<float>(300, 0.0f));
    EXPECT_EQ(std::vector<float>(right.begin() + 300, right.begin() + 600), std::vector<float>(300, 0.0f));
    // Sample 600 still holds the 600.0 of the first pass, since only 600 samples were processed
    // after the re-attach.
    EXPECT_EQ(left[600], 600.0f); // untouched beyond what was processed

    // Panel values, messages of other kinds, and the saved "on".
    EXPECT_EQ(out.panel(1).value.i, 0);
    EXPECT_EQ(out.panel(2).value.i, 0);
    int answer = 0;
    // Panel 3 answers 1 through its out parameter.
    out.panel(3, &answer);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(out.save(""), " on 0\n");
    // Position 1 and position float 1.9 switch on; a value message and position -3 switch off.
    // Each result shows on panels 1 and 2.
    for (const auto& [kind, value, on] : {std::tuple{kMessagePosition, 1.0f, 1}, std::tuple{kMessageValue, 1.0f, 0},
                                          std::tuple{kMessagePositionFloat, 1.9f, 1},
                                          std::tuple{kMessagePosition, -3.0f, 0}}) {
        out.send(1, kind, value); // a value message is neither position kind: it counts as 0
        EXPECT_EQ(out.panel(1).value.i, on) << kind << " " << value;
        EXPECT_EQ(out.panel(2).value.i, on) << kind << " " << value;
    }
    out.load(" on 1 }");
    EXPECT_EQ(out.panel(1).value.i, 1);
    // Id 3 is not handled, so panel 1 keeps its 1.
    out.send(3, kMessagePosition, 0); // not handled
    EXPECT_EQ(out.panel(1).value.i, 1);

    // Buffers handed over as missing leave the host untouched again.
    out.record->attachService(out.record, 3, static_cast<float**>(nullptr), 0);
    left.assign(1000, -1.0f);
    out.hold({0.5f, 0.25f}, 16);
    EXPECT_EQ(left[0], -1.0f);
}

TEST(HostAudioIo, StereoOutputSampleByTheOneSamplePath)
{
    ControlRig out(create_stereo_audio_out, "44100 1024 out");
    std::vector<float> left(2000, -1.0f);
    std::vector<float> right(2000, -1.0f);
    float* buffers[2] = {left.data(), right.data()};
    out.record->attachService(out.record, 3, buffers, 2000);
    // The output is switched off here, yet the ticks below still write.
    out.send(1, kMessagePosition, 0); // the one-sample path does not look at "on"

    // A small DC level settles where the 22 kHz low-pass and the arctangent's slope put it:
    // y = 0.625 · (2·b·x - f·y) near 0.
    const float a = 138230.08f / 44100.0f;
    // b and f come from a; the settled level solves y = 0.625 · (2bx - fy) for y = 0.625 · 2bx /
    // (1 + 0.625 f), about 3.35e-4 for x = 1e-3.
    const float b = (a / 2.0f) / (2.0f + a);
    const float f = (a - 2.0f) / (2.0f + a);
    const float x = 1e-3f;
    // Each tick writes the next buffer sample, so left[999] holds the result of the 1000th tick.
    for (int i = 0; i < 1000; ++i) {
        out.in(1)[0] = x;
        out.in(2)[0] = -x;
        out.record->tick(out.record);
    }
    const float settled = 0.625f * 2.0f * b * x / (1.0f + 0.625f * f);
    EXPECT_NEAR(left[999], settled, 1e-6f * std::fabs(settled) + 1e-9f);
    // The right input is the negated left input, so the right output is the exact negative.
    EXPECT_EQ(right[999], -left[999]);

    // A huge level saturates below 0.625 · π/2; a tiny one writes exact zeros.
    for (int i = 0; i < 500; ++i) {
        out.in(1)[0] = 1000.0f;
        out.in(2)[0] = 1e-12f;
        out.record->tick(out.record);
    }
    // 0.625 · π/2 is about 0.9817, so the saturated level must lie between 0.98 and that bound.
    EXPECT_LT(left[1499], 0.625f * 1.5707964f);
    EXPECT_GT(left[1499], 0.98f);
    for (int i = 0; i < 500; ++i) {
        out.in(1)[0] = 0.0f;
        out.in(2)[0] = 0.0f;
        out.record->tick(out.record);
    }
    EXPECT_EQ(left[1999], 0.0f);
    // The 1e-12 right input still writes exact zeros, while sample 1000 was written and no longer
    // holds -1.
    EXPECT_EQ(right[1400], 0.0f);
    EXPECT_NE(right[1000], -1.0f);
}

TEST(HostAudioIo, InputReadersFollowTheSourceCursorOrReadSilence)
{
    std::vector<float> first = ramp(1000, 1.0f);
    std::vector<float> second = ramp(1000, -1000.0f);
    float* channels[2] = {first.data(), second.data()};
    FloatBufferAudioInSource source;
    // Two channels of 1000 frames: the first counts up from 1, the second from -1000.
    source.set(channels, 2);

    ControlRig stereo(create_stereo_audio_in, "44100 1024 in");
    ControlRig mono(create_audio_in, "44100 1024 in");
    // Without a source the outputs are silent.
    EXPECT_EQ(runWithoutInputs(stereo, 600)[1], std::vector<float>(600, 0.0f));
    EXPECT_EQ(runWithoutInputs(mono, 3)[0], std::vector<float>(3, 0.0f));

    EXPECT_EQ(stereo.record->attachService(stereo.record, 2, &source), 1);
    EXPECT_EQ(mono.record->attachService(mono.record, 2, &source), 1);
    // Blocks of 512 and 488 read consecutive frames.
    const std::vector<std::vector<float>> both = runWithoutInputs(stereo, 1000);
    EXPECT_EQ(both[0], first);
    EXPECT_EQ(both[1], second);
    EXPECT_EQ(runWithoutInputs(mono, 1000)[0], first);

    // Each block starts from the first frame again; one sample at a time also moves on.
    stereo.record->attachService(stereo.record, 2, &source);
    stereo.record->tick(stereo.record);
    stereo.record->tick(stereo.record);
    EXPECT_EQ(stereo.out(1)[0], 2.0f);
    EXPECT_EQ(stereo.out(2)[0], -999.0f);
    mono.record->attachService(mono.record, 2, &source);
    mono.record->tick(mono.record);
    EXPECT_EQ(mono.out(1)[0], 1.0f);

    // A source with one channel feeds both outputs of the stereo reader.
    FloatBufferAudioInSource single;
    // The second channel pointer is null, so output 2 copies channel 1.
    float* only[2] = {first.data(), nullptr};
    single.set(only, 2);
    stereo.record->attachService(stereo.record, 2, &single);
    EXPECT_EQ(runWithoutInputs(stereo, 5)[1], ramp(5, 1.0f));

    // A source taken away reads silence.
    stereo.record->attachService(stereo.record, 2, static_cast<AudioInSource*>(nullptr));
    EXPECT_EQ(runWithoutInputs(stereo, 5)[0], std::vector<float>(5, 0.0f));

    // No settings: messages, panel values and state text do nothing.
    EXPECT_EQ(stereo.send(1, kMessagePosition, 1), 0);
    int answer = 0;
    stereo.panel(1, &answer);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(stereo.save(), "");
    EXPECT_EQ(mono.load(" gain 3 on 1 } after"), " after");
}

TEST(HostAudioIo, MultichannelInputWritesConnectedOutputsOnly)
{
    test::TestGraph graph;
    CModule* multi = create_multichannel_audio_in("44100 1024 multi");
    ASSERT_NE(multi, nullptr);
    appendChildModule(graph.root, multi);
    std::vector<CModule*> sinks;
    // Outputs 1, 2, 3 and 16 feed one sink each; output 5 stays unconnected.
    for (int k : {1, 2, 3, 16}) {
        CModule* sink = graph.add(("sink" + std::to_string(k)).c_str(), 1, 0);
        connectPorts(multi, k, sink, 1);
        sinks.push_back(sink);
    }
    BufferPool* pool = createBufferPool(512);
    assignPortBuffers(pool, graph.root);

    std::vector<float> first = ramp(1000, 1.0f);
    std::vector<float> second = ramp(1000, 2000.0f);
    float* channels[2] = {first.data(), second.data()};
    FloatBufferAudioInSource source;
    source.set(channels, 2);
    ASSERT_EQ(multi->attachService(multi, 2, &source), 1);

    // The unconnected output's buffer is set to 7 before each block to catch any write.
    float* unconnected = getOutputSamples(multi, 5);
    std::vector<std::vector<float>> got(4);
    for (int n : {512, 488}) {
        std::fill_n(unconnected, 512, 7.0f);
        for (CModule* sink : sinks)
            std::fill_n(getInputSamples(sink, 1), 512, -1.0f);
        multi->processBlock(multi, n);
        for (std::size_t s = 0; s < sinks.size(); ++s)
            got[s].insert(got[s].end(), getInputSamples(sinks[s], 1), getInputSamples(sinks[s], 1) + n);
        EXPECT_EQ(unconnected[0], 7.0f);
        EXPECT_EQ(unconnected[n - 1], 7.0f);
    }
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], second);
    // The source has two channels, so outputs 3 and 16 get zeros.
    EXPECT_EQ(got[2], std::vector<float>(1000, 0.0f)); // channels without a buffer
    EXPECT_EQ(got[3], std::vector<float>(1000, 0.0f));

    // Without a source every connected output is silent.
    multi->attachService(multi, 2, static_cast<AudioInSource*>(nullptr));
    multi->processBlock(multi, 8);
    EXPECT_EQ(getInputSamples(sinks[0], 1)[7], 0.0f);
    destroyBufferPool(pool);
}

TEST(HostAudioIo, SendRecordsWriteTheirDestinationsFromTheStartEveryBlock)
{
    ControlRig send(create_audio_out, "44100 1024 send");
    std::vector<float> a(512, -1.0f);
    std::vector<float> b(512, -1.0f);
    // Before destinations are attached, holding writes nothing.
    send.hold({0.5f}, 4); // no destinations yet
    float* pair[2] = {a.data(), b.data()};
    EXPECT_EQ(send.record->attachService(send.record, 4, pair), 1);
    // ramp(8, 1) in blocks of 4: each block writes from index 0, so 5..8 overwrite 1..4 and a[4]
    // stays -1.
    send.play({ramp(8, 1.0f)}, {4});
    EXPECT_EQ(std::vector<float>(a.begin(), a.begin() + 5), (std::vector<float>{5, 6, 7, 8, -1}));
    EXPECT_EQ(std::vector<float>(b.begin(), b.begin() + 4), (std::vector<float>{5, 6, 7, 8}));
    send.in(1)[0] = 9.0f;
    // A tick also writes at index 0 of both destinations.
    send.record->tick(send.record);
    EXPECT_EQ(a[0], 9.0f);
    EXPECT_EQ(b[0], 9.0f);

    struct Step {
        int kind;
        float value;
        int enabled;
    };
    // Position float 0.6 disables and -1.5 enables; position 1 enables and a value message
    // disables. Each send writes panel 2 with the result.
    for (const Step& step : {Step{kMessagePositionFloat, 0.6f, 0}, Step{kMessagePosition, 1, 1},
                             Step{kMessagePositionFloat, -1.5f, 1}, Step{kMessageValue, 1, 0}}) {
        send.writer.clear();
        send.send(1, step.kind, step.value);
        EXPECT_EQ(send.writer.ints(), (std::vector<std::pair<int, int>>{{2, step.enabled}})) << step.value;
        EXPECT_EQ(send.panel(1).value.i, step.enabled);
        EXPECT_EQ(send.panel(2).value.i, step.enabled);
    }
    a.assign(512, -1.0f);
    // While disabled, holding leaves the destination untouched.
    send.hold({0.5f}, 4); // disabled
    EXPECT_EQ(a[0], -1.0f);
    EXPECT_EQ(send.save("  "), "   on     0\n");
    send.writer.clear();
    // The unknown "other 3" is skipped; "on 1" writes 1 to panels 1 and 2.
    send.load(" other 3 on 1 }");
    EXPECT_EQ(send.writer.ints(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
    send.hold({0.5f}, 4);
    // Enabled again, the held 0.5 reaches a[3].
    EXPECT_EQ(a[3], 0.5f);

    ControlRig trigger(create_master_recorder_trig, "44100 1024 rec");
    std::vector<float> gate(512, -1.0f);
    trigger.hold({1.0f, 2.0f, 3.0f}, 4);
    EXPECT_EQ(trigger.record->attachService(trigger.record, 5, gate.data()), 1);
    // Input 1 goes to the gate buffer in blocks of 3, each written from the start, so 4, 5, 6 end
    // up in front and gate[3] stays -1.
    trigger.play({ramp(6, 1.0f), ramp(6, 10.0f), ramp(6, 20.0f)}, {3});
    EXPECT_EQ(std::vector<float>(gate.begin(), gate.begin() + 4), (std::vector<float>{4, 5, 6, -1}));
    trigger.in(1)[0] = 0.0f;
    // A tick writes the 0 on input 1 to gate[0].
    trigger.record->tick(trigger.record);
    EXPECT_EQ(gate[0], 0.0f);
    EXPECT_EQ(trigger.save(), "");
    EXPECT_EQ(trigger.load(" x 1 }"), "");
}

TEST(HostAudioIo, BlocksTicksAndMessagesAllocateNothing)
{
    std::vector<float> first = ramp(1024, 1.0f);
    std::vector<float> second = ramp(1024, 1.0f);
    float* channels[2] = {first.data(), second.data()};
    FloatBufferAudioInSource source;
    source.set(channels, 2);
    float* outputs[2] = {first.data(), second.data()};
    for (ModuleFactory factory : {create_stereo_audio_out, create_stereo_audio_in, create_audio_in,
                                  create_audio_out, create_master_recorder_trig}) {
        ControlRig rig(factory, "44100 1024 io");
        test::RealtimeWatch watch;
        for (int round = 0; round < 2; ++round) {
            // Every service kind is attached to every record, and the kinds a record does not take
            // are refused; two blocks use all 1000 frames of the stereo buffers, so they are
            // attached again before the tick.
            rig.record->attachService(rig.record, 3, outputs, 1000);
            rig.record->attachService(rig.record, 2, &source);
            rig.record->attachService(rig.record, 4, outputs);
            rig.record->attachService(rig.record, 5, first.data());
            // Round 0 switches off and round 1 switches on, so both states are processed under the
            // watch.
            rig.send(1, kMessagePosition, round);
            rig.record->processBlock(rig.record, 512);
            rig.record->processBlock(rig.record, 488);
            rig.record->attachService(rig.record, 3, outputs, 1000);
            rig.record->tick(rig.record);
        }
        EXPECT_EQ(watch.counts().allocations, 0) << rig.record->typeName;
        EXPECT_EQ(watch.counts().locks, 0) << rig.record->typeName;
    }
}

} // namespace
} // namespace qel
