// Cost per sample of the voice filter (a 24 dB type and a vowel type, still and with the envelope
// sweeping the cutoff) and of an equaliser band at its highest order.
#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/wires.h"
#include "modules/filters/eq_band.h"
#include "modules/filters/jw_multimode_filter.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace qel;

// Both the buffer pool and every processBlock call use this length, so a change here changes them
// together; SetItemsProcessed also multiplies by it.
constexpr int kBlock = 512;

// One record fed by a source record whose outputs the benchmark writes once.
class ModuleBench {
public:
    // Builds a group holding a source record with `inputs` outputs, the module, and a one-input
    // sink. Source output n is wired to module input n, and module output 1 to the sink. Buffers
    // are assigned only after all wiring, before any samples are written.
    ModuleBench(ModuleFactory factory, int inputs)
    {
        root_ = createGroupModule("48000 1024 0 0 main_synth bench");
        source_ = allocateModuleRecord(0);
        initModule(source_, 0, inputs);
        appendChildModule(root_, source_);
        module_ = factory("48000 1024 bench");
        appendChildModule(root_, module_);
        sink_ = allocateModuleRecord(0);
        initModule(sink_, 1, 0);
        appendChildModule(root_, sink_);
        // Ports count from 1, so the loop runs from 1 to inputs inclusive. VoiceFilter passes 7
        // and makes seven connections; EqBandOrder8 passes 1 and wires only the audio input.
        for (int port = 1; port <= inputs; ++port)
            connectPorts(source_, port, module_, port);
        connectPorts(module_, 1, sink_, 1);
        pool_ = createBufferPool(kBlock);
        assignPortBuffers(pool_, root_);
        // A fixed seed gives every run the same noise. Each step is a linear congruential update.
        // Bits 16 to 30 give 0 to 32767, and 32767 / 16384 - 1 is about 0.99994, so the samples
        // span -1.0 to just under 1.0.
        unsigned seed = 1;
        // Only source output 1 is written here; callers fill other inputs through input(), as
        // VoiceFilter does for port 4.
        float* audio = getOutputSamples(source_, 1);
        for (int i = 0; i < kBlock; ++i) {
            seed = seed * 214013u + 2531011u;
            audio[i] = static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
        }
    }
    // The pool is destroyed before the tree, the reverse of the order they were created in.
    ~ModuleBench()
    {
        destroyBufferPool(pool_);
        freeModuleTree(root_);
    }
    // A copy would hold the same raw pointers, and both destructors would then free them, so
    // copying is deleted.
    ModuleBench(const ModuleBench&) = delete;
    ModuleBench& operator=(const ModuleBench&) = delete;

    // The source's output buffer for a port is what the module reads on the input of the same
    // number, so writes here become that input on the next run.
    float* input(int port) { return getOutputSamples(source_, port); }
    void set(int id, float value)
    {
        ParameterMessage m;
        m.kind = kMessageValue;
        m.parameterId = id;
        m.value.f = value;
        deliverModuleMessage(module_, &m);
    }
    // Only the module is processed, not the group, so the source and sink add nothing to the
    // timing and the source buffers keep what was written.
    void run() { module_->processBlock(module_, kBlock); }
    // Reading the block's last output sample keeps the optimiser from dropping the block's work.
    float last() const { return getOutputSamples(module_, 1)[kBlock - 1]; }

private:
    CModule* root_ = nullptr;
    CModule* source_ = nullptr;
    CModule* module_ = nullptr;
    CModule* sink_ = nullptr;
    BufferPool* pool_ = nullptr;
};

// Argument: 0 still controls, 1 a slow envelope sweep on the cutoff (no jumps).
void VoiceFilter(benchmark::State& state, float type)
{
    ModuleBench bench(create_jw_multimode_filter, 7);
    bench.set(16, type);     // "type"
    bench.set(17, 1.0f);     // "resp": 24 dB, or the narrow vowels
    bench.set(3, 4.0f);      // "resonance"
    bench.set(18, 3.0f);     // "drive"
    bench.set(8, state.range(0) != 0 ? 1.0f : 0.0f); // "env_cutoff"
    float* envelope = bench.input(4);
    // One sine cycle over the block, 0.5 ± 0.3, spans 0.2 to 0.8 and ends where it starts, so
    // consecutive iterations join without a jump.
    for (int i = 0; i < kBlock; ++i)
        envelope[i] = 0.5f + 0.3f * std::sin(6.2831853f * static_cast<float>(i) / kBlock);
    // All settings and inputs are fixed before timing, so every iteration processes the same input
    // block.
    for (auto _ : state) {
        bench.run();
        benchmark::DoNotOptimize(bench.last());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void EqBandOrder8(benchmark::State& state, float type)
{
    // A single input: only the noise on port 1 feeds the band.
    ModuleBench bench(create_eq_band, 1);
    bench.set(EqBand::kTypeId, type);
    // The order goes out as a float like every other value message, hence the cast of the enum.
    bench.set(EqBand::kOrderId, static_cast<float>(EqBand::kOrder8));
    bench.set(EqBand::kFreqCoarseId, 800.0f);
    for (auto _ : state) {
        bench.run();
        benchmark::DoNotOptimize(bench.last());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// Arg(0) and Arg(1) give each type a still run and a swept run, read through state.range(0) in
// VoiceFilter.
BENCHMARK_CAPTURE(VoiceFilter, lowpass_24dB, 0.0f)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(VoiceFilter, vowel_emphasis, 5.0f)->Arg(0)->Arg(1);
// These cases register no Arg, and EqBandOrder8 never reads state.range.
BENCHMARK_CAPTURE(EqBandOrder8, lowpass, static_cast<float>(EqBand::kLowpass));
BENCHMARK_CAPTURE(EqBandOrder8, bandpass, static_cast<float>(EqBand::kBandpass));

} // namespace
