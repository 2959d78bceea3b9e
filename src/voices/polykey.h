// "polykey": the plain polyphonic keyboard record with a gate and a pitch output per voice.
#pragma once

#include "modular/module.h"

namespace qel {

// Lines "rate second bendRange channel voices name"; 1..32 voices, channel 0..16. The record is
// "polyvkey"'s keyboard in its two-output form.
CModule* create_polykey(const char* line) noexcept;

} // namespace qel
