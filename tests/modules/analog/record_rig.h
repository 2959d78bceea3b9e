// A record-style module under test in a small graph: one source record drives every input,
// the module's output buffer is read back, and its reports go to a recording writer.
#pragma once

#include "modular/module.h"
#include "modular/module_state.h"
#include "modular/test_graph.h"
#include "modular/test_synth.h"
#include "modular/wires.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {

struct RecordRig {
    TestGraph graph;
    CModule* module = nullptr;
    CModule* source = nullptr;
    BufferPool* pool = createBufferPool(512);
    RecordingWriter writer;

    // connectInputs false leaves every input unconnected (it then reads silence).
    explicit RecordRig(CModule* record, bool connectInputs = true) : module(record)
    {
        source = graph.add("inputs", 0, record ? record->inputCount : 0);
        if (!record)
            return;
        record->id = graph.nextId++;
        record->saved = 1;
        record->hostWriter = &writer;
        appendChildModule(graph.root, record);
        if (connectInputs)
            for (int k = 1; k <= record->inputCount; ++k)
                connectPorts(source, k, record, k);
        assignPortBuffers(pool, graph.root);
    }
    ~RecordRig() { destroyBufferPool(pool); }
    RecordRig(const RecordRig&) = delete;
    RecordRig& operator=(const RecordRig&) = delete;

    float* input(int port) { return getOutputSamples(source, port); }
    float* output() { return getOutputSamples(module, 1); }

    // Holds input `port` at `value` for the following renders.
    void hold(int port, float value) { std::fill(input(port), input(port) + 512, value); }

    // n samples through the block callback, in chunks of at most `chunk`; inputs as held.
    std::vector<float> render(int n, int chunk = 512)
    {
        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(n));
        while (n > 0) {
            const int m = std::min(n, chunk);
            module->processBlock(module, m);
            out.insert(out.end(), output(), output() + m);
            n -= m;
        }
        return out;
    }

    // n samples through the one-sample callback; input k reads inputs(i)[k - 1] at sample i.
    template <class Inputs>
    std::vector<float> tick(int n, Inputs&& inputs)
    {
        std::vector<float> out;
        for (int i = 0; i < n; ++i) {
            const std::vector<float> in = inputs(i);
            for (std::size_t k = 0; k < in.size(); ++k)
                input(static_cast<int>(k) + 1)[0] = in[k];
            module->tick(module);
            out.push_back(output()[0]);
        }
        return out;
    }

    void send(int id, float x, int kind = kMessagePositionFloat)
    {
        ParameterMessage m;
        m.kind = kind;
        m.parameterId = id;
        m.moduleId = module->id;
        if (kind == kMessagePosition)
            m.value.i = static_cast<int>(x);
        else if (kind == kMessageText)
            m.value.text = nullptr;
        else
            m.value.f = x;
        EXPECT_EQ(module->handleMessage(module, &m), 0);
    }

    // The panel value of id, and the callback's answer.
    std::pair<int, int> panel(int id)
    {
        ParameterMessage reply;
        const int answer = module->getParameterValue(module, id, &reply);
        EXPECT_EQ(reply.kind, kMessagePosition);
        EXPECT_EQ(reply.parameterId, id);
        EXPECT_EQ(reply.moduleId, module->id);
        return {reply.value.i, answer};
    }

    std::string saveText()
    {
        std::ostringstream out;
        module->saveState(module, out, "  ");
        return out.str();
    }

    // Loads the lines of a module block (the closing brace is added).
    void load(const std::string& lines)
    {
        std::istringstream in(lines + "\n}\n");
        module->loadState(module, in);
    }

    // The ids of the reports received so far, and forgets them.
    std::vector<int> takeReports()
    {
        std::vector<int> ids;
        for (const GuiValueMessage& m : writer.messages)
            ids.push_back(m.parameterId);
        writer.messages.clear();
        return ids;
    }
};

} // namespace qel::test
