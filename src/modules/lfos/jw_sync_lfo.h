// "jw_sync_lfo": a five-wave LFO that runs free at a tempo or locks its cycle to clock edges,
// with gate restart, a delay-and-fade envelope, "once" mode and exponential rate and amplitude
// modulation.
#pragma once

#include "modular/module.h"
#include "params/parameter_t.h"
#include "dsp/tempo_pulse_clock.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

// The amplitude envelope that opens after a delay and fades in after each rising gate.
struct JwSyncLfoEnvelope {
    enum State : int32_t { kOpen = 0, kDelaying = 1, kFading = 2 };

    const float* gate = nullptr;
    int32_t state = kOpen;
    float sampleRate = 44100.0f;
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    int32_t remaining = 0;
    int32_t delaySamples = 0;
    int32_t countdown = 0;
    float fadeTime = 0.0f; // seconds
    bool previousGate = false;
    float delayFloor = 0.0f;
    float fadeFloor = 0.0f;
};

struct JwSyncLfoData {
    float sampleRate = 44100.0f;
    // Integer settings, each one message id.
    int32_t clockSource = 1; // 0 internal, 1 input 1, other none
    int32_t tempoCoarse = 120;
    int32_t tempoFine = 0;
    int32_t steps = 14; // sync division; 0 runs free
    int32_t waveType = 0;
    int32_t polarity = 0;
    int32_t pulseWidth = 64;
    // Derived.
    float tempo = 120.0f;
    float sign = 1.0f;
    float pw01 = 0.0f;
    float w = 0.5f;
    float slopeUp = 0.0f;
    float slopeDown = 0.0f;
    float offsetUp = 0.0f;
    float offsetDown = 1.0f;
    int32_t ticksPerCycle = 240;
    JwSyncLfoEnvelope envelope;
    // Cycle state.
    float x = 0.0f;
    float increment = 0.0f;
    int32_t samplesSinceEdge = 0;
    int32_t tickCount = 0;
    float randomValue = 0.0f;
    float rampCurrent = 0.0f;
    float rampTarget = 0.0f;
    float rampStep = 0.0f;
    int32_t rampRemaining = 0;
    float phaseOffset = 0.0f; // P: a cycle runs from P to P + 1
    int32_t gateLatch = 0;
    int32_t resetRequest = 0;
    int32_t resetArmed = 0;
    bool resetAllRequest = false;
    TempoPulseClock clock; // its half-period is Q
    int32_t silencedCount = 0;
    bool onceFired = false;
    Parameter_T<ExponentialDriver, ParameterFloatValue> altTempo; // id 11
    Parameter_T<ExponentialDriver, ParameterFloatValue> envDelay; // id 14
    Parameter_T<ExponentialDriver, ParameterFloatValue> envFade;  // id 15
    Parameter_T<LinearDriver, ParameterFloatValue> phase;         // id 12
    Parameter_T<LinearDriver, ParameterIntValue> onOff;           // id 65535
    Parameter_T<LinearDriver, ParameterIntValue> once;            // id 17
    Parameter_T<CubeDriver, ParameterFloatValue> rateMod;         // id 18
    Parameter_T<LinearDriver, ParameterIntValue> rateModInv;      // id 19
    Parameter_T<LinearDriver, ParameterFloatValue> ampMod;        // id 20
    Parameter_T<LinearDriver, ParameterIntValue> ampModInv;       // id 21
    float lastPhaseValue = 0.0f;
    bool resetOnGate = false; // id 16
    Rand15 random;            // this instance's own, seeded in construction order
};

inline JwSyncLfoData* jwSyncLfoData(CModule* record) noexcept
{
    return static_cast<JwSyncLfoData*>(moduleData(record));
}

// Line: sample rate, an integer that is dropped, instance name. Inputs 1 clock, 2 gate,
// 3 amplitude modulation, 4 rate modulation; output 1 the LFO signal.
CModule* create_jw_sync_lfo(const char* line) noexcept;

} // namespace qel
