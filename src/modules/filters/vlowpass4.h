// "vlowpass4": two identical resonant two-pole low-pass sections in cascade, cutoff shifted by inputs 2 and 3.
#pragma once

#include "modules/filters/record_filters.h"

namespace qel {

struct VLowpass4Data {
    record_filters::TwoPoleControls controls;
    float x1; // previous input
    float s1; // first section's previous outputs
    float s2;
    float y1; // second section's
    float y2;
};

// "%f %d %f %f %63s": sample rate, buffer size, cutoff in Hz, resonance 0 .. 50, instance name.
// Inputs: audio, cutoff shift 1, cutoff shift 2; output: the filtered audio.
CModule* create_vlowpass4(const char* line);

} // namespace qel
