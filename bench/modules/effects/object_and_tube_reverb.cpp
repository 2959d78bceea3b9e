// Speed of the object effect's graph per sample, sounding and asleep, and of the tube reverb.
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/wires.h"
#include "modules/effects/object_graph/nano_dsp_synth_wrapper.h"
#include "modules/effects/object_graph/nano_object.h"
#include "modules/wave_guide/reverb.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using Wrapper = qel::NanoDSPSynthWrapper<qel::NanoObject>;

// A 512-sample host block of stereo noise through the whole graph (twelve sub-blocks at 44.1 kHz).
void BM_ObjectGraphSounding(benchmark::State& state)
{
    Wrapper wrapper;
    wrapper.initialize(44100.0f);
    wrapper.setParameter(5, 2.6343801f);
    std::vector<float> left(512), right(512), out1(512), out2(512);
    uint32_t seed = 1;
    for (int i = 0; i < 512; ++i) {
        seed = seed * 1664525u + 1013904223u;
        left[static_cast<size_t>(i)] = 0.2f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        right[static_cast<size_t>(i)] = -left[static_cast<size_t>(i)];
    }
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {out1.data(), out2.data()};
    for (auto _ : state) {
        wrapper.process(nullptr, nullptr, inputs, outputs, 512, 2, 2, nullptr);
        benchmark::DoNotOptimize(out1[511]);
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_ObjectGraphSounding);

// The same block once every time-saver node has fallen asleep on a silent input.
void BM_ObjectGraphAsleep(benchmark::State& state)
{
    Wrapper wrapper;
    wrapper.initialize(44100.0f);
    std::vector<float> silence(512, 0.0f), out1(512), out2(512);
    float* inputs[2] = {silence.data(), silence.data()};
    float* outputs[2] = {out1.data(), out2.data()};
    for (int b = 0; b < 1000; ++b) // long enough for every node to sleep
        wrapper.process(nullptr, nullptr, inputs, outputs, 512, 2, 2, nullptr);
    for (auto _ : state) {
        wrapper.process(nullptr, nullptr, inputs, outputs, 512, 2, 2, nullptr);
        benchmark::DoNotOptimize(out1[511]);
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_ObjectGraphAsleep);

// The three default tubes fed by a source record as a graph runs them, ringing with a long decay.
void BM_TubeReverb(benchmark::State& state)
{
    constexpr int kBlock = 512;
    qel::CModule* root = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 1);
    qel::appendChildModule(root, source);
    qel::CModule* record = qel::create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 tr");
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    qel::appendChildModule(root, record);
    qel::connectPorts(source, 1, record, 1);
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);
    qel::ParameterMessage decay;
    decay.kind = qel::kMessagePosition;
    decay.parameterId = 1;
    decay.value.i = 120;
    qel::deliverModuleMessage(record, &decay);
    float* input = qel::getOutputSamples(source, 1);
    for (int i = 0; i < kBlock; ++i)
        input[i] = 0.3f * std::sin(0.07f * static_cast<float>(i));
    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}
BENCHMARK(BM_TubeReverb);

} // namespace
