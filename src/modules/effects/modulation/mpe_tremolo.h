// "mpe_tremolo": the tremolo with per-note depth, rate and volume from two expressions, its phase taken at each gate.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, buffer size (not used), instance name. Inputs 1 clock, 2 reset (never
// enabled), 3 audio, 4 expression 1, 5 expression 2, 6 gate, 7 phase; outputs 1 left, 2 right.
// The record carries the type name "tremolo".
CModule* create_mpe_tremolo(const char* line) noexcept;

} // namespace qel
