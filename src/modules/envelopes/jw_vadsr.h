// "jw_vadsr": the record-style ADSR envelope as a ten-state machine over a linear and an
// exponential ramp, with modulation, legato, free run, loops, on/off and the finished query.
#pragma once

#include "modular/module.h"
#include "modules/envelopes/envelope_stages.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

// The machine's states.
enum JwVadsrState : int32_t {
    kJwVadsrIdle = 0,
    kJwVadsrAttack = 1,
    kJwVadsrDecay = 2,
    kJwVadsrSustain = 3,
    kJwVadsrRelease = 4,
    kJwVadsrDamp = 5,
    kJwVadsrFreeAttack = 6,
    kJwVadsrFreeDecay = 7,
    kJwVadsrLoopRelease = 8,
    kJwVadsrSecondAttack = 9,
};

// A one-pole approach to an aim set beyond the target, so that the curve ends close to the
// target after the ramp's samples (about 1 - e^-3.49 of the way to the aim); the machine then
// puts the value on the target.
struct AimedExponentialSegment {
    float value = 0.0f;
    float target = 0.0f;
    float aim = 0.0f;
    float kMinusOne = 0.0f;
    float k = 0.0f;
    int32_t remaining = 0;

    void start(float rate, float seconds, float level) noexcept
    {
        const float n = rate * seconds;
        remaining = segmentSamples(n);
        target = level;
        if (remaining != 0) {
            k = 3.4906588f / n;
            kMinusOne = k - 1.0f;
            aim = value + (level - value) * 1.0313935f;
        } else {
            value = level;
        }
    }
    // To 0 within a millisecond.
    void startDamp(float rate) noexcept
    {
        remaining = segmentSamples(rate * 0.001f);
        target = 0.0f;
        if (remaining != 0) {
            k = 3490.6587f / rate;
            kMinusOne = k - 1.0f;
            aim = -0.0313935f * value;
        } else {
            value = 0.0f;
        }
    }
    void step() noexcept
    {
        value = aim * k - value * kMinusOne;
        remaining = remaining - 1;
    }
    void clear() noexcept
    {
        value = 0.0f;
        target = 0.0f;
        remaining = 0;
    }
};

struct JwVadsrData {
    float sampleRate = 44100.0f;

    Parameter_T<ExponentialDriver, ParameterFloatValue> attack;      // 1, seconds
    Parameter_T<ExponentialDriver, ParameterFloatValue> decay;       // 2
    Parameter_T<LinearDriver, ParameterFloatValue> sustain;          // 3
    Parameter_T<ExponentialDriver, ParameterFloatValue> release;     // 4
    Parameter_T<ExponentialDriver, ParameterFloatValue> sustainTime; // 6
    Parameter_T<LinearDriver, ParameterFloatValue> ampMod;           // 7, octaves per unit of modulation
    Parameter_T<LinearDriver, ParameterFloatValue> attackMod;        // 8
    Parameter_T<LinearDriver, ParameterIntValue> linExp;             // 5: 0 linear, 1 exponential
    Parameter_T<LinearDriver, ParameterIntValue> legato;             // 15
    Parameter_T<LinearDriver, ParameterIntValue> freeRun;            // 16
    Parameter_T<LinearDriver, ParameterIntValue> loop;               // 17: "Off", "AD", "ADR", "Once"
    Parameter_T<LinearDriver, ParameterIntValue> onOff;              // 65535

    int32_t state = kJwVadsrRelease;
    int32_t blockEndState = kJwVadsrRelease;
    LinearSegment linear;
    AimedExponentialSegment exponential;
    float peak = 1.0f;
    float attackTime = 0.0f; // seconds, of the current attack after modulation
    float heldGate = 0.0f;
    int32_t clearedSamples = 0; // output samples known to be zero while off
    bool stageStarted = true;   // a stage started, or the machine went idle, in the last block
    bool silent = false;        // while off, the last block written was all zero
    bool passThrough = false;   // while off, the gate is copied to the output
};

inline JwVadsrData* jwVadsrData(CModule* record) noexcept { return static_cast<JwVadsrData*>(moduleData(record)); }

// Line: sample rate, buffer size, attack, decay, sustain, release, [pass-through flag,] instance
// name. The flag is read only when two words follow the release time; otherwise it is 0.
// Inputs: 1 gate, 2 modulation (0..1, centred on 0.5); output 1 the envelope. Null, with the
// engine diagnostic, when the rate is not positive or a value is missing or unreadable.
CModule* create_jw_vadsr(const char* line);

} // namespace qel
