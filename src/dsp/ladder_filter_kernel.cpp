// Ladder filter kernel (trapezoidal, feedback solved without a unit delay) and the drive curves.
#include "dsp/ladder_filter_kernel.h"

#include <algorithm>
#include <cmath>

namespace qel {

void LadderFilterKernel::prepare(float rate) noexcept
{
    sampleRate = rate;
    prepareKernelControl(cutoff, "kCutoff", 0.01f, 0.5f * rate, 1000.0f);
    prepareKernelControl(q, "kQ", 0.0f, 4.0f, 3.0f);
    inputName = "kAudioInput";
    outputName = "kAudioOutput";
    const float c = cutoff.next();
    const float r = q.next();
    design(c, r);
    clearState();
}

bool LadderFilterKernel::needsUpdate() noexcept
{
    return cutoff.isPending() || q.isPending();
}

void LadderFilterKernel::design(float cutoffHz, float resonance) noexcept
{
    const float k = std::max(0.0f, std::min(resonance, 4.0f));
    feedback = k;
    // No floor or ceiling here: at fs / 2 the tangent turns large and negative and the ladder
    // passes its input at the DC gain, which stays bounded.
    g = static_cast<float>(std::tan(static_cast<double>(3.14159274f * cutoffHz / sampleRate)));
    const float p = 1.0f + g;
    const float p2 = p * p;
    const float g2 = g * g;
    const float d = p2 * p2 + k * (g2 * g2);
    m0 = 2.0f * (p2 * p) / d;
    m1 = 2.0f * g * p2 / d;
    m2 = 2.0f * g2 * p / d;
    m3 = 2.0f * (g2 * g) / d;
}

void LadderFilterKernel::process(int32_t count) noexcept
{
    if (needsUpdate()) {
        const float c = cutoff.next();
        const float r = q.next();
        design(c, r);
    }
    count = std::clamp(count, 0, kKernelBufferSize);
    if (count > 0 && !input) {
        std::fill(output, output + count, 0.0f);
        return;
    }
    const float k = feedback;
    const float inputGain = 1.75f * g;
    for (int32_t i = 0; i < count; ++i) {
        const float u = inputGain * input[i] + s3;
        const float y = m0 * s0 + m1 * s1 + m2 * s2 + m3 * u;
        // Every right-hand side reads the states of the previous sample.
        const float n0 = y - s0;
        const float n1 = m0 * s1 + m1 * s2 - k * m3 * s0 - s1 + m2 * u;
        const float n2 = m0 * s2 + m1 * u - s2 - k * m3 * s1 - k * m2 * s0;
        const float n3 = m0 * u - k * m1 * s0 - k * m2 * s1 - k * m3 * s2 - s3;
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
        output[i] = y;
    }
}

namespace {

// One side of a curve beyond |v| = 1: b = scale x + offset, result = limit - numerator / b^3.
// b is +-1 where v = +-1, so value and slope join the identity there.
struct DriveBranch {
    float scale, offset, numerator, limit;
};

struct DriveCurve {
    float gain;
    DriveBranch below; // v < -1
    DriveBranch above; // v > 1
};

constexpr DriveCurve kDriveCurves[6] = {
    {1.0f, {0.0476190485f, -0.952380955f, 7.0f, -8.0f}, {0.0476190485f, 0.952380955f, 7.0f, 8.0f}},
    {1.41421354f, {0.157134846f, -0.888888896f, 3.0f, -4.0f}, {0.157134846f, 0.888888896f, 3.0f, 4.0f}},
    {2.0f, {0.666666687f, -0.666666627f, 1.0f, -2.0f}, {0.666666687f, 0.666666627f, 1.0f, 2.0f}},
    {1.0f, {0.0476190485f, -0.952380955f, 7.0f, -8.0f}, {0.111111112f, 0.888888896f, 3.0f, 4.0f}},
    {1.41421354f, {0.0673435032f, -0.952380955f, 7.0f, -8.0f}, {0.471404523f, 0.666666627f, 1.0f, 2.0f}},
    {2.0f, {0.095238097f, -0.952380955f, 7.0f, -8.0f}, {2.22222233f, -0.111111164f, 0.3f, 1.3f}},
};

inline float saturate(const DriveBranch& branch, float x) noexcept
{
    const float b = branch.scale * x + branch.offset;
    return -branch.numerator / (b * b * b) + branch.limit;
}

} // namespace

void driveShape(float drive, float* samples, int32_t count) noexcept
{
    if (!(drive >= 1.0f && drive < 7.0f))
        return;
    const DriveCurve& curve = kDriveCurves[static_cast<int>(drive) - 1];
    for (int32_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float v = curve.gain * x;
        if (v < -1.0f)
            samples[i] = saturate(curve.below, x);
        else if (v > 1.0f)
            samples[i] = saturate(curve.above, x);
        else
            samples[i] = v;
    }
}

} // namespace qel
