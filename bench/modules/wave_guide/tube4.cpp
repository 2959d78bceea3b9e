// Cost per sample of "tube4": four cylinders, three junctions and one end, ringing.
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/wires.h"
#include "modules/wave_guide/tube4.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kBlock = 512;

// One record fed by a source record, as a graph would run it, with a long decay so that the
// rings never fall silent; the argument picks the end (0 closed, 1 open).
void tube4Block(benchmark::State& state)
{
    qel::CModule* root = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 1);
    qel::appendChildModule(root, source);
    const char* line = state.range(0) == 0 ? "44100 1024 0.01 0.12 0.02 0.25 0.015 0.08 0.008 0.3 0 t4"
                                           : "44100 1024 0.01 0.12 0.02 0.25 0.015 0.08 0.008 0.3 1 t4";
    qel::CModule* record = qel::create_tube4(line);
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
BENCHMARK(tube4Block)->Name("Tube4/closed")->Arg(0);
BENCHMARK(tube4Block)->Name("Tube4/open")->Arg(1);

} // namespace
