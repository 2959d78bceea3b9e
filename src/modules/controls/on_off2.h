// "on_off2": click-free switch of two channels.
#pragma once

#include "modular/module.h"

namespace qel {

// Ports: input k feeds output k (k = 1..2). Line: sample rate, buffer size, instance name.
CModule* create_on_off2(const char* line);

} // namespace qel
