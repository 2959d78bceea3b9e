// Cost per sample of the analog oscillator's free and synchronised pulse and sawtooth loops, alone and in the record.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/oscillators/jw_vco.h"
#include "modules/oscillators/jw_vco_core.h"
#include "dsp/linear_ramp.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kBlock = 512;

enum Loop { kFreePulse, kSyncPulse, kFreeSaw, kSyncSaw };

// The slave period glides as the module's per-sample ramp does, between about 220 Hz and 1.8 kHz
// at 48 kHz; the pulse length follows at 30 %, the master sits at 240 samples.
template <Loop loop>
void BM_JwVcoLoop(benchmark::State& state)
{
    qel::JwVcoCore core(1u);
    if (loop == kFreeSaw)
        core.buildSawRing();
    else
        core.buildPulseRing();
    core.setSubWeights(loop == kFreePulse || loop == kFreeSaw ? 0.3f : 0.0f);
    core.q = 0.5f;
    core.s = -1.0f / 100.0f;
    qel::LinearRamp period;
    period.length = 40;
    period.jumpTo(100.0f);
    const float master = 240.0f;
    float target = 26.0f;
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < kBlock; ++i) {
            if (!period.isRamping()) {
                target = target < 100.0f ? 218.0f : 26.0f;
                period.setTarget(target);
            }
            const float p = period.advance();
            const float length = qel::JwVcoCore::limitPulseLength(0.3f * p, p);
            switch (loop) {
            case kFreePulse:
                sum += core.freePulse(p, length);
                break;
            case kSyncPulse:
                sum += core.syncPulse(p, length, master);
                break;
            case kFreeSaw:
                sum += core.freeSaw(p);
                break;
            case kSyncSaw:
                sum += core.syncSaw(p, master);
                break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK_TEMPLATE(BM_JwVcoLoop, kFreePulse);
BENCHMARK_TEMPLATE(BM_JwVcoLoop, kSyncPulse);
BENCHMARK_TEMPLATE(BM_JwVcoLoop, kFreeSaw);
BENCHMARK_TEMPLATE(BM_JwVcoLoop, kSyncSaw);

} // namespace

// The whole oscillator record per sample: the same loops with the module's control steps every
// 41 samples, its per-sample ramps and, for "jw_vco_dc_fix", the DC fix. Its pitch input sweeps
// two octaves and back every 4096 samples, so the periods glide all the time.
namespace {

enum Wave { kSawWave = 1, kPulseWave = 2 };

void sendPosition(qel::CModule* record, int id, int value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessagePosition;
    m.parameterId = id;
    m.value.i = value;
    qel::deliverModuleMessage(record, &m);
}

void BM_JwVcoModule(benchmark::State& state)
{
    const int wave = static_cast<int>(state.range(0));
    const bool sync = state.range(1) != 0;
    const bool dcFix = state.range(2) != 0;
    qel::CModule* record = dcFix ? qel::create_jw_vco_dc_fix("48000 1024 osc") : qel::create_jw_vco("48000 1024 osc");
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 1);
    qel::connectPorts(source, 1, record, 2);
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    float* pitch = qel::getOutputSamples(source, 1);
    sendPosition(record, 5, 64); // the pitch input at one octave per unit
    sendPosition(record, 18, 40); // sync ratio about 2.6
    sendPosition(record, 13, sync ? 1 : 0);
    sendPosition(record, 4, wave);
    int position = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i, ++position) {
            const int phase = position % 4096;
            pitch[i] = (phase < 2048 ? phase : 4096 - phase) / 1024.0f;
        }
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::freeModuleRecord(source);
    qel::freeModuleRecord(record);
    qel::destroyBufferPool(pool);
}
BENCHMARK(BM_JwVcoModule)
    ->ArgNames({"wave", "sync", "dc_fix"})
    ->Args({kPulseWave, 0, 0})
    ->Args({kPulseWave, 1, 0})
    ->Args({kSawWave, 0, 0})
    ->Args({kSawWave, 1, 0})
    ->Args({kPulseWave, 0, 1})
    ->Args({kSawWave, 1, 1});

} // namespace
