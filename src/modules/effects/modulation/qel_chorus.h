// "qel_chorus": two or four modulated voices on one ring, summed to one output with an equal-power mix.
#pragma once

#include "modular/module.h"
#include "modules/effects/modulation/qel_chorus_family.h"

namespace qel {

// "rate size name": input 1 audio, 2 modulation; output 1.
CModule* create_qel_chorus(const char* line) noexcept;

} // namespace qel
