// "honest_polyvkey": the JW Polyvkey whose gate opens at once on a silent voice.
#pragma once

#include "modular/module.h"

namespace qel {

// Lines "rate second bendRange channel voices name"; 1..64 voices, channel 0..16.
CModule* create_honest_polyvkey(const char* line) noexcept;

} // namespace qel
