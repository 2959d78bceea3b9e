// The keyswitch note table's update rule.
#include "modules/midi/guitar_midi.h"

namespace qel::guitar_midi {

int updateKeyswitchNotes(KeyswitchNoteTable& table, const MidiEvent& event) noexcept
{
    // Only events whose status channel nibble is 7 are tracked.
    if (midiEventChannel(event) != kKeyswitchChannel)
        return -1;
    const int kind = event.status & 0xF0;
    if (kind == 0x80 || kind == 0x90) {
        if (event.data1 >= kKeyswitchNoteCount)
            return -1;
        // A note-on with velocity 0 stores 0 just as a note-off does. A state that is already
        // stored reports no change.
        const uint8_t value = kind == 0x90 ? event.data2 : 0;
        if (table[event.data1] == value)
            return -1;
        table[event.data1] = value;
        return event.data1;
    }
    if (kind == 0xB0 && (event.data1 == 123 || event.data1 == 120)) {
        int cleared = 0;
        int last = -1;
        for (int note = 0; note < kKeyswitchNoteCount; ++note)
            if (table[note] != 0) {
                table[note] = 0;
                ++cleared;
                last = note;
            }
        // A single cleared note reports that note, and nothing cleared reports -1.
        return cleared > 1 ? kSeveralKeyswitchesCleared : last;
    }
    return -1;
}

} // namespace qel::guitar_midi
