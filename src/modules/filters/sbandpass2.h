// "sbandpass2": the two-pole band-pass fixed at construction.
#pragma once

#include "modular/module.h"

namespace qel {

struct SBandpass2Data {
    float sampleRate;
    float cutoffHz;
    float damping;
    float b0;
    float a1;
    float a2;
    float y1;
    float y2;
    float x1; // previous input
};

// "%f %d %f %f %63s": sample rate, buffer size, cutoff in Hz, the damping ratio itself (0 .. 1),
// instance name. One input, one output; messages change nothing.
CModule* create_sbandpass2(const char* line);

} // namespace qel
