// "lowpass1": the one-pole smoothing low-pass y = k x + (1 - k) y1.
#pragma once

#include "modular/module.h"

namespace qel {

struct Lowpass1Data {
    float sampleRate;
    float cutoffHz;
    float k;          // 2 pi f / sample rate, at most 1
    float kMinusOne;
    float y1;         // previous output
};

// "%f %d %f %63s": sample rate, buffer size, cutoff in Hz, instance name. One input, one output.
CModule* create_lowpass1(const char* line);

} // namespace qel
