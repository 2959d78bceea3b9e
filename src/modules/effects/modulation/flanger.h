// "flanger": one modulated delay line with feedback, read between samples, blended with the dry signal.
#pragma once

#include "dsp/three_point_reader.h"
#include "modular/module.h"

#include <cstdint>

namespace qel {

struct FlangerData {
    float sampleRate = 44100.0f;
    float ring[kFracRingLength] = {};
    float delay = 0.0f;   // seconds
    t_slewed_tap tap;     // its position is the base delay in samples minus 0.5
    int32_t write = 0;
    float feedback = 0.0f;
    float modulation = 0.0f; // scales the modulation input
    float depth = 0.0f;      // 0 dry, 1 wet
};

inline FlangerData* flangerData(CModule* record) noexcept { return static_cast<FlangerData*>(moduleData(record)); }

// "rate size delay feedback modulation depth name", the values as they are: input 1 audio, 2
// modulation; output 1.
CModule* create_flanger(const char* line) noexcept;

} // namespace qel
