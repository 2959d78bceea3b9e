// The brass's offline bore tuning.
#pragma once

#include "modules/wave_guide/brass.h"

namespace qel {

// The bore tuned offline from its impedance (strong or weak lips, by `strong_reed`).
void tuneInstrument(BrassData& d) noexcept;

} // namespace qel
