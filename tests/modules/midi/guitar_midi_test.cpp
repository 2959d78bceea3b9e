// The guitar MIDI protocol's keyswitch note table and its update rule.
#include "voices/midi_module_rig.h"

#include "modules/midi/guitar_midi.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using guitar_midi::KeyswitchNoteTable;
using guitar_midi::updateKeyswitchNotes;
using test::ev;

TEST(GuitarMidi, KeyswitchNotesFollowChannelEightOnly)
{
    // One table through a sequence of events: what each returns and what the table then holds.
    const struct {
        MidiEvent event;
        int result;
        int note5; // entry of note 5 afterwards
    } steps[] = {
        {ev(0, 0x97, 5, 100), 5, 100},
        {ev(0, 0x97, 5, 100), -1, 100}, // the same velocity again changes nothing
        {ev(0, 0x97, 5, 90), 5, 90},    // another velocity is a change
        {ev(0, 0x97, 23, 100), -1, 90}, // above the keyswitch notes
        {ev(0, 0x97, 200, 100), -1, 90},
        {ev(0, 0x96, 5, 0), -1, 90},    // channel 7
        {ev(0, 0xB6, 123, 0), -1, 90},
        {ev(0, 0xF0, 0x87, 5), -1, 90}, // an internal event of channel 8 is no note
        {ev(0, 0x97, 5, 0), 5, 0},      // velocity 0 clears
        {ev(0, 0x87, 5, 64), -1, 0},
    };
    KeyswitchNoteTable table{};
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(s.event.status) << " " << std::dec << int(s.event.data1));
        EXPECT_EQ(updateKeyswitchNotes(table, s.event), s.result);
        EXPECT_EQ(table[5], s.note5);
    }
}

TEST(GuitarMidi, AllNotesOffAndAllSoundOffClearTheTable)
{
    const struct {
        std::vector<int> held;
        int controller;
        int result;
    } cases[] = {
        {{3, 9}, 123, guitar_midi::kSeveralKeyswitchesCleared},
        {{3}, 123, 3},
        {{}, 123, -1},
        {{22}, 120, 22},
        {{0, 1, 2}, 120, guitar_midi::kSeveralKeyswitchesCleared},
    };
    for (const auto& c : cases) {
        KeyswitchNoteTable table{};
        for (int note : c.held)
            EXPECT_EQ(updateKeyswitchNotes(table, ev(0, 0x97, note, 50)), note);
        EXPECT_EQ(updateKeyswitchNotes(table, ev(0, 0xB7, 7, 0)), -1); // another controller
        EXPECT_EQ(updateKeyswitchNotes(table, ev(0, 0xB6, c.controller, 0)), -1);
        EXPECT_EQ(updateKeyswitchNotes(table, ev(0, 0xB7, c.controller, 0)), c.result) << c.controller;
        EXPECT_EQ(table, KeyswitchNoteTable{});
    }
}

} // namespace
} // namespace qel
