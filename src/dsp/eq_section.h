// EqSection: the normalised direct-form-II second-order section of the equalisers, with its five band designs.
#pragma once

#include <cmath>

namespace qel {

enum class EqShape { kLowPass, kHighPass, kPeak, kLowShelf, kHighShelf };

// Plain record embedded in module records: the coefficients divided by a0, with the numerator
// folded into k1 = b1 - b0 a1 and k2 = b2 - b0 a2 so a sample costs five multiplies.
struct EqSection {
    float k1 = 0.0f, k2 = 0.0f, a1 = 0.0f, a2 = 0.0f, b0 = 1.0f;
    float w1 = 0.0f, w2 = 0.0f;

    float process(float x) noexcept
    {
        const float w = x - a1 * w1 - a2 * w2;
        const float y = b0 * x + k1 * w1 + k2 * w2;
        w2 = w1;
        w1 = w;
        return y;
    }

    // The same recursion on states kept elsewhere: one design serving several channels.
    float process(float x, float& s1, float& s2) const noexcept
    {
        const float w = x - a1 * s1 - a2 * s2;
        const float y = b0 * x + k1 * s1 + k2 * s2;
        s2 = s1;
        s1 = w;
        return y;
    }

    void clear() noexcept { w1 = w2 = 0.0f; }

    void setCoefficients(float nb0, float nb1, float nb2, float na0, float na1, float na2) noexcept
    {
        const float r = 1.0f / na0;
        b0 = nb0 * r;
        a1 = na1 * r;
        a2 = na2 * r;
        k1 = nb1 * r - b0 * a1;
        k2 = nb2 * r - b0 * a2;
    }

    // The cookbook designs. w in radians per sample, q > 0; dB is read by the peak and shelves only.
    void design(EqShape shape, float w, float q, float dB) noexcept
    {
        const float sw = std::sin(w);
        const float cw = std::cos(w);
        const float alpha = sw / (q + q);
        const float a = std::exp2(0.0830482f * dB); // 10^(dB / 40)
        const float r = 2.0f * std::sqrt(a) * alpha;
        switch (shape) {
        case EqShape::kLowPass:
            setCoefficients((1.0f - cw) * 0.5f, 1.0f - cw, (1.0f - cw) * 0.5f, 1.0f + alpha, -2.0f * cw, 1.0f - alpha);
            break;
        case EqShape::kHighPass:
            setCoefficients((1.0f + cw) * 0.5f, -(1.0f + cw), (1.0f + cw) * 0.5f, 1.0f + alpha, -2.0f * cw,
                            1.0f - alpha);
            break;
        case EqShape::kPeak:
            setCoefficients(1.0f + alpha * a, -2.0f * cw, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * cw,
                            1.0f - alpha / a);
            break;
        case EqShape::kLowShelf:
            setCoefficients(a * ((a + 1.0f) - (a - 1.0f) * cw + r), 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cw),
                            a * ((a + 1.0f) - (a - 1.0f) * cw - r), (a + 1.0f) + (a - 1.0f) * cw + r,
                            -2.0f * ((a - 1.0f) + (a + 1.0f) * cw), (a + 1.0f) + (a - 1.0f) * cw - r);
            break;
        case EqShape::kHighShelf:
            setCoefficients(a * ((a + 1.0f) + (a - 1.0f) * cw + r), -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cw),
                            a * ((a + 1.0f) + (a - 1.0f) * cw - r), (a + 1.0f) - (a - 1.0f) * cw + r,
                            2.0f * ((a - 1.0f) - (a + 1.0f) * cw), (a + 1.0f) - (a - 1.0f) * cw - r);
            break;
        }
    }
};

// The radians per sample of f Hz, with 2 pi rounded as the equalisers round it.
inline float eqRadians(float f, float inverseRate) noexcept { return f * 6.2831855f * inverseRate; }

} // namespace qel
