// Test rig of the multimode filters: filter records made by their factories, each fed by a source
// record whose seven outputs the test writes, and read back from its wired output.
#pragma once

#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/test_graph.h"
#include "modular/wires.h"
#include "modules/filters/kx3_multimode_filter.h"
#include "modules/filters/multimode_filter_frame.h"
#include "modules/filters/qt3_multimode_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qel::test {

struct RiggedFilter {
    CModule* record = nullptr;
    MultimodeFilterFrame* filter = nullptr;
    CModule* source = nullptr;
    float* inputs[8] = {}; // the source's outputs, by the filter input they feed
    float* output = nullptr;

    KX3MultimodeFilter* kx3() const { return dynamic_cast<KX3MultimodeFilter*>(filter); }

    // A value message (kind 7) through the record layer, as the synth delivers it between blocks.
    void set(int parameterId, float value) const
    {
        ParameterMessage m;
        m.kind = kMessageValue;
        m.parameterId = parameterId;
        m.value.f = value;
        deliverModuleMessage(record, &m);
    }
    // The "_auto_modulator" companion of a modulatable parameter.
    void modulate(int parameterId, float offset) const
    {
        set(parameterId + ModulatableParameterInterface::kCompanionIdOffset, offset);
    }
    void fillInput(int port, float value, int count = 512) const { std::fill(inputs[port], inputs[port] + count, value); }
    void setInput(int port, const std::vector<float>& samples) const
    {
        std::copy(samples.begin(), samples.end(), inputs[port]);
    }
    std::vector<float> run(int count) const
    {
        record->processBlock(record, count);
        return std::vector<float>(output, output + count);
    }
};

class FilterRig {
public:
    FilterRig() = default;
    ~FilterRig()
    {
        if (pool_)
            destroyBufferPool(pool_);
    }
    FilterRig(const FilterRig&) = delete;
    FilterRig& operator=(const FilterRig&) = delete;

    // Adds a filter in run order; wire() must follow the last one.
    RiggedFilter& add(ModuleFactory factory, int sampleRate, const std::string& name = "filter")
    {
        const std::string line = std::to_string(sampleRate) + " 1024 " + name;
        RiggedFilter& f = filters_.emplace_back();
        f.source = graph_.add((name + "_in").c_str(), 0, MultimodeFilterFrame::kInputs);
        f.record = factory(line.c_str());
        EXPECT_NE(f.record, nullptr) << line;
        f.record->id = graph_.nextId++;
        f.record->saved = 1;
        appendChildModule(graph_.root, f.record);
        f.filter = static_cast<MultimodeFilterFrame*>(adaptedModule(f.record));
        CModule* sink = graph_.add((name + "_out").c_str(), 1, 0);
        for (int port = 1; port <= MultimodeFilterFrame::kInputs; ++port)
            connectPorts(f.source, port, f.record, port);
        connectPorts(f.record, 1, sink, 1);
        return f;
    }

    void wire()
    {
        pool_ = createBufferPool(512);
        assignPortBuffers(pool_, graph_.root);
        for (RiggedFilter& f : filters_) {
            for (int port = 1; port <= MultimodeFilterFrame::kInputs; ++port)
                f.inputs[port] = getOutputSamples(f.source, port);
            f.output = getOutputSamples(f.record, 1);
        }
    }

    RiggedFilter& operator[](size_t i) { return filters_[i]; }

private:
    TestGraph graph_;
    std::vector<RiggedFilter> filters_ = reserved();
    BufferPool* pool_ = nullptr;

    static std::vector<RiggedFilter> reserved()
    {
        std::vector<RiggedFilter> v;
        v.reserve(8); // references handed out by add() stay valid
        return v;
    }
};

// Reproducible white noise in [-1, 1).
inline std::vector<float> noise(size_t n, unsigned seed = 1)
{
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 214013u + 2531011u;
        x = static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
    }
    return v;
}

} // namespace qel::test
