// "spring_reverb": one reverb spring as a bidirectional waveguide; the output is the diffused
// wave arriving at the far end (wet only).
#pragma once

#include "modular/module.h"
#include "modules/guitar/spring_waveguide.h"
#include "params/parameter_t.h"

namespace qel {

struct SpringReverbData {
    Parameter_T<LinearDriver, ParameterFloatValue> delay;         // id 1, seconds
    Parameter_T<LinearDriver, ParameterFloatValue> cutOff;        // id 2, "f_cut_off", Hz
    Parameter_T<LinearDriver, ParameterFloatValue> damping;       // id 3, "damping_coef"
    Parameter_T<LinearDriver, ParameterFloatValue> surfaceRatio;  // id 4
    Parameter_T<LinearDriver, ParameterFloatValue> lengthRatio;   // id 5
    Parameter_T<LinearDriver, ParameterFloatValue> diffuserGain;  // id 6, "diff_g"
    Parameter_T<LinearDriver, ParameterIntValue> diffuserDelay;   // id 7, "diff_delay", samples
    SpringWaveguide spring;
};

// Line: sample rate, buffer size (dropped), instance name. One input, one output.
CModule* create_spring_reverb(const char* line);

inline SpringReverbData* springReverbData(CModule* record) noexcept
{
    return static_cast<SpringReverbData*>(moduleData(record));
}

} // namespace qel
