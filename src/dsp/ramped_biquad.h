// RampedBiquad: the second-order section whose coefficients glide to each new design.
#pragma once

#include "dsp/linear_ramp.h"

namespace qel {

// Plain record embedded by value in its owners, which set the ramp lengths, rampLength and
// sampleRate themselves, call a design, then reset(), and run processSample() per sample.
// The coefficients are never normalised: a0 ramps like the others and divides every output,
// so a redesign never glides through an unstable mix of old and new normalisations.
struct RampedBiquad {
    LinearRamp b0, b1, b2;
    LinearRamp a0, a1, a2;
    LinearRamp gain; // output gain for owners that want one; the section never applies it
    int rampLength = 0; // length first-order designs give the b2 and a2 ramps they zero
    float sampleRate = 0.0f;
    float x1 = 0.0f, x2 = 0.0f; // x1 is the newest input
    float y1 = 0.0f, y2 = 0.0f;

    void advanceRamps() noexcept
    {
        b0.advance();
        b1.advance();
        b2.advance();
        a0.advance();
        a1.advance();
        a2.advance();
        gain.advance();
    }

    float processSample(float x) noexcept
    {
        const float cb0 = b0.current, cb1 = b1.current, cb2 = b2.current;
        const float ca0 = a0.current, ca1 = a1.current, ca2 = a2.current;
        advanceRamps();
        // The tiny offset on the newest input keeps a silent input from decaying the recursion
        // into subnormal numbers.
        const float y = (cb0 * (x + kDenormalGuard) + cb1 * x1 + cb2 * x2 - ca1 * y1 - ca2 * y2) / ca0;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // Lands every ramp on its target and clears the history: the next output is the designed
    // filter's response to a fresh start.
    void reset() noexcept
    {
        b0.snap();
        b1.snap();
        b2.snap();
        a0.snap();
        a1.snap();
        a2.snap();
        gain.snap();
        x1 = x2 = y1 = y2 = 0.0f;
    }

    // Designs. w is in radians per sample; octave arguments scale frequency or Q by fastPow2.
    // The five designs with octave arguments clamp w to [0.0006 pi, 0.9 pi] and cap Q at 100.
    void setLowpass(float w0, float octaves, float q0, float qOctaves) noexcept;
    void setHighpass(float w0, float octaves, float q0, float qOctaves) noexcept;
    void setBandpass(float w0, float octaves, float q0, float qOctaves) noexcept; // constant skirt
    void setNotch(float w0, float octaves, float q0, float qOctaves) noexcept;
    void setBandpassEuler(float w0, float octaves, float q0, float qOctaves) noexcept;
    // No clamping from here on: w in (0, pi), g > 0, q > 0.
    void setSimplePeak(float w, float g, float q) noexcept;
    void setPeak(float w, float g, float q) noexcept;
    void setLowShelf(float w, float g, float q) noexcept; // leaves the gain ramp alone
    void setHighShelf(float w, float g, float q) noexcept; // leaves the gain ramp alone
    // First-order designs zero b2 and a2 at once (no glide) and leave them with rampLength.
    void setFirstOrderLowShelf(float w, float g) noexcept; // leaves the gain ramp alone
    void setFirstOrderHighShelf(float w, float g) noexcept; // leaves the gain ramp alone
    void setOnePoleLowpass(float k) noexcept;
    void setOnePoleHighpass(float w) noexcept;

    static constexpr float kDenormalGuard = 1e-22f;
    static constexpr float kMaxW = 2.8274333f; // 0.9 pi
    static constexpr float kMinW = 0.0018849557f; // 0.0006 pi
};

// Every ramp of the section at rampLength samples, the given rate, all coefficients 0 but a0 = 0.1,
// output gain 1 and a clear history: the state the equaliser bands, the wahs and the distortion's
// tone sections start their designs from.
void initialiseEqSection(RampedBiquad& section, float rate, int rampLength) noexcept;
inline void initialiseEqSection(RampedBiquad& section, int rate, int rampLength) noexcept
{
    initialiseEqSection(section, static_cast<float>(rate), rampLength);
}

// A section that holds a first-order design: only b0, b1, a0 and a1 take part and advance.
inline float eqFirstOrderStep(RampedBiquad& s, float x) noexcept
{
    const float b0 = s.b0.current, b1 = s.b1.current, a0 = s.a0.current, a1 = s.a1.current;
    s.b0.advance();
    s.b1.advance();
    s.a0.advance();
    s.a1.advance();
    const float y = (b0 * (x + RampedBiquad::kDenormalGuard) + b1 * s.x1 - a1 * s.y1) / a0;
    s.x1 = x;
    s.y1 = y;
    return y;
}

} // namespace qel
