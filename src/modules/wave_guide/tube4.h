// "tube4": an input signal coloured by four cylinders in series, each with its own radius and
// length, joined by scattering junctions, ending closed or open.
#pragma once

#include "modules/wave_guide/tube.h"

namespace qel {

// "rate buffer r1 L1 r2 L2 r3 L3 r4 L4 ending name": one input, one output. Null (with the engine
// diagnostic) for a line it can't use.
CModule* create_tube4(const char* line) noexcept;
void tube4_process(CModule* record, int n);

} // namespace qel
