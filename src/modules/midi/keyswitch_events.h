// What the keyboard-splitting keyswitch modules share: the copy of their input, the event tests of
// their rules and the channel-7 actions and indicators they write.
#pragma once

#include "modular/midi_event_list.h"
#include "modules/midi/guitar_midi.h"
#include "modules/midi/midi_note_events.h"

#include <array>
#include <cstdint>

namespace qel::keyswitch {

// Copies a list into one of the module's own lists in place: nothing is allocated while the
// events fit the list (1024 inline), and only the growth past that allocates.
inline void copyEvents(MidiEventList& to, const MidiEventList& from) noexcept
{
    to.clear();
    for (std::size_t i = 0; i < from.count; ++i) {
        if (to.count < to.capacity)
            to.events[to.count++] = from.events[i];
        else
            to.addEvent(from.events[i]);
    }
}

inline bool isNoteEvent(const MidiEvent& e) noexcept { return e.status >= 0x80 && e.status <= 0x9F; }
inline bool isPlayerChannel(const MidiEvent& e) noexcept
{
    return e.status >= 0x80 && e.status <= 0xEF && (e.status & 0x0F) == guitar_midi::kPlayerChannel;
}
// Pitch bend, channel pressure or one of the given controllers on channel 1: what goes on to
// channel 7.
inline bool isPlayerExpression(const MidiEvent& e, int firstController, int lastController) noexcept
{
    return e.status == 0xD0 || e.status == 0xE0 ||
           (e.status == 0xB0 && e.data1 >= firstController && e.data1 <= lastController);
}
inline bool isAllNotesOrSoundOff(const MidiEvent& e) noexcept
{
    return isControlChange(e, 123) || isControlChange(e, 120);
}

// The copy of an all-notes-off or all-sound-off for the keyswitch readers: the same controller on
// channel 8, whatever channel the original came on (a channel above 9 moved by 7 would leave the
// control changes).
inline MidiEvent keyswitchChannelCopy(const MidiEvent& e) noexcept
{
    MidiEvent copy = e;
    copy.status = static_cast<uint8_t>(0xB0 | guitar_midi::kKeyswitchChannel);
    return copy;
}

inline MidiEvent moved(const MidiEvent& e, int channels) noexcept
{
    MidiEvent copy = e;
    copy.status = static_cast<uint8_t>(e.status + channels);
    return copy;
}

inline void addAction(MidiEventList* list, uint32_t time, int controller, int value) noexcept
{
    if (list)
        list->add(time, guitar_midi::kGuitarEventStatus, static_cast<uint8_t>(controller), static_cast<uint8_t>(value));
}

// Keys held down, by note number; note numbers of 128 and more are never action keys.
using HeldKeys = std::array<uint8_t, kMidiNoteCount>;

// A flag controller that is sent only on change.
struct Indicator {
    int controller;
    bool on = false;

    void update(bool wanted, MidiEventList* list, uint32_t time) noexcept
    {
        if (wanted == on)
            return;
        on = wanted;
        addAction(list, time, controller, wanted ? 1 : 0);
    }
};

template <std::size_t N>
bool anyHeld(const HeldKeys& held, const int (&keys)[N]) noexcept
{
    for (int key : keys)
        if (held[static_cast<std::size_t>(key)])
            return true;
    return false;
}

} // namespace qel::keyswitch
