// "noise_damper": the noise of a damper touching a string, at strikes and at releases.
#pragma once

#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "params/parameter_t.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

struct NoiseDamperData {
    float sampleRate;
    float strength;   // total noise strength
    float b1, a1;     // envelope stages
    float b2, a2;     // noise filter stages
    bool previousGate;
    bool previousHold;
    bool pending;     // the gate has been high since the last release kick
    float stiffness;  // envelope corner frequency in Hz
    float y1, y2;
    float z1, z2;
    int32_t channel;  // MIDI channel state index, 16 for omni
    MidiInputState* midi; // not owned
    // The share of the strength that goes to releases; 1 - balance goes to strikes.
    Parameter_T<LinearDriver, ParameterFloatValue> balance;
    Rand15 noise;
};

// "%f %d %f %f %63s": sample rate, buffer size, stiffness in Hz, strength, instance name.
// Four inputs (gate, hold, stiffness modulation in octaves, one unread), one output. Takes the
// MIDI input state through service kind 0 and follows its channel's damper pedal.
CModule* create_noise_damper(const char* line);

} // namespace qel
