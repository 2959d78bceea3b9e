// Cost per sample of the multimode filter modules: a four-pole SVF type, the vowel type with the
// bright high-pass and the ladder, with still controls and with an LFO moving the cutoff.
#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/wires.h"
#include "modules/filters/kx3_multimode_filter.h"
#include "modules/filters/multimode_filter_frame.h"
#include "modules/filters/qt3_multimode_filter.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace qel;

constexpr int kBlock = 512;

// A filter record fed by a source record whose outputs the benchmark writes once.
class FilterBench {
public:
    FilterBench(ModuleFactory factory, float type, float resp, bool modulated)
    {
        root_ = createGroupModule("48000 1024 0 0 main_synth bench");
        source_ = allocateModuleRecord(0);
        initModule(source_, 0, MultimodeFilterFrame::kInputs);
        appendChildModule(root_, source_);
        filter_ = factory("48000 1024 vcf");
        appendChildModule(root_, filter_);
        sink_ = allocateModuleRecord(0);
        initModule(sink_, 1, 0);
        appendChildModule(root_, sink_);
        for (int port = 1; port <= MultimodeFilterFrame::kInputs; ++port)
            connectPorts(source_, port, filter_, port);
        connectPorts(filter_, 1, sink_, 1);
        pool_ = createBufferPool(kBlock);
        assignPortBuffers(pool_, root_);

        unsigned seed = 1;
        float* audio = getOutputSamples(source_, 1);
        float* lfo = getOutputSamples(source_, 3);
        for (int i = 0; i < kBlock; ++i) {
            seed = seed * 214013u + 2531011u;
            audio[i] = static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
            lfo[i] = std::sin(6.2831853f * static_cast<float>(i) / kBlock);
        }
        set(MultimodeFilterFrame::kTypeId, type);
        set(MultimodeFilterFrame::kRespId, resp);
        set(MultimodeFilterFrame::kResonanceId, 2.0f);
        set(MultimodeFilterFrame::kLfoCutoffId, modulated ? 1.0f : 0.0f);
        set(KX3MultimodeFilter::kDriveId, 3.0f); // ids the QT3 lacks are ignored
    }
    ~FilterBench()
    {
        destroyBufferPool(pool_);
        freeModuleTree(root_);
    }

    void run() { filter_->processBlock(filter_, kBlock); }
    float last() const { return getOutputSamples(filter_, 1)[kBlock - 1]; }

private:
    void set(int id, float value)
    {
        ParameterMessage m;
        m.kind = kMessageValue;
        m.parameterId = id;
        m.value.f = value;
        deliverModuleMessage(filter_, &m);
    }

    CModule* root_ = nullptr;
    CModule* source_ = nullptr;
    CModule* filter_ = nullptr;
    CModule* sink_ = nullptr;
    BufferPool* pool_ = nullptr;
};

void MultimodeFilter(benchmark::State& state, ModuleFactory factory, float type, float resp)
{
    FilterBench bench(factory, type, resp, state.range(0) != 0);
    for (auto _ : state) {
        bench.run();
        benchmark::DoNotOptimize(bench.last());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// Argument: 0 still controls, 1 the cutoff swept by an LFO (a redesign in every sub-block).
BENCHMARK_CAPTURE(MultimodeFilter, qt3_lowpass4, create_qt3_multimode_filter, 0.0f, 1.0f)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(MultimodeFilter, qt3_vowel_bright, create_qt3_multimode_filter, 5.0f, 0.0f)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(MultimodeFilter, kx3_lowpass4_drive, create_kx3_multimode_filter, 0.0f, 1.0f)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(MultimodeFilter, kx3_vowel_bright_drive, create_kx3_multimode_filter, 5.0f, 0.0f)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(MultimodeFilter, kx3_ladder_drive, create_kx3_multimode_filter, 6.0f, 0.0f)->Arg(0)->Arg(1);

} // namespace
