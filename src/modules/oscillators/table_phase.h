// The phase of a 4096-point wave table: wrapped in one step, whatever the increment was.
#pragma once

#include <cmath>

namespace qel {

inline constexpr int kWaveTableSize = 4096;

// Brings a phase above 4096 down into (0, 4096] and a negative one up into [0, 4096) by whole
// multiples of 4096 at once, as repeated subtraction would for an ordinary increment; a phase that
// is not finite, or too large for a float to place within the table, restarts at 0.
inline float wrapTablePhase(float phase) noexcept
{
    constexpr double size = kWaveTableSize;
    if (phase > 4096.0f) {
        const double turns = std::ceil(static_cast<double>(phase) / size) - 1.0;
        phase = static_cast<float>(static_cast<double>(phase) - turns * size);
    } else if (phase < 0.0f) {
        const double turns = std::ceil(-static_cast<double>(phase) / size);
        phase = static_cast<float>(static_cast<double>(phase) + turns * size);
    }
    if (!(phase >= 0.0f && phase <= 4096.0f))
        return 0.0f;
    return phase;
}

// The table entry a wrapped phase reads: truncated, with position 4096 read as position 0.
inline int tableIndex(float phase) noexcept
{
    const int index = static_cast<int>(phase);
    return (index >= 0 && index < kWaveTableSize) ? index : 0;
}

} // namespace qel
