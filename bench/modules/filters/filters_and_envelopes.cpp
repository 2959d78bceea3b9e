// Cost per sample of the ramped biquad and the breakpoint envelope, the per-voice building blocks.
#include "dsp/multi_segment_envelope.h"
#include "dsp/ramped_biquad.h"
#include "dsp/fast_pow2.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kBlock = 512;

// Gives every coefficient ramp and the gain ramp the same length, jumps the gain to unity so it
// does not ramp in, then designs a lowpass and resets the section before returning it by value.
qel::RampedBiquad makeSection(int length)
{
    qel::RampedBiquad s{};
    for (qel::LinearRamp* r : {&s.b0, &s.b1, &s.b2, &s.a0, &s.a1, &s.a2, &s.gain})
        r->length = length;
    s.rampLength = length;
    s.sampleRate = 48000.0f;
    s.gain.jumpTo(1.0f);
    s.setLowpass(0.2f, 0.0f, 0.7071f, 0.0f);
    s.reset();
    return s;
}

// A linear congruential generator; the 15-bit field 0 to 32767 divided by 16384 minus 1 spans -1
// to about 0.99994.
std::vector<float> noise()
{
    std::vector<float> in(kBlock);
    unsigned seed = 1;
    for (float& x : in) {
        seed = seed * 214013u + 2531011u;
        x = static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
    }
    return in;
}

// Coefficients at rest: the common case between parameter changes.
void BM_RampedBiquadAtRest(benchmark::State& state)
{
    // Ramps of 64 samples, with no redesign in the loop, so the coefficients stay put.
    auto s = makeSection(64);
    const auto in = noise();
    for (auto _ : state) {
        float sum = 0.0f;
        for (float x : in)
            sum += s.processSample(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_RampedBiquadAtRest);

// A redesign every block (a modulated cutoff) keeps all coefficient ramps running.
void BM_RampedBiquadSweeping(benchmark::State& state)
{
    // The ramp length equals the block, so each ramp spans a whole block and a new design starts
    // the next ramp.
    auto s = makeSection(kBlock);
    const auto in = noise();
    float octaves = 0.0f;
    for (auto _ : state) {
        // Climbs by 0.01 octave per block and wraps to -3 once it passes 3, which is about 600
        // blocks per sweep.
        octaves = octaves > 3.0f ? -3.0f : octaves + 0.01f;
        s.setLowpass(0.2f, octaves, 2.0f, 0.0f);
        float sum = 0.0f;
        for (float x : in)
            sum += s.processSample(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_RampedBiquadSweeping);

// Times the peak design on its own, with no samples processed, so no item count is set and the
// rate is per iteration.
void BM_RampedBiquadDesign(benchmark::State& state)
{
    auto s = makeSection(64);
    float octaves = 0.0f;
    for (auto _ : state) {
        octaves = octaves > 3.0f ? -3.0f : octaves + 0.01f;
        s.setPeak(0.2f * qel::fastPow2(octaves), 2.0f, 1.0f);
        // Reading the new b0 target keeps the design from being optimised away.
        benchmark::DoNotOptimize(s.b0.target);
    }
}
BENCHMARK(BM_RampedBiquadDesign);

// An ADSR-like envelope gated on and off, one process call per sample as owners make them.
void BM_MultiSegmentEnvelope(benchmark::State& state)
{
    const int curve = static_cast<int>(state.range(0));
    qel::MultiSegmentEnvelope env;
    env.sampleRate = env.shortTestRate = 48000.0f;
    // Three breakpoints with the chosen curve; only the middle one is added with the flag set.
    env.addPoint(1.0f, 0.005f, curve, false);
    env.addPoint(0.5f, 0.02f, curve, true);
    env.addPoint(0.0f, 0.01f, curve, false);
    int sample = 0;
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < kBlock; ++i, ++sample) {
            // The gate is on for 2400 samples and off for 2400, a 4800-sample period of about 9.4
            // blocks, so its edges land at different offsets within the blocks.
            const bool gate = (sample % 4800) < 2400;
            sum += env.process(gate, 0.0f, 0.0f, 1);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
// Argument 0 and kExponential select the curve passed to every breakpoint.
BENCHMARK(BM_MultiSegmentEnvelope)->Arg(0)->Arg(qel::MultiSegmentEnvelope::kExponential);

} // namespace
