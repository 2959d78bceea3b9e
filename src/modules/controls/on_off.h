// "on_off": click-free switch of one channel.
#pragma once

#include "modular/module.h"

namespace qel {

// Ports: input k feeds output k (k = 1..1). Line: sample rate, buffer size, instance name.
CModule* create_on_off(const char* line);

} // namespace qel
