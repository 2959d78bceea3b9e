// MidiModuleRig: one module record made by its factory, its inputs fed by source records (MIDI
// scheduled by absolute sample), its outputs recorded by absolute sample, chunk by chunk.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/test_graph.h"
#include "modular/wires.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace qel {

// Compares every field, extraByte and extraValue included, so EXPECT_EQ on events and event tables
// also checks the extra value that retuneEvent packs.
inline bool operator==(const MidiEvent& a, const MidiEvent& b)
{
    return a.time == b.time && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2 &&
           a.extraByte == b.extraByte && a.extraValue == b.extraValue;
}

// gtest calls this to print events in failure messages; it shows only time, status and the two
// data bytes, so two events that print alike can still differ in their extra fields.
inline void PrintTo(const MidiEvent& e, std::ostream* os)
{
    char text[64];
    std::snprintf(text, sizeof text, "{t %u, %02X %u %u}", e.time, e.status, e.data1, e.data2);
    *os << text;
}

namespace test {

// Builds an event with extraByte 0; status and data are narrowed to uint8_t, so a value above 255
// wraps.
inline MidiEvent ev(uint32_t t, int status, int d1, int d2, uint32_t extra = 0)
{
    return MidiEvent{t, static_cast<uint8_t>(status), static_cast<uint8_t>(d1), static_cast<uint8_t>(d2), 0, extra};
}

// Copies the float's bit pattern unchanged into extraValue through memcpy, since reading a float
// through an integer pointer is undefined; the event is status 0xF0 with data1 0x80 and the note
// in data2.
inline MidiEvent retuneEvent(uint32_t t, int note, float octaves)
{
    uint32_t bits;
    std::memcpy(&bits, &octaves, sizeof bits);
    return ev(t, 0xF0, 0x80, note, bits);
}

struct MidiModuleRig {
    // Size of every pool buffer: fill writes this many samples and runFor's default chunk is this
    // long.
    static constexpr int kBlock = 512;

    TestGraph graph;
    CModule* module = nullptr;
    std::vector<CModule*> sources;
    std::vector<CModule*> sinks;
    // Created by its initializer before the constructor body runs, so assignPortBuffers there can
    // use it; the destructor releases it.
    BufferPool* pool = createBufferPool(kBlock);
    // Absolute sample at the start of the next chunk; run subtracts it from pending times and adds
    // it to recorded output times.
    uint32_t now = 0;
    std::vector<MidiEvent> pending;                     // for input 1, absolute times
    std::vector<std::vector<float>> samples;            // per output, by absolute sample
    std::vector<std::vector<MidiEvent>> outputEvents;   // per output, absolute times

    // Connects each module input k to a one-output source and each wanted output k to a one-input
    // sink. A null from the factory leaves module null with no sources or sinks, which the tests
    // check. An empty connectedOutputs gives every output a sink.
    explicit MidiModuleRig(CModule* (*factory)(const char*), const char* line = "44100 1024 m",
                           std::initializer_list<int> connectedOutputs = {})
    {
        module = factory(line);
        if (!module)
            return;
        // Value messages must carry this id as moduleId, so message and the tests' own messages
        // read it back from module.
        module->id = 700;
        appendChildModule(graph.root, module);
        for (int k = 1; k <= module->inputCount; ++k) {
            CModule* source = graph.add(("in" + std::to_string(k)).c_str(), 0, 1);
            // Only input 1's source carries MIDI; the other inputs get samples through in and
            // fill.
            if (k == 1)
                setOutputCarriesEvents(source, 1);
            connectPorts(source, 1, module, k);
            sources.push_back(source);
        }
        for (int k = 1; k <= module->outputCount; ++k) {
            if (connectedOutputs.size() && std::find(connectedOutputs.begin(), connectedOutputs.end(), k) ==
                                               connectedOutputs.end()) {
                // A null placeholder keeps sinks indexed by output number minus one; run skips it,
                // so that output's samples and events stay empty.
                sinks.push_back(nullptr);
                continue;
            }
            CModule* sink = graph.add(("out" + std::to_string(k)).c_str(), 1, 0);
            connectPorts(module, k, sink, 1);
            sinks.push_back(sink);
        }
        // Called once every connection exists, so each wire gets a buffer.
        assignPortBuffers(pool, graph.root);
        samples.resize(module->outputCount);
        outputEvents.resize(module->outputCount);
    }
    ~MidiModuleRig() { destroyBufferPool(pool); }
    // Copying is refused because both rigs' destructors would then destroy the same pool.
    MidiModuleRig(const MidiModuleRig&) = delete;
    MidiModuleRig& operator=(const MidiModuleRig&) = delete;

    // upper_bound inserts after every event of equal time, so events sharing a sample keep the
    // order they were sent in: a note-off sent before a note-on at sample 100 reaches the module
    // first.
    void send(const MidiEvent& e)
    {
        auto at = std::upper_bound(pending.begin(), pending.end(), e,
                                   [](const MidiEvent& a, const MidiEvent& b) { return a.time < b.time; });
        pending.insert(at, e);
    }
    void send(std::initializer_list<MidiEvent> events)
    {
        for (const MidiEvent& e : events)
            send(e);
    }
    // The source's output buffer is what the module reads on input k; at throws for k outside 1 to
    // inputCount.
    float* in(int k) { return getOutputSamples(sources.at(k - 1), 1); }
    void fill(int k, float value) { std::fill_n(in(k), kBlock, value); }

    // Delivered straight to the module, outside run, so it applies from the next chunk processed.
    void message(int id, float value)
    {
        ParameterMessage m;
        m.kind = kMessageValue;
        m.parameterId = id;
        m.moduleId = module->id;
        m.value.f = value;
        deliverModuleMessage(module, &m);
    }

    // One chunk: this chunk's MIDI onto input 1, the module, then the outputs recorded and the
    // wires' events moved on as the synth does.
    void run(int n, bool asleep = false)
    {
        // pending is never emptied; each chunk picks the events in [now, now + n) and makes them
        // chunk-relative. With now 512 and n 128, an event at 600 goes in at 88. An event sent for
        // a time already passed is never delivered.
        if (!sources.empty())
            if (MidiEventList* list = getOutputEvents(sources[0], 1))
                for (const MidiEvent& e : pending)
                    if (e.time >= now && e.time < now + static_cast<uint32_t>(n)) {
                        MidiEvent relative = e;
                        relative.time -= now;
                        list->addEvent(relative);
                    }
        // processAsleep is called unchecked, so asleep must only be true for modules that set it.
        if (asleep)
            module->processAsleep(module, n);
        else
            module->processBlock(module, n);
        for (int k = 1; k <= module->outputCount; ++k) {
            CModule* sink = sinks[k - 1];
            if (!sink)
                continue;
            const float* s = getInputSamples(sink, 1);
            // Appending n samples each chunk keeps the index into out(k) equal to the absolute
            // sample.
            samples[k - 1].insert(samples[k - 1].end(), s, s + n);
            if (const MidiEventList* list = getInputEvents(sink, 1))
                for (std::size_t i = 0; i < list->count; ++i)
                    if (list->events[i].time < static_cast<uint32_t>(n)) {
                        MidiEvent e = list->events[i];
                        e.time += now;
                        outputEvents[k - 1].push_back(e);
                    }
        }
        pool->advanceEvents(n);
        // Cleared after processing so this chunk's input events are not seen again in the next
        // one.
        if (!sources.empty())
            if (MidiEventList* list = getOutputEvents(sources[0], 1))
                list->clear();
        now += static_cast<uint32_t>(n);
    }
    // Splits total into chunks of at most chunk samples, the last one shorter: runFor(400, 128)
    // runs 128, 128, 128 and 16.
    void runFor(int total, int chunk = kBlock)
    {
        while (total > 0) {
            const int n = std::min(total, chunk);
            run(n);
            total -= n;
        }
    }
    // Both take the output number from 1 and throw through at for numbers outside 1 to
    // outputCount.
    const std::vector<float>& out(int k) const { return samples.at(k - 1); }
    const std::vector<MidiEvent>& events(int k) const { return outputEvents.at(k - 1); }
};

} // namespace test
} // namespace qel
