// ModuleRig: one module record made by its factory, each input fed by a source record whose
// buffer the test fills, each output read through a sink record, all on one buffer pool.
#pragma once

#include "modular/diagnostic.h"
#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/synth_queues.h"
#include "modular/test_graph.h"
#include "modular/wires.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace qel::test {

using Factory = CModule* (*)(const char*);

// A square wave between 0 and 1 with 240 cycles per quarter note, as the transport's clock runs:
// it starts low and toggles every rate * 30 / (240 * tempo) samples.
struct SquareClock {
    int port = 0; // the input it feeds, 0 for none
    double halfPeriod = std::numeric_limits<double>::infinity();
    double count = 0.0;
    float level = 0.0f;

    void fill(float* out, int n)
    {
        for (int i = 0; i < n; ++i) {
            count += 1.0;
            if (count > halfPeriod) {
                count -= halfPeriod;
                level = level == 1.0f ? 0.0f : 1.0f;
            }
            out[i] = level;
        }
    }
};

struct ModuleRig {
    static constexpr int kBlock = 512;

    TestGraph graph;
    SquareClock squareClock;
    CModule* module = nullptr;
    std::vector<CModule*> sources;
    std::vector<CModule*> sinks;
    BufferPool* pool = createBufferPool(kBlock);

    // eventInput: the 1-based input whose wire carries MIDI events, 0 for none.
    ModuleRig(Factory factory, const char* line, int eventInput = 0)
    {
        module = factory(line);
        if (!module)
            return;
        module->id = 700;
        appendChildModule(graph.root, module);
        for (int k = 1; k <= module->inputCount; ++k) {
            CModule* source = graph.add(("in" + std::to_string(k)).c_str(), 0, 1);
            if (k == eventInput)
                setOutputCarriesEvents(source, 1);
            connectPorts(source, 1, module, k);
            sources.push_back(source);
        }
        for (int k = 1; k <= module->outputCount; ++k) {
            CModule* sink = graph.add(("out" + std::to_string(k)).c_str(), 1, 0);
            connectPorts(module, k, sink, 1);
            sinks.push_back(sink);
        }
        assignPortBuffers(pool, graph.root);
    }
    ~ModuleRig() { destroyBufferPool(pool); }
    ModuleRig(const ModuleRig&) = delete;
    ModuleRig& operator=(const ModuleRig&) = delete;

    float* in(int k) { return getOutputSamples(sources.at(k - 1), 1); }
    const float* out(int k) { return getInputSamples(sinks.at(k - 1), 1); }
    MidiEventList* events(int k) { return getOutputEvents(sources.at(k - 1), 1); }

    void fill(int k, float value) { std::fill_n(in(k), kBlock, value); }
    void fillAll(float value)
    {
        for (int k = 1; k <= module->inputCount; ++k)
            fill(k, value);
    }

    // Input `port` follows the square clock at `tempo` from the next run on; the wave carries on
    // across tempo changes, and a tempo of 0 holds its level.
    void clock(int port, double sampleRate, double tempo)
    {
        squareClock.port = port;
        squareClock.halfPeriod = tempo > 0.0 ? sampleRate * 30.0 / (240.0 * tempo)
                                             : std::numeric_limits<double>::infinity();
    }

    void run(int n)
    {
        if (squareClock.port > 0)
            squareClock.fill(in(squareClock.port), n);
        module->processBlock(module, n);
    }

    // The engine's reset, as the synth's reset reaches each module.
    void reset() { module->reset(module); }

    // Runs total samples in chunks of at most `chunk` and gathers output k of every chunk.
    std::vector<float> collect(int k, int total, int chunk = kBlock)
    {
        std::vector<std::vector<float>> all = collectAll(total, chunk);
        return all.at(k - 1);
    }
    std::vector<std::vector<float>> collectAll(int total, int chunk = kBlock)
    {
        std::vector<std::vector<float>> result(module->outputCount);
        for (int done = 0; done < total;) {
            const int n = std::min(chunk, total - done);
            run(n);
            for (int k = 1; k <= module->outputCount; ++k)
                result[k - 1].insert(result[k - 1].end(), out(k), out(k) + n);
            done += n;
        }
        return result;
    }

    // Plays `audio` into input `port` in chunks of at most `chunk` and gathers output 1; the other
    // inputs keep what they hold.
    std::vector<float> play(const std::vector<float>& audio, int chunk = kBlock, int port = 1)
    {
        std::vector<float> result;
        for (std::size_t done = 0; done < audio.size();) {
            const int m = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), audio.size() - done));
            std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(done), m, in(port));
            run(m);
            result.insert(result.end(), out(1), out(1) + m);
            done += static_cast<std::size_t>(m);
        }
        return result;
    }

    void send(int id, float value, int kind = kMessageValue)
    {
        ParameterMessage m;
        m.kind = kind;
        m.parameterId = id;
        m.moduleId = module->id;
        if (kind == kMessagePosition)
            m.value.i = static_cast<int>(value);
        else
            m.value.f = value;
        deliverModuleMessage(module, &m);
    }
};

// Keeps what a record reports towards the GUI.
class RecordingWriter : public QelGuiQueueWriter {
public:
    std::vector<GuiValueMessage> messages;
    int write(GuiValueMessage* message) override
    {
        messages.push_back(*message);
        return 0;
    }
};

} // namespace qel::test
