// "mallet_rx4": the mallet at stiffness 500 and strength 1 with a square law for its depths.
#pragma once

#include "modular/module.h"

namespace qel {

// The engine's line for a type without values: sample rate, buffer size, instance name.
CModule* create_mallet_rx4(const char* line);

} // namespace qel
