// "highpass1": the one-pole high-pass of the bilinear transform without prewarping.
#pragma once

#include "modular/module.h"

namespace qel {

struct Highpass1Data {
    float sampleRate;
    float cutoffHz;
    float g;         // 1 / (1 + u), u = pi f / sample rate
    float uMinusOne;
    float x1;        // previous input
    float y1;        // previous output
};

// "%f %d %f %63s": sample rate, buffer size, cutoff in Hz, instance name. One input, one output.
CModule* create_highpass1(const char* line);

} // namespace qel
