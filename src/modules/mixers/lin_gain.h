// "lin_gain": a linear gain over a range given at construction, gliding to every new setting.
#pragma once

#include "modular/module.h"
#include "dsp/linear_ramp.h"

namespace qel {

struct LinGainData {
    float gainScale;  // (maximum - minimum) / 127: gain per controller step
    float gainOffset; // minimum
    float ratio;       // panel values the module only keeps, answers and saves
    float granularity;
    LinearRamp gain;
};

inline LinGainData* linGainData(CModule* record) noexcept { return static_cast<LinGainData*>(moduleData(record)); }

// Line: sample rate, integer, minimum, maximum, instance name. One input, one output. The gain
// starts at 0 until the first message or state load.
CModule* create_lin_gain(const char* line) noexcept;

} // namespace qel
