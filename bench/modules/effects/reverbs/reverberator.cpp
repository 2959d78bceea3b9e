// Cost per sample of the stereo reverberator, running and while its mix glides.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/reverbs/reverberator.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Block length for the pool, the inputs and each processBlock call.
constexpr int kBlock = 512;

// Builds a position message with an integer payload, addresses it to the record and delivers it
// directly.
void sendPosition(qel::CModule* record, int id, int value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessagePosition;
    m.parameterId = id;
    m.moduleId = record->id;
    m.value.i = value;
    qel::deliverModuleMessage(record, &m);
}

// Argument 1 sends a new mix every eighth block, so the dry and wet ramps run most of the time.
void BM_Reverberator(benchmark::State& state)
{
    // The benchmark argument chooses whether the mix is retargeted while the benchmark runs.
    const bool gliding = state.range(0) != 0;
    qel::CModule* record = qel::create_reverberator("48000 1024 reverb");
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    // The source has two outputs, left and right, wired to the reverberator's inputs 1 and 2.
    qel::initModule(source, 0, 2);
    for (int port = 1; port <= 2; ++port)
        qel::connectPorts(source, port, record, port);
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    float* left = qel::getOutputSamples(source, 1);
    float* right = qel::getOutputSamples(source, 2);
    for (int i = 0; i < kBlock; ++i) {
        left[i] = std::sin(0.05f * static_cast<float>(i));
        right[i] = std::cos(0.031f * static_cast<float>(i));
    }
    sendPosition(record, 1, 3); // the largest room
    int block = 0;
    for (auto _ : state) {
        // block only advances when gliding is on. Block 8 sends 90 and block 16 sends 30, so the
        // target alternates every eight blocks.
        if (gliding && ++block % 8 == 0)
            sendPosition(record, 6, (block / 8) % 2 == 0 ? 30 : 90);
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 2)[kBlock - 1]);
    }
    // Items are counted in samples, so the reported rate is per sample and not per block.
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::freeModuleRecord(source);
    qel::freeModuleTree(record);
    qel::destroyBufferPool(pool);
}
BENCHMARK(BM_Reverberator)->ArgName("gliding")->Arg(0)->Arg(1);

} // namespace
