// "mpe_tremolo_phase_source": the tremolo's LFO phase alone, for MPE tremolos to pick up at each note.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, buffer size (not used), instance name. Inputs 1 clock, 2 reset (never
// enabled), 3 to 7 not read; output 1 the phase, 0 to 1. The record carries the type name "tremolo".
CModule* create_mpe_tremolo_phase_source(const char* line) noexcept;

} // namespace qel
