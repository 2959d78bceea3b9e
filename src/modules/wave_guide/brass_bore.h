// The brass's bore model: each note's input impedance as a recursive filter.
#pragma once

#include "modules/wave_guide/brass.h"

namespace qel {

// The bore of every note, and of one note for a given tube length in metres.
void computeBoreModel(BrassData& d) noexcept;
void recomputeBoreNote(BrassData& d, double length, int note) noexcept;

} // namespace qel
