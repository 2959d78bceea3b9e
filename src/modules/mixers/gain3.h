// "gain3": 3 channel gains in one record (see gain.h).
#pragma once

#include "modular/module.h"

namespace qel {

// Line as for "gain". 3 inputs, 3 outputs; channel j scales input j onto output j.
CModule* create_gain3(const char* line) noexcept;

} // namespace qel
