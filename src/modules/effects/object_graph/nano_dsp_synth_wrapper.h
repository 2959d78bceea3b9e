// NanoDSPSynthWrapper: a kernel graph behind the complete-engine interface, run in sub-blocks of about one millisecond.
#pragma once

#include "modular/qel_dsp_interface.h"
#include "modules/effects/object_graph/node_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace qel {

// Graph gives kInterfaceCount interface controls (the first kExportedCount a host may see; the
// stepped ones among them are held here one-based), the sync controls kSyncTempo, kSyncPlaying,
// kSyncPlayingPosition and kSyncReset, kOutputValueCount output values, two input pointers, two
// output buffers of kNodeBlock samples, initialise(rate), process(n) and reset().
template <class Graph>
class NanoDSPSynthWrapper final : public QelDSPInterface {
public:
    static constexpr int kParameterCount = Graph::kInterfaceCount;

    // The interface values, index = interface control; written by setParameter and by an owner
    // that keeps its own parameters, read into the graph at the next process().
    float values[kParameterCount] = {};

    bool initialize(float sampleRate) override
    {
        if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate))
            return false;
        sampleRate_ = sampleRate;
        graph_ = buildGraph(sampleRate);
        for (int i = 0; i < kParameterCount; ++i)
            values[i] = graph_->controls[i].readSource();
        return true;
    }

    void release() override { graph_.reset(); }
    int getParameterCount() override { return kParameterCount; }
    int getExportedParameterCount() override { return Graph::kExportedCount; }
    float getParameter(int index) override { return index >= 0 && index < kParameterCount ? values[index] : 0.0f; }
    void setParameter(int index, float value) override
    {
        if (index >= 0 && index < kParameterCount)
            values[index] = value;
    }
    int getOutputFloatCount() override { return Graph::kOutputValueCount; }
    float getOutputFloat(int index) override
    {
        return graph_ && index >= 0 && index < Graph::kOutputValueCount ? graph_->outputs[index].value : 0.0f;
    }

    // A new rate builds the graph afresh and hands it the values; the same rate resets the graph in
    // place. Before initialize() only the rate is kept.
    void setSampleRate(float sampleRate) override
    {
        if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate))
            return;
        if (!graph_) {
            sampleRate_ = sampleRate;
            return;
        }
        if (sampleRate != sampleRate_) {
            sampleRate_ = sampleRate;
            graph_ = buildGraph(sampleRate);
            for (int i = 0; i < kParameterCount; ++i)
                graph_->controls[i].setTarget(values[i]);
            return;
        }
        for (SmoothedControl& c : graph_->controls)
            c.snapToTarget();
        graph_->reset();
    }

    bool keepsStateOnRateChange() override { return false; }

    bool process(MidiEventList*, MidiEventList*, float** inputs, float** outputs, int frames, int inputCount,
                 int outputCount, const HostTransport* transport) override
    {
        if (!inputs || !outputs || !graph_)
            return false;
        Graph& g = *graph_;
        bool syncReset = false;
        if (transport) {
            const bool playing = transport->playing;
            syncReset = playing && (!wasPlaying_ || previousPosition_ > transport->position);
            g.controls[Graph::kSyncTempo].setTarget(static_cast<float>(transport->tempo));
            g.controls[Graph::kSyncPlaying].setTarget(playing ? 1.0f : 0.0f);
            g.controls[Graph::kSyncPlayingPosition].setTarget(static_cast<float>(transport->position));
            wasPlaying_ = playing;
            previousPosition_ = transport->position;
        }
        for (int i = 0; i < Graph::kExportedCount; ++i) {
            SmoothedControl& c = g.controls[i];
            c.setTarget(c.kind == SmoothedControl::kStepped ? values[i] - 1.0f : values[i]);
        }
        if (frames <= 0)
            return true;

        const float* in[2] = {zeroInput_, zeroInput_};
        const bool fromChannels = inputCount >= 1;
        if (fromChannels) {
            in[0] = inputs[0];
            in[1] = inputCount >= 2 ? inputs[1] : inputs[0];
        }
        // Two output channels at most, and only those the caller has.
        float* out[2] = {nullptr, nullptr};
        for (int k = 0; k < std::min(outputCount, 2); ++k)
            out[k] = outputs[k];

        const int m = samplesPerSubBlock();
        const int count = (frames + m - 1) / m;
        const int base = frames / count;
        const int rest = frames % count;
        int done = 0;
        for (int block = 0; block < count && done < frames; ++block) {
            int h = block < count - 1 ? base + (rest != 0 ? 1 : 0) : frames - done;
            h = std::clamp(h, 1, std::min(frames - done, kNodeBlock));
            if (block == 0 && syncReset && g.controls[Graph::kSyncReset].target != 1.0f)
                g.controls[Graph::kSyncReset].setTarget(1.0f);
            for (int k = 0; k < 2; ++k)
                g.input[k] = in[k] ? (fromChannels ? in[k] + done : in[k]) : zeroInput_;
            g.process(h);
            for (int k = 0; k < 2; ++k)
                if (out[k])
                    std::memcpy(out[k] + done, g.output[k], static_cast<size_t>(h) * sizeof(float));
            if (block == 0 && syncReset)
                g.controls[Graph::kSyncReset].setTarget(0.0f);
            done += h;
        }
        return true;
    }

    QelDSPInterface* getWrappedInterface() override { return nullptr; }
    int32_t doSpecialRequest(int32_t, void*, uint64_t*) override { return 0; }

    Graph* graph() noexcept { return graph_.get(); }
    float sampleRate() const noexcept { return sampleRate_; }
    // Whole samples per millisecond, held to what the nodes' buffers take: 1 .. kNodeBlock.
    int samplesPerSubBlock() const noexcept
    {
        const double rate = std::clamp(static_cast<double>(sampleRate_), 0.0, 1e9);
        const unsigned perMillisecond = static_cast<unsigned>(rate) / 1000u;
        return static_cast<int>(std::clamp(perMillisecond, 1u, static_cast<unsigned>(kNodeBlock)));
    }

private:
    static std::unique_ptr<Graph> buildGraph(float sampleRate)
    {
        auto graph = std::make_unique<Graph>();
        graph->initialise(sampleRate);
        return graph;
    }

    float sampleRate_ = 44100.0f;
    std::unique_ptr<Graph> graph_;
    bool wasPlaying_ = false;
    double previousPosition_ = 0.0;
    float zeroInput_[kNodeBlock] = {};
};

} // namespace qel
