// "jw_amp": a voice's output amplifier: the level follows an envelope input and is modulated by
// pitch and an LFO; the pan position is modulated by pitch, envelope and LFO. Gains are worked
// out at a control rate and glide per sample.
#pragma once

#include "modular/module.h"
#include "params/direct_parameter.h"
#include "dsp/linear_ramp.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct JwAmpData {
    using Switch = Parameter_T<LinearDriver, ParameterIntValue>;
    using Amount = Parameter_T<LinearDriver, ParameterFloatValue>;

    float sampleRate = 44100.0f;
    Switch onOff;                                                           // id 65535
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> level; // id 1, 0 until set
    Amount ampModKbd;                                                       // id 2
    Switch ampModKbdInv;                                                    // id 3
    Amount ampModEnv;                                                       // id 4
    Switch ampModEnvInv;                                                    // id 5, kept and saved only
    Amount ampModLfo;                                                       // id 6
    Switch ampModLfoInv;                                                    // id 7
    ModulatableParameter<Amount> panPot;                                    // id 8, 0 left .. 1 right
    Amount panModKbd;                                                       // id 9
    Switch panModKbdInv;                                                    // id 10
    Amount panModEnv;                                                       // id 11
    Switch panModEnvInv;                                                    // id 12
    Amount panModLfo;                                                       // id 13
    Switch panModLfoInv;                                                    // id 14
    DirectParameter ampModLfoModulator;                                     // id 15
    DirectParameter panModLfoModulator;                                     // id 16

    int32_t controlPeriod = 100; // N: updates every N + 1 samples, output gains glide over N
    int32_t countdown = 0;
    LinearRamp levelRamp; // one step per control update, 40 steps
    LinearRamp panRamp;
    LinearRamp leftGain; // one step per sample, N steps
    LinearRamp rightGain;
    float lastLevel = 0.0f;
    float lastPan = 0.5f;
    int32_t clearedSamples = 0;
    bool outputsDirty = true;
};

// Line: sample rate, an integer without effect, instance name. Inputs: 1 audio, 2 pitch, 3
// envelope, 4 LFO of the level; 5 pitch, 6 envelope, 7 LFO of the pan. Outputs 1 left, 2 right.
CModule* create_jw_amp(const char* line);

// Control updates sample rate / 441 apart for "jw_amp"; this sets them (and the output glides) to 1 ms.
void setJwAmpControlPeriod(CModule* record, int32_t period) noexcept;

inline JwAmpData* jwAmpData(CModule* record) noexcept { return static_cast<JwAmpData*>(moduleData(record)); }

// S(t): the polynomial for sin(2πt) on [0, 1) that the pan law uses.
inline float jwAmpSine(float t) noexcept
{
    return 6.094263f * t + 6.094263f * t * t - 85.31969f * t * t * t + 121.88526f * t * t * t * t -
           48.754105f * t * t * t * t * t;
}

} // namespace qel
