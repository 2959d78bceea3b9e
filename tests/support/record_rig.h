// RecordRig: a ModuleRig for the record-style modules that report to the GUI: it records their
// reports, drives their one-sample callback, asks panel values and saves and loads state lines.
#pragma once

#include "modular/module.h"
#include "modular/module_state.h"
#include "support/module_rig.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

struct RecordRig : ModuleRig {
    RecordingWriter writer;

    RecordRig(Factory factory, const char* line) : ModuleRig(factory, line)
    {
        if (!module)
            return;
        module->saved = 1;
        module->hostWriter = &writer;
    }

    float* input(int port) { return in(port); }
    const float* output() { return out(1); }

    // Holds input `port` at `value` for the following renders.
    void hold(int port, float value) { fill(port, value); }

    // n samples through the block callback, in chunks of at most `chunk`; inputs as held.
    std::vector<float> render(int n, int chunk = kBlock) { return collect(1, n, chunk); }

    // n samples through the one-sample callback; input k reads inputs(i)[k - 1] at sample i.
    template <class Inputs>
    std::vector<float> tick(int n, Inputs&& inputs)
    {
        std::vector<float> result;
        for (int i = 0; i < n; ++i) {
            const std::vector<float> values = inputs(i);
            for (std::size_t k = 0; k < values.size(); ++k)
                in(static_cast<int>(k) + 1)[0] = values[k];
            module->tick(module);
            result.push_back(out(1)[0]);
        }
        return result;
    }

    // A control message as the synth delivers it; the module always answers 0.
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
        std::ostringstream text;
        module->saveState(module, text, "  ");
        return text.str();
    }

    // Loads the lines of a module block (the closing brace is added).
    void load(const std::string& lines)
    {
        std::istringstream text(lines + "\n}\n");
        module->loadState(module, text);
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

// A writer that stores nothing: reports cost no allocation.
struct CountingWriter : QelGuiQueueWriter {
    int count = 0;
    int write(GuiValueMessage*) override
    {
        ++count;
        return 0;
    }
};

// The value word of the state line that starts with name.
inline std::string savedValue(const std::string& text, const std::string& name)
{
    std::istringstream in(text);
    std::string key, value;
    while (in >> key >> value)
        if (key == name)
            return value;
    return "(none)";
}

} // namespace qel::test
