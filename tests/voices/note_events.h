// Comparison and printing of note events for the voice tests.
#pragma once

#include "modular/midi_input_state.h"

#include <ostream>

namespace qel {

inline bool operator==(const MidiNoteEvent& a, const MidiNoteEvent& b)
{
    return a.time == b.time && a.note == b.note && a.velocity == b.velocity && a.channel == b.channel;
}

inline void PrintTo(const MidiNoteEvent& e, std::ostream* os)
{
    *os << "{" << e.time << ", " << e.note << ", " << e.velocity << ", ch " << e.channel << "}";
}

} // namespace qel
