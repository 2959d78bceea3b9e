// All Notes Off and All Sound Off: the trigger controller answered per channel, notes kept on record.
#include "midi_test_events.h"

#include "modules/midi/midi_all_notes_off.h"
#include "modules/midi/midi_all_sound_off.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::ev;
using test::evx;
using test::MidiModuleRig;

TEST(MidiAllNotesOff, TheTriggerControllerEndsTheNotesOfItsChannel)
{
    const struct {
        CModule* (*factory)(const char*);
        int trigger;
        int other;
        int extra;
    } cases[] = {
        {create_midi_all_notes_off, 123, 120, 0},
        {create_midi_all_sound_off, 120, 123, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        MidiModuleRig rig(c.factory);
        ASSERT_NE(rig.module, nullptr);
        rig.send({
            ev(0, 0x90, 64, 100),
            ev(1, 0x90, 60, 90),
            ev(2, 0x91, 62, 80),      // another channel
            ev(3, 0xB0, c.other, 0),  // the other controller passes like any event
            ev(4, 0xB0, c.trigger, 0),
            ev(5, 0x80, 60, 0),       // still on record: passes
            ev(6, 0x90, 64, 0),
            ev(7, 0x80, 60, 0),       // now unmatched: dropped
            ev(8, 0x90, 130, 5),      // beyond the table: passed as it is
        });
        rig.run(64);
        EXPECT_EVENTS(rig.events(1), {
            ev(0, 0x90, 64, 100),
            ev(1, 0x90, 60, 90),
            ev(2, 0x91, 62, 80),
            ev(3, 0xB0, c.other, 0),
            evx(4, 0x80, 60, 64, c.extra),
            evx(4, 0x80, 64, 64, c.extra),
            ev(4, 0xB0, c.trigger, 0),
            ev(5, 0x80, 60, 0),
            ev(6, 0x80, 64, 64),
            ev(8, 0x90, 130, 5),
        });
    }
}

} // namespace
} // namespace qel
