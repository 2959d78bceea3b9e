// "bandpass2": the resonant band-pass with gliding cutoff and damping and no modulation inputs.
#pragma once

#include "modules/filters/record_filters.h"

namespace qel {

struct Bandpass2Data {
    record_filters::TwoPoleControls controls; // controls.b is the numerator b0; amounts stay 0
    float s1; // first section's previous outputs (the only section sample by sample)
    float s2;
    float y1; // second section's
    float y2;
    float x1; // previous input
};

// "%f %d %f %f %63s": sample rate, buffer size, cutoff in Hz, resonance 0 .. 50, instance name.
// One input, one output. By blocks two sections run in cascade, one sample at a time only one.
CModule* create_bandpass2(const char* line);

} // namespace qel
