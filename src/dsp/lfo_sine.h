// The LFO sine: the quintic that stands for one sine cycle over a 0..1 phase in every LFO and oscillator.
#pragma once

namespace qel {

// k (x + x^2 - 14 x^3 + 20 x^4 - 8 x^5) with k = 6.094263: 0 at 0, 0.5 and 1, +-0.99984 at 0.25 and
// 0.75, within 0.016 of sin(2 pi x), no library call. The evaluation order is fixed: the LFO
// shapes and the oscillators must give the same bits.
inline float lfoSine(float x) noexcept
{
    const float k = 6.094263f;
    const float x2 = x * x;
    return ((k * x) * x + k * x) + x2 * ((-48.754105f * x2 - 85.31969f) * x + 121.88526f * x2);
}

} // namespace qel
