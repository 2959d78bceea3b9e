// MIDI input state: per-channel sorting of a block, references, omni and controller changes.
#include "modular/midi_input_state.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace qel {
namespace {

// Creates the state on construction and destroys it at the end of the test's scope, with ->
// reaching its members.
struct InputState {
    MidiInputState* state = createMidiInputState();
    ~InputState() { destroyMidiInputState(state); }
    MidiInputState* operator->() { return state; }
};

TEST(MidiInputState, SortsABlockIntoNotesControllersDamperPressureAndBend)
{
    InputState in;
    // Channel 0's state exists in a new input state without an acquire, unlike the others.
    MidiChannelState* ch = in->channels[0];
    ASSERT_NE(ch, nullptr);
    in->reset();
    in->dispatchEvent(10, 0x90, 60, 100);
    in->dispatchEvent(10, 0x80, 60, 30); // same time: stays after the note-on
    in->dispatchEvent(4, 0x90, 62, 0);   // velocity 0 in the list becomes a note-off
    in->dispatchEvent(5, 0xB0, 7, 20);
    in->dispatchEvent(6, 0xB0, 7, 90);   // second change of 7: listed once, last value
    in->dispatchEvent(7, 0xB0, 1, 33);
    in->dispatchEvent(7, 0xB0, 2, 44);
    in->dispatchEvent(8, 0xD0, 55, 0);
    in->dispatchEvent(9, 0xE0, 0x00, 0x40);
    in->dispatchEvent(11, 0xB0, 123, 0);
    in->dispatchEvent(12, 0xB0, 120, 0);

    ASSERT_EQ(ch->noteCount, 3);
    // The notes are sorted by time, note 62 at time 4 going first although dispatched third; it
    // keeps velocity 0 here while the event list holds it as a note-off.
    const std::tuple<uint32_t, int, int> notes[] = {{4, 62, 0}, {10, 60, 100}, {10, 60, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ch->noteEvents[i].time, std::get<0>(notes[i]));
        EXPECT_EQ(ch->noteEvents[i].note, std::get<1>(notes[i]));
        EXPECT_EQ(ch->noteEvents[i].velocity, std::get<2>(notes[i]));
    }
    // Controller 7 was changed twice in the block and holds the later value, 90.
    EXPECT_EQ(ch->controllerValues[7], 90);
    EXPECT_EQ(ch->modulationWheel, 33);
    EXPECT_EQ(ch->breath, 44);
    EXPECT_EQ(ch->channelPressure, 55);
    EXPECT_EQ(ch->controllerValues[128], 55);
    // The bend is data2 × 128 + data1 = 0x40 × 128 = 8192, while slot 129 keeps data2 alone;
    // pressure is also kept in slot 128.
    EXPECT_EQ(ch->pitchBend, 8192);
    EXPECT_EQ(ch->controllerValues[129], 0x40);
    EXPECT_EQ(ch->allNotesOff, 1);
    EXPECT_EQ(ch->allNotesOffTime, 11);
    EXPECT_EQ(ch->allSoundOff, 1);
    EXPECT_EQ(ch->allSoundOffTime, 12);
    const std::vector<int> changed(ch->changedList, ch->changedList + ch->changeCount);
    // Each controller is listed once, in the order of its first change in the block, with pressure
    // as 128 and bend as 129.
    EXPECT_EQ(changed, (std::vector<int>{7, 1, 2, 128, 129, 123, 120}));
    EXPECT_EQ(in->events.at(0)->status, 0x80); // the list's copy of the velocity-0 note-on

    // A new block clears the notes, the change list and its markers and the all-notes-off flag,
    // but controller values carry over.
    in->reset();
    EXPECT_EQ(ch->noteCount, 0);
    EXPECT_EQ(ch->changeCount, 0);
    EXPECT_EQ(ch->changedMarkers[7], 0);
    EXPECT_EQ(ch->controllerValues[7], 90); // values outlive the block
    EXPECT_EQ(ch->allNotesOff, 0);
}

TEST(MidiInputState, DamperFollowsBitSixAndBendCombinesBothBytes)
{
    struct Case {
        uint8_t status, data1, data2;
        int damper, bend;
    };
    // The damper is on when bit 6 of controller 64's value is set: 63 is off, 64 and 127 are on.
    // The bend 0x7F, 0x7F gives 127 × 128 + 127 = 16383; bytes of 0xFF are masked to 0x7F and give
    // the same, and 0xC0 is masked to 0x40, so the damper is on.
    const Case cases[] = {
        {0xB0, 64, 63, 0, 8192},  {0xB0, 64, 64, 1, 8192},   {0xB0, 64, 127, 1, 8192},
        {0xE0, 0x00, 0x40, 0, 8192}, {0xE0, 0x7F, 0x7F, 0, 16383}, {0xE0, 0x00, 0x00, 0, 0},
        // host bytes of 0x80 or more are masked, never used as indexes
        {0xE0, 0xFF, 0xFF, 0, 16383}, {0xB0, 0xC0, 0xC0, 1, 8192},
    };
    for (const Case& c : cases) {
        InputState in;
        in->reset();
        in->dispatchEvent(0, c.status, c.data1, c.data2);
        EXPECT_EQ(in->channels[0]->damper, c.damper);
        EXPECT_EQ(in->channels[0]->pitchBend, c.bend);
    }
}

TEST(MidiInputState, DropsTheNoteEventAfterTheLimit)
{
    InputState in;
    in->reset();
    // One more note-on than the limit, each at its own time; the last is dropped, so the newest
    // kept note is at time kMaxNoteEvents - 1.
    for (int i = 0; i < kMaxNoteEvents + 1; ++i)
        in->dispatchEvent(static_cast<uint32_t>(i), 0x90, static_cast<uint8_t>(i & 0x7F), 100);
    EXPECT_EQ(in->channels[0]->noteCount, kMaxNoteEvents);
    EXPECT_EQ(in->channels[0]->noteEvents[kMaxNoteEvents - 1].time, uint32_t(kMaxNoteEvents - 1));
}

TEST(MidiInputState, FeedsOnlyHeldChannelsAndOmni)
{
    for (bool omni : {false, true}) {
        InputState in;
        in->setOmni(omni);
        in->reset();
        // An event on a channel nobody holds is given no state.
        in->dispatchEvent(0, 0xB2, 7, 1); // channel 3: nobody holds state 2 yet
        EXPECT_EQ(in->channels[2], nullptr);
        MidiChannelState* three = in->acquireChannel(2);
        ASSERT_NE(three, nullptr);
        in->dispatchEvent(1, 0xB2, 7, 99);
        EXPECT_EQ(three->controllerValues[7], 99);
        // The omni state exists either way but takes events of other channels only while omni is
        // on.
        EXPECT_EQ(in->channels[kOmniChannel]->controllerValues[7], omni ? 99 : 0);

        std::vector<std::pair<int, int>> reported;
        int channel, controller, value;
        // Changes are reported per held state: index 2, and with omni on also the omni state at
        // index 16.
        while (in->nextControllerChange(&channel, &controller, &value))
            reported.emplace_back(channel, value);
        const std::vector<std::pair<int, int>> expected =
            omni ? std::vector<std::pair<int, int>>{{2, 99}, {16, 99}} : std::vector<std::pair<int, int>>{{2, 99}};
        EXPECT_EQ(reported, expected);
        // The pass ended by resetting the cursor: the next pass reports the block again.
        EXPECT_TRUE(in->nextControllerChange(&channel, &controller, &value));
        EXPECT_EQ(channel, 2);
    }
}

TEST(MidiInputState, ReferencesDecideHowLongAChannelStateLives)
{
    InputState in;
    // Indexes 17 and -1 are refused.
    EXPECT_EQ(in->acquireChannel(17), nullptr);
    EXPECT_EQ(in->acquireChannel(-1), nullptr);
    EXPECT_EQ(in->releaseChannel(5), -1); // nothing held: no count below zero

    in->reset();
    in->dispatchEvent(0, 0xB0, 7, 42);
    EXPECT_EQ(in->channels[0]->controllerValues[7], 42);
    // Selecting the selected channel with no other holder makes its state anew.
    in->selectChannel(0);
    ASSERT_NE(in->channels[0], nullptr);
    // The new state starts with controllers at 0 and the bend centred at 8192.
    EXPECT_EQ(in->channels[0]->controllerValues[7], 0);
    EXPECT_EQ(in->channels[0]->pitchBend, 8192);

    // Two acquisitions give a count of 2; each release answers the count left, and the state goes
    // only when it reaches 0.
    in->acquireChannel(4);
    in->acquireChannel(4);
    EXPECT_EQ(in->releaseChannel(4), 1);
    EXPECT_NE(in->channels[4], nullptr);
    EXPECT_EQ(in->releaseChannel(4), 0);
    EXPECT_EQ(in->channels[4], nullptr);
}

TEST(MidiInputState, LocalEventsGoToChannelZeroAndTheList)
{
    InputState in;
    in->setOmni(true);
    in->reset();
    // A local event on channel 6 goes into the list and into channel 0's notes, the note keeping
    // channel 5 from the status' low nibble, and with omni on into the omni state too.
    in->addLocalEvent(MidiEvent{3, 0x95, 64, 80, 0, 0});
    EXPECT_EQ(in->events.count, 1u);
    EXPECT_EQ(in->channels[0]->noteCount, 1);
    EXPECT_EQ(in->channels[0]->noteEvents[0].channel, 5);
    EXPECT_EQ(in->channels[kOmniChannel]->noteCount, 1);
}

} // namespace
} // namespace qel
