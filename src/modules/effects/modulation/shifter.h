// "shifter": a pitch shifter of two read heads one input period apart, crossfaded so that the head
// about to jump is silent.
#pragma once

#include "dsp/three_point_reader.h"
#include "modular/module.h"

#include <cstdint>

namespace qel {

struct ShifterData {
    float sampleRate = 44100.0f;
    float ring[kFracRingLength] = {};
    float coarse = 0.0f; // octaves
    float fine = 0.0f;   // octaves
    int32_t range = 0;   // octaves
    float shift = 0.0f;  // range + coarse + fine
    float modulation1 = 0.0f; // octaves per unit of input 3
    float modulation2 = 0.0f; // octaves per unit of input 4
    float head = 0.0f;        // a: head 1's position, within one head distance
    int32_t write = 0;
};

inline ShifterData* shifterData(CModule* record) noexcept { return static_cast<ShifterData*>(moduleData(record)); }

// The head distance in samples: one period of the pitch input (octaves from 261.62 Hz), held to
// [2, 4094] so that the second head never wraps the ring and never divides by 0.
float shifterHeadDistance(float sampleRate, float pitch) noexcept;

// "rate size name": inputs 1 audio, 2 pitch, 3 and 4 modulation of the shift; output 1.
CModule* create_shifter(const char* line) noexcept;

} // namespace qel
