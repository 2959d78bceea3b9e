// Cost per sample of the soundboard, at rest and while its width glides.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/reverbs/soundboard.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kBlock = 512;

void sendPosition(qel::CModule* record, int id, int value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessagePosition;
    m.parameterId = id;
    m.moduleId = record->id;
    m.value.i = value;
    qel::deliverModuleMessage(record, &m);
}

// Argument 1 swings the width between its ends every eighth block, so the stereo factor's sine is
// taken on every tick.
void BM_Soundboard(benchmark::State& state)
{
    const bool gliding = state.range(0) != 0;
    qel::CModule* record = qel::create_soundboard("48000 1024 board");
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 1);
    qel::connectPorts(source, 1, record, 1);
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    float* in = qel::getOutputSamples(source, 1);
    for (int i = 0; i < kBlock; ++i)
        in[i] = std::sin(0.05f * static_cast<float>(i));
    sendPosition(record, 8, 3);
    sendPosition(record, 9, 100);
    int block = 0;
    for (auto _ : state) {
        if (gliding && ++block % 8 == 0)
            sendPosition(record, 9, (block / 8) % 2 == 0 ? 0 : 127);
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 2)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::freeModuleRecord(source);
    qel::freeModuleTree(record);
    qel::destroyBufferPool(pool);
}
BENCHMARK(BM_Soundboard)->ArgName("gliding")->Arg(0)->Arg(1);

} // namespace
