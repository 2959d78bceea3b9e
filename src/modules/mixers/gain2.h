// "gain2": 2 channel gains in one record (see gain.h).
#pragma once

#include "modular/module.h"

namespace qel {

// Line as for "gain". 2 inputs, 2 outputs; channel j scales input j onto output j.
CModule* create_gain2(const char* line) noexcept;

} // namespace qel
