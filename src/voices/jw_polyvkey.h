// "jw_polyvkey": the JW Polyvkey keyboard: gate, pitch and velocity per voice, tuning, unison, hold pedal and arpeggiator.
#pragma once

#include "modular/module.h"

namespace qel {

// Lines "rate second bendRange channel voices name"; 1..64 voices, channel 0..16.
CModule* create_jw_polyvkey(const char* line) noexcept;

} // namespace qel
