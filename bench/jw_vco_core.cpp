// Cost per sample of the analog oscillator's band-limited loops: free and synchronised pulse and sawtooth.
#include "modules/analog/jw_vco_core.h"
#include "params/linear_ramp.h"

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
