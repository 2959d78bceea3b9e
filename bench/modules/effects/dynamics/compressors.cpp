// Cost per sample of the stereo compressor, the limiter and the equaliser-compressor on a loud, compressed signal.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/dynamics/qel_eq_comp.h"
#include "modules/effects/dynamics/qel_limiter.h"
#include "modules/effects/dynamics/qel_st_compressor.h"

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

// One record fed on every input by a source of swelling tones, each input its own.
struct Bench {
    qel::CModule* record;
    qel::CModule* source;
    qel::BufferPool* pool = qel::createBufferPool(kBlock);

    explicit Bench(qel::CModule* r) : record(r), source(qel::allocateModuleRecord(0))
    {
        qel::initModule(source, 0, record->inputCount);
        for (int port = 1; port <= record->inputCount; ++port)
            qel::connectPorts(source, port, record, port);
        qel::assignPortBuffers(pool, source);
        qel::assignPortBuffers(pool, record);
        for (int port = 1; port <= record->inputCount; ++port) {
            float* audio = qel::getOutputSamples(source, port);
            for (int i = 0; i < kBlock; ++i)
                audio[i] = 0.8f * std::sin(0.05f * static_cast<float>(i * port)) * std::sin(0.006f * static_cast<float>(i));
        }
    }
    ~Bench()
    {
        qel::freeModuleRecord(source);
        qel::freeModuleTree(record);
        qel::destroyBufferPool(pool);
    }

    void run(benchmark::State& state)
    {
        for (auto _ : state) {
            record->processBlock(record, kBlock);
            benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        }
        state.SetItemsProcessed(state.iterations() * kBlock);
    }
};

// Argument: "rms". Ratio 4 with the soft knee over a threshold the tones exceed, peak or RMS detector.
void BM_QelStCompressor(benchmark::State& state)
{
    Bench b(qel::create_qel_st_compressor("48000 1024 c"));
    sendValue(b.record, 12, 4.0f);
    sendValue(b.record, 11, -6.0f);
    sendValue(b.record, 24, 1.0f);
    sendValue(b.record, 22, static_cast<float>(state.range(0)));
    sendValue(b.record, 32, 0.7f);
    b.record->reset(b.record);
    b.run(state);
}
BENCHMARK(BM_QelStCompressor)->ArgName("rms")->Arg(0)->Arg(1);

void BM_QelLimiter(benchmark::State& state)
{
    Bench b(qel::create_qel_limiter("48000 1024 l"));
    b.run(state);
}
BENCHMARK(BM_QelLimiter);

// Argument: "pre". Four bands shaping, the compressor at 4:1, in either order.
void BM_QelEqComp(benchmark::State& state)
{
    Bench b(qel::create_qel_eq_comp("48000 1024 ec"));
    sendValue(b.record, 110, 6.0f);
    sendValue(b.record, 120, -4.0f);
    sendValue(b.record, 130, 3.0f);
    sendValue(b.record, 140, 5.0f);
    sendValue(b.record, 212, 4.0f);
    sendValue(b.record, 211, -6.0f);
    sendValue(b.record, 10, static_cast<float>(state.range(0)));
    b.record->reset(b.record);
    b.run(state);
}
BENCHMARK(BM_QelEqComp)->ArgName("pre")->Arg(0)->Arg(1);

} // namespace
