// "fork": the asymmetric tuning fork of a tine piano: tone bar, tine with its upper partial and a
// noise resonator, all driven by the second difference of a force input.
#pragma once

#include "modular/module.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct MidiInputState;

struct ForkSection {
    int32_t active = 1;
    float amplitude = 1.0f;
    float dampFreq = 0.0f;
    float dampingPerSample = 0.0f;
    float damping = 0.0f; // D, per second
    float omega = 0.0f;   // radians per sample
    float b = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;
};

struct ForkData {
    float sampleRate = 44100.0f;
    int32_t gate = 0;
    int32_t countdown = 20;
    float releaseTime = 1.0f;
    float x1 = 0.0f, x2 = 0.0f; // force history
    ForkSection tone;
    ForkSection tine;       // its amplitude is amplitude_tine; the fundamental's share is below
    float fundamentalAmplitude = 1.0f;
    ForkSection partial;    // the tine's partial: its own amplitude and filter, the tine's damping
    ForkSection noise;
    // The tine's radians per sample that a state with old_new 0 restores: the constructed one,
    // or what message 40 set since.
    float tineOmegaNew = 0.0f;
    float lastPitch = 0.0f;
    float lastNoisePitch = 0.0f;
    int32_t midiChannel = 16; // 16: omni
    MidiInputState* midi = nullptr;
    Parameter_T<LinearDriver, ParameterIntValue> oldNew;
    Parameter_T<LinearDriver, ParameterFloatValue> tineBalance;
    Parameter_T<LinearDriver, ParameterFloatValue> noisePitch;
};

// "%f %d %63s": sample rate, buffer size, instance name. Three inputs (damper gate, force, pitch in
// octaves), one output.
CModule* create_fork(const char* line);

} // namespace qel
