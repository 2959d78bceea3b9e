// The phase of the vibrato modules' sine: one cycle over 0..1, advanced per sample.
#pragma once

#include <cmath>

namespace qel {

// Adds the increment and keeps the fractional part, so that no increment, however large, takes
// more than one step; a phase that could not be kept in 0..1 (an increment that is not a
// number or infinite) starts again from 0 rather than stay undefined for good.
inline float stepVibratoPhase(float phase, float increment) noexcept
{
    float x = phase + increment;
    if (x > 1.0f)
        x = x - 1.0f;
    x = x - std::floor(x);
    return (x >= 0.0f && x < 1.0f) ? x : 0.0f;
}

} // namespace qel
