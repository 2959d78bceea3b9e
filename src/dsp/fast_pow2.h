// fastPow2: the polynomial power of two that turns modulation in octaves into a factor.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qel {

// Exact powers of two at integers, within 0.08 % of 2^x in between, continuous across integers,
// and cheap enough to run per sample. Splits x into an integer n and a fraction f in [0, 1), evaluates the
// cubic in single precision and scales it by 2^n exactly.
inline float fastPow2(float x) noexcept
{
    if (!(x == x))
        return x; // not a number stays one
    // Beyond these bounds the result is infinite or zero anyway; clamping keeps the integer
    // conversion defined for any input.
    if (x > 200.0f)
        x = 200.0f;
    else if (x < -200.0f)
        x = -200.0f;
    int n = static_cast<int>(x); // truncated towards zero
    float f = x - static_cast<float>(n);
    if (f < 0.0f) {
        f = f + 1.0f;
        n = n - 1;
    }
    const float p = 1.0f + 0.6931472f * f + (0.3465736f + 0.09612135f * f) * (0.6931472f * (f * f));
    if (n >= -126 && n <= 127) {
        // 2^n is a normal float here, so the product is p scaled exactly (or rounded once to
        // infinity at the very top).
        const std::uint32_t bits = static_cast<std::uint32_t>(n + 127) << 23;
        float scale;
        std::memcpy(&scale, &bits, sizeof scale);
        return p * scale;
    }
    return static_cast<float>(std::ldexp(static_cast<double>(p), n));
}

} // namespace qel
