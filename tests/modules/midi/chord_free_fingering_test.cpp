// The chord detectors' free fingering: melody steps on one string, power voicings, thinning a chord to
// four strings, and the key-by-key placement of the Keyboard playing mode.
#include "chord_detector_rig.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

constexpr int x = kMutedString;

TEST(ChordFreeFingering, ASemitoneStepOnOneStringHammersOnAndReturnsOnRelease)
{
    DetectorRig rig;
    rig.press(ms(10), 55);
    rig.playTo(ms(15));
    ASSERT_EQ(rig.strings(), (std::array<int, 6>{-1, -1, -1, 55, -1, -1}));
    rig.cc(ms(20), 7, 16, 100); // the strum arms the hand
    rig.press(ms(30), 56, 90);
    rig.playTo(ms(40));
    const uint32_t t = ms(30) + 1;
    EXPECT_EVENTS(rig.from(ms(30)), {noteOff(t, 3, 55), noteOn(t, 3, 56, 95), guitarCc(t, 51, 3 * 16 + 3),
                                     guitarCc(t, 53, 3), guitarCc(t, 47, 90)});
    rig.release(ms(50), 56);
    rig.playTo(ms(60));
    EXPECT_EVENTS(rig.from(ms(50)), {noteOff(ms(50), 3, 56), noteOn(ms(50), 3, 55, 90), guitarCc(ms(50), 47, 90)});
    EXPECT_EQ(rig.strings(), (std::array<int, 6>{-1, -1, -1, 55, -1, -1}));
}

TEST(ChordFreeFingering, AFourthToAFifthAwayPlucksTheNeighbourString)
{
    const struct {
        int key;
        int string;
    } cases[] = {
        {49, 4}, // a tritone below goes to the next lower string
        {61, 2}, // a tritone above to the next higher one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        DetectorRig rig;
        rig.autoStrum(true);
        rig.press(ms(10), 55);
        rig.playTo(ms(60));
        ASSERT_EQ(rig.stringNote(3), 55);
        rig.press(ms(60), c.key, 70);
        rig.playTo(ms(100));
        EXPECT_EQ(rig.stringNote(3), 55);
        EXPECT_EQ(rig.stringNote(c.string), c.key);
        // The pluck of the new string is the held-back strumming message, sent instead of a strum.
        const auto out = rig.at(ms(60) + 1200);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), guitarCc(ms(60) + 1200, 30 + c.string, 70));
        EXPECT_TRUE(std::find(out.begin(), out.end(), guitarCc(ms(60) + 1200, 53, c.string)) != out.end());
    }
}

TEST(ChordFreeFingering, PowerFingeringInTheOpenContext)
{
    const struct {
        std::vector<int> keys;
        std::array<int, 6> frets;
        int w;
    } cases[] = {
        {{40, 47}, {x, x, x, x, 2, 0}, 5},
        {{40, 47, 52}, {x, x, x, 2, 2, 0}, 5},
    };
    for (const auto& c : cases) {
        DetectorRig rig;
        rig.chordMode(ChordDetectorModule::kOpenRoot);
        rig.playTo(1); // the mode message takes effect
        int w = 5;
        EXPECT_EQ(ChordDetectorProbe{rig.detector()}.power(c.keys, w), c.frets);
        EXPECT_EQ(w, c.w);
    }
}

TEST(ChordFreeFingering, ReduceVoicingDropsTheFifthThenClashesThenSteps)
{
    const struct {
        std::vector<int> in;
        std::vector<int> out;
    } cases[] = {
        {{48, 50, 51, 52, 55, 57, 58}, {48, 50, 52, 58}}, // fifth, then the semitone clashes
        {{48, 50, 52, 54, 55, 57, 59}, {48, 52, 57, 59}}, // fifth, then whole-tone steps
        {{48, 52, 55, 59}, {48, 52, 55, 59}},             // four notes stay
    };
    DetectorRig rig;
    for (const auto& c : cases)
        EXPECT_EQ(ChordDetectorProbe{rig.detector()}.reduce(c.in), c.out);
}

TEST(ChordFreeFingering, FourStringFingeringDoublesTheLowestOfThreeNotes)
{
    DetectorRig rig;
    ChordDetectorProbe probe{rig.detector()};
    std::array<int, 6> frets{};
    ASSERT_TRUE(probe.fourStrings(frets, {48, 52, 55}));
    // Bass on the A string; the upper strings get G, the doubled C and E.
    EXPECT_EQ(frets, (std::array<int, 6>{x, 5, 5, 5, 3, x}));
    EXPECT_FALSE(probe.fourStrings(frets, {48, 55}));
}

TEST(ChordFreeFingering, KeyboardModeRetriggersWithinTwentyMillisecondsAndSlidesLater)
{
    const struct {
        int second; // ms after the first key
        int controller;
    } cases[] = {{10, 30 + 3}, {40, 44 + 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        DetectorRig rig(create_plekto_2_chord_detector);
        rig.message(1, 0.005f); // 240 samples
        rig.press(ms(10), 55);
        rig.playTo(ms(10) + 300);
        const uint32_t first = ms(10) + 240;
        EXPECT_EVENTS(rig.events(1), {noteOn(first, 3, 55, 100), guitarCc(first, 53, 3), guitarCc(first, 33, 100)});
        rig.press(ms(10 + c.second), 57);
        rig.playTo(ms(100));
        const uint32_t t = ms(10 + c.second) + 240;
        EXPECT_EVENTS(rig.from(first + 1),
                      {noteOff(t, 3, 55), noteOn(t, 3, 57, 100), guitarCc(t, 53, 3), guitarCc(t, c.controller, 100)});
        // Letting go of the upper key pulls off to the lower one.
        rig.release(ms(200), 57);
        rig.playTo(ms(210));
        // The bass-string controllers of the string left sounding lead the hammer message.
        EXPECT_EVENTS(rig.from(ms(200)), {noteOff(ms(200), 3, 57), noteOn(ms(200), 3, 55, 100),
                                          guitarCc(ms(200), 51, 3 * 17), guitarCc(ms(200), 52, 55),
                                          guitarCc(ms(200), 53, 3), guitarCc(ms(200), 47, 100)});
    }
}

TEST(ChordFreeFingering, KeyboardModeGivesEachKeyAStringOfItsOwn)
{
    DetectorRig rig(create_plekto_2_chord_detector);
    rig.message(1, 0.005f);
    for (int key : {40, 45, 50, 55, 59, 64})
        rig.press(ms(10), key);
    rig.playTo(ms(30));
    EXPECT_EQ(rig.strings(), (std::array<int, 6>{64, 59, 55, 50, 45, 40}));
    // Every string is plucked on its own; no bass-string controllers go out in this mode.
    const auto out = rig.events(1);
    for (int s = 0; s < 6; ++s)
        EXPECT_TRUE(std::find(out.begin(), out.end(), guitarCc(ms(10) + 240, 30 + s, 100)) != out.end()) << s;
    for (const MidiEvent& e : out)
        EXPECT_FALSE(e.status == 0xB6 && (e.data1 == 51 || e.data1 == 52));
    for (int key : {40, 45, 50, 55, 59, 64})
        rig.release(ms(50), key);
    rig.playTo(ms(60));
    EXPECT_EQ(rig.strings(), (std::array<int, 6>{-1, -1, -1, -1, -1, -1}));
}

} // namespace
} // namespace qel
