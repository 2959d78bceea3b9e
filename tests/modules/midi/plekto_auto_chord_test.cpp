// The auto-chord module: chords from one or two keys, their placement, the 75 ms rule, the pedal and
// the playing-mode switches, as tables of events in and out.
#include "midi_test_events.h"

#include "modular/adapters.h"
#include "modules/midi/plekto_auto_chord.h"
#include "modules/midi/plekto_auto_chord_immediate_refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qel {
namespace {

using test::ev;
using test::MidiModuleRig;

constexpr int kPlayingMode = 100;
constexpr int kChordMode = 101;
constexpr int kRootPosition = 102;
constexpr int kAutoStrum = 103;

// At 48 kHz a millisecond is 48 samples; the 75 ms window is 3600.
constexpr uint32_t ms(int milliseconds) { return static_cast<uint32_t>(milliseconds) * 48; }

struct ChordRig : MidiModuleRig {
    explicit ChordRig(CModule* (*factory)(const char*) = create_plekto_auto_chord, int mode = 1, int autoStrum = 0)
        : MidiModuleRig(factory, "48000 1024 chord")
    {
        message(kAutoStrum, static_cast<float>(autoStrum));
        if (mode != 0) {
            message(kPlayingMode, static_cast<float>(mode));
            run(64); // the switch's own events
            outputEvents[0].clear();
        }
    }
    // Plays up to sample t, in chunks of 512 samples.
    void playTo(uint32_t t)
    {
        while (now < t)
            run(static_cast<int>(std::min<uint32_t>(512, t - now)));
    }
    // The events that came out from sample t on.
    std::vector<MidiEvent> from(uint32_t t) const
    {
        std::vector<MidiEvent> tail;
        for (const MidiEvent& e : events(1))
            if (e.time >= t)
                tail.push_back(e);
        return tail;
    }
};

std::vector<MidiEvent> notesOn(uint32_t t, std::initializer_list<int> notes, int velocity)
{
    std::vector<MidiEvent> events;
    for (int note : notes)
        events.push_back(ev(t, 0x90, note, velocity));
    return events;
}
std::vector<MidiEvent> notesOff(uint32_t t, std::initializer_list<int> notes)
{
    std::vector<MidiEvent> events;
    for (int note : notes)
        events.push_back(ev(t, 0x80, note, 64));
    return events;
}
std::vector<MidiEvent> operator+(std::vector<MidiEvent> a, const std::vector<MidiEvent>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PlektoAutoChord, KeyboardModePassesEverythingAndItsHeldKeysBecomeTheChordInput)
{
    ChordRig rig(create_plekto_auto_chord, 0);
    ASSERT_NE(rig.module, nullptr);
    const std::vector<MidiEvent> keyboard = {ev(10, 0x90, 48, 100), ev(11, 0x90, 20, 50), ev(12, 0x91, 50, 70),
                                             ev(20, 0xB0, 64, 100), ev(30, 0xB0, 7, 5), ev(40, 0x80, 20, 0)};
    for (const MidiEvent& e : keyboard)
        rig.send(e);
    rig.playTo(512);
    EXPECT_EVENTS(rig.events(1), keyboard);

    rig.message(kPlayingMode, 1.0f);
    rig.playTo(1024);
    std::vector<MidiEvent> lowStrumKeys, highStrumKeys;
    for (int note = 24; note <= 36; ++note)
        lowStrumKeys.push_back(ev(512, 0x80, note, 64));
    for (int note = 72; note <= 84; ++note)
        highStrumKeys.push_back(ev(512, 0x80, note, 64));
    EXPECT_EVENTS(rig.from(512), std::vector<MidiEvent>{ev(512, 0xB0, 120, 0), ev(512, 0xB0, 64, 100)} +
                                     lowStrumKeys + highStrumKeys);

    // Key 48 held through the switch (the channel-2 key was not counted) sounds at the next strum key.
    rig.send(ev(ms(100), 0x90, 72, 90));
    rig.playTo(ms(101));
    EXPECT_EVENTS(rig.from(1024), notesOn(ms(100), {48, 52, 55}, 90) + notesOn(ms(100), {72}, 90));
}

TEST(PlektoAutoChord, ModeSwitchesBetweenGuitarModesAndBackToKeyboard)
{
    ChordRig rig;
    rig.message(kPlayingMode, 2.0f);
    rig.playTo(512);
    ASSERT_EQ(rig.events(1).size(), 26u); // Guitarist to Loops: only the strum keys' note-offs
    EXPECT_EQ(rig.events(1).front(), ev(64, 0x80, 24, 64));
    rig.message(kPlayingMode, 0.0f);
    rig.playTo(1024);
    EXPECT_EVENTS(rig.from(512), {ev(512, 0xB0, 120, 0), ev(512, 0xB0, 64, 0)});
}

TEST(PlektoAutoChord, ChordTargetsAndTheirPlacement)
{
    const struct {
        std::vector<int> keys; // in the order pressed
        int chordMode;
        int rootPosition;
        std::vector<int> chord;
    } cases[] = {
        {{48}, 0, 0, {48, 52, 55}},
        {{46, 48}, 0, 0, {48, 51, 55}},     // the minor key
        {{47, 48}, 0, 0, {48, 52, 55, 58}}, // the seventh key
        {{46, 47, 48}, 0, 0, {48, 51, 55, 58}},
        {{62}, 0, 0, {50, 54, 57}},
        {{60}, 0, 0, {48, 52, 55}},         // a root from 60 up is played an octave lower
        {{45, 48}, 0, 0, {45, 48, 52}},     // a minor third: minor on the lower key
        {{46, 49}, 0, 0, {49, 52, 56}},     // Db with its minor key a minor third below
        {{55, 48}, 0, 0, {43, 47, 50}},     // the key pressed first is the root, then placed
        {{48, 55}, 0, 0, {48, 52, 55}},
        {{48, 52, 55}, 0, 0, {48, 52, 55}}, // three keys: the chord as played
        {{65}, 2, 0, {41, 45, 48}},         // Open-Root
        {{65}, 4, 0, {53, 57, 60}},         // Drop-Lowest leaves it
        {{41}, 0, 2, {53, 57, 60}},         // 3rd fret: up an octave from below the search start
        {{57}, 0, 2, {45, 49, 52}},
        {{38}, 0, 0, {}},                   // chord keys 38 and 39 count as keys, not as notes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first key " << c.keys.front() << ", mode " << c.chordMode);
        ChordRig rig;
        rig.message(kChordMode, static_cast<float>(c.chordMode));
        rig.message(kRootPosition, static_cast<float>(c.rootPosition));
        uint32_t t = ms(100);
        for (int key : c.keys) {
            rig.send(ev(t, 0x90, key, 80));
            t += 100;
        }
        rig.send(ev(ms(200), 0x90, 84, 80));
        rig.playTo(ms(201));
        std::vector<MidiEvent> expected;
        for (int note : c.chord)
            expected.push_back(ev(ms(200), 0x90, note, 80));
        expected.push_back(ev(ms(200), 0x90, 84, 80));
        EXPECT_EVENTS(rig.events(1), expected);
    }
}

TEST(PlektoAutoChord, KeysChangeTheSoundOnlyWithinSeventyFiveMillisecondsOfAChord)
{
    const struct {
        int delay;       // of the minor key after the strum key, in ms
        bool immediate;  // changes at once, else at the next strum key
    } cases[] = {{30, true}, {75, true}, {100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        ChordRig rig;
        rig.send(ev(ms(100), 0x90, 48, 100));
        rig.playTo(ms(150));
        EXPECT_TRUE(rig.events(1).empty()); // no chord has sounded lately
        rig.send(ev(ms(200), 0x90, 72, 90));
        const uint32_t minor = ms(200 + c.delay);
        rig.send(ev(minor, 0x90, 46, 90));
        rig.send(ev(ms(400), 0x90, 73, 90));
        rig.playTo(ms(401));
        const uint32_t change = c.immediate ? minor : ms(400);
        std::vector<MidiEvent> expected = notesOn(ms(200), {48, 52, 55}, 90) + notesOn(ms(200), {72}, 90) +
                                          notesOn(change, {51}, 90) + notesOff(change, {52});
        if (c.immediate) // the unchanged chord: the strum key strikes its lowest note again
            expected = expected + notesOff(ms(400), {48}) + notesOn(ms(400), {48}, 90);
        expected.push_back(ev(ms(400), 0x90, 73, 90));
        EXPECT_EVENTS(rig.events(1), expected);
    }
}

TEST(PlektoAutoChord, AutoStrumSoundsKeysAtOnceAndRestrikesAHeldKey)
{
    ChordRig rig(create_plekto_auto_chord, 1, 1);
    rig.send(ev(ms(100), 0x90, 48, 100));
    rig.send(ev(ms(200), 0x90, 48, 100));
    rig.playTo(ms(201));
    EXPECT_EVENTS(rig.events(1), notesOn(ms(100), {48, 52, 55}, 100) + notesOff(ms(200), {48}) +
                                     notesOn(ms(200), {48}, 100));
}

TEST(PlektoAutoChord, ThePedalHoldsTheChordAndTheNextKeyStartsAnew)
{
    ChordRig rig(create_plekto_auto_chord, 1, 1);
    rig.send({
        ev(ms(100), 0xB0, 64, 127),
        ev(ms(110), 0x90, 48, 100),
        ev(ms(300), 0x80, 48, 0),  // under the pedal: the chord sounds on
        ev(ms(400), 0x90, 50, 90), // a new key clears the old input and the sound at once
        ev(ms(500), 0xB0, 64, 0),  // key 50 is down: nothing changes
        ev(ms(600), 0x80, 50, 0),
    });
    rig.playTo(ms(601));
    EXPECT_EVENTS(rig.events(1), notesOn(ms(110), {48, 52, 55}, 100) + notesOff(ms(400), {48, 52, 55}) +
                                     notesOn(ms(400), {50, 54, 57}, 90) + notesOff(ms(600), {50, 54, 57}));
}

TEST(PlektoAutoChord, PedalUpWithNoKeyDownReleasesTheChord)
{
    for (const int autoStrum : {0, 1}) {
        SCOPED_TRACE(autoStrum);
        ChordRig rig(create_plekto_auto_chord, 1, autoStrum);
        rig.send({ev(ms(100), 0xB0, 64, 127), ev(ms(110), 0x90, 48, 100), ev(ms(120), 0x90, 24, 70),
                  ev(ms(300), 0x80, 48, 0), ev(ms(400), 0xB0, 64, 0)});
        rig.playTo(ms(401));
        const uint32_t chordAt = autoStrum ? ms(110) : ms(120);
        const int velocity = autoStrum ? 100 : 70;
        std::vector<MidiEvent> expected = notesOn(chordAt, {48, 52, 55}, velocity);
        if (autoStrum) // the strum key's velocity, then its lowest note struck again: no note is new
            expected = expected + notesOn(ms(120), {48, 52, 55}, 70) + notesOff(ms(120), {48}) +
                       notesOn(ms(120), {48}, 70);
        expected = expected + notesOn(ms(120), {24}, 70) + notesOff(ms(400), {48, 52, 55});
        EXPECT_EVENTS(rig.events(1), expected);
    }
}

TEST(PlektoAutoChord, AllNotesOffUnderThePedalMarksARestartAndAllSoundOffClearsEverything)
{
    ChordRig rig;
    rig.send({
        ev(ms(100), 0xB0, 64, 127),
        ev(ms(110), 0x90, 48, 100),
        ev(ms(200), 0x90, 72, 80),
        ev(ms(300), 0xB0, 123, 0), // swallowed
        ev(ms(400), 0x90, 50, 90), // the restart: a new chord input, the old chord ends at the strum key
        ev(ms(410), 0x80, 48, 0),
        ev(ms(420), 0x80, 50, 0),  // the last key under the pedal: a restart again
        ev(ms(500), 0x90, 52, 90),
        ev(ms(600), 0x90, 73, 70),
        ev(ms(700), 0xB0, 120, 0), // passes, clears the pedal too
        ev(ms(800), 0x90, 74, 60), // no chord input left
    });
    rig.playTo(ms(801));
    EXPECT_EVENTS(rig.events(1), notesOn(ms(200), {48, 52, 55}, 80) + notesOn(ms(200), {72}, 80) +
                                     notesOff(ms(600), {48, 52, 55}) + notesOn(ms(600), {52, 56, 59}, 70) +
                                     notesOn(ms(600), {73}, 70) +
                                     std::vector<MidiEvent>{ev(ms(700), 0xB0, 120, 0), ev(ms(800), 0x90, 74, 60)});
}

TEST(PlektoAutoChord, NotesOutsideTheZonesAreDroppedAndLowNoteOffVelocitiesRaised)
{
    ChordRig rig;
    rig.send({
        ev(ms(100), 0x90, 37, 100), // between the zones: never a key
        ev(ms(101), 0x90, 20, 100),
        ev(ms(102), 0x90, 90, 100),
        ev(ms(103), 0x90, 200, 100),
        ev(ms(200), 0x90, 72, 90), // no chord to sound
        ev(ms(300), 0x80, 72, 10), // raised to 64
        ev(ms(301), 0x81, 72, 10), // only channel 1's plain note-off is raised
        ev(ms(302), 0xE0, 0, 70),
    });
    rig.playTo(ms(303));
    EXPECT_EVENTS(rig.events(1), {ev(ms(200), 0x90, 72, 90), ev(ms(300), 0x80, 72, 64), ev(ms(301), 0x81, 72, 10),
                                  ev(ms(302), 0xE0, 0, 70)});
}

TEST(PlektoAutoChordImmediateRefresh, ANoteStruckAgainWithTheLastVelocityIsReleasedLater)
{
    // Keys 48 and 60 make the same chord as 48 alone. A zero-velocity note-off of 60 on another
    // channel strikes the unchanged chord's lowest note again with the last key velocity; that note
    // must still end when the last key goes up.
    ChordRig rig(create_plekto_auto_chord_immediate_refresh);
    rig.send({
        ev(ms(100), 0x90, 48, 100),
        ev(ms(200), 0x90, 60, 110),
        ev(ms(300), 0x81, 60, 0),
        ev(ms(400), 0x80, 48, 0),
    });
    rig.playTo(ms(401));
    EXPECT_EVENTS(rig.events(1), notesOn(ms(100), {48, 52, 55}, 100) + notesOn(ms(200), {48, 52, 55}, 110) +
                                     notesOff(ms(200), {48}) + notesOn(ms(200), {48}, 110) +
                                     notesOn(ms(300), {48, 52, 55}, 100) + notesOff(ms(300), {48}) +
                                     notesOn(ms(300), {48}, 110) + notesOff(ms(400), {48, 52, 55}));
}

TEST(PlektoAutoChordImmediateRefresh, EveryKeyChangeRebuildsTheChord)
{
    ChordRig rig(create_plekto_auto_chord_immediate_refresh);
    ASSERT_NE(rig.module, nullptr);
    EXPECT_TRUE(static_cast<PlektoAutoChordModule*>(adaptedModule(rig.module))->immediateRefresh());
    rig.send({ev(ms(100), 0x90, 48, 100), ev(ms(300), 0x90, 46, 100), ev(ms(500), 0x80, 46, 0),
              ev(ms(700), 0x80, 48, 0)});
    rig.playTo(ms(701));
    EXPECT_EVENTS(rig.events(1), notesOn(ms(100), {48, 52, 55}, 100) + notesOn(ms(300), {51}, 100) +
                                     notesOff(ms(300), {52}) + notesOff(ms(500), {51}) +
                                     notesOn(ms(500), {52}, 100) + notesOff(ms(700), {48, 52, 55}));
}

} // namespace
} // namespace qel
