// Ports and wires: the connection rule, voice-by-voice and strided connections, shared buffers.
#include "modular/diagnostic.h"
#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "test_graph.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

using test::TestGraph;

// Creates a 512-sample buffer pool and destroys it when the scope ends, so the pool is freed even
// when an ASSERT leaves the test early.
struct Pool {
    BufferPool* pool = createBufferPool(512);
    ~Pool() { destroyBufferPool(pool); }
};

TEST(Wires, OneOutputToThreeInputsSharesOneBuffer)
{
    TestGraph g;
    CModule* osc = g.add("osc", 0, 1);
    CModule* a = g.add("a", 1, 0);
    CModule* b = g.add("b", 2, 0);
    CModule* c = g.add("c", 1, 1);
    // Port numbers start at 1, and connectPorts returns 1 when the connection is made.
    EXPECT_EQ(connectPorts(osc, 1, a, 1), 1);
    EXPECT_EQ(connectPorts(osc, 1, b, 2), 1);
    EXPECT_EQ(connectPorts(osc, 1, c, 1), 1);
    // The diagnostic holds only the latest connection's text, here the third connection, to c.
    EXPECT_STREQ(engineDiagnostic(), "connect osc output 1 to c input 1 \n");
    Pool p;
    // Buffers are assigned after wiring, so every input on the wire shares the source output's
    // buffer.
    assignPortBuffers(p.pool, g.root);
    float* shared = getOutputSamples(osc, 1);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(getInputSamples(a, 1), shared);
    EXPECT_EQ(getInputSamples(b, 2), shared);
    EXPECT_EQ(getInputSamples(c, 1), shared);
    // The inputs and outputs arrays start at 0, while the port calls start at 1.
    EXPECT_EQ(osc->outputs[0]->buffer, a->inputs[0]->buffer);
    EXPECT_TRUE(isOutputConnected(osc, 1));
    EXPECT_TRUE(isInputConnected(b, 2));

    // An unconnected input reads the silent buffer; an unconnected output writes the scratch one.
    EXPECT_FALSE(isInputConnected(b, 1));
    // Port 3 is past b's two inputs and reads as unconnected.
    EXPECT_FALSE(isInputConnected(b, 3));
    // An unconnected input is given the pool's silent buffer, whose 512 samples are all zero.
    EXPECT_EQ(getInputSamples(b, 1), p.pool->silent.samples);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(getInputSamples(b, 1)[i], 0.0f);
    EXPECT_EQ(getOutputSamples(c, 1), p.pool->scratch.samples);
    // Port 0 and ports past the end give null samples rather than a buffer.
    EXPECT_EQ(getInputSamples(b, 0), nullptr);
    EXPECT_EQ(getInputSamples(b, 3), nullptr);
}

TEST(Wires, RefusedConnectionsLeaveThePortsAlone)
{
    TestGraph g;
    CModule* src = g.add("src", 0, 2);
    CModule* other = g.add("other", 0, 1);
    CModule* dst = g.add("dst", 1, 0);
    struct Case {
        CModule* source;
        int output;
        int input;
        const char* text;
    };
    // The three cases are an output past the end, an input past the end and port 0; each must
    // return -1 with a two-line text.
    const Case cases[] = {
        {src, 3, 1, "can't connect src output 3 to dst input 1\nsrc has only 2 output\n"},
        {src, 1, 2, "can't connect src output 1 to dst input 2\ndst has only 1 input\n"},
        {src, 0, 1, "can't connect src output 0 to dst input 1\nport numbers start at 1\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connectPorts(c.source, c.output, dst, c.input), -1);
        EXPECT_STREQ(engineDiagnostic(), c.text);
        // After each refusal, both ends are still free ports.
        EXPECT_EQ(dst->inputs[0]->state, kPortFreeInput);
        EXPECT_EQ(src->outputs[0]->state, kPortFreeOutput);
    }
    ASSERT_EQ(connectPorts(src, 1, dst, 1), 1);
    // A second driver for the same input is refused and changes neither port.
    EXPECT_EQ(connectPorts(other, 1, dst, 1), -1);
    EXPECT_EQ(other->outputs[0]->state, kPortFreeOutput);
    EXPECT_EQ(dst->inputs[0]->wire, src->outputs[0]->wire);
    // other's output wire has no following link, so dst was not attached to it.
    EXPECT_EQ(other->outputs[0]->wire->next, nullptr);
}

TEST(Wires, PolyphonicConnections)
{
    TestGraph g;
    CModule* src4 = g.poly("src", 4, 0, 1);
    CModule* mono = g.add("mono", 1, 0);
    // A poly source into a mono input connects only voice 0; voices 1 to 3 stay unconnected.
    EXPECT_EQ(connectPolyModules(src4, 1, mono, 1), 1);
    EXPECT_TRUE(isInputConnected(mono, 1));
    for (int v = 1; v < 4; ++v)
        EXPECT_FALSE(isOutputConnected(moduleVoice(src4, v), 1));

    // 4 source voices into 3 destination voices: pairs from the newest, then the polyphony text.
    CModule* dst3 = g.poly("dst", 3, 1, 0);
    CModule* src4b = g.poly("srcb", 4, 0, 1);
    // The voice counts differ, yet pairs are still wired before -1 and the text are returned: dst
    // voice 2 gets source voice 3, voice 1 gets voice 2, voice 0 gets the source record, and
    // source voice 1 is left unwired.
    EXPECT_EQ(connectPolyModules(src4b, 1, dst3, 1), -1);
    EXPECT_STREQ(engineDiagnostic(), "Module connection failed: polyphony of source differs from destination.\n");
    // Follows input 1's wire to the source port and returns the module that owns it.
    auto driverOf = [](CModule* record) { return record->inputs[0]->wire->port->owner; };
    EXPECT_EQ(driverOf(dst3), src4b);
    EXPECT_EQ(driverOf(moduleVoice(dst3, 2)), moduleVoice(src4b, 3));
    EXPECT_EQ(driverOf(moduleVoice(dst3, 1)), moduleVoice(src4b, 2));
    EXPECT_FALSE(isOutputConnected(moduleVoice(src4b, 1), 1));

    // A mono source reaches every voice of a poly destination.
    CModule* lfo = g.add("lfo", 0, 1);
    CModule* dst2 = g.poly("dst2", 2, 1, 0);
    EXPECT_EQ(connectPolyModules(lfo, 1, dst2, 1), 1);
    EXPECT_EQ(driverOf(moduleVoice(dst2, 1)), lfo);

    // Equal voice counts pair in creation order.
    CModule* a3 = g.poly("a3", 3, 0, 1);
    CModule* b3 = g.poly("b3", 3, 1, 0);
    // With equal counts, voice v of the source drives voice v of the destination.
    EXPECT_EQ(connectPolyModules(a3, 1, b3, 1), 1);
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ(driverOf(moduleVoice(b3, v)), moduleVoice(a3, v));
}

TEST(Wires, StridedPolyToMonoAndMonoToPoly)
{
    TestGraph g;
    CModule* voices = g.poly("v", 4, 0, 1);
    CModule* mixer = g.add("mix", 8, 0);
    // Voice v feeds input 1 + 2v, so inputs 1, 3, 5 and 7 are fed; for example, input 5 gives (5 -
    // 1) / 2 = voice 2.
    EXPECT_EQ(connectPolyToMonoPorts(voices, 1, mixer, 1, 2), 1);
    for (int input = 1; input <= 8; ++input) {
        const bool fed = input % 2 == 1;
        EXPECT_EQ(isInputConnected(mixer, input), fed) << input;
        if (fed) {
            EXPECT_EQ(mixer->inputs[input - 1]->wire->port->owner, moduleVoice(voices, (input - 1) / 2));
        }
    }

    CModule* splitter = g.add("split", 0, 6);
    CModule* sinks = g.poly("s", 3, 1, 0);
    // Starting at output 2 with a step of 2, voice v is driven by output 2 + 2v, that is, outputs
    // 2, 4 and 6, stored at indices 1, 3 and 5.
    EXPECT_EQ(connectMonoToPolyPorts(splitter, 2, 2, sinks, 1), 1);
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ(moduleVoice(sinks, v)->inputs[0]->wire->port, splitter->outputs[1 + 2 * v]);

    // The walk stops at the first failure.
    CModule* small = g.add("small", 3, 0);
    // A step of 1 from input 1 needs four inputs: voices 0 to 2 take inputs 1 to 3, voice 3 fails,
    // and the links already made remain.
    EXPECT_EQ(connectPolyToMonoPorts(voices, 1, small, 1, 1), -1);
    EXPECT_TRUE(isInputConnected(small, 3));
}

TEST(Wires, EventWiresGetEventListsAdvancedAfterEachChunk)
{
    TestGraph g;
    CModule* keys = g.add("keys", 0, 1);
    CModule* synth = g.add("synth", 1, 0);
    // Both ends are marked as event ports before connecting, and assignPortBuffers then gives the
    // wire an event list.
    setOutputCarriesEvents(keys, 1);
    setInputCarriesEvents(synth, 1);
    CModule* osc = g.add("osc", 0, 1);
    CModule* amp = g.add("amp", 1, 0);
    connectPorts(keys, 1, synth, 1);
    connectPorts(osc, 1, amp, 1);
    Pool p;
    assignPortBuffers(p.pool, g.root);
    MidiEventList* events = getOutputEvents(keys, 1);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(getInputEvents(synth, 1), events);
    // A sample wire gets no event list.
    EXPECT_EQ(getInputEvents(amp, 1), nullptr);
    // The registry holds the scratch list first, then the one event wire's list.
    ASSERT_EQ(p.pool->eventRegistry.size(), 2u);
    EXPECT_EQ(p.pool->eventRegistry[0], &p.pool->scratch);

    events->add(100, 0x90, 60, 100);
    getOutputSamples(osc, 1)[5] = 1.0f;
    // Advancing by one 64-sample chunk moves the pending event from time 100 to 36.
    p.pool->advanceEvents(64);
    EXPECT_EQ(events->at(0)->time, 36u);
    // clear empties the event lists and also zeroes the sample buffers.
    p.pool->clear();
    EXPECT_EQ(events->count, 0u);
    EXPECT_EQ(getOutputSamples(osc, 1)[5], 0.0f);
}

} // namespace
} // namespace qel
