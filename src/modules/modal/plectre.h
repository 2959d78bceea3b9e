// "plectre": the force of a plectrum that pushes a string aside until it slips off.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

struct PlectreData {
    float sampleRate;
    float stiffness;      // the pulse's corner frequency in Hz
    float strength;       // no pulse starts while this is 0 or less
    float mod1;           // stiffness modulation depth (input 2)
    float mod2;           // inverse stiffness modulation depth (input 3)
    float mod3;           // strength modulation depth (input 4)
    int32_t triggerPending;
    int32_t state;        // 0 idle, 1 ramp, 2 hold
    float rise;           // per-sample approach factor of the current pulse
    float riseComplement; // rise - 1
    float target;
    float force;          // the last output
};

// "%f %d %f %f %63s": sample rate, buffer size, stiffness in Hz, strength, instance name.
// Four inputs (gate, stiffness, inverse stiffness and strength modulation), one output.
CModule* create_plectre(const char* line);

} // namespace qel
