// "on_off3": click-free switch of three channels.
#pragma once

#include "modular/module.h"

namespace qel {

// Ports: input k feeds output k (k = 1..3). Line: sample rate, buffer size, instance name.
CModule* create_on_off3(const char* line);

} // namespace qel
