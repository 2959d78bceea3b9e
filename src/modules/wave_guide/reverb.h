// "reverb": three open air tubes joined at one scattering junction, where the source and the listener sit.
#pragma once

#include "modules/wave_guide/resonator.h"

namespace qel {

// "rate buffer r1 l1 r2 l2 r3 l3 name": one input, one output; control 1 "decay" sets the loss.
// Null (with the engine diagnostic) for a line it can't use: a missing value, a rate that is not
// positive, a radius that is not a positive finite number, or a length outside 0 .. 1000 m.
CModule* create_reverb(const char* line) noexcept;
void tubeReverbProcess(CModule* record, int n);

} // namespace qel
