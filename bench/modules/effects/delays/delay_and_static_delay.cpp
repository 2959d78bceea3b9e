// Cost per sample of the feedback delay and of the static delay, steady and while the static
// delay glides.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/delays/delay.h"
#include "modules/effects/delays/static_delay.h"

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

// One record fed with a fixed block of sine, its outputs read back after each block.
struct Bench {
    qel::CModule* record;
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);

    explicit Bench(qel::CModule* r) : record(r)
    {
        qel::initModule(source, 0, 1);
        qel::connectPorts(source, 1, record, 1);
        qel::assignPortBuffers(pool, source);
        qel::assignPortBuffers(pool, record);
        float* in = qel::getOutputSamples(source, 1);
        for (int i = 0; i < kBlock; ++i)
            in[i] = std::sin(0.05f * static_cast<float>(i));
    }
    ~Bench()
    {
        qel::freeModuleRecord(source);
        qel::freeModuleTree(record);
        qel::destroyBufferPool(pool);
    }
    void block()
    {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
    }
};

void BM_FeedbackDelay(benchmark::State& state)
{
    Bench bench(qel::create_delay("48000 1024 0.5 0.5 echo"));
    sendPosition(bench.record, 3, 1);
    for (auto _ : state)
        bench.block();
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_FeedbackDelay);

// Argument 0: steady reads after the glide; 1: a new length every second, so the delay glides
// and is read by three points all the time.
void BM_StaticDelay(benchmark::State& state)
{
    const bool gliding = state.range(0) != 0;
    Bench bench(qel::create_static_delay("48000 1024 late"));
    sendPosition(bench.record, 1, 40);
    for (int i = 0; i < 48000 / kBlock + 1; ++i)
        bench.block();
    long position = 0;
    int control = 40;
    for (auto _ : state) {
        if (gliding && (position += kBlock) >= 47000) {
            position = 0;
            control = control == 40 ? 60 : 40;
            sendPosition(bench.record, 1, control);
        }
        bench.block();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_StaticDelay)->ArgName("gliding")->Arg(0)->Arg(1);

} // namespace
