// "gain4": 4 channel gains in one record (see gain.h).
#pragma once

#include "modular/module.h"

namespace qel {

// Line as for "gain". 4 inputs, 4 outputs; channel j scales input j onto output j.
CModule* create_gain4(const char* line) noexcept;

} // namespace qel
