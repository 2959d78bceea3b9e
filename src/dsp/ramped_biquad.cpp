// The coefficient designs of RampedBiquad: cookbook second-order forms, shelves and one-poles.
#include "dsp/ramped_biquad.h"

#include "dsp/fast_pow2.h"

#include <cmath>
#include <initializer_list>

namespace qel {

namespace {

// Trigonometry runs in double and is rounded once, so the single-precision coefficients do not
// depend on the accuracy of the float library functions.
struct SinCos {
    float s, c;
};

SinCos sinCos(float w) noexcept
{
    const double wd = static_cast<double>(w);
    return {static_cast<float>(std::sin(wd)), static_cast<float>(std::cos(wd))};
}

float tanHalf(float w) noexcept
{
    return static_cast<float>(std::tan(static_cast<double>(w) * 0.5));
}

// Modulation is in octaves: w0 0.1 rad/sample shifted by +1 gives 0.2. The result is then clamped
// into [kMinW, kMaxW].
float modulatedW(float w0, float octaves) noexcept
{
    float w = w0 * fastPow2(octaves);
    if (w > RampedBiquad::kMaxW)
        w = RampedBiquad::kMaxW;
    if (!(w >= RampedBiquad::kMinW)) // also lifts a w that is not a number onto the floor
        w = RampedBiquad::kMinW;
    return w;
}

float modulatedQ(float q0, float qOctaves) noexcept
{
    // Q is not bounded here; cookbookAlpha and the Euler design cap it.
    return q0 * fastPow2(qOctaves);
}

// alpha of the cookbook forms: sin w / (2 Q), with 2 Q capped at 200.
float cookbookAlpha(float s, float q) noexcept
{
    // Example: Q 500 gives the same alpha as Q 100, s / 200.
    const float q2 = q > 100.0f ? 200.0f : 2.0f * q;
    return s / q2;
}

// Skipping the ramp makes the second-order terms of the first-order designs vanish at once. The
// length is kept for later second-order designs.
void forceZero(LinearRamp& ramp, int length) noexcept
{
    ramp.current = 0.0f;
    ramp.target = 0.0f;
    ramp.remaining = 0;
    ramp.length = length;
}

} // namespace

void RampedBiquad::setLowpass(float w0, float octaves, float q0, float qOctaves) noexcept
{
    // The coefficients are targets, left unnormalised with a0 included, and each ramps from its
    // current value. Example: w = pi/2 and Q 0.7071 give b = 0.5, 1, 0.5 and a = 1.7071, 0,
    // 0.2929. Both sums are 2, so the gain at DC is unity.
    const auto [s, c] = sinCos(modulatedW(w0, octaves));
    const float alpha = cookbookAlpha(s, modulatedQ(q0, qOctaves));
    const float oneMinusC = 1.0f - c;
    b0.setTarget(oneMinusC / 2.0f);
    b1.setTarget(oneMinusC);
    b2.setTarget(oneMinusC / 2.0f);
    a0.setTarget(1.0f + alpha);
    a1.setTarget(-2.0f * c);
    a2.setTarget(1.0f - alpha);
    gain.setTarget(1.0f);
}

void RampedBiquad::setHighpass(float w0, float octaves, float q0, float qOctaves) noexcept
{
    const auto [s, c] = sinCos(modulatedW(w0, octaves));
    const float alpha = cookbookAlpha(s, modulatedQ(q0, qOctaves));
    // sum(b) is 0, giving zero at DC. b0 - b1 + b2 and a0 - a1 + a2 both equal 2 + 2c, giving
    // unity at the Nyquist frequency.
    const float onePlusC = 1.0f + c;
    b0.setTarget(onePlusC / 2.0f);
    b1.setTarget(-onePlusC);
    b2.setTarget(onePlusC / 2.0f);
    a0.setTarget(1.0f + alpha);
    a1.setTarget(-2.0f * c);
    a2.setTarget(1.0f - alpha);
    gain.setTarget(1.0f);
}

void RampedBiquad::setBandpass(float w0, float octaves, float q0, float qOctaves) noexcept
{
    const auto [s, c] = sinCos(modulatedW(w0, octaves));
    const float alpha = cookbookAlpha(s, modulatedQ(q0, qOctaves));
    // The numerator is s/2 = Q * alpha, so the gain at w is Q.
    b0.setTarget(s / 2.0f);
    b1.setTarget(0.0f);
    b2.setTarget(-s / 2.0f);
    a0.setTarget(1.0f + alpha);
    a1.setTarget(-2.0f * c);
    a2.setTarget(1.0f - alpha);
    gain.setTarget(1.0f);
}

void RampedBiquad::setNotch(float w0, float octaves, float q0, float qOctaves) noexcept
{
    const auto [s, c] = sinCos(modulatedW(w0, octaves));
    const float alpha = cookbookAlpha(s, modulatedQ(q0, qOctaves));
    // These place zeros on the unit circle at w. sum(b) = sum(a) = 2 - 2c, so DC passes at unity.
    b0.setTarget(1.0f);
    b1.setTarget(-2.0f * c);
    b2.setTarget(1.0f);
    a0.setTarget(1.0f + alpha);
    a1.setTarget(-2.0f * c);
    a2.setTarget(1.0f - alpha);
    gain.setTarget(1.0f);
}

void RampedBiquad::setBandpassEuler(float w0, float octaves, float q0, float qOctaves) noexcept
{
    // Backward differences of (w/Q) p / (p^2 + (w/Q) p + w^2), numerator doubled; no
    // trigonometry, which is why the wahs sweep it per block.
    const float w = modulatedW(w0, octaves);
    float q = modulatedQ(q0, qOctaves);
    // Example: w 0.1 and Q 1 give r 0.1, b = 0.2, -0.2, 0 and a = 1.11, -2.1, 1.
    if (q > 100.0f)
        q = 100.0f;
    const float r = w / q;
    b0.setTarget(2.0f * r);
    b1.setTarget(-2.0f * r);
    b2.setTarget(0.0f);
    a0.setTarget(w * w + 1.0f + r);
    a1.setTarget(-2.0f - r);
    a2.setTarget(1.0f);
    gain.setTarget(1.0f);
}

void RampedBiquad::setSimplePeak(float w, float g, float q) noexcept
{
    // The gain scales the numerator only: g at w, with the denominator's bandwidth.
    const auto [s, c] = sinCos(w);
    // Here w is used as given, with no octave modulation or clamp, and q is not capped.
    const float alpha = s / (2.0f * q);
    const float gAlpha = g * alpha;
    b0.setTarget(1.0f + gAlpha);
    b1.setTarget(-2.0f * c);
    b2.setTarget(1.0f - gAlpha);
    a0.setTarget(1.0f + alpha);
    a1.setTarget(-2.0f * c);
    a2.setTarget(1.0f - alpha);
    gain.setTarget(1.0f);
}

void RampedBiquad::setPeak(float w, float g, float q) noexcept
{
    const auto [s, c] = sinCos(w);
    const float alpha = s / (2.0f * q);
    // The gain is split as sqrt(g) above and below, so the response is g at w and 1 at DC and
    // Nyquist.
    const float a = std::sqrt(g);
    b0.setTarget(1.0f + alpha * a);
    b1.setTarget(-2.0f * c);
    b2.setTarget(1.0f - alpha * a);
    a0.setTarget(1.0f + alpha / a);
    a1.setTarget(-2.0f * c);
    a2.setTarget(1.0f - alpha / a);
    gain.setTarget(1.0f);
}

void RampedBiquad::setLowShelf(float w, float g, float q) noexcept
{
    const auto [s, c] = sinCos(w);
    const float alpha = s / (2.0f * q);
    // H(1) works out to 4a^2(1-c) / 4(1-c) = g, so g is the gain at DC. The gain ramp keeps its
    // current target.
    const float a = std::sqrt(g);
    const float beta = 2.0f * std::sqrt(a) * alpha;
    const float ap1 = a + 1.0f, am1 = a - 1.0f;
    b0.setTarget(a * (ap1 - am1 * c + beta));
    b1.setTarget(2.0f * a * (am1 - ap1 * c));
    b2.setTarget(a * (ap1 - am1 * c - beta));
    a0.setTarget(ap1 + am1 * c + beta);
    a1.setTarget(-2.0f * (am1 + ap1 * c));
    a2.setTarget(ap1 + am1 * c - beta);
}

void RampedBiquad::setHighShelf(float w, float g, float q) noexcept
{
    const auto [s, c] = sinCos(w);
    const float alpha = s / (2.0f * q);
    // This mirrors the low shelf, with g at the Nyquist frequency and 1 at DC. The gain ramp is
    // left untouched.
    const float a = std::sqrt(g);
    const float beta = 2.0f * std::sqrt(a) * alpha;
    const float ap1 = a + 1.0f, am1 = a - 1.0f;
    b0.setTarget(a * (ap1 + am1 * c + beta));
    b1.setTarget(-2.0f * a * (am1 + ap1 * c));
    b2.setTarget(a * (ap1 + am1 * c - beta));
    a0.setTarget(ap1 - am1 * c + beta);
    a1.setTarget(2.0f * (am1 - ap1 * c));
    a2.setTarget(ap1 - am1 * c - beta);
}

void RampedBiquad::setFirstOrderLowShelf(float w, float g) noexcept
{
    // Bilinear shelf with prewarping: g at DC, 1 at the Nyquist frequency.
    const float t = tanHalf(w);
    // At DC the response is 2kt / (2t/k) = k^2 = g.
    const float k = std::sqrt(g);
    const float kt = k * t, tk = t / k;
    b0.setTarget(1.0f + kt);
    b1.setTarget(kt - 1.0f);
    a0.setTarget(1.0f + tk);
    a1.setTarget(tk - 1.0f);
    // This design sets no gain target.
    forceZero(b2, rampLength);
    forceZero(a2, rampLength);
}

void RampedBiquad::setFirstOrderHighShelf(float w, float g) noexcept
{
    // Bilinear shelf with prewarping: 1 at DC, g at the Nyquist frequency.
    const float u = tanHalf(w) * std::sqrt(g);
    b0.setTarget(u + g);
    b1.setTarget(u - g);
    a0.setTarget(u + 1.0f);
    a1.setTarget(u - 1.0f);
    forceZero(b2, rampLength);
    forceZero(a2, rampLength);
}

void RampedBiquad::setOnePoleLowpass(float k) noexcept
{
    // y = k x + (1 - k) y1
    b0.setTarget(k);
    // Example: k 0.1 gives b0 0.1 and a1 -0.9.
    b1.setTarget(0.0f);
    a0.setTarget(1.0f);
    a1.setTarget(k - 1.0f);
    gain.setTarget(1.0f);
    forceZero(b2, rampLength);
    forceZero(a2, rampLength);
}

void RampedBiquad::setOnePoleHighpass(float w) noexcept
{
    // p / (p + w) through p = 2 (1 - z^-1) / (1 + z^-1), not prewarped.
    const float half = w / 2.0f;
    // Example: w 0.2 gives a0 1.1 and a1 -0.9.
    b0.setTarget(1.0f);
    b1.setTarget(-1.0f);
    a0.setTarget(1.0f + half);
    a1.setTarget(half - 1.0f);
    gain.setTarget(1.0f);
    forceZero(b2, rampLength);
    forceZero(a2, rampLength);
}

void initialiseEqSection(RampedBiquad& section, float rate, int rampLength) noexcept
{
    // Every ramp gets the section's length first, so later setTarget calls ramp over rampLength.
    for (LinearRamp* ramp : {&section.b0, &section.b1, &section.b2, &section.a0, &section.a1, &section.a2,
                             &section.gain})
        ramp->length = rampLength;
    section.rampLength = rampLength;
    section.sampleRate = rate;
    section.b0.jumpTo(0.0f);
    section.b1.jumpTo(0.0f);
    section.b2.jumpTo(0.0f);
    // With a zero numerator and a nonzero a0, the section starts silent until its first design.
    section.a0.jumpTo(0.1f);
    section.a1.jumpTo(0.0f);
    section.a2.jumpTo(0.0f);
    section.gain.jumpTo(1.0f);
    // Clearing the history starts the recursion with no memory of earlier samples.
    section.x1 = section.x2 = section.y1 = section.y2 = 0.0f;
}

} // namespace qel
