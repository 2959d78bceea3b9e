// StereoMixWithGain: the gains are worked out once per block and glide over 50 ms, except in the
// first block after creation or reset, which starts on them.
#include "modules/mixers/stereo_mix_with_gain.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Whole exponents 1 .. 16 are applied by multiplying: exponent 3 gives weight · weight · weight.
// Exponents such as 2.5, 0.5 or 20 go to std::pow.
float shaped(float weight, float exponent) noexcept
{
    if (exponent >= 1.0f && exponent <= StereoMixWithGain::kLargestMultipliedExponent &&
        exponent == std::floor(exponent)) {
        const int times = static_cast<int>(exponent);
        float result = weight;
        for (int k = 1; k < times; ++k)
            result *= weight;
        return result;
    }
    return std::pow(weight, exponent);
}

} // namespace

void StereoMixWithGain::setUp(std::istream&)
{
    initDirectParameter(mix, 0, "Mix", 0.0f, -1.0f, 1.0f);
    // The lower bound is the smallest normal float, which keeps the exponent above 0.
    initDirectParameter(mixExponent, 1, "MixExponent", 1.0f, 1.1754944e-38f, kUnboundedValue);
    initDirectParameter(middleDbCompensation, 2, "MiddleDBCompensation", 0.0f, 0.0f, kUnboundedValue);
    initDirectParameter(gain, 3, "Gain", 1.0f, -kUnboundedValue, kUnboundedValue);
    const int length = fiftyMillisecondRamp(sampleRate());
    // Both applied gains start at 0 with a 50 ms ramp. snapNext makes the first block jump to the
    // targets.
    gainA = SmoothVar(0.0f, 0.0f, length);
    gainB = SmoothVar(0.0f, 0.0f, length);
    snapNext = true;
    registerParameter(&mix);
    registerParameter(&mixExponent);
    registerParameter(&middleDbCompensation);
    registerParameter(&gain);
}

void StereoMixWithGain::reset() { snapNext = true; }

void StereoMixWithGain::targets(float& a, float& b) const noexcept
{
    // The modulated mix is clamped to -1 .. 1 and halved, so the weights 0.5 - x and 0.5 + x sum
    // to 1. Mix 0 gives 0.5 each, and with exponent 2 that becomes 0.25 each.
    const float x = std::clamp(mix.value + mix.modulation.ramp.current, -1.0f, 1.0f) * 0.5f;
    const float centreWeight = 0.5f + x;
    const float e = mixExponent.value;
    const float weightA = shaped(0.5f - x, e);
    const float weightB = shaped(centreWeight, e);

    float d = 1.0f;
    const float q = middleDbCompensation.value;
    if (q != 0.0f) {
        // √2 · sin(π/4 + b·π/2) is 1 at both ends and √2 at the centre; the power makes it 2^(q/6) there.
        d = std::sin(centreWeight * 1.5707964f + 0.7853982f) * 1.4142135f;
        // With q = 6 the centre factor is √2 squared, which is 2. With q = 3 it is √2 itself, so
        // pow is skipped.
        if (q != 3.0f)
            d = std::pow(d, q * 0.33333334f);
    }
    // gain.value is used unsmoothed here; gainA and gainB do the gliding.
    const float g = d * gain.value * fastPow2(gain.modulation.ramp.current);
    a = weightA * g;
    b = g * weightB;
}

void StereoMixWithGain::process(int n)
{
    float tA = 0.0f, tB = 0.0f;
    targets(tA, tB);
    // setTarget is called only when a target changed, so an unchanged setting leaves a glide in
    // progress alone.
    if (tA != gainA.target || tB != gainB.target) {
        gainA.setTarget(tA);
        gainB.setTarget(tB);
    }
    // The snap comes after the new targets are set, so the first block starts on the current
    // settings instead of gliding up from 0.
    if (snapNext) {
        gainA.snap();
        gainB.snap();
        snapNext = false;
    }
    const float* lA = inputBuffer(1);
    const float* rA = inputBuffer(2);
    const float* lB = inputBuffer(3);
    const float* rB = inputBuffer(4);
    float* outL = outputBuffer(1);
    float* outR = outputBuffer(2);
    // With both gains settled, the block uses one pair of factors throughout.
    if (!gainA.isRamping() && !gainB.isRamping()) {
        const float a = gainA.current, b = gainB.current;
        for (int i = 0; i < n; ++i) {
            outL[i] = lA[i] * a + lB[i] * b;
            outR[i] = rA[i] * a + rB[i] * b;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        // Each sample uses the gains as they were before advancing.
        const float a = gainA.current, b = gainB.current;
        gainA.advance();
        gainB.advance();
        outL[i] = lA[i] * a + lB[i] * b;
        outR[i] = rA[i] * a + rB[i] * b;
    }
}

CModule* create_stereo_mix_with_gain(const char* line) noexcept
{
    return createAdaptedModule<StereoMixWithGain>("stereo_mix_with_gain", line);
}

} // namespace qel
