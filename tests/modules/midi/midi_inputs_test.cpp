// The prepared and the raw MIDI input: the synth's events chunk by chunk, prepared or as they came.
#include "midi_test_events.h"

#include "modular/midi_input_state.h"
#include "modular/parameter_message.h"
#include "modules/midi/midi_prepared_input.h"
#include "modules/midi/midi_raw_input.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::ev;
using test::evx;
using test::MidiModuleRig;

struct StateHolder {
    MidiInputState* state = createMidiInputState();
    ~StateHolder() { destroyMidiInputState(state); }
    void add(std::initializer_list<MidiEvent> events)
    {
        for (const MidiEvent& e : events)
            state->events.addEvent(e);
    }
};

// One block of 1000 samples handed over at once and played in two chunks, as the synth cuts it.
void playBlock(MidiModuleRig& rig, StateHolder& midi)
{
    ASSERT_EQ(rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0), 1);
    rig.run(512);
    rig.run(488);
}

TEST(MidiPreparedInput, PairsNotesPerChannelAndPassesEachEventInItsChunk)
{
    MidiModuleRig rig(create_midi_prepared_input);
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceMidiInput), 1);
    StateHolder midi;
    midi.add({
        ev(0, 0x90, 60, 100),
        ev(1, 0x91, 60, 90),   // the same note on channel 2 is another note
        ev(2, 0x90, 60, 80),   // struck again: note-off first
        ev(3, 0x80, 61, 0),    // never on: dropped
        ev(4, 0xB0, 7, 100),
        ev(600, 0x80, 60, 10), // in the second chunk
        ev(601, 0x80, 60, 10), // already off: dropped
        ev(700, 0x92, 255, 3), // beyond the note table: passed as it is
        ev(701, 0x82, 255, 3),
    });
    playBlock(rig, midi);
    EXPECT_EVENTS(rig.events(1), {
        ev(0, 0x90, 60, 100),
        ev(1, 0x91, 60, 90),
        evx(2, 0x80, 60, 64, 1),
        ev(2, 0x90, 60, 80),
        ev(4, 0xB0, 7, 100),
        ev(600, 0x80, 60, 10),
        ev(700, 0x92, 255, 3),
        ev(701, 0x82, 255, 3),
    });
}

TEST(MidiRawInput, PassesEveryEventOnceInItsOwnChunk)
{
    MidiModuleRig rig(create_midi_raw_input);
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceMidiInput), 1);
    StateHolder midi;
    const MidiEvent e0 = ev(0, 0x90, 60, 100, 77);
    const MidiEvent e1 = evx(0, 0x90, 60, 90, 5);
    midi.add({e0, e1, ev(511, 0x80, 61, 0), ev(512, 0xF8, 0, 0), ev(999, 0x80, 60, 0)});
    playBlock(rig, midi);
    EXPECT_EVENTS(rig.events(1), {e0, e1, ev(511, 0x80, 61, 0), ev(512, 0xF8, 0, 0), ev(999, 0x80, 60, 0)});

    // A block without an attach brings nothing new.
    rig.run(512);
    EXPECT_EQ(rig.events(1).size(), 5u);
}

} // namespace
} // namespace qel
