// "zentora_jw_polyvkey": the JW Polyvkey for sustained keyboards: re-strikes on fresh voices, softer pedal re-strikes and short pedal gaps.
#pragma once

#include "modular/module.h"

namespace qel {

// Lines "rate second bendRange channel voices name"; 1..128 voices, channel 0..16.
CModule* create_zentora_jw_polyvkey(const char* line) noexcept;

} // namespace qel
