// The brass's block callback and what it reads of the record's state.
#pragma once

#include "modules/wave_guide/brass.h"

namespace qel {

void brassBlock(CModule* record, int count);

// True when the bore holds exact zeros and the dynamics are silent with nothing pending: until a
// gate edge or a wheel move the block then runs only what outlives the silence.
bool brassAtRest(const BrassData& d) noexcept;

// tanh(x) read from the shared table: ±1 beyond |x| ≈ 10.
double brassTanh(const double* table, double x) noexcept;

} // namespace qel
