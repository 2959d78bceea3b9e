// Cost per sample of the American-voiced knee waveshaper over each oversampler.
#include "modules/analog/waveshaper.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// One benchmark body instantiated per oversampler type, so only the shaper's oversampling differs
// between runs.
template <class O>
void asym1OverOversampler(benchmark::State& state)
{
    constexpr int kBlock = 512;
    std::vector<float> input(kBlock), output(kBlock);
    // A slow sine of amplitude 2.5, well outside ±1, so the shaper works on large swings.
    for (int i = 0; i < kBlock; ++i)
        input[static_cast<size_t>(i)] = 2.5f * std::sin(0.05f * static_cast<float>(i));
    qel::Asym1Waveshaper<O> shaper(-0.5f, 0.35f, -1.0f, 0.97f);
    for (auto _ : state) {
        shaper.process(input.data(), output.data(), kBlock);
        // Both calls keep the output writes from being optimised away.
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // Throughput is counted in input samples, so all oversamplers are compared per base-rate
    // sample.
    state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(asym1OverOversampler<qel::Oversampler1x>)->Name("Asym1Waveshaper/1x");
BENCHMARK(asym1OverOversampler<qel::Oversampler4x>)->Name("Asym1Waveshaper/4x");
BENCHMARK(asym1OverOversampler<qel::BetterOversampler4x>)->Name("Asym1Waveshaper/4x_new");
BENCHMARK(asym1OverOversampler<qel::VelmontOversampler4x>)->Name("Asym1Waveshaper/4x_Velmont");

} // namespace
