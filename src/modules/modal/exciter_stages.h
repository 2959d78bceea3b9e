// The one-pole stages that shape the exciters' pulses and noises: y <- b x - a y, with
// a = -1 / (1 + w) for a normalised angular frequency w.
#pragma once

#include <cmath>

namespace qel::exciter_stages {

// Unit gain at 0 Hz.
inline void setLowpass(float w, float& b, float& a) noexcept
{
    b = w / (1.0f + w);
    a = -1.0f / (1.0f + w);
}

// A strike's stage: the gain sqrt(w) / (1 + w) keeps the pulse's peak nearly independent of w.
inline void setStrike(float w, float& b, float& a) noexcept
{
    b = std::sqrt(w) / (1.0f + w);
    a = -1.0f / (1.0f + w);
}

// Two equal stages in cascade; the first takes u as it stands (its input already times b, or a
// guard against denormals), the second b times the first. Returns the second.
inline float runPair(float u, float b, float a, float& y1, float& y2) noexcept
{
    y1 = u - a * y1;
    y2 = b * y1 - a * y2;
    return y2;
}

} // namespace qel::exciter_stages
