// "lowpass2": the resonant two-pole low-pass without modulation inputs.
#pragma once

#include "modules/filters/record_filters.h"

namespace qel {

struct Lowpass2Data {
    record_filters::TwoPoleControls controls; // the modulation amounts stay 0
    float x1; // previous input
    float y1;
    float y2;
};

// "%f %d %f %f %63s": sample rate, buffer size, cutoff in Hz, resonance 0 .. 50, instance name.
// One input, one output.
CModule* create_lowpass2(const char* line);

} // namespace qel
