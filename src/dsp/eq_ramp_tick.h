// The update tick the qel-style equalisers share: every value's ramp steps once, and each tells whether it moved.
#pragma once

#include "dsp/linear_ramp.h"

namespace qel {

// The equalisers' ramps run 400 ticks of 10 samples: a full change takes 4000 samples.
inline constexpr int kEqRampSteps = 400;
inline constexpr int kEqTickInterval = 10;

// Advances count ramps; changed[v] is set when ramp v's value differs from last[v] (which then
// follows it) or when force is up. Clears force.
inline void stepEqRamps(LinearRamp* ramps, float* last, bool* changed, int count, bool& force) noexcept
{
    for (int v = 0; v < count; ++v) {
        const float current = ramps[v].advance();
        changed[v] = force || current != last[v];
        if (changed[v])
            last[v] = current;
    }
    force = false;
}

} // namespace qel
