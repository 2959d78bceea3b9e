// "jw_sync_chorus": a stereo chorus, flanger or vibrato whose LFO counts the pulses of a tempo clock.
#pragma once

#include "modular/module.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"
#include "params/smooth_parameter.h"
#include "dsp/tempo_pulse_clock.h"

#include <cstdint>

namespace qel {

struct JwSyncChorusData {
    float sampleRate = 44100.0f;
    int32_t clockSource = 0; // 0 the own clock, 1 input 1, any other: the clock value is held
    int32_t tempoCoarse = 120;
    int32_t tempoFine = 0; // tenths
    int32_t steps = 7;     // sync division; 0 or below runs free
    float coarseValue = 120.0f;
    float fineValue = 0.0f; // fine * 0.1
    float tempo = 120.0f;   // T, beats per minute
    // The LFO: its phase climbs from 0 to 1 over pulsesPerCycle clock pulses, at the pulse interval
    // last measured, and waits at 1 until the cycle's last pulse is due.
    float phase = 0.0f;
    float increment = 0.0f;
    int32_t samplesSincePulse = 0;
    int32_t pulsesPerCycle = 1440; // g
    int32_t pulseCount = 0;        // w
    TempoPulseClock clock;         // its half-period is e; infinite (stopped) at a tempo of 0 or below
    // Two rings of ringMask + 1 samples, inside the record behind this data.
    float* left = nullptr;
    float* right = nullptr;
    uint32_t ringMask = 32767;
    uint32_t writeIndex = 0;
    uint32_t readIndex = 0;
    uint32_t secondReadIndex = 0;
    float previousLeft = 0.0f; // the wet outputs fed back
    float previousRight = 0.0f;
    // Not in the record's parameter list, so it has no modulation.
    Parameter_T<ExponentialDriver, ParameterFloatValue> delay;         // id 16, seconds
    ModulatableParameter<SmoothParameter_T<LinearDriver>> mix;         // id 17
    ModulatableParameter<SmoothParameter_T<LinearDriver>> spread;      // id 18
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> depth;  // id 20, seconds
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> feedback; // id 21
    int32_t mode = 0;
    int32_t compensation = 0; // id 22: equal-power mix gain when not 0
    Parameter_T<ExponentialDriver, ParameterFloatValue> altTempo; // id 10
    bool resetPending = false;
    // The compensation gain of the last mix it was computed for.
    float gainMix = -1.0f;
    float gain = 1.0f;
};

inline JwSyncChorusData* jwSyncChorusData(CModule* record) noexcept
{
    return static_cast<JwSyncChorusData*>(moduleData(record));
}

// The cubic Lagrange weights of a four-point read for the nodes -1, 0, 1 and 2 at fraction t.
struct FourPointWeights {
    float q0, q1, q2, q3;
};

inline FourPointWeights fourPointWeights(float t) noexcept
{
    const float a = t + 1.0f;
    const float c = t - 1.0f;
    const float d = t - 2.0f;
    return {-(t * c * d) * 0.16666667f, (a * c * d) * 0.5f, -(a * t * d) * 0.5f, (a * t * c) * 0.16666667f};
}

// Samples in each ring at a sample rate: 32768 up to 156 kHz, else the next power of two that holds
// the longest delay with its widest modulation.
uint32_t jwSyncChorusRingLength(float sampleRate) noexcept;

// Line: sample rate, an integer that is dropped, instance name. Inputs 1 clock, 2 left and 3 right
// audio; outputs 1 left and 2 right.
CModule* create_jw_sync_chorus(const char* line) noexcept;

} // namespace qel
