// "jw_amp_kx2": the voice amplifier with control updates and output glides of 1 ms.
#pragma once

#include "modular/module.h"

namespace qel {

// As "jw_amp" (its records carry that type name), with control updates every 1 ms + 1 sample.
CModule* create_jw_amp_kx2(const char* line);

} // namespace qel
