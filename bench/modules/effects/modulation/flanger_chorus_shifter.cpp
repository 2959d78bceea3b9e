// Cost per sample of the flanger, the stereo chorus and the pitch shifter, each with its delay
// moving under a modulation input.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/modulation/flanger.h"
#include "modules/effects/modulation/shifter.h"
#include "modules/effects/modulation/stereo_chorus.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kBlock = 512;

using Factory = qel::CModule* (*)(const char*);

// Every input carries a sine; the last one is the slow modulation (or the pitch, for the shifter).
void run(benchmark::State& state, Factory factory, const char* line)
{
    qel::CModule* record = factory(line);
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, record->inputCount);
    for (int port = 1; port <= record->inputCount; ++port)
        qel::connectPorts(source, port, record, port);
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    for (int port = 1; port <= record->inputCount; ++port) {
        float* in = qel::getOutputSamples(source, port);
        const bool audio = port < record->inputCount || record->inputCount == 4;
        for (int i = 0; i < kBlock; ++i)
            in[i] = audio ? std::sin(0.05f * static_cast<float>(i * port)) : 0.5f * std::sin(0.0123f * i);
    }
    if (record->inputCount == 4) {
        qel::ParameterMessage up; // the shifter: an octave up, so that the heads move and wrap
        up.kind = qel::kMessagePositionFloat;
        up.parameterId = 3;
        up.value.f = 3.0f;
        qel::deliverModuleMessage(record, &up);
    }
    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::freeModuleRecord(source);
    qel::freeModuleTree(record);
    qel::destroyBufferPool(pool);
}

void BM_Flanger(benchmark::State& state) { run(state, qel::create_flanger, "48000 1024 0.004 0.6 0.3 0.5 f"); }
void BM_StereoChorus(benchmark::State& state)
{
    run(state, qel::create_stereo_chorus, "48000 1024 0.012 0.3 0.2 0.5 c");
}
void BM_Shifter(benchmark::State& state) { run(state, qel::create_shifter, "48000 1024 s"); }

BENCHMARK(BM_Flanger);
BENCHMARK(BM_StereoChorus);
BENCHMARK(BM_Shifter);

} // namespace
