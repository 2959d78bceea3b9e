// "qel_stst_chorus_unity_gain": the stereo-in chorus with dry and wet gains that keep the level at unity.
#pragma once

#include "modular/module.h"
#include "modules/effects/modulation/qel_chorus_family.h"

namespace qel {

// As create_qel_stst_chorus; the record carries the type name "qel_stereo_chorus".
CModule* create_qel_stst_chorus_unity_gain(const char* line) noexcept;

} // namespace qel
