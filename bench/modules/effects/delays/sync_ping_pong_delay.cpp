// Cost per sample of the ping-pong delay, steady and while its delay glides after a clock change.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/delays/sync_ping_pong_delay.h"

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

// Argument 0: unsynced at 0.5 s (plain reads); 1: synced to a clock whose tempo changes every
// second, so the delay glides and the lines are read by three points most of the time.
void BM_SyncPingPongDelay(benchmark::State& state)
{
    const bool gliding = state.range(0) != 0;
    qel::CModule* record = qel::create_sync_ping_pong_delay("48000 1024 echo");
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 3);
    for (int port = 1; port <= 3; ++port)
        qel::connectPorts(source, port, record, port);
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    float* clock = qel::getOutputSamples(source, 1);
    float* left = qel::getOutputSamples(source, 2);
    float* right = qel::getOutputSamples(source, 3);
    for (int i = 0; i < kBlock; ++i) {
        left[i] = std::sin(0.05f * static_cast<float>(i));
        right[i] = std::cos(0.031f * static_cast<float>(i));
    }
    sendPosition(record, 6, 100);
    sendPosition(record, 4, 90);
    if (gliding)
        sendPosition(record, 1, 20);
    else
        sendPosition(record, 8, 0);
    long position = 0;
    for (auto _ : state) {
        // 240 clock cycles per quarter note: 100 or 120 beats per minute, alternating each second.
        for (int i = 0; i < kBlock; ++i, ++position) {
            const long half = (position / 48000) % 2 == 0 ? 60 : 50;
            clock[i] = (position / half) % 2 == 0 ? 0.0f : 1.0f;
        }
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 2)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::freeModuleRecord(source);
    qel::freeModuleTree(record);
    qel::destroyBufferPool(pool);
}
BENCHMARK(BM_SyncPingPongDelay)->ArgName("gliding")->Arg(0)->Arg(1);

} // namespace
