// "noise_mallet": a mallet impact whose smooth force pulse carries a share of white noise.
#pragma once

#include "modular/module.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

struct NoiseMalletData {
    float sampleRate;
    float log2Rate;
    float strength;
    float mod1;       // stiffness modulation depth (input 2), octaves per unit
    float mod2;       // strength modulation depth (input 3), octaves per unit
    float b;          // input gain of both stages
    float a;          // -1 / (1 + w)
    int32_t triggerPending;
    int32_t state;    // 0 idle, 1 held (gate still high after a strike)
    float stiffness;  // corner frequency in Hz
    float y1;
    float y2;         // the envelope
    Rand15 noise;
};

// "%f %d %f %f %63s": sample rate, buffer size, stiffness in Hz, strength, instance name.
// Three inputs (gate, stiffness and strength modulation), one output.
CModule* create_noise_mallet(const char* line);

} // namespace qel
