// The update tick the qel-style equalisers share: every value's ramp steps once, and each tells whether it moved.
#pragma once

#include "dsp/linear_ramp.h"

#include <cstdint>

namespace qel {

// The ramps run 400 ticks of 10 samples: a full change takes 4000 samples. The qel compressors and
// the qel chorus and flanger family tick at the same pace.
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

// The count ramps head for their new targets: at once when `immediate` (a load or a reset; the
// countdown is zeroed so that the next sample ticks), else over their glide. `pending` (the owner's
// "targets need applying") and `immediate` are then cleared.
inline void aimEqRamps(LinearRamp* ramps, const float* target, int count, bool& immediate, int32_t& countdown,
                       bool& pending) noexcept
{
    for (int v = 0; v < count; ++v) {
        if (immediate)
            ramps[v].jumpTo(target[v]);
        else
            ramps[v].setTarget(target[v]);
    }
    if (immediate)
        countdown = 0;
    pending = false;
    immediate = false;
}

} // namespace qel
