// Oversamplers of the waveshapers: pass-through and three polyphase 4x FIR interpolator/decimator pairs.
#pragma once

#include <array>
#include <cstddef>

namespace qel {

namespace oversampler_tables {

// Interpolation filters are stored as 28 polyphase taps (a 27-tap filter ends in a zero) and
// already carry the factor 4 that makes up for the three zeros inserted between input samples.
using Taps = std::array<float, 28>;

// Symmetric half-band-like low-pass, h[0] is the centre tap; unity at DC.
inline constexpr float kHalf4x[14] = {
    0.14129776f, 0.13526644f, 0.11832185f, 0.09361434f, 0.065494001f, 0.038449209f, 0.016096402f,
    0.0004996169f, -0.008025812f, -0.010630567f, -0.009321671f, -0.0062552118f, -0.0031547211f,
    -0.0010027165f};

inline constexpr float kHalfBetterInterpolator[14] = {
    0.19282271f, 0.18038358f, 0.14593337f, 0.097288921f, 0.045095894f, 0.0f, -0.030063929f,
    -0.041695252f, -0.036483344f, -0.020042619f, 0.0f, 0.016398506f, 0.02432223f, 0.022451289f};

// Not symmetric: d[0] weighs the newest shaped sample.
inline constexpr float kBetterDecimator[27] = {
    0.0035351762f, -0.00422739f, -0.013856553f, -0.022878526f, -0.028094685f, -0.026290303f,
    -0.01509192f, 0.0062506525f, 0.036388569f, 0.071873128f, 0.10768031f, 0.13816878f,
    0.15825413f, 0.16512008f, 0.15767172f, 0.13664587f, 0.10570168f, 0.070019968f,
    0.035177018f, 0.0059946352f, -0.014354968f, -0.024792382f, -0.026255345f, -0.02117634f,
    -0.012694222f, -0.0038297742f, 0.015060694f};

// Outer halves of two even-length symmetric tables: entry i equals entry 27 - i.
inline constexpr float kHalfVelmontInterpolator[14] = {
    0.0047145342f, 0.0049719024f, 0.002126985f, -0.0044331211f, -0.013571966f, -0.022112673f,
    -0.025380898f, -0.018566795f, 0.0014763008f, 0.034639936f, 0.076841936f, 0.12059261f,
    0.1568034f, 0.17731541f};

inline constexpr float kHalfVelmontDecimator[14] = {
    0.017751541f, 0.0096107954f, 0.0059792236f, -0.0025829927f, -0.014477533f, -0.025783444f,
    -0.03102163f, -0.024771456f, -0.0036704033f, 0.031916603f, 0.07725215f, 0.12399206f,
    0.16225173f, 0.18336505f};

// 27 taps centred on index 13, built from a half table whose first entry is the centre.
constexpr Taps centredTaps(const float (&half)[14], float scale)
{
    Taps t{};
    for (int i = 0; i < 27; ++i) {
        const int j = i < 13 ? 13 - i : i - 13;
        t[static_cast<std::size_t>(i)] = scale * half[j];
    }
    return t;
}

// 28 taps mirrored about the middle, built from the first 14.
constexpr Taps mirroredTaps(const float (&half)[14], float scale)
{
    Taps t{};
    for (int i = 0; i < 14; ++i) {
        t[static_cast<std::size_t>(i)] = scale * half[i];
        t[static_cast<std::size_t>(27 - i)] = scale * half[i];
    }
    return t;
}

constexpr Taps plainTaps(const float (&taps)[27])
{
    Taps t{};
    for (int i = 0; i < 27; ++i)
        t[static_cast<std::size_t>(i)] = taps[i];
    return t;
}

struct Plain4x {
    static constexpr Taps interpolation = centredTaps(kHalf4x, 4.0f);
    static constexpr Taps decimation = centredTaps(kHalf4x, 1.0f);
    static constexpr int decimationLength = 27;
};

struct Better4x {
    static constexpr Taps interpolation = centredTaps(kHalfBetterInterpolator, 4.0f);
    static constexpr Taps decimation = plainTaps(kBetterDecimator);
    static constexpr int decimationLength = 27;
};

struct Velmont4x {
    static constexpr Taps interpolation = mirroredTaps(kHalfVelmontInterpolator, 4.0f);
    static constexpr Taps decimation = mirroredTaps(kHalfVelmontDecimator, 1.0f);
    static constexpr int decimationLength = 28;
};

} // namespace oversampler_tables

// No oversampling: the single work value passes through in both directions.
class Oversampler1x {
public:
    static constexpr int kFactor = 1;

    void upsample(float x) noexcept { work_[0] = x; }
    float* work() noexcept { return work_; }
    float downsample() noexcept { return work_[0]; }
    void reset() noexcept {}

private:
    float work_[1] = {0.0f};
};

// Polyphase 4x oversampler: upsample() turns one input sample into four work values (earliest
// first), the owner shapes them in place, downsample() filters them back to one sample.
template <class Tables>
class PolyphaseOversampler4x {
public:
    static constexpr int kFactor = 4;
    static constexpr int kInputHistory = 6;
    static constexpr int kShapedHistory = Tables::decimationLength - 4;

    void upsample(float x) noexcept
    {
        const auto& f = Tables::interpolation;
        for (int p = 0; p < 4; ++p) {
            float sum = f[static_cast<std::size_t>(p)] * x;
            for (int k = 1; k <= kInputHistory; ++k)
                sum += f[static_cast<std::size_t>(4 * k + p)] * inputHistory_[k - 1];
            work_[p] = sum;
        }
        for (int k = kInputHistory - 1; k > 0; --k)
            inputHistory_[k] = inputHistory_[k - 1];
        inputHistory_[0] = x;
    }

    float* work() noexcept { return work_; }
    const float* work() const noexcept { return work_; }

    float downsample() noexcept
    {
        const auto& d = Tables::decimation;
        float sum = d[0] * work_[3] + d[1] * work_[2] + d[2] * work_[1] + d[3] * work_[0];
        for (int i = 0; i < kShapedHistory; ++i)
            sum += d[static_cast<std::size_t>(i + 4)] * shapedHistory_[i];
        for (int i = kShapedHistory - 1; i >= 4; --i)
            shapedHistory_[i] = shapedHistory_[i - 4];
        shapedHistory_[0] = work_[3];
        shapedHistory_[1] = work_[2];
        shapedHistory_[2] = work_[1];
        shapedHistory_[3] = work_[0];
        return sum;
    }

    void reset() noexcept
    {
        for (float& v : inputHistory_)
            v = 0.0f;
        for (float& v : shapedHistory_)
            v = 0.0f;
        for (float& v : work_)
            v = 0.0f;
    }

private:
    float inputHistory_[kInputHistory] = {};  // newest first
    float shapedHistory_[kShapedHistory] = {}; // newest first
    float work_[4] = {};
};

// Linear phase end to end: 5.75 base-rate samples of delay with the identity as curve.
class Oversampler4x : public PolyphaseOversampler4x<oversampler_tables::Plain4x> {};
// Its own interpolator with an asymmetric decimator; a constant settles 0.028 % high.
class BetterOversampler4x : public PolyphaseOversampler4x<oversampler_tables::Better4x> {};
// Linear phase, even-length tables: exactly 6 samples of delay with the identity as curve.
class VelmontOversampler4x : public PolyphaseOversampler4x<oversampler_tables::Velmont4x> {};

} // namespace qel
