// "vca": the voltage-controlled amplifier, the product of its two inputs.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, an integer without effect, instance name. Two inputs, one output.
CModule* create_vca(const char* line) noexcept;

} // namespace qel
