// The damper pedal: note-offs held while the pedal of their channel is down, released at pedal-up.
#include "midi_test_events.h"

#include "modules/midi/midi_damper_pedal.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::ev;
using test::evx;
using test::MidiModuleRig;

TEST(MidiDamperPedal, HeldNotesEndAtPedalUpAndTheControllerIsConsumed)
{
    MidiModuleRig rig(create_midi_damper_pedal);
    ASSERT_NE(rig.module, nullptr);
    rig.send({
        ev(0, 0xB0, 64, 127),
        ev(10, 0x90, 60, 100), // under the pedal: bit 0 set
        ev(20, 0x80, 60, 0),   // held back
        ev(25, 0x91, 62, 80),  // channel 2 has no pedal down
        ev(26, 0x81, 62, 0),
        ev(30, 0x90, 64, 90),  // still held at pedal-up: keeps sounding
        ev(40, 0xB0, 64, 0),
        ev(50, 0x80, 64, 10),
        ev(60, 0x80, 65, 0),   // never on: dropped
        ev(70, 0xE0, 0, 64),   // everything else passes
    });
    rig.run(128);
    EXPECT_EVENTS(rig.events(1), {
        evx(10, 0x90, 60, 100, 1),
        ev(25, 0x91, 62, 80),
        ev(26, 0x81, 62, 0),
        evx(30, 0x90, 64, 90, 1),
        evx(40, 0x80, 60, 64, 0),
        ev(50, 0x80, 64, 10),
        ev(70, 0xE0, 0, 64),
    });
}

TEST(MidiDamperPedal, ANoteStruckAgainUnderThePedalIsEndedFirst)
{
    MidiModuleRig rig(create_midi_damper_pedal);
    ASSERT_NE(rig.module, nullptr);
    rig.send({
        ev(0, 0xB2, 64, 100),       // channel 3's pedal, a value of 64 or more
        ev(1, 0x92, 48, 100),
        ev(2, 0x82, 48, 0),
        ev(3, 0x92, 48, 70),        // still sounding: its note-off goes first
        ev(4, 0xB2, 64, 63),        // key 48 is down again: it keeps sounding
        ev(5, 0x82, 48, 0),
        ev(6, 0x92, 200, 1),        // beyond the note table: passed as it is
        ev(7, 0x82, 200, 1),
    });
    rig.run(64);
    EXPECT_EVENTS(rig.events(1), {
        evx(1, 0x92, 48, 100, 1),
        evx(3, 0x82, 48, 64, 1),
        evx(3, 0x92, 48, 70, 1),
        ev(5, 0x82, 48, 0),
        ev(6, 0x92, 200, 1),
        ev(7, 0x82, 200, 1),
    });
}

} // namespace
} // namespace qel
