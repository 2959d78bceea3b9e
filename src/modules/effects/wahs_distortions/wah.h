// "wah": a band filter swept by a sine LFO on a beat clock, free running or following a clock input.
#pragma once

#include "modular/module.h"
#include "modules/effects/wahs_distortions/wah_common.h"
#include "dsp/beat_clock.h"
#include "dsp/lfo_waveform.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

namespace qel {

struct WahData {
    WahFilter filter;
    BeatClock clock;
    LfoWaveform lfo; // sine, width 0.5
    Parameter_T<LinearDriver, ParameterIntValue> onOff;                            // id 65535
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> cutoff; // id 1, Hz
    Parameter_T<ExponentialDriver, ParameterFloatValue> resonance;                 // id 2, Q of types 1 to 4
    ModulatableParameter<Parameter_T<CubeDriver, ParameterFloatValue>> depth;      // id 3
    Parameter_T<LinearDriver, ParameterIntValue> syncIndex;                        // id 4, 0 runs free
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> speed; // id 5, cycles per minute
    Parameter_T<LinearDriver, ParameterIntValue> filterSelector;                   // id 6, types 0 to 5
};

inline WahData* wahData(CModule* record) noexcept { return static_cast<WahData*>(moduleData(record)); }

// Line: sample rate, buffer size (not used), instance name. Inputs 1 clock, 2 reset (never
// enabled), 3 audio; output 1 audio.
CModule* create_wah(const char* line) noexcept;

} // namespace qel
