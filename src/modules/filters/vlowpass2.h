// "vlowpass2": the resonant two-pole low-pass whose cutoff inputs 2 and 3 shift in octaves.
#pragma once

#include "modules/filters/record_filters.h"

namespace qel {

struct VLowpass2Data {
    record_filters::TwoPoleControls controls;
    float x1; // previous input
    float y1;
    float y2;
};

// "%f %d %f %f %63s": sample rate, buffer size, cutoff in Hz, resonance 0 .. 50, instance name.
// Inputs: audio, cutoff shift 1, cutoff shift 2; output: the filtered audio.
CModule* create_vlowpass2(const char* line);

} // namespace qel
