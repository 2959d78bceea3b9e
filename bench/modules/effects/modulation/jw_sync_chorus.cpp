// Cost per sample of the tempo-synced chorus in each of its three variants, fed by the transport's clock.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/modulation/jw_sync_chorus.h"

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

// The variant is the mode (0 stereo flanger, 1 two-voice chorus, 2 one voice); the compensation
// gain is on, and the mix and depth glide all the time, so every control is recomputed per sample.
void BM_JwSyncChorus(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    qel::CModule* record = qel::create_jw_sync_chorus("48000 1024 chorus");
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
    sendPosition(record, 19, mode);
    sendPosition(record, 4, 20); // one cycle per 60 clock pulses
    sendPosition(record, 21, 90);
    sendPosition(record, 22, 1);
    // 240 clock cycles per quarter note at 120 beats per minute and 48 kHz: 50 samples high, 50 low.
    int position = 0;
    int block = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i, ++position)
            clock[i] = (position / 50) % 2 == 0 ? 0.0f : 1.0f;
        if (++block % 8 == 0) {
            sendPosition(record, 17, (block / 8) % 2 == 0 ? 30 : 90);
            sendPosition(record, 20, (block / 8) % 2 == 0 ? 60 : 100);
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
BENCHMARK(BM_JwSyncChorus)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2);

} // namespace
