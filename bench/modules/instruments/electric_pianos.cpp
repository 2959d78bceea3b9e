// Speed of the three electric piano voices per sample while a note sounds.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/instruments/electric_piano.h"
#include "modules/instruments/electric_piano_zt5_reed.h"
#include "modules/instruments/electric_piano_zt5_tine.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// One 512-sample block per iteration of a note held at middle C, struck again every 64 blocks.
void runPiano(benchmark::State& state, qel::CModule* (*factory)(const char*))
{
    qel::CModule* group = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* voice = factory("44100 1024 voice");
    // The voice is created first because the source's output count comes from voice->inputCount,
    // one source output per voice input.
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, voice->inputCount);
    qel::appendChildModule(group, source);
    qel::appendChildModule(group, voice);
    for (int port = 1; port <= voice->inputCount; ++port) {
        qel::connectPorts(source, port, voice, port);
    }
    qel::BufferPool* pool = qel::createBufferPool(512);
    qel::assignPortBuffers(pool, group);
    // Ports from 2 upward are zeroed once; only the gate on port 1 is rewritten inside the loop.
    for (int port = 2; port <= voice->inputCount; ++port)
        std::fill_n(qel::getOutputSamples(source, port), 512, 0.0f);
    float* gate = qel::getOutputSamples(source, 1);
    int block = 0;
    for (auto _ : state) {
        // The gate is refilled every block because a retrigger block clears its first 16 samples.
        std::fill_n(gate, 512, 1.0f);
        // Blocks 64, 128 and so on open with 16 samples at 0 and then 1, a falling and rising edge
        // that strikes the note again; every other block holds the gate at 1.
        if (++block % 64 == 0)
            std::fill_n(gate, 16, 0.0f);
        voice->processBlock(voice, 512);
        benchmark::DoNotOptimize(qel::getOutputSamples(voice, 1)[511]);
    }
    state.SetItemsProcessed(state.iterations() * 512);
    qel::freeModuleTree(group);
    qel::destroyBufferPool(pool);
}

void BM_ElectricPiano(benchmark::State& state) { runPiano(state, qel::create_electric_piano); }
void BM_ElectricPianoZt5Tine(benchmark::State& state) { runPiano(state, qel::create_electric_piano_zt5_tine); }
void BM_ElectricPianoZt5Reed(benchmark::State& state) { runPiano(state, qel::create_electric_piano_zt5_reed); }
BENCHMARK(BM_ElectricPiano);
BENCHMARK(BM_ElectricPianoZt5Tine);
BENCHMARK(BM_ElectricPianoZt5Reed);

} // namespace
