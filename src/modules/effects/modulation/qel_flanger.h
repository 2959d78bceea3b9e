// "qel_flanger": one modulated delay line with feedback, its values on 400-step control ramps and an equal-power mix.
#pragma once

#include "dsp/linear_ramp.h"
#include "dsp/three_point_reader.h"
#include "modular/module.h"
#include "modules/effects/modulation/qel_chorus_family.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct QelFlangerData {
    using Exponential = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
    using Linear = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;
    enum Value { kDelayValue, kFeedbackValue, kDepthValue, kMixValue, kValueCount };

    float sampleRate = 44100.0f;
    Exponential delay; // milliseconds
    Linear feedback, depth, mix;
    LinearRamp ramps[kValueCount];
    float last[kValueCount] = {};
    float ring[kFracRingLength] = {};
    float position = 0.0f; // the base position P: the delay in samples minus 0.5
    t_slewed_tap tap;
    int32_t write = 0;
    float feedbackNow = 0.0f, depthNow = 0.0f;
    qel_chorus_family::EqualPowerMix blend;
    int32_t lastReported = 0;
    bool change = true, snap = true, first = true;
    int32_t countdown = 0;
};

inline QelFlangerData* qelFlangerData(CModule* record) noexcept
{
    return static_cast<QelFlangerData*>(moduleData(record));
}

// "rate size name": input 1 audio, 2 modulation; output 1.
CModule* create_qel_flanger(const char* line) noexcept;

} // namespace qel
