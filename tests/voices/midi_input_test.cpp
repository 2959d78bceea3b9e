// The MIDI input module and the MIDI cleanup.
#include "midi_module_rig.h"

#include "modular/adapters.h"
#include "modular/midi_input_state.h"
#include "voices/midi_input.h"
#include "voices/midi_raw_to_clean.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

using test::ev;
using test::MidiModuleRig;
using Events = std::vector<MidiEvent>;

// Creates a MIDI state for one case and destroys it when the case ends.
struct StateHolder {
    MidiInputState* state = createMidiInputState();
    ~StateHolder() { destroyMidiInputState(state); }
};

// Valid only for records made by create_midi_input.
MidiInputModule& inputOf(CModule* record) { return *static_cast<MidiInputModule*>(adaptedModule(record)); }

TEST(MidiInput, ChannelChoiceFromTheConstructionValue)
{
    struct Case {
        const char* line;
        int accepts; // the channel state the synth acquires, + 1
        bool omni;
        int receive;
        int channel; // after the attach
    } cases[] = {
        {"44100 1024 3 in", 3, false, 0, 2},  {"44100 1024 1 in", 1, false, 5, 0},
        {"44100 1024 16 in", 16, false, 0, 15}, {"44100 1024 40 in", 16, false, 0, 15},
        {"44100 1024 -2 in", 1, false, 4, 0}, {"44100 1024 0 in", 1, false, 4, 4},
        {"44100 1024 0 in", 1, true, 4, 16},
    };
    // Value 0 follows the synth: with receive index 4 it takes channel 4, and with omni on it
    // takes 16. Any other value is clamped to 1..16 and fixed, so "1" with receive 5 still gives 0
    // and "40" gives 15.
    for (const Case& c : cases) {
        MidiModuleRig rig(create_midi_input, c.line);
        ASSERT_NE(rig.module, nullptr) << c.line;
        // An event source: no inputs and one output.
        EXPECT_EQ(rig.module->inputCount, 0);
        EXPECT_EQ(rig.module->outputCount, 1);
        EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceMidiInput), c.accepts) << c.line;
        EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceAudioInput), 0);
        StateHolder midi;
        midi.state->setOmni(c.omni);
        midi.state->receiveChannelIndex = c.receive;
        ASSERT_EQ(rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0), 1);
        EXPECT_EQ(inputOf(rig.module).channel(), c.channel) << c.line;
    }
    // The channel value is required.
    EXPECT_EQ(create_midi_input("44100 1024"), nullptr);
}

TEST(MidiInput, PassesItsChannelMovedToChannelOneAndEverySystemMessage)
{
    MidiModuleRig rig(create_midi_input, "44100 1024 3 in");
    StateHolder midi;
    // Channel 3 is status nibble 2: 0x92 and 0xB2 pass as 0x90 and 0xB0, 0x93 and 0xE3 are
    // dropped, and system messages pass unchanged, their extra fields included.
    const Events played = {
        ev(0, 0x92, 60, 100), ev(1, 0x93, 61, 100), ev(2, 0xF8, 0, 0),  ev(3, 0xB2, 7, 90),
        ev(4, 0x92, 60, 0),   ev(5, 0xF0, 0x82, 60, 0x3F800000), ev(6, 0xE3, 0, 64), ev(7, 0xF2, 3, 4),
    };
    for (const MidiEvent& e : played)
        midi.state->events.addEvent(e);
    rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0);
    rig.run(64);
    // The note-on with velocity 0 at sample 4 comes out as a note-off with velocity 64.
    const Events expected = {
        ev(0, 0x90, 60, 100), ev(2, 0xF8, 0, 0), ev(3, 0xB0, 7, 90), ev(4, 0x80, 60, 64),
        ev(5, 0xF0, 0x82, 60, 0x3F800000), ev(7, 0xF2, 3, 4),
    };
    EXPECT_EQ(rig.events(1), expected);

    // Following an omni synth, every channel passes.
    MidiModuleRig omni(create_midi_input, "44100 1024 0 in");
    // The same state, now omni, serves the second module, and all eight events pass.
    midi.state->setOmni(true);
    omni.module->attachService(omni.module, kServiceMidiInput, midi.state, 0);
    omni.run(64);
    EXPECT_EQ(omni.events(1).size(), played.size());

    // Without a MIDI state nothing is written.
    MidiModuleRig none(create_midi_input, "44100 1024 0 in");
    none.module->attachService(none.module, kServiceMidiInput, nullptr, 0);
    none.run(64);
    EXPECT_TRUE(none.events(1).empty());
}

TEST(MidiInput, ABlockOfTwoChunksPassesEachEventOnceInItsOwnChunk)
{
    MidiModuleRig rig(create_midi_input, "44100 1024 1 in");
    StateHolder midi;
    // Events on both sides of the 512 boundary test the split.
    for (uint32_t t : {0u, 100u, 511u, 512u, 700u, 999u})
        midi.state->events.addEvent(ev(t, 0xB0, 1, static_cast<int>(t % 128)));
    rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0);
    // The block runs as 512 and then 488 samples, 1000 in all, which covers the last event at 999.
    rig.run(512);
    midi.state->events.advance(512); // what the synth does to its own list between chunks
    rig.run(488);
    Events expected;
    for (uint32_t t : {0u, 100u, 511u, 512u, 700u, 999u})
        expected.push_back(ev(t, 0xB0, 1, static_cast<int>(t % 128)));
    // The output is the input once over, so no event is repeated or lost at the boundary.
    EXPECT_EQ(rig.events(1), expected);
}

// ---- cleanup ----

struct CleanCase {
    // A description, the events sent, and the events the cleanup must write.
    const char* what;
    Events in;
    Events out;
};

TEST(MidiRawToClean, NotesDamperAndControllers)
{
    // Note-offs the cleanup makes carry velocity 64, while a player's own note-off keeps its
    // velocity; damper controllers (64) are never written.
    const CleanCase cases[] = {
        {"a repeated note-on ends the first note",
         {ev(0, 0x90, 60, 100), ev(10, 0x90, 60, 90), ev(20, 0x80, 60, 30)},
         {ev(0, 0x90, 60, 100), ev(10, 0x80, 60, 64), ev(10, 0x90, 60, 90), ev(20, 0x80, 60, 30)}},
        {"a note-off of a note never started is dropped",
         {ev(0, 0x80, 61, 0), ev(1, 0x90, 62, 0)},
         {}},
        {"the damper holds the note-off to its release and is never sent",
         {ev(0, 0xB0, 64, 127), ev(1, 0x90, 60, 100), ev(2, 0x80, 60, 0), ev(30, 0xB0, 64, 0)},
         {ev(1, 0x90, 60, 100), ev(30, 0x80, 60, 64)}},
        {"a key held through the damper's release keeps sounding",
         {ev(0, 0xB0, 64, 100), ev(1, 0x90, 60, 100), ev(2, 0x90, 62, 100), ev(3, 0x80, 62, 0),
          ev(30, 0xB0, 64, 0), ev(40, 0x80, 60, 0)},
         {ev(1, 0x90, 60, 100), ev(2, 0x90, 62, 100), ev(30, 0x80, 62, 64), ev(40, 0x80, 60, 0)}},
        {"all notes off with the damper down waits for the damper",
         {ev(0, 0xB0, 64, 127), ev(1, 0x90, 60, 100), ev(5, 0xB0, 123, 0), ev(9, 0xB0, 64, 0)},
         {ev(1, 0x90, 60, 100), ev(9, 0x80, 60, 64)}},
        {"all notes off and all sound off end every note at once",
         {ev(0, 0x90, 60, 100), ev(1, 0x90, 64, 100), ev(5, 0xB0, 123, 0), ev(6, 0x90, 67, 100),
          ev(7, 0xB0, 64, 127), ev(8, 0xB0, 120, 0), ev(9, 0x90, 69, 1), ev(10, 0x80, 69, 0)},
         {ev(0, 0x90, 60, 100), ev(1, 0x90, 64, 100), ev(5, 0x80, 60, 64), ev(5, 0x80, 64, 64),
          ev(6, 0x90, 67, 100), ev(8, 0x80, 67, 64), ev(9, 0x90, 69, 1), ev(10, 0x80, 69, 0)}},
        {"other messages pass on channel 1, system messages unchanged",
         {ev(0, 0xB5, 7, 100), ev(1, 0xE5, 0, 64), ev(2, 0xD5, 30, 0), ev(3, 0xC5, 4, 0), ev(4, 0xF8, 0, 0),
          ev(5, 0x95, 60, 100), ev(6, 0x85, 60, 10)},
         {ev(0, 0xB0, 7, 100), ev(1, 0xE0, 0, 64), ev(2, 0xD0, 30, 0), ev(3, 0xC0, 4, 0), ev(4, 0xF8, 0, 0),
          ev(5, 0x90, 60, 100), ev(6, 0x80, 60, 10)}},
    };
    // A fresh module for each case, so no held note or damper carries over.
    for (const CleanCase& c : cases) {
        MidiModuleRig rig(create_midi_raw_to_clean);
        ASSERT_NE(rig.module, nullptr);
        for (const MidiEvent& e : c.in)
            rig.send(e);
        // All input times lie inside this 64-sample run.
        rig.run(64);
        EXPECT_EQ(rig.events(1), c.out) << c.what;
    }
}

TEST(MidiRawToClean, ChannelChoiceAndItsChange)
{
    MidiModuleRig rig(create_midi_raw_to_clean);
    // Omni is parameter 1, with no flags set.
    ParameterEntry* entry = findParameterByName(rig.module, "Omni");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->parameter->getIndex(), 1);
    EXPECT_EQ(entry->flags, 0u);
    rig.message(1, 2.0f); // label "3": MIDI channel 2 only
    rig.run(8);
    // Only the 0x91 note passes, moved to channel 1; the 0x90 and 0x92 notes are dropped.
    rig.send({ev(8, 0x90, 60, 100), ev(9, 0x91, 62, 100), ev(10, 0x92, 64, 100)});
    rig.run(32);
    EXPECT_EQ(rig.events(1), (Events{ev(9, 0x90, 62, 100)}));
    // Back to every channel: the sounding note is released at time 0 of the next chunk.
    rig.message(1, 0.0f);
    rig.run(32);
    // The release lands at 40, the first sample of the chunk after the change: 8 + 32.
    EXPECT_EQ(rig.events(1), (Events{ev(9, 0x90, 62, 100), ev(40, 0x80, 62, 64)}));
    // A note-off for a key that never passed through is dropped, as in the cleanup cases.
    rig.send(ev(80, 0x82, 64, 0));
    rig.run(32);
    EXPECT_EQ(rig.events(1).size(), 2u); // 64 never sounded here
}

} // namespace
} // namespace qel
