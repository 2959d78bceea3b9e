// The record-style ADSR envelope "vadsr": "adsr" with its times and sustain level scaled by four
// modulation inputs, sampled at each attack start.
#pragma once

#include "modular/module.h"

namespace qel {

// Line as for "adsr": sample rate, buffer size, attack, decay, sustain, release, instance name.
// Inputs: 1 gate, 2 attack, 3 decay, 4 sustain and 5 release modulation; output 1 the envelope.
// Null, with the engine diagnostic set, as for "adsr".
CModule* create_vadsr(const char* line);

} // namespace qel
