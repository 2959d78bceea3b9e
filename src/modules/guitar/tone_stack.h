// "tone_stack": a guitar preamp tone stack reduced to a dry path, a first-order low-pass whose
// corner follows "frequency_int" and a fixed 2500 Hz high-pass, summed and scaled by 8. The
// "gtr_amp" module adds a switchable speaker model and an output gain to the same stack.
#pragma once

#include "modular/module.h"
#include "dsp/linear_ramp.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct ToneStackData {
    enum Smoothed { kFrequency, kHighpassAmp, kDryAmp, kSpeakerLow, kSpeakerHigh, kSpeakerQ, kAmpDb, kSmoothed };

    bool withSpeaker = false; // "gtr_amp"
    float sampleRate = 44100.0f;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;                  // id 65535
    Parameter_T<ExponentialDriver, ParameterFloatValue> frequency;       // id 1, "frequency_int"
    Parameter_T<ExponentialDriver, ParameterFloatValue> highpassAmp;     // id 12
    Parameter_T<LinearDriver, ParameterFloatValue> dryAmp;               // id 24
    Parameter_T<LinearDriver, ParameterIntValue> toneOnOff;              // id 46, "gtr_amp"
    Parameter_T<ExponentialDriver, ParameterFloatValue> speakerLow;      // id 40, Hz
    Parameter_T<ExponentialDriver, ParameterFloatValue> speakerHigh;     // id 42, Hz
    Parameter_T<ExponentialDriver, ParameterFloatValue> speakerQ;        // id 44
    Parameter_T<LinearDriver, ParameterIntValue> speakerOnOff;           // id 48
    Parameter_T<LinearDriver, ParameterFloatValue> ampDb;                // id 30

    LinearRamp ramps[kSmoothed];   // one step per control tick
    float lastUsed[kSmoothed] = {}; // what the coefficients were computed from
    bool computed = false;          // the first tick computes everything
    int32_t toneOn = 1, speakerOn = 1;
    int32_t lastToneOn = 1, lastSpeakerOn = 1;

    float g1 = 0.0f, k1 = 0.0f, s1 = 0.0f; // low-pass path
    float t0 = 0.0f, t1 = 0.0f, s2 = 0.0f; // high-pass path
    float dry = 0.0f;
    float toneHighpassHz = 2500.0f;
    float hb0 = 0.0f, hb1 = 0.0f, ha1 = 0.0f, p1 = 0.0f;                 // speaker high-pass
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f, q1 = 0.0f, q2 = 0.0f; // speaker low-pass
    float gain = 1.0f;
    int32_t countdown = 0;
    bool parametersChanged = true;
    bool jump = true;
};

// Line: sample rate, buffer size (dropped), instance name. One input, one output.
CModule* create_tone_stack(const char* line);
// The stack's record for "tone_stack" or, withSpeaker, "gtr_amp".
CModule* createToneStackRecord(const char* typeId, const char* line, bool withSpeaker);

inline ToneStackData* toneStackData(CModule* record) noexcept
{
    return static_cast<ToneStackData*>(moduleData(record));
}

} // namespace qel
