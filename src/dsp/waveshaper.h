// Memoryless waveshapers (identity and three asymmetric soft clippers) over a chosen oversampler.
#pragma once

#include "dsp/oversampler.h"

#include <cstdint>

namespace qel {

class Waveshaper {
public:
    // out[i] is written only after in[i] is read, so in and out may be the same buffer.
    virtual void process(const float* in, float* out, int32_t count) = 0;
    // Clears the oversampler's histories; the curve has no state.
    virtual void reset() = 0;
    virtual ~Waveshaper() = default;
};

class IdentityWaveshaper final : public Waveshaper {
public:
    void process(const float* in, float* out, int32_t count) override;
    void reset() override {}
};

namespace waveshaper_detail {

// Integer power by repeated single-precision multiplication (no library pow in the curves).
inline float integerPower(float u, int32_t n) noexcept
{
    float p = 1.0f;
    for (int32_t i = 0; i < n; ++i)
        p *= u;
    return p;
}

// The curve runs on every work value; Curve is a class with `float shape(float) const`.
template <class O, class Curve>
inline void shapeBlock(O& oversampler, const Curve& curve, const float* in, float* out, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i) {
        oversampler.upsample(in[i]);
        float* w = oversampler.work();
        for (int p = 0; p < O::kFactor; ++p)
            w[p] = curve.shape(w[p]);
        out[i] = oversampler.downsample();
    }
}

// Identity between the knees; beyond them the curve bends away with slope 1 and approaches the
// limits as 1/u^n. The lower branch joins continuously only for an odd low exponent.
struct KneeCurve {
    float lowKnee, highKnee, lowLimit, highLimit;
    int32_t lowExponent, highExponent;

    float shape(float x) const noexcept
    {
        if (x < lowKnee) {
            const float u = (x - lowKnee) / ((lowKnee - lowLimit) * static_cast<float>(lowExponent)) - 1.0f;
            return lowLimit - (lowKnee - lowLimit) / integerPower(u, lowExponent);
        }
        if (x > highKnee) {
            const float u = (x - highKnee) / ((highLimit - highKnee) * static_cast<float>(highExponent)) + 1.0f;
            return highLimit - (highLimit - highKnee) / integerPower(u, highExponent);
        }
        return x;
    }
};

} // namespace waveshaper_detail

// The knee curve with cubic approach on both sides.
template <class O>
class Asym1Waveshaper : public Waveshaper {
public:
    Asym1Waveshaper(float lowKnee, float highKnee, float lowLimit, float highLimit) noexcept
        : curve_{lowKnee, highKnee, lowLimit, highLimit, 3, 3}
    {
    }

    void process(const float* in, float* out, int32_t count) override
    {
        waveshaper_detail::shapeBlock(oversampler_, curve_, in, out, count);
    }
    void reset() override { oversampler_.reset(); }
    float shape(float x) const noexcept { return curve_.shape(x); }

private:
    O oversampler_;
    waveshaper_detail::KneeCurve curve_;
};

// The knee curve with its own exponent on each side.
template <class O>
class Asym2Waveshaper : public Waveshaper {
public:
    Asym2Waveshaper(float lowKnee, float highKnee, float lowLimit, float highLimit, int32_t lowExponent,
                    int32_t highExponent) noexcept
        : curve_{lowKnee, highKnee, lowLimit, highLimit, lowExponent, highExponent}
    {
    }

    void process(const float* in, float* out, int32_t count) override
    {
        waveshaper_detail::shapeBlock(oversampler_, curve_, in, out, count);
    }
    void reset() override { oversampler_.reset(); }
    float shape(float x) const noexcept { return curve_.shape(x); }

private:
    O oversampler_;
    waveshaper_detail::KneeCurve curve_;
};

// x - x^(n+1)/(n+1) on each half, flat at +-1 and constant beyond; different exponents on the two
// halves saturate at different levels, which adds even harmonics.
template <class O>
class Asym3Waveshaper : public Waveshaper {
public:
    Asym3Waveshaper(int32_t negativeExponent, int32_t positiveExponent) noexcept
        : negativeExponent_(negativeExponent), positiveExponent_(positiveExponent)
    {
    }

    void process(const float* in, float* out, int32_t count) override
    {
        waveshaper_detail::shapeBlock(oversampler_, *this, in, out, count);
    }
    void reset() override { oversampler_.reset(); }

    float shape(float x) const noexcept
    {
        using waveshaper_detail::integerPower;
        const float nN = static_cast<float>(negativeExponent_ + 1);
        const float nP = static_cast<float>(positiveExponent_ + 1);
        if (x < -1.0f)
            return 1.0f / nN - 1.0f;
        if (x > 1.0f)
            return 1.0f - 1.0f / nP;
        if (x > 0.0f)
            return x - integerPower(x, positiveExponent_ + 1) / nP;
        return x + integerPower(-x, negativeExponent_ + 1) / nN;
    }

private:
    O oversampler_;
    int32_t negativeExponent_, positiveExponent_;
};

extern template class Asym1Waveshaper<Oversampler1x>;
extern template class Asym1Waveshaper<Oversampler4x>;
extern template class Asym1Waveshaper<BetterOversampler4x>;
extern template class Asym1Waveshaper<VelmontOversampler4x>;
extern template class Asym2Waveshaper<Oversampler1x>;
extern template class Asym2Waveshaper<Oversampler4x>;
extern template class Asym2Waveshaper<BetterOversampler4x>;
extern template class Asym2Waveshaper<VelmontOversampler4x>;
extern template class Asym3Waveshaper<Oversampler1x>;
extern template class Asym3Waveshaper<Oversampler4x>;
extern template class Asym3Waveshaper<BetterOversampler4x>;
extern template class Asym3Waveshaper<VelmontOversampler4x>;

} // namespace qel
