// RecordKeyboardRig: one record-style keyboard made by its factory, every output recorded by
// absolute sample, and a MIDI input state fed and attached block by block as the synth does.
#pragma once

#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/test_graph.h"
#include "modular/wires.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qel::test {

struct RecordKeyboardRig {
    // A pending MIDI message whose time counts samples from the rig's first block; runBlock turns
    // it into an offset within the block that contains it.
    struct Scheduled {
        uint32_t time; // absolute
        uint8_t status, data1, data2;
    };

    TestGraph graph;
    CModule* module = nullptr;
    std::vector<CModule*> sinks;
    BufferPool* pool = createBufferPool(512);
    MidiInputState* midi = createMidiInputState();
    // Kept sorted by time by send, and messages at equal times stay in the order they were sent,
    // because upper_bound inserts after any already at that time.
    std::vector<Scheduled> pending;
    // samples[k-1][t] is output k at absolute sample t, since each chunk appends exactly its n
    // samples.
    std::vector<std::vector<float>> samples; // per output, by absolute sample
    uint32_t now = 0;
    bool attachEveryBlock = true;

    // The synth's part: receive channel and omni are set before the keyboard asks for its channel.
    explicit RecordKeyboardRig(CModule* (*factory)(const char*), const std::string& line, int receiveChannel = 0,
                               bool omni = false)
    {
        midi->selectChannel(receiveChannel);
        midi->setOmni(omni);
        module = factory(line.c_str());
        // A factory that returns null leaves no sinks and no sample rows; the other methods
        // dereference module, so they need a non-null one.
        if (!module)
            return;
        module->id = 700;
        module->saved = 1;
        appendChildModule(graph.root, module);
        // Output ports count from 1; sink k receives output k on its input 1, which is where
        // runBlock reads it back.
        for (int k = 1; k <= module->outputCount; ++k) {
            CModule* sink = graph.add(("out" + std::to_string(k)).c_str(), 1, 0);
            connectPorts(module, k, sink, 1);
            sinks.push_back(sink);
        }
        assignPortBuffers(pool, graph.root);
        samples.resize(module->outputCount);
        // A positive answer is one above the channel acquired, so an answer of 1 acquires channel
        // 0; an answer of zero or below leaves the service unattached here.
        const int answer = module->acceptsService(module, kServiceMidiInput);
        if (answer > 0) {
            midi->acquireChannel(answer - 1);
            module->attachService(module, kServiceMidiInput, midi, 0);
        }
    }
    ~RecordKeyboardRig()
    {
        destroyBufferPool(pool);
        destroyMidiInputState(midi);
    }
    RecordKeyboardRig(const RecordKeyboardRig&) = delete;
    RecordKeyboardRig& operator=(const RecordKeyboardRig&) = delete;

    void send(uint32_t t, int status, int d1, int d2)
    {
        Scheduled e{t, static_cast<uint8_t>(status), static_cast<uint8_t>(d1), static_cast<uint8_t>(d2)};
        auto at = std::upper_bound(pending.begin(), pending.end(), e,
                                   [](const Scheduled& a, const Scheduled& b) { return a.time < b.time; });
        pending.insert(at, e);
    }
    void note(uint32_t t, int n, int v, int channel = 0) { send(t, 0x90 | channel, n, v); }
    void off(uint32_t t, int n, int channel = 0) { send(t, 0x80 | channel, n, 0); }
    void cc(uint32_t t, int controller, int value, int channel = 0) { send(t, 0xB0 | channel, controller, value); }
    // The 14-bit value goes out as its low 7 bits, then its high 7 bits: 8192 gives data1 0 and
    // data2 64.
    void bend(uint32_t t, int value, int channel = 0) { send(t, 0xE0 | channel, value & 0x7F, value >> 7); }

    void message(int id, float position)
    {
        ParameterMessage m;
        m.kind = kMessagePositionFloat;
        m.parameterId = id;
        m.moduleId = module->id;
        m.value.f = position;
        module->handleMessage(module, &m);
    }
    void messageInt(int id, int value)
    {
        ParameterMessage m;
        m.kind = kMessagePosition;
        m.parameterId = id;
        m.moduleId = module->id;
        m.value.i = value;
        module->handleMessage(module, &m);
    }
    int value(int id)
    {
        ParameterMessage m;
        // A failed read returns -1, which cannot be told apart from a stored value of -1.
        return module->getParameterValue(module, id, &m) == 0 ? m.value.i : -1;
    }

    // One synth block of `block` samples cut into chunks of at most `chunk`.
    void runBlock(int block, int chunk)
    {
        midi->reset();
        // Only messages with now <= time < now + block are dispatched, at time - now; pending is
        // never emptied, and a message scheduled before now is never delivered.
        for (const Scheduled& e : pending)
            if (e.time >= now && e.time < now + static_cast<uint32_t>(block))
                midi->dispatchEvent(e.time - now, e.status, e.data1, e.data2);
        if (attachEveryBlock)
            module->attachService(module, kServiceMidiInput, midi, 0);
        // The chunks share one dispatch: a block of 512 with chunk 100 runs 100, 100, 100, 100,
        // 100 and then 12 samples.
        for (int done = 0; done < block;) {
            const int n = std::min(chunk, block - done);
            module->processBlock(module, n);
            for (int k = 1; k <= module->outputCount; ++k) {
                const float* s = getInputSamples(sinks[k - 1], 1);
                samples[k - 1].insert(samples[k - 1].end(), s, s + n);
            }
            done += n;
            now += static_cast<uint32_t>(n);
        }
    }
    void runTo(uint32_t end, int block = 512, int chunk = 512)
    {
        // The last block is cut so that now lands exactly on end: from 0 to 1000 with block 512
        // runs 512, then 488.
        while (now < end)
            runBlock(static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(block), end - now)), chunk);
    }
    // at() throws std::out_of_range for a port outside 1..outputCount or for a sample not yet
    // rendered.
    float out(int port, uint32_t t) const { return samples.at(port - 1).at(t); }
};

} // namespace qel::test
