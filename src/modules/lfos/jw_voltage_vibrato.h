// "jw_voltage_vibrato": a sine vibrato added to a control signal, faded in after a delay from
// each rising gate, over a depth that follows the modulation wheel; each note varies its rate
// (and inversely its faded-in depth) at random.
#pragma once

#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "params/parameter_t.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

// The record's data behind the CModule header.
struct JwVoltageVibratoData {
    enum Stage : int32_t { kDelay = 0, kFade = 1, kFull = 2 };

    float sampleRate = 44100.0f;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;                  // id 65535
    Parameter_T<LinearDriver, ParameterFloatValue> error;                // id 2, 0 .. 0.2
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> delay;       // id 3, seconds
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> fade;        // id 4, seconds
    Parameter_T<LinearDriver, ParameterFloatValue> rate;                 // id 5, Hz
    Parameter_T<ExponentialDriver, ParameterFloatValue> modwheelDepth;   // id 6, depth at wheel 127
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> amount;      // id 7, the faded-in depth
    int32_t stage = kFull;
    float fadeLevel = 0.0f;
    float fadeTarget = 0.0f;
    float fadeIncrement = 0.0f;
    int32_t remaining = 0;
    float phase = 0.0f;
    float errorFactor = 1.0f; // this note's rate factor, drawn when its fade starts
    bool lastGate = false;
    MidiInputState* midi = nullptr; // not owned
    bool automaticChannel = false;  // follows the synth's receive channel
    int32_t channelIndex = 0;       // 0 .. 16 (16 omni)
    Rand15 random;                  // this instance's own, seeded in construction order
};

// Line: sample rate, buffer size, MIDI channel (0 follows the synth's receive channel, 1 to 16
// a channel), instance name. Inputs 1 the gate (high from 0.1) and 2 the signal; output 1 the
// signal plus the vibrato. Null, with the engine diagnostic set, when the line lacks a value,
// the rate is not positive, the channel lies outside 0 .. 16 or memory runs out.
CModule* create_jw_voltage_vibrato(const char* line);

inline JwVoltageVibratoData* jwVoltageVibratoData(CModule* record) noexcept
{
    return static_cast<JwVoltageVibratoData*>(moduleData(record));
}

} // namespace qel
