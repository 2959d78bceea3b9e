// "vhighpass2": the input less the resonant two-pole low-pass, cutoff shifted by inputs 2 and 3.
#pragma once

#include "modules/filters/record_filters.h"

namespace qel {

struct VHighpass2Data {
    record_filters::TwoPoleControls controls;
    float x1; // previous input
    float y1; // the low-pass section's previous outputs
    float y2;
};

// "%f %d %f %f %63s": sample rate, buffer size, cutoff in Hz, resonance 0 .. 50, instance name.
// Inputs: audio, cutoff shift 1, cutoff shift 2; output: the input less its low-pass.
CModule* create_vhighpass2(const char* line);

} // namespace qel
