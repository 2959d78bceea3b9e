// "jw_multimode_filter": the voice filter: four 12/24 dB types and two vowel types, keyboard, LFO
// and envelope modulation of cutoff and Q, drive curves, click-free redesign on modulation jumps
// and a slave mode that follows a master filter.
#pragma once

#include "modular/module.h"
#include "dsp/ramped_biquad.h"
#include "params/direct_parameter.h"
#include "dsp/linear_ramp.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct JwMultimodeFilterData {
    static constexpr int kHistory = 512;
    static constexpr int kCoefficientRamp = 30;
    static constexpr int kControlInterval = 30; // a control point every 31 samples
    static constexpr int kValueRamp = 200;      // control points

    float sampleRate = 44100.0f;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> cutoff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> resonance;
    Parameter_T<SquareDriver, ParameterFloatValue> kbdCutoff;
    Parameter_T<LinearDriver, ParameterIntValue> kbdCutoffInv;
    Parameter_T<SquareDriver, ParameterFloatValue> lfoCutoff;
    Parameter_T<LinearDriver, ParameterIntValue> lfoCutoffInv;
    Parameter_T<QuadDriver, ParameterFloatValue> envCutoff;
    Parameter_T<LinearDriver, ParameterIntValue> envCutoffInv;
    Parameter_T<SquareDriver, ParameterFloatValue> kbdQ;
    Parameter_T<LinearDriver, ParameterIntValue> kbdQInv;
    Parameter_T<SquareDriver, ParameterFloatValue> lfoQ;
    Parameter_T<LinearDriver, ParameterIntValue> lfoQInv;
    Parameter_T<SquareDriver, ParameterFloatValue> envQ;
    Parameter_T<LinearDriver, ParameterIntValue> envQInv;
    Parameter_T<LinearDriver, ParameterIntValue> type;
    Parameter_T<LinearDriver, ParameterIntValue> resp;
    Parameter_T<LinearDriver, ParameterIntValue> drive;
    Parameter_T<LinearDriver, ParameterIntValue> slaveMode;
    DirectParameter cutoffModulator;
    DirectParameter lfoCutoffModulator;
    DirectParameter envCutoffModulator;

    RampedBiquad sections[3]{}; // the first serves every type, the others only the vowels
    float omega = 0.0f;
    int32_t controlCountdown = 0;
    LinearRamp cutoffValueRamp, resonanceValueRamp, cutoffPositionRamp, resonancePositionRamp;
    float h1 = 0.0f, h2 = 0.0f;          // gated inputs
    float stageOut[3][2] = {};           // last two outputs of each stage or vowel section
    float previousModulation[2] = {};    // cutoff, Q
    float emphasisB0 = 0.0f, emphasisB1 = 0.0f, emphasisA1 = 0.0f, emphasisState = 0.0f;
    const JwMultimodeFilterData* masterHistory = nullptr;
    float omegaHistory[kHistory] = {};
    float modulationHistory[kHistory] = {};
    int32_t historyIndex = 0;
    LinearRamp inputFade;
    float vowelGains[3] = {};
};

inline JwMultimodeFilterData* jwMultimodeFilterData(CModule* record) noexcept
{
    return static_cast<JwMultimodeFilterData*>(moduleData(record));
}

// The vowel tables' row t (0..127) of formant k (0..2): frequency in Hz and level.
float vowelFormantFrequency(int k, int t) noexcept;
float vowelFormantLevel(int k, int t) noexcept;

// Drive curve 1..6 applied to one sample; other curves leave it unchanged.
float jwFilterDrive(int curve, float x) noexcept;

// Ports: inputs audio, cutoff keyboard, LFO and envelope, Q keyboard, LFO and envelope; output
// audio. Line: sample rate, an integer that is not used, instance name. Service kind 10 takes a
// master filter record of the same type.
CModule* create_jw_multimode_filter(const char* line);

} // namespace qel
