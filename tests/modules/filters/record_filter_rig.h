// RecordFilterRig: a record-style filter made by its factory and driven directly through its
// record, its ports on test-owned buffers: messages, panel values, state text, reports to the GUI.
#pragma once

#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel::test::filter_family {

// Keeps the (id, position) of every value a record reports.
class RecordFilterLog : public QelGuiQueueWriter {
public:
    int write(GuiValueMessage* message) override
    {
        reports.emplace_back(message->parameterId, message->value.i);
        return 0;
    }
    std::vector<std::pair<int, int>> reports;
};

class RecordFilterRig {
public:
    RecordFilterRig(ModuleFactory factory, const std::string& line) : record_(factory(line.c_str()))
    {
        if (!record_)
            return;
        const int ports = record_->inputCount + record_->outputCount;
        record_->portTable = static_cast<PortTableEntry*>(std::calloc(ports, sizeof(PortTableEntry)));
        buffers_.assign(ports, std::vector<float>());
        record_->hostWriter = &log_;
        record_->id = 612;
    }
    ~RecordFilterRig() { freeModuleRecord(record_); }
    RecordFilterRig(const RecordFilterRig&) = delete;
    RecordFilterRig& operator=(const RecordFilterRig&) = delete;

    CModule* record() const { return record_; }
    template <class T>
    T& data() const
    {
        return *static_cast<T*>(moduleData(record_));
    }
    RecordFilterLog& log() { return log_; }
    // Reports go to the GUI only for saved records.
    void setSaved(bool saved) { record_->saved = saved ? 1 : 0; }

    // Runs the block callback over the input in chunks; inputs 2 and 3 (when the record has them)
    // carry the given vectors, or hold their last value when shorter.
    std::vector<float> blocks(const std::vector<float>& in1, int chunk = 512, const std::vector<float>& in2 = {},
                              const std::vector<float>& in3 = {})
    {
        fill(in1, in2, in3);
        const int n = static_cast<int>(in1.size());
        for (int start = 0; start < n; start += chunk) {
            point(start);
            record_->processBlock(record_, std::min(chunk, n - start));
        }
        return output();
    }

    // The same through the one-sample callback.
    std::vector<float> ticks(const std::vector<float>& in1, const std::vector<float>& in2 = {},
                             const std::vector<float>& in3 = {})
    {
        fill(in1, in2, in3);
        for (int i = 0; i < static_cast<int>(in1.size()); ++i) {
            point(i);
            record_->tick(record_);
        }
        return output();
    }

    // A controller position message: integer (kind 1) or float (kind 2) or another kind.
    int send(int id, float position, int kind = kMessagePositionFloat)
    {
        ParameterMessage m;
        m.kind = kind;
        m.parameterId = id;
        m.moduleId = record_->id;
        if (kind == kMessagePosition)
            m.value.i = static_cast<int>(position);
        else
            m.value.f = position;
        return record_->handleMessage(record_, &m);
    }

    // The panel answer for an id: (return value, position), checking the message's kind and ids.
    std::pair<int, int> panel(int id)
    {
        ParameterMessage m;
        const int answer = record_->getParameterValue(record_, id, &m);
        EXPECT_EQ(m.kind, kMessagePosition) << "id " << id;
        EXPECT_EQ(m.parameterId, id);
        EXPECT_EQ(m.moduleId, record_->id);
        return {answer, m.value.i};
    }

    std::string save(const char* indent = "    ")
    {
        std::ostringstream out;
        record_->saveState(record_, out, indent);
        return out.str();
    }
    // Loads a block body; the closing "}" is added here. Answers what follows the block.
    std::string load(const std::string& body)
    {
        std::istringstream in(body + "\n}\nafter");
        record_->loadState(record_, in);
        std::string rest;
        in >> rest;
        return rest;
    }

private:
    void fill(const std::vector<float>& in1, const std::vector<float>& in2, const std::vector<float>& in3)
    {
        const std::size_t n = in1.size();
        const std::vector<float>* given[] = {&in1, &in2, &in3};
        for (int k = 0; k < record_->inputCount; ++k) {
            std::vector<float>& b = buffers_[k];
            b.assign(n, 0.0f);
            const std::vector<float>& source = k < 3 ? *given[k] : in1;
            for (std::size_t i = 0; i < n && !source.empty(); ++i)
                b[i] = i < source.size() ? source[i] : source.back();
        }
        for (int k = 0; k < record_->outputCount; ++k)
            buffers_[record_->inputCount + k].assign(n, 0.0f);
    }
    void point(int offset)
    {
        for (std::size_t k = 0; k < buffers_.size(); ++k)
            record_->portTable[k].samples = buffers_[k].data() + offset;
    }
    std::vector<float> output() const { return buffers_[record_->inputCount]; }

    CModule* record_;
    std::vector<std::vector<float>> buffers_;
    RecordFilterLog log_;
};

inline std::vector<float> unitImpulse(int n, int at = 0)
{
    std::vector<float> x(n, 0.0f);
    x[at] = 1.0f;
    return x;
}

} // namespace qel::test::filter_family
