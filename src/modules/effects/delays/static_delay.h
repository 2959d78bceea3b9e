// "static_delay": a mono delay without feedback, up to five seconds on a square law of its control,
// gliding to each new length over one second.
#pragma once

#include "modular/module.h"
#include "modules/effects/delays/gliding_delay.h"

#include <cstdint>

namespace qel {

struct StaticDelayData {
    GlidingDelay line;
    int32_t timeParam = 0; // control position, 0..127 from the panel
};

inline StaticDelayData* staticDelayData(CModule* record) noexcept
{
    return static_cast<StaticDelayData*>(moduleData(record));
}

// The target of a control position, in samples: trunc(p^2 * 0.0003100006 * rate).
float staticDelayTarget(int32_t position, float sampleRate) noexcept;

// Line: sample rate, buffer size (dropped), instance name. Input 1 and output 1 audio. Refused
// above 192000 Hz.
CModule* create_static_delay(const char* line) noexcept;

} // namespace qel
