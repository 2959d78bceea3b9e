// What every node of the object effect's graph shares: the block limit, the silent input and control set-up.
#pragma once

#include "dsp/smoothed_control.h"

#include <limits>

namespace qel {

// The longest sub-block a node processes; every node buffer holds this many samples.
inline constexpr int kNodeBlock = 256;

inline constexpr float kHighestFloat = std::numeric_limits<float>::max();
inline constexpr float kLowestFloat = std::numeric_limits<float>::lowest();
inline constexpr float kSmallestNormalFloat = std::numeric_limits<float>::min();

// A process-wide block of kNodeBlock zeros that nothing writes: every unwired input reads it.
const float* getZeroBuffer() noexcept;

// Names a control, sets its range, kind and starting value; the first next() takes that value as
// a jump, so a fresh control never glides to its default.
inline void initControl(SmoothedControl& control, const char* name, float min, float max, float initial,
                        int32_t kind = SmoothedControl::kImmediate) noexcept
{
    control = SmoothedControl();
    control.name = name;
    control.min = min;
    control.max = max;
    control.kind = kind;
    control.current = control.target = initial;
    control.dirty = 1;
}

} // namespace qel
