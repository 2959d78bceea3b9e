// "qel_stereo_chorus": two or four modulated voices on one ring, spread over two outputs.
#pragma once

#include "modular/module.h"
#include "modules/effects/modulation/qel_chorus_family.h"

namespace qel {

// "rate size name": input 1 audio, 2 modulation; outputs 1 left, 2 right.
CModule* create_qel_stereo_chorus(const char* line) noexcept;

} // namespace qel
