// The chord detector: the detection window, releases and the damper, the routing of channels 7 and 8,
// the chord modes, the voicing output and the panel values, and every chord of the general table voiced.
#include "chord_detector_rig.h"

#include "modular/diagnostic.h"
#include "modules/midi/chord_table.h"
#include "support/module_rig.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

using test::ev;

// Keeps note-ons on channels 1 to 6 (status 0x90 to 0x95) and drops those with velocity 0, which
// MIDI treats as note-offs. Any other channel, including the channel-8 keyswitch notes (0x97), is
// left out.
std::vector<MidiEvent> noteOnsOf(const std::vector<MidiEvent>& events)
{
    std::vector<MidiEvent> ons;
    for (const MidiEvent& e : events)
        if ((e.status & 0xF0) == 0x90 && e.status <= 0x95 && e.data2 > 0)
            ons.push_back(e);
    return ons;
}

// A set, so several events at one sample count as one time. The tests use the number of distinct
// output times as the number of detections.
std::set<uint32_t> timesOf(const std::vector<MidiEvent>& events)
{
    std::set<uint32_t> times;
    for (const MidiEvent& e : events)
        times.insert(e.time);
    return times;
}

// With auto strum, the first key opens a 1200-sample window at 48 kHz. The keys at 20 and 30 ms
// still fall inside it, so everything comes out once, at ms(10) + 1200. Without auto strum, each
// key is answered one sample after it arrives, which gives three times.
TEST(PlektoChordDetector, KeysWithinTheWindowMakeOneDetectionWithAutoStrumAndOneEachWithout)
{
    const struct {
        bool autoStrum;
        std::set<uint32_t> detections;
    } cases[] = {
        {true, {ms(10) + 1200}},
        {false, {ms(10) + 1, ms(20) + 1, ms(30) + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.autoStrum);
        DetectorRig rig;
        rig.autoStrum(c.autoStrum);
        rig.press(ms(10), 48, 90);
        rig.press(ms(20), 52, 100);
        rig.press(ms(30), 55, 110);
        rig.playTo(ms(100));
        EXPECT_EQ(timesOf(rig.events(1)), c.detections);
        EXPECT_EQ(rig.soundingPitchClasses(), (std::set<int>{0, 4, 7}));
        EXPECT_EQ(rig.lowestSounding(), 48);
        EXPECT_EQ(rig.name(), "C");
        // The strum goes out with the chord only when the detector strums itself, with the first
        // key's velocity.
        const auto last = rig.at(*c.detections.rbegin());
        EXPECT_EQ(last.back() == guitarCc(*c.detections.rbegin(), 16, 90), c.autoStrum);
    }
}

// The window is 25 ms of samples, cut to a whole number. For example, 44100 × 0.025 = 1102.5 gives
// 1102; 48 kHz gives 1200 and 96 kHz gives 2400. Chunks of 97 samples put the window's end in the
// middle of a chunk, and the output must still land on that exact sample.
TEST(PlektoChordDetector, TheWindowFollowsTheSampleRateAcrossOddChunks)
{
    const struct {
        const char* line;
        uint32_t window;
    } cases[] = {{"44100 1024 chords", 1102}, {"48000 1024 chords", 1200}, {"96000 1024 chords", 2400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DetectorRig rig(create_plekto_chord_detector, c.line);
        rig.autoStrum(true);
        rig.press(700, 48, 90);
        // 200 samples after the first key, inside even the shortest window, so both keys join the
        // one detection.
        rig.press(900, 55, 90);
        // 6000 is well past the latest expected output at 700 + 2400 = 3100.
        while (rig.now < 6000)
            rig.run(97);
        EXPECT_EQ(timesOf(rig.events(1)), std::set<uint32_t>{700 + c.window});
        EXPECT_EQ(rig.soundingPitchClasses(), (std::set<int>{0, 7}));
    }
}

// The chord sounds one sample after the keys at ms(10). Releasing E within 100 ms builds a new
// voicing without pitch class 4. A later release leaves the old voicing, E included, ringing.
TEST(PlektoChordDetector, AReleaseRevoicesOnlyWithinATenthOfASecondOfTheChord)
{
    const struct {
        int releaseAfter; // ms after the chord sounded
        bool revoiced;
    } cases[] = {{50, true}, {99, true}, {150, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.releaseAfter);
        DetectorRig rig;
        for (int key : {48, 52, 55})
            rig.press(ms(10), key);
        rig.playTo(ms(20));
        const auto chord = rig.strings();
        // The release delay is counted from the key presses, not from the sounding.
        rig.release(ms(10) + ms(c.releaseAfter), 52);
        rig.playTo(ms(400));
        EXPECT_EQ(rig.strings() != chord, c.revoiced);
        EXPECT_EQ(rig.soundingPitchClasses().count(4) == 0, c.revoiced);
    }
}

// The modes are sent in the order 2, 3, 1, 4. Only two panel reports for parameter 33 appear: 0 at
// mode 2, then 1 at mode 1. So mode 3 leaves it off and mode 4 leaves it on, and neither report
// repeats a value.
TEST(PlektoChordDetector, TheOpenModesDisableTheRootPositionOnThePanel)
{
    DetectorRig rig;
    test::RecordingWriter writer;
    // The writer lives on the stack, so it is unhooked at the end before it goes out of scope.
    rig.module->hostWriter = &writer;
    auto reportsOf33 = [&] {
        std::vector<float> values;
        for (const GuiValueMessage& m : writer.messages)
            if (m.parameterId == 33)
                values.push_back(m.value.f);
        return values;
    };
    for (int mode : {2, 3, 1, 4})
        rig.chordMode(mode);
    // Reported only when it changes: off for Open-Root, on again for Movable-Lowest.
    EXPECT_EQ(reportsOf33(), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(rig.detector().rootPositionEnabled.getValue(), 1.0f);
    rig.module->hostWriter = nullptr;
}

// attachService with service 17 accepts the other module (returns 1) only while its type name is
// the midi-to-cv one. Service 19 refuses it even then.
TEST(PlektoChordDetector, OnlyAMidiToControlModuleIsTakenAsItsPointer)
{
    DetectorRig rig;
    CModule* other = create_plekto_chord_detector("48000 1024 other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(rig.module->attachService(rig.module, 17, other), 0);
    char* ownName = other->typeName;
    char midiToCv[] = "plekto_midi_to_cv_2";
    // The name is swapped for a local array and put back before freeModuleRecord, so the freed
    // record carries its own string again.
    other->typeName = midiToCv;
    EXPECT_EQ(rig.module->attachService(rig.module, 17, other), 1);
    EXPECT_EQ(rig.module->attachService(rig.module, 19, other), 0);
    other->typeName = ownName;
    freeModuleRecord(other);
}

// Without auto strum, each key revoices one sample after it, so the sounding set grows from {0} to
// {0,4} to {0,4,7}.
TEST(PlektoChordDetector, WithAutoStrumOffTheVoicingGrowsKeyByKey)
{
    DetectorRig rig;
    rig.press(ms(10), 48);
    rig.playTo(ms(15));
    EXPECT_EQ(rig.soundingPitchClasses(), std::set<int>{0});
    rig.press(ms(20), 52);
    rig.playTo(ms(25));
    EXPECT_EQ(rig.soundingPitchClasses(), (std::set<int>{0, 4}));
    rig.press(ms(30), 55);
    rig.playTo(ms(35));
    EXPECT_EQ(rig.soundingPitchClasses(), (std::set<int>{0, 4, 7}));
}

// Without the damper, the note-offs come one sample after the releases, and the name and code are
// cleared. With CC 64 held on channel 1, nothing is sent until the pedal goes up. Its note-offs
// then come at the pedal's own sample, not one later.
TEST(PlektoChordDetector, ReleasingEveryKeyHidesTheChordUnlessTheDamperHoldsIt)
{
    for (const bool damper : {false, true}) {
        SCOPED_TRACE(damper);
        DetectorRig rig;
        rig.press(ms(10), 48);
        rig.press(ms(10), 52);
        rig.press(ms(10), 55);
        if (damper)
            rig.cc(ms(50), 1, 64, 127);
        rig.playTo(ms(60));
        // Silent strings read -1, so only sounding strings expect a note-off.
        const std::array<int, 6> chord = rig.strings();
        for (int key : {48, 52, 55})
            rig.release(ms(100), key);
        rig.playTo(ms(150));
        if (!damper) {
            std::vector<MidiEvent> offs;
            for (int s = 0; s < 6; ++s)
                if (chord[static_cast<std::size_t>(s)] >= 0)
                    offs.push_back(noteOff(ms(100) + 1, s, chord[static_cast<std::size_t>(s)]));
            EXPECT_EVENTS(rig.from(ms(100)), offs);
            EXPECT_EQ(rig.name(), "");
            EXPECT_EQ(rig.code(), 0);
            continue;
        }
        EXPECT_TRUE(rig.from(ms(100)).empty());
        EXPECT_EQ(rig.strings(), chord);
        rig.cc(ms(200), 1, 64, 0);
        rig.playTo(ms(250));
        std::vector<MidiEvent> offs;
        for (int s = 0; s < 6; ++s)
            if (chord[static_cast<std::size_t>(s)] >= 0)
                offs.push_back(noteOff(ms(200), s, chord[static_cast<std::size_t>(s)]));
        EXPECT_EVENTS(rig.from(ms(200)), offs);
    }
}

// CC 120 arrives at 40 ms while the damper set at 20 ms is still down. The strings are still
// expected to fall silent by 60 ms.
TEST(PlektoChordDetector, AllSoundOffLiftsTheDamperBeforeReleasingTheKeys)
{
    DetectorRig rig;
    rig.press(ms(10), 48);
    rig.press(ms(10), 55);
    rig.cc(ms(20), 1, 64, 127);
    rig.playTo(ms(30));
    ASSERT_FALSE(rig.soundingPitchClasses().empty());
    rig.cc(ms(40), 1, 120, 0);
    rig.playTo(ms(60));
    // With the damper still down the strings would ring; here they stop at the window's end.
    EXPECT_TRUE(rig.soundingPitchClasses().empty());
    EXPECT_EQ(rig.name(), "");
}

// Status 0xB6 and 0xE6 are channel 7 and 0x97 is channel 8. Channel-7 messages are held to the end
// of the window with auto strum and sent one sample late without it. Channel-8 notes pass
// unchanged at their own time. Channel 2, keys below 40 and keys of 128 and above produce no
// output.
TEST(PlektoChordDetector, ChannelsSevenAndEightAndTheRestAreRouted)
{
    const struct {
        const char* what;
        bool autoStrum;
        std::vector<MidiEvent> in;
        std::vector<MidiEvent> out;
    } cases[] = {
        {"a strum without keys waits for the window", true, {ev(ms(10), 0xB6, 20, 77)}, {guitarCc(ms(10) + 1200, 20, 77)}},
        {"end of action passes delayed", true, {ev(ms(10), 0xB6, 54, 1)}, {guitarCc(ms(10) + 1200, 54, 1)}},
        {"a strum passes a sample late without auto strum", false, {ev(ms(10), 0xB6, 20, 77)}, {guitarCc(ms(10) + 1, 20, 77)}},
        {"pitch bend on channel 7 passes delayed", false, {ev(ms(10), 0xE6, 0, 70)}, {ev(ms(10) + 1, 0xE6, 0, 70)}},
        {"keyswitch notes pass at once", true, {ev(ms(10), 0x97, 5, 90), ev(ms(11), 0x87, 5, 0)},
         {ev(ms(10), 0x97, 5, 90), ev(ms(11), 0x87, 5, 0)}},
        {"channel 2 disappears", false, {ev(ms(10), 0x91, 60, 90), ev(ms(11), 0xB1, 64, 127)}, {}},
        {"keys below 40 are never held", false, {ev(ms(10), 0x90, 39, 90), ev(ms(11), 0x90, 20, 90)}, {}},
        {"keys of 128 and above are ignored", false, {ev(ms(10), 0x90, 200, 90), ev(ms(11), 0x80, 200, 0)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DetectorRig rig;
        rig.autoStrum(c.autoStrum);
        for (const MidiEvent& e : c.in)
            rig.send(e);
        rig.playTo(ms(100));
        EXPECT_EVENTS(rig.events(1), c.out);
    }
}

// The strum at 10 ms comes before the keys, so it starts the window and the output lands at ms(10)
// + 1200. Its value 77 is replaced by the first key's velocity, 90.
TEST(PlektoChordDetector, AHeldBackStrumGoesOutWithTheChordAtTheWindowsEnd)
{
    DetectorRig rig;
    rig.autoStrum(true);
    rig.cc(ms(10), 7, 20, 77);
    rig.press(ms(12), 48, 90);
    rig.press(ms(12), 55, 90);
    rig.playTo(ms(100));
    const uint32_t end = ms(10) + 1200;
    EXPECT_EQ(timesOf(rig.events(1)), std::set<uint32_t>{end});
    const auto out = rig.events(1);
    EXPECT_FALSE(noteOnsOf(out).empty());
    // The held-back message takes the place of the detector's own strum, after the string notes.
    EXPECT_EQ(out.back(), guitarCc(end, 20, 90)); // the first key's velocity became the value
    // The held-back strum stands in for the detector's own CC 16 on channel 7, so that controller
    // must not appear.
    for (const MidiEvent& e : out)
        EXPECT_NE(e.data1 == 16 && e.status == 0xB6, true);
}

// The keys are B 47, D 50 and G 55. Without the keyswitch the bass is the root G (pitch class 7).
// Keyswitch note 0 on channel 8 keeps B (11) lowest and shows "G/B", while the panel's
// root-position switch stays enabled.
TEST(PlektoChordDetector, KeyswitchZeroKeepsTheBassThePlayerChose)
{
    // G over B: Movable-Root voices the chord on its root; keyswitch note 0 forces Movable-Lowest.
    for (const bool keyswitch : {false, true}) {
        SCOPED_TRACE(keyswitch);
        DetectorRig rig;
        if (keyswitch)
            rig.send(ev(ms(5), 0x97, 0, 100));
        for (int key : {47, 50, 55})
            rig.press(ms(10), key);
        rig.playTo(ms(20));
        EXPECT_EQ(rig.name(), keyswitch ? "G/B" : "G");
        EXPECT_EQ(rig.lowestSounding() % 12, keyswitch ? 11 : 7);
        EXPECT_EQ(rig.detector().rootPositionEnabled.getValue(), 1.0f);
    }
}

// String index 0 is the high E, so index 1 is the B string and index 2 is the G string. Velocity
// 50 moves the first generation to the G string. Velocity 95, and the second generation at any
// velocity, keep the B string.
TEST(PlektoChordDetector, KeyswitchNoteFourMovesTheRootFretOfTheFirstGenerationOnly)
{
    // A lone D above middle C: on the B string from the first fret, on the G string from the fifth.
    const struct {
        CModule* (*factory)(const char*);
        int velocity; // of keyswitch note 4, 0 = not held
        int string;
    } cases[] = {
        {create_plekto_chord_detector, 0, 1},
        {create_plekto_chord_detector, 50, 2},
        {create_plekto_chord_detector, 95, 1}, // beyond 89: root_position holds
        {create_plekto_2_chord_detector, 50, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.velocity);
        DetectorRig rig(c.factory);
        // The second generation is put in playing mode 1 first, as in the code-packing test.
        if (rig.second())
            rig.message(100, 1.0f);
        if (c.velocity)
            rig.send(ev(ms(5), 0x97, 4, c.velocity));
        rig.press(ms(10), 62);
        rig.playTo(ms(20));
        std::array<int, 6> expected{-1, -1, -1, -1, -1, -1};
        expected[static_cast<std::size_t>(c.string)] = 62;
        EXPECT_EQ(rig.strings(), expected);
    }
}

// Whatever the keys' inversion, modes 4 and 5 keep the lowest key as the lowest sounding note.
TEST(PlektoChordDetector, DropLowestAndPowerchordUseOnlyAMovableShapeOnTheKeysBass)
{
    const struct {
        int mode;
        std::vector<int> keys;
    } cases[] = {
        {4, {48, 52, 55}}, {4, {52, 55, 60}}, {4, {43, 47, 50, 53}}, {4, {57, 60, 64}}, {4, {45, 52, 60, 64}},
        {5, {48, 55}},     {5, {43, 50, 55}}, {5, {52, 59}},         {5, {48, 52, 55}}, {5, {50, 57, 62}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", bass " << c.keys.front());
        DetectorRig rig;
        rig.chordMode(c.mode);
        for (int key : c.keys)
            rig.press(ms(10), key);
        rig.playTo(ms(20));
        EXPECT_EQ(rig.lowestSounding(), c.keys.front());
    }
}

// With the time set to -1, the window is held to one sample, so the detection lands at ms(10) + 1.
TEST(PlektoChordDetector, TheDetectionWindowIsHeldToOneSampleAtLeast)
{
    // A state text or message may set the time below its range; a window of 0 would never end.
    DetectorRig rig;
    rig.autoStrum(true);
    rig.detector().detectionTime.setValue(-1.0f);
    rig.press(ms(10), 48, 90);
    rig.playTo(ms(20));
    EXPECT_EQ(timesOf(rig.events(1)), std::set<uint32_t>{ms(10) + 1});
}

// ---- Voicing output and display -------------------------------------------------------------------

TEST(PlektoChordDetector, RockOpenGTakesTheDOnTheBString)
{
    // The frets run from the low E up: G 43, B 47, then open D, G and B, and G 67 on the high E.
    // The expected arrays list the high E first.
    ChordShape openG;
    openG.set(6, 3, 2, 0, 0, 0, 3, true, 7);
    for (const bool rock : {false, true}) {
        DetectorRig rig;
        // Message 40 with 1 moves the B string to its third fret, so it sounds D 62 instead of the
        // open B 59.
        rig.message(40, rock ? 1.0f : 0.0f);
        MidiEventList list;
        // The shape is played straight through the probe at time 0, skipping key detection.
        ChordDetectorProbe{rig.detector()}.play(list, openG, 0);
        EXPECT_EQ(rig.strings(), (std::array<int, 6>{67, rock ? 62 : 59, 55, 50, 47, 43}));
    }
}

// At one sample, the string notes and the controllers numbered above 50 must all precede the
// strum. Only the last event may be CC 16, which keeps its value 80.
TEST(PlektoChordDetector, StringNotesAndBassControllersPrecedeStrumsOfTheSameTime)
{
    DetectorRig rig;
    rig.cc(ms(10), 7, 16, 80);
    rig.press(ms(10), 48, 90);
    rig.press(ms(10), 55, 90);
    rig.playTo(ms(20));
    const auto out = rig.events(1);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), guitarCc(ms(10) + 1, 16, 80));
    for (std::size_t k = 0; k + 1 < out.size(); ++k) {
        const bool lead = (out[k].status & 0xF0) != 0xB0 || out[k].data1 > 50;
        EXPECT_TRUE(lead) << k;
    }
}

// Key 66 sounds on the high E string, and the strum with value 100 arms the hand. Key 84 on the
// same string is a single-string step. It sounds at (100 + 114) / 2 = 107 or (100 + 127) / 2 =
// 113. CC 44 is 127 only for velocity 127, so 114 is not hard enough.
TEST(PlektoChordDetector, ASingleStringStepIsAHammerOnOnlyForAHardKey)
{
    const struct {
        int velocity;
        int value;
    } cases[] = {{114, 0}, {127, 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.velocity);
        DetectorRig rig;
        rig.press(ms(10), 66);
        rig.cc(ms(20), 7, 16, 100); // the strum arms the hand
        rig.press(ms(30), 84, c.velocity);
        rig.playTo(ms(40));
        ASSERT_EQ(rig.strings(), (std::array<int, 6>{84, -1, -1, -1, -1, -1}));
        const uint32_t t = ms(30) + 1;
        // The note sounds with the hand's average velocity; the hammer value follows the new key.
        EXPECT_EVENTS(rig.from(ms(30)), {noteOff(t, 0, 66), noteOn(t, 0, 84, (100 + c.velocity) / 2), guitarCc(t, 51, 0),
                                         guitarCc(t, 53, 0), guitarCc(t, 44, c.value)});
    }
}

// Key 60 repeats a pitch already sounding, so the strings stay the same. The bass controllers and
// the one-shot low-E note still go out one sample after the key.
TEST(PlektoChordDetector, AnUnchangedVoicingStillSendsItsBassControllers)
{
    DetectorRig rig;
    for (int key : {48, 52, 55})
        rig.press(ms(10), key);
    rig.playTo(ms(20));
    const auto chord = rig.strings();
    rig.press(ms(30), 60); // the octave adds no string
    rig.playTo(ms(40));
    EXPECT_EQ(rig.strings(), chord);
    // The A-shape C on the third fret: the alternate bass is G on the silent low E string, which
    // the first generation sounds once for the strummer.
    ASSERT_EQ(chord, (std::array<int, 6>{67, 64, 60, 55, 48, -1}));
    const uint32_t t = ms(30) + 1;
    EXPECT_EVENTS(rig.from(ms(30)),
                  {guitarCc(t, 51, 5 * 16 + 4), noteOn(t, 5, 43, 100), noteOff(t, 5, 43), guitarCc(t, 53, 0)});
}

// A slash and the bass are shown only when the lowest sounding pitch class differs from the root.
// Mode 1 keeps the played inversion on the lowest string.
TEST(PlektoChordDetector, TheNameShowsTheSoundingBassOnlyWhenItIsNotTheRoot)
{
    const struct {
        int mode;
        std::vector<int> keys;
        const char* name;
        int root;
        int bass;
    } cases[] = {
        {0, {48, 52, 55}, "C", 0, 0},
        {1, {52, 55, 60}, "C/E", 0, 4},  // Movable-Lowest keeps E on the lowest string
        {0, {45, 48, 52}, "Am", 9, 9},
        {1, {43, 48, 52}, "C/G", 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig;
        rig.chordMode(c.mode);
        for (int key : c.keys)
            rig.press(ms(10), key);
        rig.playTo(ms(20));
        EXPECT_EQ(rig.name(), c.name);
        EXPECT_EQ(rig.lowestSounding() % 12, c.bass);
    }
}

// The code is mask + root × 2048 + bass × 32768, with mask bit n - 1 standing for n semitones
// above the bass. For example, C/E has G and C at 3 and 8 semitones above E, so the mask is 0x84.
// For D in root position, the first generation gives 72 + 4096 + 2 × 65536 = 135240 and the second
// gives 72 + 4096 + 65536 = 69704.
TEST(PlektoChordDetector, TheChordCodePacksMaskRootAndBass)
{
    // Major triad on C in root position: mask 0x48 (bits of 4 and 7 semitones).
    const struct {
        CModule* (*factory)(const char*);
        int mode;
        std::vector<int> keys;
        int code;
    } cases[] = {
        {create_plekto_chord_detector, 0, {48, 52, 55}, 0x48},                           // root = bass = C
        {create_plekto_chord_detector, 0, {50, 54, 57}, 0x48 + 2 * 2048 + 2 * 32768 * 2}, // D: root counted twice
        {create_plekto_chord_detector, 1, {52, 55, 60}, 0x84 + 0 * 2048 + 4 * 32768},      // C/E, E's mask
        {create_plekto_2_chord_detector, 0, {50, 54, 57}, 0x48 + 2 * 2048 + 2 * 32768},    // never twice
        {create_plekto_2_chord_detector, 1, {52, 55, 60}, 0x84 + 4 * 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.keys.front() << " mode " << c.mode);
        DetectorRig rig(c.factory);
        if (rig.second())
            rig.message(100, 1.0f); // Guitarist
        rig.chordMode(c.mode);
        for (int key : c.keys)
            rig.press(ms(10), key);
        rig.playTo(ms(40));
        EXPECT_EQ(rig.code(), c.code);
    }
}

// In the barre case, frets 3, 3, 4, 5, 5, 3 show as fret - 3 + 1, giving 1, 1, 2, 3, 3, 1. Muted
// strings show 5 in both cases that have one. A fret four above the lowest (9 over 5) shows 6.
TEST(PlektoChordDetector, TheFretRowShowsFretsAboveTheLowestAndSilentStrings)
{
    const struct {
        std::array<int, 7> frets; // by string number, 0 unused
        std::array<int, 6> row;
        int lowest;
    } cases[] = {
        {{0, 0, 1, 0, 2, 3, kMutedString}, {0, 1, 0, 2, 3, 5}, 25}, // open C: open strings show 0
        {{0, 3, 3, 4, 5, 5, 3}, {1, 1, 2, 3, 3, 1}, 3},              // barre on the third fret
        {{0, 9, kMutedString, 5, 5, 5, 5}, {6, 5, 1, 1, 1, 1}, 5},  // four frets above the lowest: 6
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lowest);
        DetectorRig rig;
        ChordShape shape;
        // The shape's frets run from the low E up, so they are passed from string number 6 down to
        // 1.
        shape.set(6, c.frets[6], c.frets[5], c.frets[4], c.frets[3], c.frets[2], c.frets[1], false, 0);
        MidiEventList list;
        ChordDetectorProbe probe{rig.detector()};
        probe.play(list, shape, 0);
        probe.refreshDisplay();
        std::array<int, 6> row{};
        for (std::size_t s = 0; s < 6; ++s)
            row[s] = static_cast<int>(rig.detector().displayString[s].getValue());
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(rig.detector().displayLowestFret.getValue(), static_cast<float>(c.lowest));
    }
}

// ---- Every chord of the general table -------------------------------------------------------------

TEST(PlektoChordDetector, EveryGeneralChordOnEveryRootSoundsItsOwnPitchClasses)
{
    const ChordTable& general = sharedGeneralChordTable();
    int played = 0;
    for (const int mode : {ChordDetectorModule::kMovableRoot, ChordDetectorModule::kOpenRoot}) {
        for (const ChordEntry& entry : general.entries) {
            // Inversions, entries with fewer than two intervals and entries named "-" are skipped.
            if (entry.inversion != 0 || entry.intervals.size() < 2 || entry.names[0] == "-")
                continue;
            for (int root = 0; root < 12; ++root) {
                // Keys below 40 are never held, and 40 is pitch class 4. So 40 + (root + 8) % 12
                // is the lowest usable key of that class: root 0 gives 48 and root 3 gives 51.
                const int bass = 40 + (root + 8) % 12; // the lowest key of that pitch class
                SCOPED_TRACE(::testing::Message() << entry.names[static_cast<std::size_t>(root)] << " mode " << mode);
                DetectorRig rig;
                rig.chordMode(mode);
                rig.press(ms(10), bass);
                for (int interval : entry.intervals)
                    rig.press(ms(10), bass + interval);
                rig.playTo(ms(20));
                std::set<int> chord{root};
                for (int interval : entry.intervals)
                    chord.insert((root + interval) % 12);
                int sounding = 0;
                for (int s = 0; s < 6; ++s) {
                    const int note = rig.stringNote(s);
                    if (note < 0)
                        continue;
                    ++sounding;
                    // No string may sound below its open note, and every sounding pitch class must
                    // belong to the chord.
                    EXPECT_GE(note, kOpenNotes[static_cast<std::size_t>(s)]) << "string " << s + 1;
                    EXPECT_TRUE(chord.count(note % 12)) << "string " << s + 1 << " sounds " << note;
                }
                EXPECT_GT(sounding, 0);
                const std::string& name = rig.name();
                const std::size_t slash = name.find('/');
                EXPECT_FALSE(name.empty());
                // A slash name must end in the name of the lowest sounding pitch class.
                if (slash != std::string::npos) {
                    EXPECT_EQ(name.substr(slash + 1),
                              chordRootNames[static_cast<std::size_t>(rig.lowestSounding() % 12)]);
                }
                ++played;
            }
        }
    }
    // Together, the two modes must play more than 100 chords, so the filter cannot quietly skip
    // the whole table.
    EXPECT_GT(played, 100);
}

} // namespace
} // namespace qel
