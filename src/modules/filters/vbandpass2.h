// "vbandpass2": the resonant two-pole band-pass whose cutoff inputs 2 and 3 shift in octaves.
#pragma once

#include "modules/filters/record_filters.h"

namespace qel {

struct VBandpass2Data {
    record_filters::TwoPoleControls controls; // controls.b is the numerator b0
    float y1;
    float y2;
    float x1; // previous input
};

// "%f %d %f %f %63s": sample rate, buffer size, cutoff in Hz, resonance 0 .. 50, instance name.
// Inputs: audio, cutoff shift 1, cutoff shift 2; output: the filtered audio.
CModule* create_vbandpass2(const char* line);

} // namespace qel
