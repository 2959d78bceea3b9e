// The channel selector: its channel on channel 1, notes paired across double strikes, All Notes Off
// on a change of channel.
#include "midi_test_events.h"

#include "modules/midi/midi_channel_selector.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::ev;
using test::evx;
using test::MidiModuleRig;

TEST(MidiChannelSelector, PassesItsChannelOnChannelOneWithDoubleNotesPaired)
{
    MidiModuleRig rig(create_midi_channel_selector);
    ASSERT_NE(rig.module, nullptr);
    rig.message(MidiChannelSelector::kChannelId, 3.0f);
    rig.send({
        ev(1, 0x92, 60, 100),        // channel 3: on channel 1
        ev(2, 0x93, 60, 90),         // channel 4: dropped
        ev(3, 0x92, 60, 110),        // struck again: note-off first, bit 0 on the note-on
        ev(4, 0x82, 60, 30),         // the first note-off only counts down
        ev(5, 0x82, 60, 40),         // the second passes
        ev(6, 0x82, 61, 40),         // never on: dropped
        ev(7, 0xB2, 1, 77),          // any channel message of channel 3
        ev(8, 0xF0, 0x82, 5, 1234),  // an internal event of channel 3 loses its channel
        ev(9, 0xF0, 0x85, 5),        // one of channel 6 is dropped
        ev(10, 0xF8, 0, 0),          // system events pass
        ev(11, 0x92, 200, 1),        // a note number beyond the table passes as any event
        ev(12, 0x82, 200, 1),
        ev(600, 0x92, 64, 1),        // after the chunk: waits for its own
    });
    rig.run(300);
    EXPECT_EVENTS(rig.events(1), {
        evx(0, 0xB0, 123, 0, 2), // the change to channel 3
        ev(1, 0x90, 60, 100),
        evx(3, 0x80, 60, 64, 1),
        evx(3, 0x90, 60, 110, 1),
        ev(5, 0x80, 60, 40),
        ev(7, 0xB0, 1, 77),
        ev(8, 0xF0, 0x80, 5, 1234),
        ev(10, 0xF8, 0, 0),
        ev(11, 0x90, 200, 1),
        ev(12, 0x80, 200, 1),
    });
    rig.run(512);
    ASSERT_EQ(rig.events(1).size(), 11u);
    EXPECT_EQ(rig.events(1).back(), ev(600, 0x90, 64, 1));
}

TEST(MidiChannelSelector, AllNotesOffOnlyWhenTheChangeSelectsAChannel)
{
    MidiModuleRig rig(create_midi_channel_selector);
    ASSERT_NE(rig.module, nullptr);
    rig.run(64); // channel 0 from the start: nothing to silence
    rig.message(MidiChannelSelector::kChannelId, 3.0f);
    rig.run(64);
    rig.message(MidiChannelSelector::kChannelId, 0.0f);
    rig.run(64);
    rig.send(ev(200, 0x95, 50, 100)); // every channel passes again
    rig.run(64);
    rig.message(MidiChannelSelector::kChannelId, 5.0f);
    rig.run(64);
    rig.run(64);
    EXPECT_EVENTS(rig.events(1), {
        evx(64, 0xB0, 123, 0, 2),
        ev(200, 0x90, 50, 100),
        evx(256, 0xB0, 123, 0, 2),
    });
}

TEST(MidiChannelSelector, ChannelZeroPassesEveryChannelWithSharedNoteCounts)
{
    MidiModuleRig rig(create_midi_channel_selector);
    ASSERT_NE(rig.module, nullptr);
    // Channels 1 and 2 both land on channel 1: the same note from both is one note struck twice.
    rig.send({ev(0, 0x90, 60, 100), ev(1, 0x91, 60, 90), ev(2, 0x80, 60, 0), ev(3, 0x91, 60, 0)});
    rig.run(128);
    EXPECT_EVENTS(rig.events(1), {
        ev(0, 0x90, 60, 100),
        evx(1, 0x80, 60, 64, 1),
        evx(1, 0x90, 60, 90, 1),
        ev(3, 0x80, 60, 64), // a zero note-on is stored as a note-off
    });
}

} // namespace
} // namespace qel
