// "jw_noise": white noise through a one-pole low-pass whose cutoff glides and takes modulation in octaves.
#pragma once

#include "modular/module.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"
#include "params/smooth_parameter.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

struct JwNoiseData {
    float sampleRate = 44100.0f; // fixed at construction
    Parameter_T<LinearDriver, ParameterIntValue> onOff;               // id 65535, starts off
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> cutoff; // id 2, 20..22000 Hz
    int32_t countdown = 0; // samples before the next coefficient update
    float k = 1.0f;
    float km1 = 0.0f; // k - 1
    float y = 0.0f;   // filter state and last output
    Rand15 random;
};

inline JwNoiseData* jwNoiseData(CModule* record) noexcept { return static_cast<JwNoiseData*>(moduleData(record)); }

// Ports: output 1. Line: sample rate, an integer that is not used, instance name.
CModule* create_jw_noise(const char* line);

} // namespace qel
