// "on_off4": click-free switch of four channels.
#pragma once

#include "modular/module.h"

namespace qel {

// Ports: input k feeds output k (k = 1..4). Line: sample rate, buffer size, instance name.
CModule* create_on_off4(const char* line);

} // namespace qel
