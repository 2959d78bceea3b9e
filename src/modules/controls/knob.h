// "knob": the volume record under its own record type name.
#pragma once

#include "modular/module.h"

namespace qel {

// Line as for "volume". One input, one output; record type name "knob".
CModule* create_knob(const char* line) noexcept;

} // namespace qel
