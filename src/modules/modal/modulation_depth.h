// The depth law of the modal family's modulation amounts, (16^(p/128) - 1) / 3 for a message
// position p, and the panel position of a depth.
#pragma once

#include "modular/record_controls.h"

#include <cmath>
#include <cstdint>

namespace qel {

inline float modulationDepthOf(float position) noexcept
{
    return static_cast<float>(std::exp(position * 0.02166084939) * 0.3333333333 - 0.3333333333);
}

// Truncated, with no rounding term.
inline int32_t modulationDepthPosition(float depth) noexcept
{
    return panelPosition(std::log(depth * 3.0000000003 + 1.0) * 46.16624131377149);
}

} // namespace qel
