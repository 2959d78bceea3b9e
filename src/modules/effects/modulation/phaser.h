// "phaser": four first-order all-pass sections with feedback, swept by an LFO, mixed with the dry signal.
#pragma once

#include "dsp/beat_clock.h"
#include "dsp/lfo_waveform.h"
#include "dsp/linear_ramp.h"
#include "modular/module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"
#include "params/smooth_parameter.h"
#include "params/smooth_var.h"

#include <cstdint>

namespace qel {

struct PhaserData {
    using Smoothed = ModulatableParameter<SmoothParameter_T<LinearDriver>>;
    using Exponential = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
    using Switch = Parameter_T<LinearDriver, ParameterIntValue>;

    float sampleRate = 44100.0f;
    int32_t variant = 1; // 1: audio on input 1, LFO on 2; 2: clock 1, reset 2, audio 3, LFO 4
    LinearRamp base;     // k, the unmodulated all-pass control, over 100 updates
    float a = 0.0f;      // the all-pass coefficient in force
    // The previous summed input u, the previous outputs of sections 1 to 4 and the previous inputs
    // of sections 2 to 4.
    float state[8] = {};
    int32_t updateCounter = 10;
    Switch onOff;
    Smoothed modulation; // octaves
    Smoothed depth;
    Switch inverter;
    Smoothed feedback;
    Exponential frequency; // Hz
    Switch syncIndex;
    Exponential speed; // cycles per minute
    Switch externalLfo;
    BeatClock clock;
    LfoWaveform waveform;
    LinearRamp onOffRamp;
    bool on = true;
    bool fading = false;
    DirectParameter hasVolumeCompensation;
    SmoothVar compensation;
    bool snapCompensation = true;
};

inline PhaserData* phaserData(CModule* record) noexcept { return static_cast<PhaserData*>(moduleData(record)); }

// "rate size frequency feedback modulation depth name": inputs 1 audio, 2 external LFO; output 1.
CModule* create_phaser(const char* line) noexcept;

// "rate size name", with frequency 1000, feedback 0.5, modulation 1 and depth 0.25: inputs 1 clock
// pulses, 2 reset, 3 audio, 4 external LFO; output 1.
CModule* create_sync_phaser(const char* line) noexcept;

// The multi-effect's phaser: the line of "phaser" and the ports of "sync_phaser".
CModule* createMultiEffectPhaser(const char* line) noexcept;

} // namespace qel
