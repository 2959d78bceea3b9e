// The guitar modules' MIDI protocol: channels, strings, the guitar-event controllers on channel 7,
// the keyswitch notes on channel 8 with the table their readers keep, and the loop messages.
#pragma once

#include "modular/midi_event_list.h"

#include <array>
#include <cstdint>

namespace qel::guitar_midi {

// Channels as status nibbles: the player's keys on 0, string s (index 0 .. 5) on s, guitar events
// on 6, keyswitch notes on 7.
inline constexpr int kPlayerChannel = 0;
inline constexpr int kGuitarEventChannel = 6;
inline constexpr int kKeyswitchChannel = 7;
inline constexpr uint8_t kGuitarEventStatus = 0xB6;

inline constexpr int kStringCount = 6;
// Open-string note numbers by string index (0 = string 1, high E .. 5 = string 6, low E).
inline constexpr std::array<int, kStringCount> kOpenStringNotes{64, 59, 55, 50, 45, 40};

// Controllers of the guitar events (status 0xB6).
enum GuitarController : uint8_t {
    kStrumDown = 16,
    kStrumUp = 17,
    kPalmMutedStrumDown = 18,
    kPalmMutedStrumUp = 19,
    kLeftHandMutedStrumDown = 20,
    kLeftHandMutedStrumUp = 21,
    kPluckBass = 22,
    kPluckAlternateBass = 23,
    kPluckByPosition = 24, // .. 28
    kMuteAllLeftHand = 29,
    kRightHandTrigger = 30, // + string index
    kPalmMuteAll = 36,
    kLeftHandMuteAll = 37,
    kLeftHandMute = 38,    // + string index
    kLeftHandTrigger = 44, // + string index
    kBassStrings = 51,     // bass index + 16 x alternate-bass index
    kAlternateBassNote = 52,
    kBendString = 53,
    kEndOfAction = 54,
    kBassKeyHeld = 55,
    kAlternateStrum = 56,
    kLeftHandMuteKeyHeld = 57,
    kPluckPalmMuted = 58,
};
inline constexpr int kFirstStrummingController = kStrumDown;
inline constexpr int kLastStrummingController = 49;

// Loop control, system messages without channel.
inline constexpr uint8_t kLoopSelectStatus = 0xF3; // data1 = loop 0 .. 6
inline constexpr uint8_t kLoopStartStatus = 0xFA;
inline constexpr uint8_t kLoopStopStatus = 0xFC;

// Keyswitch notes 0 .. 22 on channel 8: the velocity of each while held, 0 while not.
inline constexpr int kKeyswitchNoteCount = 23;
using KeyswitchNoteTable = std::array<uint8_t, kKeyswitchNoteCount>;

// What updateKeyswitchNotes answers when several held notes were cleared at once.
inline constexpr int kSeveralKeyswitchesCleared = 23;

// Tracks one event into the table: -1 when nothing changed, else the note whose state changed,
// or kSeveralKeyswitchesCleared when an all-notes-off or all-sound-off cleared more than one.
int updateKeyswitchNotes(KeyswitchNoteTable& table, const MidiEvent& event) noexcept;

} // namespace qel::guitar_midi
