// "volume" (also registered as "slider"): a panel gain with a square-law control that glides to
// every new setting.
#pragma once

#include "modular/module.h"
#include "dsp/linear_ramp.h"
#include "params/parameter_t.h"

namespace qel {

struct VolumeData {
    // "amplitude" (id 1): 2 · (position / 127)², 0 .. 2 (+6 dB at the top).
    Parameter_T<SquareDriver, ParameterFloatValue> amplitude;
    LinearRamp gain;
};

inline VolumeData* volumeData(CModule* record) noexcept { return static_cast<VolumeData*>(moduleData(record)); }

// Line: sample rate, integer, default amplitude, integer, instance name; or the same without the
// second integer. One input, one output; record type name "volume".
CModule* create_volume(const char* line) noexcept;

// The volume record under another record type name ("knob" uses it).
CModule* createVolumeRecord(const char* typeName, const char* line) noexcept;

} // namespace qel
