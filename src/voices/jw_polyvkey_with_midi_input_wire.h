// "jw_polyvkey_with_midi_input_wire": the JW Polyvkey that plays the notes of a MIDI wire on its input 2.
#pragma once

#include "modular/module.h"

namespace qel {

// Lines "rate second bendRange channel voices name"; 1..64 voices, channel 0..16.
CModule* create_jw_polyvkey_with_midi_input_wire(const char* line) noexcept;

} // namespace qel
