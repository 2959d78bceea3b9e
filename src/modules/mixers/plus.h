// "plus": the summing mixer of N inputs, also registered as "mix2" .. "mix5" and "polymixer".
#pragma once

#include "modular/module.h"

namespace qel {

// The largest input count a line may ask for: a poly mixer has one input per voice, and no graph
// holds more records than the registry has slots.
inline constexpr int kPlusMaxInputs = 4096;

// Line: sample rate, an integer without effect, the input count N (1 .. 4096), instance name.
// N inputs, one output; record type name "plus".
CModule* create_plus(const char* line) noexcept;

} // namespace qel
