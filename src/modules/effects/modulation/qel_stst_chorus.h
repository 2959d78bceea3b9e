// "qel_stst_chorus": two or four modulated voices on a ring per channel, stereo in and out, depth, spread and mix modulatable.
#pragma once

#include "modular/module.h"
#include "modules/effects/modulation/qel_chorus_family.h"

namespace qel {

// "rate size name": inputs 1 left, 2 right, 3 modulation; outputs 1 left, 2 right. The record
// carries the type name "qel_stereo_chorus".
CModule* create_qel_stst_chorus(const char* line) noexcept;

} // namespace qel
