// "hv_reso_col": the object resonator with inputs for the tube radius and opening, the decay
// key-tracking and the decay tilt.
#pragma once

#include "modular/module.h"
#include "modules/modal/hv_resonator.h"

namespace qel {

// Line "%f %d %d %63s" as for "hv_resonator". Ten inputs: damper, force, pitch, excitation
// offset, inharmonicity offset, gate, radius, opening, decay and tilt modulation; two outputs.
CModule* create_hv_reso_col(const char* line) noexcept;

} // namespace qel
