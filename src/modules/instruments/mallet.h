// "mallet": the force pulse of a mallet striking a structure, after a pre-delay that shortens as
// the stiffness modulation rises, shaped by four one-pole stages whose corner follows the stiffness.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

struct MalletPulseData {
    float sampleRate;
    float log2Rate;
    float strength;
    float mod1, mod2, mod3; // depths of inputs 2, 3 and 4
    float k0, k1, k2, k3;   // stage coefficients
    int32_t triggerRequest;
    int32_t gate;
    int32_t strikePending;
    int32_t delayBase; // pre-delay numerator in samples
    int32_t countdown;
    float stiffness; // corner frequency in Hz
    float s1, s2, s3, s4;
    uint8_t variant; // 0 "mallet", 1 "mallet_rx4" (square depth law)
};

// "%f %d %f %f %63s": sample rate, buffer size, stiffness in Hz, strength, instance name. Four
// inputs (trigger, stiffness, inverse stiffness and strength modulation), one output.
CModule* create_mallet(const char* line);

// Both variants; the record's type name is "mallet" for either.
CModule* mallet_init(const char* line, int variant);

} // namespace qel
