// Vowel filter kernel and bright high-pass: formant design, gain ramps and sample loops.
#include "dsp/vowel_filter_kernel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel {

namespace {

// Formant frequencies as ratios to 270 Hz and linear amplitudes; one zero row after the last
// vowel so that an interpolation partner always exists.
struct VowelRow {
    // Each ratio multiplies the cutoff control, so the first formant of vowel 0 sits exactly on
    // the cutoff.
    float ratio[3];
    float amplitude[3];
};

constexpr float ratioOf(double hz) { return static_cast<float>(hz / 270.0); }

// Row 10 is read as the blend partner when h = 9. Since the vowel index is held at 9 or below, f
// is 0 there and the zero row never contributes.
constexpr VowelRow kVowelTable[VowelFilterKernel::kVowels + 1] = {
    {{ratioOf(270), ratioOf(2290), ratioOf(3010)}, {0.63f, 0.063f, 0.05f}},
    {{ratioOf(390), ratioOf(1990), ratioOf(2550)}, {0.71f, 0.071f, 0.045f}},
    {{ratioOf(530), ratioOf(1840), ratioOf(2480)}, {0.79f, 0.14f, 0.063f}},
    {{ratioOf(650), ratioOf(1720), ratioOf(2410)}, {0.89f, 0.25f, 0.089f}},
    {{ratioOf(660), ratioOf(1090), ratioOf(2440)}, {0.89f, 0.56f, 0.04f}},
    {{ratioOf(570), ratioOf(840), ratioOf(2410)}, {1.0f, 0.45f, 0.02f}},
    {{ratioOf(440), ratioOf(1020), ratioOf(2240)}, {0.89f, 0.25f, 0.02f}},
    {{ratioOf(300), ratioOf(870), ratioOf(2240)}, {0.71f, 0.11f, 0.0071f}},
    {{ratioOf(640), ratioOf(1190), ratioOf(2390)}, {0.89f, 0.89f, 0.045f}},
    {{ratioOf(497), ratioOf(1333), ratioOf(1636)}, {0.583571017f, 0.230713993f, 0.0960709974f}},
    {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
};

} // namespace

// The first design uses a ramp length of 0, so the gains start at their targets.
void VowelFilterKernel::prepare(float rate) noexcept
{
    sampleRate = rate;
    prepareKernelControl(cutoff, "kCutoff", 0.01f, 0.5f * rate, 1000.0f);
    prepareKernelControl(q, "kQ", 0.00001f, std::numeric_limits<float>::max(), 0.707106769f);
    prepareKernelControl(vowelIndex, "kVowelIndex", 0.0f, 9.0f, 0.0f);
    inputName = "kAudioInput";
    outputName = "kAudioOutput";
    const float base = cutoff.next();
    const float quality = q.next();
    const float vowel = vowelIndex.next();
    designFormants(rate, base, quality, vowel, 0);
}

bool VowelFilterKernel::needsUpdate() noexcept
{
    return cutoff.isPending() || q.isPending() || vowelIndex.isPending();
}

// A NaN vowel index fails the >= test and becomes 0. For vowel 2.25, h = 2 and f = 0.25, and the
// first formant ratio is (530 × 0.75 + 650 × 0.25) / 270, so it lands at 560 Hz when the base is
// 270 Hz.
void VowelFilterKernel::designFormants(float rate, float base, float quality, float vowel,
                                       int32_t rampLength) noexcept
{
    // The control record already holds the index in range; a direct caller may not.
    if (!(vowel >= 0.0f))
        vowel = 0.0f;
    vowel = std::min(vowel, 9.0f);
    const int32_t h = std::clamp(static_cast<int32_t>(std::floor(vowel)), 0, 9);
    const float f = vowel - static_cast<float>(h);
    const VowelRow& row = kVowelTable[h];
    const VowelRow& next = kVowelTable[h + 1];

    // The gain scale grows with the square root of Q. At Q 0.7071, u ≈ 6.73, which gives vowel 0's
    // first formant a gain of about 4.24.
    const float u = 8.0f * std::sqrt(quality);
    const float sign[3] = {1.0f, -1.0f, 1.0f}; // the middle formant is inverted
    const float k = svfDamping(quality);
    for (int i = 0; i < 3; ++i) {
        float ratio = row.ratio[i];
        float amplitude = row.amplitude[i];
        if (f != 0.0f) {
            ratio = row.ratio[i] * (1.0f - f) + next.ratio[i] * f;
            amplitude = row.amplitude[i] * (1.0f - f) + next.amplitude[i] * f;
        }
        const float target = sign[i] * u * amplitude;
        // The step is sized so that after rampLength additions the gain arrives at its target. The
        // gain itself is left where it is and moves during the sample loop.
        if (rampLength != 0) {
            bank.steps[i] = (target - bank.gains[i]) / static_cast<float>(rampLength);
        } else {
            bank.gains[i] = target;
            bank.steps[i] = 0.0f;
        }

        // Band-pass scaled by k: unity gain at the formant frequency.
        FormantBank::Formant& formant = bank.formants[i];
        const float g = svfPrewarp(ratio * base, rate);
        const float d = formant.stage.designStates(g, k);
        // These are the band-pass outputs of SvfKernel multiplied by k.
        formant.stage.o1 = -2.0f * g * d * k;
        formant.stage.o2 = (formant.stage.a22 + 1.0f) * k;
        formant.stage.o0 = g * d * k;
        formant.damping = k;
        formant.normaliser = d;
    }
    bank.ramping = rampLength != 0;
}

// The count is clamped before the design, so the ramp spans exactly the samples this call
// processes. A redesign with a count of 0 after the first run gets a ramp length of 0, so its
// gains jump.
void VowelFilterKernel::process(int32_t count) noexcept
{
    count = std::clamp(count, 0, kKernelBufferSize);
    if (needsUpdate()) {
        const float base = cutoff.next();
        const float quality = q.next();
        const float vowel = vowelIndex.next();
        designFormants(sampleRate, base, quality, vowel, firstRun ? 0 : count);
    } else {
        // When nothing changed, ramping stops, and the gains keep the values the previous ramp
        // reached.
        bank.ramping = false;
    }
    // With no input, the output is zeroed. The gains are not advanced and the formant states are
    // left unchanged.
    if (count > 0 && !input) {
        std::fill(output, output + count, 0.0f);
    } else {
        SvfStage& f1 = bank.formants[0].stage;
        SvfStage& f2 = bank.formants[1].stage;
        SvfStage& f3 = bank.formants[2].stage;
        float* g = bank.gains;
        // All three formants filter the same input in parallel. Each gain step is applied after
        // the sample, so the first output still uses the old gains.
        for (int32_t i = 0; i < count; ++i) {
            const float x = input[i];
            const float y1 = f1.tick(x);
            const float y2 = f2.tick(x);
            const float y3 = f3.tick(x);
            output[i] = g[0] * y1 + g[1] * y2 + g[2] * y3;
            if (bank.ramping) {
                g[0] += bank.steps[0];
                g[1] += bank.steps[1];
                g[2] += bank.steps[2];
            }
        }
    }
    // This is cleared even when no samples ran, so only clearState brings back a jumping design.
    firstRun = false;
}

// Only the formant states and the first-run flag are reset. The gains and steps keep their values.
void VowelFilterKernel::clearState() noexcept
{
    for (FormantBank::Formant& formant : bank.formants)
        formant.stage.clearState();
    firstRun = true;
}

void BrightHighPass::prepare(float rate) noexcept
{
    sampleRate = rate;
    prepareKernelControl(cutoff, "kCutoff", 0.01f, 0.5f * rate, 1000.0f);
    prepareKernelControl(q, "kQ", 0.00001f, std::numeric_limits<float>::max(), 0.707106769f);
    prepareKernelControl(gain, "kGain", 0.0f, std::numeric_limits<float>::max(), 1.0f);
    inputName = "kAudioInput";
    outputName = "kAudioOutput";
    cutoff.next();
    q.next();
    gain.next();
    design();
    w = 0.0f;
}

bool BrightHighPass::needsUpdate() noexcept
{
    return cutoff.isPending() || q.isPending() || gain.isPending();
}

// The filter is a first-order bilinear high-pass. Because b1 = -b0, the gain at DC is 0, and at
// the Nyquist frequency it is (b0 - b1) / (1 - a1) = 8.2 / 2 = 4.1. At 48000 Hz, t ≈ 0.199, a1 ≈
// -0.668 and b0 ≈ 3.42.
void BrightHighPass::design() noexcept
{
    // tan(pi * 3000 / fs): the corner is fixed.
    const float t = static_cast<float>(std::tan(static_cast<double>(9424.77832f / sampleRate)));
    a1 = (t - 1.0f) / (t + 1.0f);
    b0 = 4.1f / (t + 1.0f);
    b1 = -4.1f / (t + 1.0f);
}

void BrightHighPass::process(int32_t count) noexcept
{
    // Any control change recomputes the coefficients, although they depend only on the sample
    // rate, and zeroes the state.
    if (needsUpdate()) {
        cutoff.next();
        q.next();
        gain.next();
        design();
        w = 0.0f;
    }
    count = std::clamp(count, 0, kKernelBufferSize);
    if (count > 0 && !input) {
        std::fill(output, output + count, 0.0f);
        return;
    }
    // This is direct form II with a single state w, which holds the previous intermediate value.
    for (int32_t i = 0; i < count; ++i) {
        // The offset keeps the state out of subnormal numbers once the input falls silent.
        const float next = input[i] - a1 * w + 1e-22f;
        output[i] = b0 * next + b1 * w;
        w = next;
    }
}

} // namespace qel
