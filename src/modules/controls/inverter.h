// "inverter": output = −input.
#pragma once

#include "modular/module.h"

namespace qel {

// Ports: input 1, output 1. Line: sample rate, buffer size, instance name.
CModule* create_inverter(const char* line);

} // namespace qel
