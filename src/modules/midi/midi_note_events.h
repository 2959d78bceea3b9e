// Note and controller tests shared by the MIDI utility and guitar modules, and their note tables.
#pragma once

#include "modular/midi_event_list.h"

#include <cstdint>
#include <cstring>

namespace qel {

inline constexpr int kMidiNoteCount = 128;
inline constexpr int kMidiChannelCount = 16;

inline bool isNoteOnEvent(const MidiEvent& e) noexcept { return (e.status & 0xF0) == 0x90 && e.data2 > 0; }
inline bool isNoteOffEvent(const MidiEvent& e) noexcept
{
    return (e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0);
}
inline bool isControlChange(const MidiEvent& e, int number) noexcept
{
    return (e.status & 0xF0) == 0xB0 && e.data1 == number;
}

// Note numbers of 128 and above can reach a wire (the list validates nothing): they never
// index a note table, and the modules treat such events as any other event.
inline bool hasTableNote(const MidiEvent& e) noexcept { return e.data1 < kMidiNoteCount; }

// One flag per channel and note, indexed channel x 128 + note.
struct ChannelNoteTable {
    uint8_t flags[kMidiChannelCount * kMidiNoteCount];

    void clear() noexcept { std::memset(flags, 0, sizeof flags); }
    // channel 0..15 (a note event's status nibble), note 0..127.
    uint8_t& at(int channel, int note) noexcept { return flags[channel * kMidiNoteCount + note]; }
};

} // namespace qel
