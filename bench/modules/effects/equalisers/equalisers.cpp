// Cost per sample of the qel equaliser, the six-band equaliser and the channel equaliser, steady and with every band gliding.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/equalisers/channel_eq.h"
#include "modules/effects/equalisers/qel_big_eq.h"
#include "modules/effects/equalisers/qel_equalizer.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kBlock = 512;

void sendValue(qel::CModule* record, int id, float value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessageValue;
    m.parameterId = id;
    m.moduleId = record->id;
    m.value.f = value;
    qel::deliverModuleMessage(record, &m);
}

// Argument: "gliding". All six sections run; when gliding, every frequency, Q and gain is retargeted
// before its ramp ends, so each band is redesigned on every tick.
void BM_QelEqualizer(benchmark::State& state)
{
    qel::CModule* record = qel::create_qel_equalizer("48000 1024 eq");
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 1);
    qel::connectPorts(source, 1, record, 1);
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    float* audio = qel::getOutputSamples(source, 1);
    for (int i = 0; i < kBlock; ++i)
        audio[i] = std::sin(0.05f * static_cast<float>(i));
    sendValue(record, 7, 1.0f);
    sendValue(record, 60, 1.0f);
    const bool gliding = state.range(0) != 0;
    const int gains[] = {10, 20, 30, 40};
    const int frequencies[] = {8, 14, 22, 32, 44, 61};
    int block = 0;
    for (auto _ : state) {
        if (gliding && block % 4 == 0) {
            const float side = (block / 4) % 2 == 0 ? 1.0f : -1.0f;
            for (int id : gains)
                sendValue(record, id, 6.0f * side);
            for (int id : frequencies)
                sendValue(record, id + 2743, 0.5f * side);
            for (int id : {9, 15, 24, 34, 45, 62})
                sendValue(record, id + 2743, 0.3f * side);
        }
        ++block;
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::freeModuleRecord(source);
    qel::freeModuleTree(record);
    qel::destroyBufferPool(pool);
}
BENCHMARK(BM_QelEqualizer)->ArgName("gliding")->Arg(0)->Arg(1);

// Argument: "gliding". All six bands on (memory 1, with band 3 switched in as a peak); when gliding,
// every gain is retargeted before its ramp ends, so each band is redesigned on every tick.
void BM_QelBigEq(benchmark::State& state)
{
    qel::CModule* record = qel::create_qel_big_eq("48000 1024 eq");
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 1);
    qel::connectPorts(source, 1, record, 1);
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    float* audio = qel::getOutputSamples(source, 1);
    for (int i = 0; i < kBlock; ++i)
        audio[i] = std::sin(0.05f * static_cast<float>(i));
    qel::ParameterMessage press;
    press.kind = qel::kMessagePosition;
    press.parameterId = 141;
    press.moduleId = record->id;
    press.value.i = 1;
    qel::deliverModuleMessage(record, &press);
    sendValue(record, 54, 1.0f);
    const bool gliding = state.range(0) != 0;
    int block = 0;
    for (auto _ : state) {
        if (gliding && block % 4 == 0)
            for (int band = 0; band < 6; ++band)
                sendValue(record, 10 + 20 * band, (block / 4) % 2 == 0 ? 6.0f : -6.0f);
        ++block;
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::freeModuleRecord(source);
    qel::freeModuleTree(record);
    qel::destroyBufferPool(pool);
}
BENCHMARK(BM_QelBigEq)->ArgName("gliding")->Arg(0)->Arg(1);

// Argument: "gliding". Four bands on (high-pass, low shelf, peak, high shelf) on both channels;
// when gliding, their frequencies are retargeted before each 50 ms glide ends, so every band is
// redesigned on every sample.
void BM_ChannelEq(benchmark::State& state)
{
    qel::CModule* record = qel::create_channel_eq("48000 1024 eq");
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 2);
    for (int port = 1; port <= 2; ++port)
        qel::connectPorts(source, port, record, port);
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    for (int port = 1; port <= 2; ++port) {
        float* audio = qel::getOutputSamples(source, port);
        for (int i = 0; i < kBlock; ++i)
            audio[i] = std::sin(0.05f * static_cast<float>(i + 7 * port));
    }
    for (int band = 0; band < 4; ++band) {
        sendValue(record, 5 * band, 1.0f);
        sendValue(record, 5 * band + 1, static_cast<float>(band));
        sendValue(record, 5 * band + 4, 6.0f);
    }
    record->reset(record); // every band fully on from the first block
    const bool gliding = state.range(0) != 0;
    int block = 0;
    for (auto _ : state) {
        if (gliding && block % 4 == 0)
            for (int band = 0; band < 4; ++band)
                sendValue(record, 5 * band + 2, (block / 4) % 2 == 0 ? 500.0f : 2000.0f);
        ++block;
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::freeModuleRecord(source);
    qel::freeModuleTree(record);
    qel::destroyBufferPool(pool);
}
BENCHMARK(BM_ChannelEq)->ArgName("gliding")->Arg(0)->Arg(1);

} // namespace
