// "auto_wah": a band filter swept by a ten-stage envelope follower of its own input.
#pragma once

#include "modular/module.h"
#include "modules/effects/wahs_distortions/wah_common.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

#include <cmath>

namespace qel {

struct AutoWahData {
    WahFilter filter; // its kind says whether the detector is rectifying or rms
    float k = 0.0f;   // each detector stage's coefficient, with k - 1
    float km1 = -1.0f;
    float stages[10] = {};
    Parameter_T<LinearDriver, ParameterIntValue> onOff;                               // id 65535
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> cutoff;    // id 1, Hz
    Parameter_T<ExponentialDriver, ParameterFloatValue> resonance;                    // id 2
    ModulatableParameter<Parameter_T<CubeDriver, ParameterFloatValue>> depth;         // id 3
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> envFollowFreq; // id 4, Hz
    Parameter_T<LinearDriver, ParameterIntValue> filterSelector;                      // id 5, types 0 to 6

    // One sample of the detector on input x: the envelope E.
    float detect(float x) noexcept
    {
        const bool rms = filter.kind == WahKind::kAutoWahRms;
        float in = rms ? x * x : (x < 0.0f ? -x : x);
        for (float& s : stages) {
            s = k * in - km1 * s + 1e-23f;
            in = s;
        }
        return rms ? std::sqrt(in) * 14.125376f : in;
    }
};

inline AutoWahData* autoWahData(CModule* record) noexcept { return static_cast<AutoWahData*>(moduleData(record)); }

// The record of both auto-wah types (type name "auto_wah"): the cutoff's range and default, and
// whether the detector is rms (+23 dB, halved cutoff, swept frequency held within 430 to 2200 Hz).
CModule* createAutoWahVariant(const char* typeId, const char* line, float cutoffMin, float cutoffMax,
                              float cutoffDefault, bool rms) noexcept;

// Line: sample rate, buffer size (not used), instance name. Input 1 audio, output 1 audio.
CModule* create_auto_wah(const char* line) noexcept;

} // namespace qel
