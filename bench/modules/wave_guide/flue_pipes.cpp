// Cost per sample of "flute_resonator" and "organ" holding a note, blown at a steady pressure.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kBlock = 512;

using Factory = qel::CModule* (*)(const char*);

void flueBlock(benchmark::State& state, Factory factory)
{
    qel::CModule* root = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    // The record is fed by three sources appended after it, the first three inputs as gate,
    // pressure and note.
    qel::CModule* record = factory("44100 512 pipe");
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    qel::appendChildModule(root, record);
    qel::CModule* sources[3];
    for (int k = 0; k < 3; ++k) {
        sources[k] = qel::allocateModuleRecord(0);
        qel::initModule(sources[k], 0, 1);
        qel::appendChildModule(root, sources[k]);
        qel::connectPorts(sources[k], 1, record, k + 1);
    }
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);
    const float held[3] = {1.0f, 1.0f, 0.0f}; // gate, pressure, note 60
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < kBlock; ++i)
            qel::getOutputSamples(sources[k], 1)[i] = held[k];
    // Warm-up of 100 blocks, 51200 samples or about 1.16 s at 44100 Hz, so the timed blocks hold a
    // steady note rather than its onset.
    for (int i = 0; i < 100; ++i)
        record->processBlock(record, kBlock);

    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        benchmark::ClobberMemory();
    }
    // Items are samples, so the reported rate is per sample.
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}

BENCHMARK_CAPTURE(flueBlock, Flute, qel::create_flute_resonator);
BENCHMARK_CAPTURE(flueBlock, Organ, qel::create_organ);

} // namespace
