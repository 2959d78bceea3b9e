// "zentora_tremolo": the tremolo with clock and reset inputs; its legacy frequency is not saved.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, buffer size (not used), instance name. Inputs 1 clock, 2 reset (never
// enabled), 3 audio (both channels); outputs 1 left, 2 right. The record carries the type name
// "tremolo".
CModule* create_zentora_tremolo(const char* line) noexcept;

} // namespace qel
