// The keyswitch modules: keyboard zones, transposition, the latch of sustained actions and its
// release orders, the indicators, the alternate strum, the link to a chord detector, the sort of
// notes outside the chord range, and the loop control of the playing-mode keyswitch.
#include "midi_test_events.h"

#include "modular/adapters.h"
#include "modular/parameter_message.h"
#include "modules/midi/plekto_2_chord_detector.h"
#include "modules/midi/plekto_2_keyswitch.h"
#include "modules/midi/plekto_keyswitch.h"
#include "modules/midi/plekto_mode_keyswitch.h"
#include "modules/midi/plekto_sort_keyswitch.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using test::ev;

// Drives each keyswitch module through a MidiModuleRig: parameters are set with message, events
// are queued with send or added straight to a source's output list, the rig runs 64- or 512-sample
// blocks, and the events gathered on each output port are compared in order, time stamps included.
// Every case builds a fresh rig, so latched actions, held pedals and playing modes never carry
// from one case to the next. The constants are the parameter ids handed to message. The last test
// replays dense chunks under a RealtimeWatch to check that processing neither allocates nor locks.
constexpr int kOnOff = 65535;
constexpr int kOctaveUp = 1;
constexpr int kHoldPedal = 2;
constexpr int kHoldPedal2 = 65536;
constexpr int kPlayingMode = 100;

// Note-on and note-off of channel 1 (the off always with release velocity 64), and a controller
// change on channel 7 (0xB6), the form in which the expected keyswitch actions are written.
MidiEvent on(uint32_t t, int key, int velocity = 100) { return ev(t, 0x90, key, velocity); }
MidiEvent off(uint32_t t, int key) { return ev(t, 0x80, key, 64); }
MidiEvent action(uint32_t t, int controller, int value) { return ev(t, 0xB6, controller, value); }

// Queues the events one at a time and in order, so a case's input vector reaches the module
// exactly as listed.
void sendAll(test::MidiModuleRig& rig, const std::vector<MidiEvent>& events)
{
    for (const MidiEvent& e : events)
        rig.send(e);
}

TEST(PlektoKeyswitch, ZonesSplitTheKeyboard)
{
    const struct {
        bool onOff;
        MidiEvent in;
        std::vector<MidiEvent> out;
    } cases[] = {
        {false, ev(0, 0xB0, 1, 90), {ev(0, 0xB6, 1, 90)}},
        {false, ev(0, 0xE0, 5, 70), {ev(0, 0xE6, 5, 70)}},
        {false, on(0, 30), {on(0, 30)}},
        {false, on(0, 80), {on(0, 80)}},
        {true, ev(0, 0xD0, 40, 0), {ev(0, 0xD6, 40, 0)}},
        {true, ev(0, 0xB0, 2, 90), {ev(0, 0xB0, 2, 90)}}, // only the modulation wheel moves
        {true, on(0, 10), {ev(0, 0x97, 10, 100)}},
        {true, off(0, 22), {ev(0, 0x87, 22, 64)}},
        {true, on(0, 30), {}},
        {true, on(0, 40), {on(0, 40)}},
        {true, on(0, 70), {on(0, 70)}},
        {true, ev(0, 0x91, 10, 100), {}},             // a low note of another channel is dropped
        {true, ev(0, 0x91, 80, 100), {ev(0, 0x91, 80, 100)}}, // and a high one is no action key
        {true, ev(0, 0xA0, 30, 20), {}},
        {true, ev(0, 0xA0, 50, 20), {ev(0, 0xA0, 50, 20)}},
        {true, ev(0, 0xF8, 0, 0), {ev(0, 0xF8, 0, 0)}},
    };
    // With the switch off, even channel-1 controllers and pitch bend move to channel 7 and every
    // note passes. With it on, keys 10 and 22 move to channel 8, key 30 is swallowed, keys 40 and
    // above pass, and a low key on channel 2 is dropped too.
    for (const auto& c : cases) {
        test::MidiModuleRig rig(create_plekto_keyswitch);
        ASSERT_NE(rig.module, nullptr);
        rig.message(kOnOff, c.onOff ? 1.0f : 0.0f);
        rig.send(c.in);
        rig.run(64);
        // Zone handling alone produces nothing on port 2.
        EXPECT_EVENTS(rig.events(1), c.out);
        EXPECT_TRUE(rig.events(2).empty());
    }
}

TEST(PlektoKeyswitch, OctaveUpRaisesTheKeysAndEndsTheOldNotes)
{
    test::MidiModuleRig rig(create_plekto_keyswitch);
    rig.message(kOctaveUp, 1.0f);
    // Octave up adds 12: key 30 comes out as 42 and 115 as 127, while 116, which would pass 127,
    // keeps its key. Channel-2 key 27 is dropped, and a CC123 at time 0 comes first to end notes
    // that were started an octave lower.
    rig.send({on(0, 30), ev(1, 0x91, 116, 90), ev(2, 0x91, 27, 90), ev(3, 0x91, 115, 90)});
    rig.run(64);
    // The message asks every note to end first: the held notes were played an octave lower.
    EXPECT_EVENTS(rig.events(1), {ev(0, 0xB0, 123, 0), on(0, 42), ev(1, 0x91, 116, 90), ev(3, 0x91, 127, 90)});
}

TEST(PlektoKeyswitch, SustainedActionsLatchUntilTheirKeyIsReleased)
{
    const struct {
        const char* what;
        std::vector<MidiEvent> in;
        std::vector<MidiEvent> out;
    } cases[] = {
        {"73 released first",
         {on(0, 72, 90), on(10, 73, 80), off(20, 73), off(30, 72)},
         {action(0, 16, 90), action(10, 54, 0), action(10, 18, 80), action(20, 54, 0)}},
        {"72 released first",
         {on(0, 72, 90), on(10, 73, 80), off(20, 72), off(30, 73)},
         {action(0, 16, 90), action(10, 54, 0), action(10, 18, 80)}},
        {"a short action ends the latch",
         {on(0, 74, 90), on(10, 79, 70), off(20, 79), off(30, 74)},
         {action(0, 17, 90), action(10, 54, 0), action(10, 25, 70)}},
        {"the bass keys light indicator 55",
         {on(0, 76, 60), on(5, 77, 61), off(10, 76), off(20, 77)},
         {action(0, 55, 1), action(0, 22, 60), action(5, 23, 61), action(20, 55, 0)}},
        {"keys from 85 end the latch silently",
         {on(0, 80, 90), on(10, 90, 70), off(20, 80)},
         {action(0, 21, 90)}},
        {"an all-notes-off ends a latched action and is copied to the keyswitch channel",
         {on(0, 78, 90), ev(10, 0xB0, 123, 0), off(20, 78)},
         {action(0, 20, 90), action(10, 54, 0), action(20, 54, 0)}},
    };
    // Reads port 2 only. In the first case key 72 at velocity 90 sends action 16 with value 90,
    // key 73 first sends CC54 with 0 to end that latch and then action 18. Releasing 73 sends CC54
    // again, and releasing 72 afterwards sends nothing because its latch has already been ended.
    for (const auto& c : cases) {
        test::MidiModuleRig rig(create_plekto_keyswitch);
        sendAll(rig, c.in);
        rig.run(64);
        SCOPED_TRACE(c.what);
        EXPECT_EVENTS(rig.events(2), c.out);
    }
    // The channel-13 all-sound-off passes unchanged on port 1, and its copy on channel 8 follows
    // it at the same time.
    test::MidiModuleRig rig(create_plekto_keyswitch);
    rig.send(ev(10, 0xBC, 120, 0)); // channel 13: the copy still goes to channel 8
    rig.run(64);
    EXPECT_EVENTS(rig.events(1), {ev(10, 0xBC, 120, 0), ev(10, 0xB7, 120, 0)});
}

TEST(PlektoKeyswitch, AltStrumTakesThePedalForTheAlternateStrum)
{
    test::MidiModuleRig rig(create_plekto_keyswitch);
    rig.message(kHoldPedal, 1.0f);
    // With kHoldPedal at 1 the pedal never reaches port 1; each press, whether value 127 or 100,
    // gives action 56 with 1. The lift at 40 comes while key 71 is held, so its action 56 with 0
    // waits until that key is released at 50.
    rig.send({ev(0, 0xB0, 64, 127), ev(10, 0xB0, 64, 0), ev(20, 0xB0, 64, 100), on(30, 71), ev(40, 0xB0, 64, 0),
              off(50, 71)});
    rig.run(64);
    EXPECT_TRUE(rig.events(1).empty()) << test::describe(rig.events(1));
    EXPECT_EVENTS(rig.events(2), {action(0, 56, 1), action(10, 56, 0), action(20, 56, 1), action(50, 56, 0)});

    // Back to "Hold Chord" with the pedal down: the pedal is sent again at once.
    rig.send(ev(64, 0xB0, 64, 127));
    rig.run(64);
    // The pedal pressed at 64 was taken by the alternate strum; once the parameter returns to 0,
    // the still-held pedal is sent on port 1 at 128, the first sample of the next block.
    rig.message(kHoldPedal, 0.0f);
    rig.run(64);
    EXPECT_EVENTS(rig.events(1), {ev(128, 0xB0, 64, 127)});
    // And to "Alt Strum" again: the pedal is lifted for the voices and takes the strum.
    rig.message(kHoldPedal, 1.0f);
    // Turning Alt Strum on again lifts the pedal for the voices at 192, the start of this block.
    rig.run(64);
    EXPECT_EVENTS(rig.events(1), {ev(128, 0xB0, 64, 127), ev(192, 0xB0, 64, 0)});
    // The alternate strum was never turned off: nothing to send again.
    EXPECT_EVENTS(rig.events(2), {action(0, 56, 1), action(10, 56, 0), action(20, 56, 1), action(50, 56, 0),
                                  action(64, 56, 1)});
}

TEST(Plekto2Keyswitch, ActionZonesFollowTheLinkedDetectorsPlayingMode)
{
    CModule* detector = create_plekto_2_chord_detector("48000 1024 chords");
    ASSERT_NE(detector, nullptr);
    CModule* other = create_plekto_keyswitch("48000 1024 other");
    const struct {
        bool linked;
        int mode;
        std::vector<MidiEvent> out;
    } cases[] = {
        {false, 0, {action(0, 20, 90), action(10, 54, 0), action(10, 21, 80), action(20, 54, 0)}},
        {true, 1, {action(0, 20, 90), action(10, 54, 0), action(10, 21, 80), action(20, 54, 0)}},
        {true, 0, {on(10, 80, 80), off(20, 80)}},
    };
    for (const auto& c : cases) {
        test::MidiModuleRig rig(create_plekto_2_keyswitch);
        ASSERT_NE(rig.module, nullptr);
        // Linking only succeeds with the chord detector: another keyswitch module and a null
        // pointer both return 0.
        EXPECT_EQ(rig.module->attachService(rig.module, kServiceDspFactory, other), 0);
        EXPECT_EQ(rig.module->attachService(rig.module, kServiceDspFactory, nullptr), 0);
        if (c.linked) {
            ASSERT_EQ(rig.module->attachService(rig.module, kServiceDspFactory, detector), 1);
            // The playing mode is set on the detector's parameter directly, not through a message,
            // so the keyswitch must read it from the linked module.
            static_cast<Plekto2ChordDetectorModule*>(adaptedModule(detector))->playingModeParameter.setValue(
                static_cast<float>(c.mode));
        }
        // Unlinked, or linked in mode 1, key 30 at velocity 90 gives action 20 and key 80 gives
        // CC54 then action 21. Linked in mode 0, key 80 passes as a plain note and key 30 gives
        // nothing.
        rig.send({on(0, 30, 90), on(10, 80, 80), off(20, 80), off(30, 30)});
        rig.run(64);
        SCOPED_TRACE(std::to_string(c.linked) + " " + std::to_string(c.mode));
        EXPECT_EVENTS(rig.events(1), c.out);
        EXPECT_TRUE(rig.events(2).empty());
    }
    // Both modules are freed only after every rig that linked them has gone out of scope at the
    // end of its iteration.
    freeModuleRecord(other);
    freeModuleRecord(detector);
}

TEST(Plekto2Keyswitch, ActionsFollowTheOtherEventsOfTheirTime)
{
    const struct {
        const char* what;
        std::vector<MidiEvent> in;
        std::vector<MidiEvent> out;
    } cases[] = {
        {"after the keys and the expression controllers",
         {on(5, 72, 90), on(5, 50), ev(5, 0xB0, 7, 30), ev(5, 0xB0, 16, 30), on(5, 3)},
         {ev(5, 0x97, 3, 100), on(5, 50), ev(5, 0xB6, 7, 30), ev(5, 0xB0, 16, 30), action(5, 16, 90)}},
        {"24 and 26 latch without ending the latch before them",
         {on(0, 24, 90), on(1, 26, 91), on(2, 25, 92), off(3, 25)},
         {action(0, 16, 90), action(1, 17, 91), action(2, 54, 0), action(2, 18, 92), action(3, 54, 0)}},
        {"indicator 55 by key 75, indicator 57 by 37 and 82",
         {on(0, 75, 90), off(1, 75), on(2, 37, 60), on(3, 82, 61), off(4, 37), off(5, 82)},
         {action(0, 55, 1), action(0, 23, 90), action(1, 55, 0), action(2, 57, 1), action(2, 29, 60),
          action(3, 29, 61), action(5, 57, 0)}},
        {"a latched action gets CC54 before the indicator",
         {on(0, 73, 90), on(1, 27, 80)},
         {action(0, 18, 90), action(1, 54, 0), action(1, 55, 1), action(1, 23, 80)}},
    };
    // In the first case every event is at time 5, yet the action 16 from key 72 comes out last.
    // Before it come key 3 moved to channel 8, key 50, CC7 moved to channel 7 and CC16 unchanged.
    for (const auto& c : cases) {
        test::MidiModuleRig rig(create_plekto_2_keyswitch);
        sendAll(rig, c.in);
        rig.run(64);
        SCOPED_TRACE(c.what);
        EXPECT_EVENTS(rig.events(1), c.out);
    }
    // "Alt Strum" keeps the pedal from the voices; back in "Hold Chord" it is sent again.
    test::MidiModuleRig rig(create_plekto_2_keyswitch);
    // The same pedal hold as above, under this module's own parameter id.
    rig.message(kHoldPedal2, 1.0f);
    rig.send(ev(0, 0xB0, 64, 127));
    rig.run(64);
    EXPECT_TRUE(rig.events(1).empty());
    rig.message(kHoldPedal2, 0.0f);
    rig.run(64);
    EXPECT_EVENTS(rig.events(1), {ev(64, 0xB0, 64, 127)});
}

TEST(PlektoSortKeyswitch, NotesOutsideTheChordRangeFollowTheirTime)
{
    test::MidiModuleRig rig(create_plekto_sort_keyswitch);
    ASSERT_NE(rig.module, nullptr);
    // Within one time the module reorders: at time 0 key 72 is moved behind key 50 and CC7, and at
    // time 3 key 39 is moved behind key 40.
    rig.send({on(0, 72), on(0, 50), ev(0, 0xB0, 7, 90), ev(3, 0x95, 39, 90), ev(3, 0x95, 40, 90)});
    rig.run(64);
    EXPECT_EVENTS(rig.events(1), {on(0, 50), ev(0, 0xB0, 7, 90), on(0, 72), ev(3, 0x95, 40, 90),
                                  ev(3, 0x95, 39, 90)});

    // An event past the chunk stays on the wire for its own chunk and comes out once.
    test::MidiModuleRig later(create_plekto_sort_keyswitch);
    // The event is written straight to the source's list, bypassing rig.send, so the module sees
    // it only through the shared pool.
    MidiEventList* in = getOutputEvents(later.sources[0], 1);
    MidiEventList* out = getOutputEvents(later.module, 1);
    in->addEvent(on(600, 30));
    // At 600 the event lies past the 512-sample chunk, so the first block outputs nothing.
    later.module->processBlock(later.module, 512);
    EXPECT_EQ(out->count, 0u);
    later.pool->advanceEvents(512);
    later.module->processBlock(later.module, 512);
    ASSERT_EQ(out->count, 1u);
    // After the pool advances by 512 the event appears once, at 600 - 512 = 88.
    EXPECT_EQ(out->events[0], on(88, 30));
}

struct ModeRig : test::MidiModuleRig {
    // Input 2 is zeroed so its gate starts low and no rising edge is read before a test sets it.
    ModeRig() : MidiModuleRig(create_plekto_mode_keyswitch) { fill(2, 0.0f); }
    void mode(int m) { message(kPlayingMode, static_cast<float>(m)); }
};

TEST(PlektoModeKeyswitch, PlayingModesRouteTheKeys)
{
    const struct {
        int mode;
        int port;
        int key;
    } cases[] = {{0, 2, 30}, {1, 1, 78}, {2, 1, 50}};
    for (const auto& c : cases) {
        ModeRig rig;
        ASSERT_NE(rig.module, nullptr);
        // Mode 0 routes key 30 to port 2 unchanged. Mode 1 sends it to port 1 as 78, 48 higher.
        // Mode 2 passes key 50 to port 1.
        rig.mode(c.mode);
        rig.send({on(1, c.mode == 2 ? 50 : 30), ev(2, 0xB1, 7, 3)});
        rig.run(64);
        SCOPED_TRACE(c.mode);
        EXPECT_EVENTS(rig.events(c.port), {on(1, c.key), ev(2, 0xB1, 7, 3)});
        EXPECT_TRUE(rig.events(3 - c.port).empty());
        // A mode change stops the loop player at time 0 of the next block.
        const bool changed = c.mode != 0;
        // The rig starts in mode 0, so only modes 1 and 2 are a change and put a stop (0xFC) at
        // time 0 on port 3.
        EXPECT_EQ(rig.events(3).size() >= 1 && rig.events(3)[0] == ev(0, 0xFC, 0, 0), changed);
    }
}

TEST(PlektoModeKeyswitch, LoopsModeSelectsStartsAndStopsTheLoops)
{
    const MidiEvent select0 = ev(0, 0xF3, 0, 0);
    const auto at = [](MidiEvent e, uint32_t t) {
        e.time = t;
        return e;
    };
    const MidiEvent start = ev(0, 0xFA, 0, 0), stop = ev(0, 0xFC, 0, 0);
    const struct {
        const char* what;
        std::vector<MidiEvent> in;
        std::vector<MidiEvent> loops; // after the stop of the mode change at 0
        std::vector<MidiEvent> guitar;
    } cases[] = {
        {"a loop key alone selects", {on(10, 72), off(20, 72)}, {at(select0, 10)}, {}},
        {"a chord starts and a loop key restarts",
         {on(10, 50), on(20, 72), on(30, 83)},
         {at(start, 10), at(select0, 20), at(start, 20), ev(30, 0xF3, 6, 0), at(start, 30)},
         {on(10, 50)}},
        {"a chord note cancels a stop of its own time",
         {on(10, 84), on(10, 50)}, {}, {on(10, 50)}},
        {"releasing the chord stops", {on(10, 55), off(20, 55)}, {at(start, 10), at(stop, 20)}, {on(10, 55), off(20, 55)}},
        {"the pedal keeps the loop playing until it is lifted",
         {ev(5, 0xB0, 64, 127), on(10, 55), off(20, 55), ev(30, 0xB0, 64, 0)},
         {at(start, 10), at(stop, 30)},
         {ev(5, 0xB0, 64, 127), on(10, 55), off(20, 55), ev(30, 0xB0, 64, 0)}},
        {"key 82 stops and is passed, 73 is swallowed, 36 is raised to 84",
         {on(10, 55), on(20, 82), on(30, 73), on(40, 55 + 10), on(50, 36)},
         {at(start, 10), at(stop, 20), at(stop, 50)},
         {on(10, 55), on(20, 82), on(40, 65)}},
    };
    for (const auto& c : cases) {
        ModeRig rig;
        rig.mode(2);
        sendAll(rig, c.in);
        rig.run(64);
        SCOPED_TRACE(c.what);
        // Every case switched to mode 2, so port 3 always begins with that change's stop before
        // the case's own loop messages.
        std::vector<MidiEvent> loops{stop};
        loops.insert(loops.end(), c.loops.begin(), c.loops.end());
        EXPECT_EVENTS(rig.events(3), loops);
        EXPECT_EVENTS(rig.events(1), c.guitar);
    }

    // The stop gate: its rising edge stops a playing loop and lifts the pedal.
    ModeRig rig;
    rig.mode(2);
    rig.send(on(1, 50));
    rig.run(64);
    // Written after the first run, so samples 40 and 41 are high in the second block. The edge at
    // 40 gives one stop at 64 + 40 = 104 and a pedal lift on port 1 at the same time; sample 41 is
    // still high and gives no second stop.
    rig.in(2)[40] = 1.0f;
    rig.in(2)[41] = 1.0f;
    rig.run(64);
    EXPECT_EVENTS(rig.events(3), {stop, at(start, 1), at(stop, 104)});
    EXPECT_EVENTS(rig.events(1), {on(1, 50), ev(104, 0xB0, 64, 0)});

    // The loop messages are the bytes of song select, start and stop.
    const test::CommandResult bytes = test::runCommand(
        std::string(test::systemPython()) +
        " -c \"import mido; print(mido.Message('song_select', song=0).bytes(), mido.Message('start').bytes(), "
        "mido.Message('stop').bytes())\"");
    ASSERT_EQ(bytes.exitCode, 0) << bytes.output;
    EXPECT_EQ(bytes.output, "[243, 0] [250] [252]\n");
}

TEST(KeyswitchModules, ProcessingAllocatesNothing)
{
    CModule* (*const factories[])(const char*) = {create_plekto_keyswitch, create_plekto_2_keyswitch,
                                                  create_plekto_sort_keyswitch, create_plekto_mode_keyswitch};
    for (auto factory : factories) {
        test::MidiModuleRig rig(factory);
        SCOPED_TRACE(rig.module->typeName);
        // Only a module with a second input gets its gate zeroed, as ModeRig does.
        if (rig.module->inputCount > 1)
            rig.fill(2, 0.0f);
        MidiEventList* in = getOutputEvents(rig.sources[0], 1);
        // The watch starts after the rig is built, so only the eight processing chunks are
        // counted.
        const test::RealtimeWatch watch;
        for (int chunk = 0; chunk < 8; ++chunk) {
            // Even chunks send note-ons and odd chunks note-offs on every third key, at a time
            // equal to the key. Then the pedal at 200 goes down or up, and an all-notes-off
            // follows at 201.
            for (int key = 0; key < 128; key += 3)
                in->addEvent(ev(static_cast<uint32_t>(key), chunk % 2 ? 0x80 : 0x90, key, 100));
            in->addEvent(ev(200, 0xB0, 64, chunk % 2 ? 0 : 127));
            in->addEvent(ev(201, 0xB0, 123, 0));
            rig.module->processBlock(rig.module, 512);
            // The pool advances and the input is cleared before the next chunk, so each chunk's
            // events are seen in one block only.
            rig.pool->advanceEvents(512);
            in->clear();
        }
        const test::RealtimeCounts counts = watch.counts();
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.locks, 0);
    }
}

} // namespace
} // namespace qel
