// State-variable filter kernels: design from cutoff and Q, and the per-sample section loop.
#include "dsp/svf_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel {

// Samples per millisecond are truncated, then `count` is the block divided by that and rounded up,
// and `length` is ceil((blockSize + count) / count). At 48000 Hz with 512 samples: p = 48, count =
// (512 + 47) / 48 = 11, length = (512 + 11 + 10) / 11 = 48, so 11 × 48 = 528 covers the block.
KernelSubBlocks kernelSubBlocks(float sampleRate, int32_t blockSize) noexcept
{
    KernelSubBlocks plan;
    // A zero or negative block gets a count and length of 0.
    if (blockSize <= 0)
        return plan;
    // Rates below 1 kHz would give zero samples per millisecond and divide by it.
    const double perMillisecond = std::trunc(static_cast<double>(sampleRate) * 0.001);
    // The 1e9 ceiling keeps the cast to int32_t in range for an absurd rate.
    const int32_t p = perMillisecond >= 1.0 ? static_cast<int32_t>(std::min(perMillisecond, 1e9)) : 1;
    plan.count = (blockSize + p - 1) / p;
    plan.length = (blockSize + plan.count + plan.count - 1) / plan.count;
    return plan;
}

// The value goes into both current and target, so there is no smoothing distance to cover. The
// source points at the record's own target field, so the record must not be copied after this
// call.
void prepareKernelControl(SmoothedControl& control, const char* name, float minimum, float maximum,
                          float value) noexcept
{
    control.name = name;
    control.min = minimum;
    control.max = maximum;
    control.kind = SmoothedControl::kImmediate;
    control.current = value;
    control.target = value;
    control.source = &control.target;
    control.dirty = 1;
}

// The angle is computed in single precision and the tangent in double. At 1000 Hz and 48000 Hz, w
// = pi / 48 ≈ 0.06545 and g ≈ 0.06554. Any cutoff below 10 Hz is treated as exactly 10 Hz.
float svfPrewarp(float cutoff, float sampleRate) noexcept
{
    float w;
    if (cutoff < 10.0f)
        w = 31.4159279f / sampleRate;
    else
        w = 3.14159274f * std::min(0.49f * sampleRate, cutoff) / sampleRate;
    return static_cast<float>(std::tan(static_cast<double>(w)));
}

// Only the state and input coefficients are written here. Each output mode combines the same
// states differently, so the caller reuses d and these terms to build its own output row.
float SvfStage::designStates(float g, float k) noexcept
{
    const float gg = g * g;
    const float d = 1.0f / (1.0f + g * k + gg);
    a11 = (1.0f + g * k - gg) * d;
    a12 = 2.0f * g * d;
    a21 = -2.0f * g * d;
    a22 = (1.0f - g * k - gg) * d;
    b1 = gg * d;
    b2 = g * d;
    return d;
}

// Each control is pulled once, in the order cutoff, q, gain, so that the first design uses the
// start values.
void SvfKernel::prepare(float rate) noexcept
{
    sampleRate = rate;
    prepareKernelControl(cutoff, "kCutoff", 0.01f, 0.5f * rate, 1000.0f);
    prepareKernelControl(q, "kQ", 0.00001f, std::numeric_limits<float>::max(), 0.707106769f);
    prepareKernelControl(gain, "kGain", 0.0f, std::numeric_limits<float>::max(), 1.0f);
    inputName = "kAudioInput";
    outputName = "kAudioOutput";
    const float c = cutoff.next();
    const float r = q.next();
    gain.next();
    design(c, r);
}

bool SvfKernel::needsUpdate() noexcept
{
    return cutoff.isPending() || q.isPending() || gain.isPending();
}

void SvfKernel::design(float cutoffHz, float quality) noexcept
{
    const float g = svfPrewarp(cutoffHz, sampleRate);
    // Only the four-pole low-pass and high-pass split Q into two square roots. With Q = 4, each
    // section is designed with Q = 2.
    if (stages_ == 2 && (response_ == SvfResponse::LowPass || response_ == SvfResponse::HighPass))
        quality = std::sqrt(quality);
    const float k = svfDamping(quality);
    damping = k;
    const float d = stage1.designStates(g, k);
    normaliser = d;
    const float gd = g * d;
    switch (response_) {
    case SvfResponse::LowPass:
        stage1.o1 = stage1.a11 + 1.0f;
        stage1.o2 = 2.0f * g * d;
        stage1.o0 = g * g * d;
        break;
    case SvfResponse::BandPass:
        stage1.o1 = -2.0f * g * d;
        stage1.o2 = stage1.a22 + 1.0f;
        stage1.o0 = gd;
        break;
    case SvfResponse::Notch:
        stage1.o1 = 2.0f * g * d * k;
        stage1.o2 = -(1.0f + stage1.a22) * k;
        stage1.o0 = 1.0f - gd * k;
        break;
    case SvfResponse::HighPass:
        stage1.o1 = -2.0f * d;
        stage1.o2 = -(k * (stage1.a22 + 1.0f) + 2.0f * g * d);
        stage1.o0 = d;
        break;
    }
    // The second section gets a copy of the first section's coefficients but keeps its own states.
    // This way a redesign does not reset the running cascade.
    if (stages_ == 2) {
        const float s1 = stage2.s1, s2 = stage2.s2;
        stage2 = stage1;
        stage2.s1 = s1;
        stage2.s2 = s2;
    }
}

void SvfKernel::process(int32_t count) noexcept
{
    // The redesign happens before the count is checked, so a call with zero samples still takes a
    // pending control change.
    if (needsUpdate()) {
        const float c = cutoff.next();
        const float r = q.next();
        gain.next();
        design(c, r);
    }
    // Clamping the count keeps writes inside `output`, and a negative count becomes 0.
    count = std::clamp(count, 0, kKernelBufferSize);
    if (count == 0)
        return;
    // With no input, the output is zeroed and both sections keep their states.
    if (!input) {
        std::fill(output, output + count, 0.0f);
        return;
    }
    // Section by section over the whole stretch: the same recurrences as sample by sample.
    stage1.run(input, output, count);
    // The second section runs in place on the first section's result.
    if (stages_ == 2)
        stage2.run(output, output, count);
}

} // namespace qel
