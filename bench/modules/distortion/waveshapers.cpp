// Cost per sample of the American-voiced knee waveshaper over each oversampler, and of the two
// distortion modules at each oversampling.
#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/distortion/dist_waveshaper.h"
#include "modules/distortion/dist_waveshaper_with_tone.h"
#include "dsp/waveshaper.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kBlock = 512;

// The input is a sine of amplitude 2.5 stepping 0.05 rad per sample, a period of about 126 samples
// or four cycles per block, so the shaper works well past unity the whole time.
template <class O>
void asym1OverOversampler(benchmark::State& state)
{
    std::vector<float> input(kBlock), output(kBlock);
    for (int i = 0; i < kBlock; ++i)
        input[static_cast<size_t>(i)] = 2.5f * std::sin(0.05f * static_cast<float>(i));
    qel::Asym1Waveshaper<O> shaper(-0.5f, 0.35f, -1.0f, 0.97f);
    for (auto _ : state) {
        shaper.process(input.data(), output.data(), kBlock);
        benchmark::DoNotOptimize(output.data());
        // ClobberMemory makes the compiler treat the output writes as observed, so no iteration's
        // processing is skipped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(asym1OverOversampler<qel::Oversampler1x>)->Name("Asym1Waveshaper/1x");
BENCHMARK(asym1OverOversampler<qel::Oversampler4x>)->Name("Asym1Waveshaper/4x");
BENCHMARK(asym1OverOversampler<qel::BetterOversampler4x>)->Name("Asym1Waveshaper/4x_new");
BENCHMARK(asym1OverOversampler<qel::VelmontOversampler4x>)->Name("Asym1Waveshaper/4x_Velmont");

// Packs a value message for one parameter id and delivers it straight to the record.
void setParameter(qel::CModule* record, int id, float value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessageValue;
    m.parameterId = id;
    m.value.f = value;
    qel::deliverModuleMessage(record, &m);
}

// One module fed by a source record, as a graph would run it: shape "American" at the
// oversampling given by the benchmark's argument; the tone variant also cuts the lows and mixes.
void distortionModule(benchmark::State& state, qel::ModuleFactory factory, bool tone)
{
    // The source record has no inputs and one output, which feeds the module's input 1.
    qel::CModule* root = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 1);
    qel::appendChildModule(root, source);
    qel::CModule* record = factory("44100 1024 distortion");
    // On a refused line, only the root tree, which already holds the source, is freed.
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    qel::appendChildModule(root, record);
    qel::connectPorts(source, 1, record, 1);
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);

    // Shape 1 is the one labelled "shape American" below. Oversampling takes the argument 0 to 3,
    // with pre-gain 8 and bias 0.05. The tone module is addressed with the same ids for these
    // shared settings.
    setParameter(record, qel::DistWaveshaperModule::kShapeId, 1.0f);
    setParameter(record, qel::DistWaveshaperModule::kOversamplingId, static_cast<float>(state.range(0)));
    setParameter(record, qel::DistWaveshaperModule::kPreGainId, 8.0f);
    setParameter(record, qel::DistWaveshaperModule::kBiasId, 0.05f);
    if (tone) {
        setParameter(record, qel::DistWaveshaperWithToneModule::kToneId, 2.0f);
        setParameter(record, qel::DistWaveshaperWithToneModule::kMixId, 0.7f);
    }
    // This is written after assignPortBuffers, since only then does the source output point at its
    // pool buffer. The 0.8 sine, raised by the pre-gain of 8, drives the shaper hard.
    float* input = qel::getOutputSamples(source, 1);
    for (int i = 0; i < kBlock; ++i)
        input[i] = 0.8f * std::sin(0.05f * static_cast<float>(i));

    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.SetLabel(tone ? "shape American, tone 2, mix 0.7" : "shape American");

    // The pool goes first and the tree, including the source, goes after.
    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}

// Arguments: the oversampling column (0 "1x", 1 "4x", 2 "4x new", 3 "4x Velmont").
BENCHMARK_CAPTURE(distortionModule, dist_waveshaper, qel::create_dist_waveshaper, false)->DenseRange(0, 3);
// DenseRange(0, 3) runs arguments 0, 1, 2 and 3, one for each oversampling column, for both
// modules.
BENCHMARK_CAPTURE(distortionModule, dist_waveshaper_with_tone, qel::create_dist_waveshaper_with_tone, true)
    ->DenseRange(0, 3);

} // namespace
