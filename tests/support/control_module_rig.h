// A record-style module driven directly through its record: made by its factory, with port
// buffers the test fills, a value writer that keeps reports without allocating, and state text.
#pragma once

#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/synth_queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

constexpr int kRigBlock = 512;

// Keeps the reports in a fixed array, so it can stand by while the audio side is watched.
struct KeepingWriter : QelGuiQueueWriter {
    std::array<GuiValueMessage, 4096> messages{};
    int count = 0;

    int write(GuiValueMessage* message) override
    {
        if (message->type == kGuiTextCopy)
            std::free(message->value.text);
        if (count < static_cast<int>(messages.size()))
            messages[count++] = *message;
        return 0;
    }

    // (id, value) of every integer report, in order.
    std::vector<std::pair<int, int>> ints() const
    {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < count; ++i)
            if (messages[i].type == kGuiPosition)
                out.emplace_back(messages[i].parameterId, messages[i].value.i);
        return out;
    }
    void clear() { count = 0; }
};

class ControlRig {
public:
    ControlRig(ModuleFactory factory, const char* line, int moduleId = 601)
    {
        record = factory(line);
        if (!record) {
            ADD_FAILURE() << "factory refused \"" << line << "\"";
            return;
        }
        record->id = moduleId;
        record->saved = 1;
        record->hostWriter = &writer;
        inputs.assign(record->inputCount, std::vector<float>(kRigBlock, 0.0f));
        outputs.assign(record->outputCount, std::vector<float>(kRigBlock, 0.0f));
        const int total = record->inputCount + record->outputCount;
        record->portTable = static_cast<PortTableEntry*>(std::calloc(std::max(total, 1), sizeof(PortTableEntry)));
        for (int i = 0; i < record->inputCount; ++i)
            record->portTable[i].samples = inputs[i].data();
        for (int i = 0; i < record->outputCount; ++i)
            record->portTable[record->inputCount + i].samples = outputs[i].data();
    }
    ~ControlRig() { freeModuleRecord(record); }
    ControlRig(const ControlRig&) = delete;
    ControlRig& operator=(const ControlRig&) = delete;

    float* in(int port) { return inputs[port - 1].data(); }
    float* out(int port) { return outputs[port - 1].data(); }

    // Runs whole signals (one per input, all of one length) through the block callback in
    // pieces of the given sizes (cycled); answers the signals of every output.
    std::vector<std::vector<float>> play(const std::vector<std::vector<float>>& signals,
                                         const std::vector<int>& pieces = {kRigBlock})
    {
        const std::size_t length = signals.empty() ? 0 : signals[0].size();
        std::vector<std::vector<float>> result(record->outputCount, std::vector<float>(length, 0.0f));
        std::size_t done = 0;
        for (std::size_t piece = 0; done < length; ++piece) {
            const int n = static_cast<int>(std::min<std::size_t>(pieces[piece % pieces.size()], length - done));
            for (std::size_t k = 0; k < signals.size(); ++k)
                std::copy_n(signals[k].begin() + done, n, inputs[k].begin());
            record->processBlock(record, n);
            for (int k = 0; k < record->outputCount; ++k)
                std::copy_n(outputs[k].begin(), n, result[k].begin() + done);
            done += n;
        }
        return result;
    }

    // Runs n samples with every input held at the given values (one per input).
    std::vector<std::vector<float>> hold(const std::vector<float>& levels, std::size_t n)
    {
        std::vector<std::vector<float>> signals;
        for (float level : levels)
            signals.emplace_back(n, level);
        return play(signals);
    }

    int send(int id, int kind, float value)
    {
        ParameterMessage message;
        message.kind = kind;
        message.parameterId = id;
        message.moduleId = record->id;
        if (kind == kMessagePosition)
            message.value.i = static_cast<int>(value);
        else
            message.value.f = value;
        return record->handleMessage(record, &message);
    }

    // The panel value's reply; answer receives the callback's result.
    ParameterMessage panel(int id, int* answer = nullptr)
    {
        ParameterMessage reply;
        const int result = record->getParameterValue(record, id, &reply);
        if (answer)
            *answer = result;
        return reply;
    }

    std::string save(const char* indent = "    ")
    {
        std::ostringstream out;
        record->saveState(record, out, indent);
        return out.str();
    }

    // The text is what follows the block's "{"; answers what the load left unread.
    std::string load(const std::string& text)
    {
        std::istringstream in(text);
        record->loadState(record, in);
        std::string rest;
        std::getline(in, rest, '\0');
        return rest;
    }

    CModule* record = nullptr;
    KeepingWriter writer;

private:
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
};

} // namespace qel::test
