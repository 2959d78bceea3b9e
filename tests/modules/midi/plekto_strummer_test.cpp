// The older strummer and its variants: the range choices and their correction, the keyswitch and
// alternate ranges, ranges narrowed by soft strokes, the shaped up strum, picks by held rank, pitch
// rank and position, the alternate bass, the actions each class takes, the link to a detector, play
// at two rates and processing without allocation.
#include "strummer_rig.h"

#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/module_state.h"
#include "modular/test_synth.h"
#include "modules/midi/plekto_chord_detector.h"
#include "modules/midi/plekto_strummer.h"
#include "modules/midi/plekto_strummer_px2.h"
#include "modules/midi/plekto_strummer_px2_oskan.h"
#include "modules/midi/plekto_strummer_px2_tobrin.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ev;

constexpr int kStrumSpeed = 1;
constexpr int kStrumFrom = 4;
constexpr int kStrumTo = 5;
constexpr int kAltStrumFrom = 7;
constexpr int kAltStrumTo = 8;
constexpr int kRangeVeloMod = 9;
constexpr int kIndicator = 10;

// The classes, with what tells them apart.
struct Kind {
    CModule* (*factory)(const char*);
    const char* typeId;
    bool baseRules;   // the base class: range correction, shaped up strum, moving alternate bass
    bool otherPicks;  // picks by pitch rank or position, the bass strum and actions 57 and 58
};
const Kind kKinds[] = {
    {create_plekto_strummer, "plekto_strummer", true, false},
    {create_plekto_strummer_px2, "plekto_strummer_px2", false, false},
    {create_plekto_strummer_px2_oskan, "plekto_strummer_px2_oskan", false, true},
    {create_plekto_strummer_px2_tobrin, "plekto_strummer_px2_tobrin", false, true},
};

struct Rig : StrumRig {
    explicit Rig(const Kind& kind, const char* line = "48000 1024 strum") : StrumRig(line, kind.factory) {}
    PlektoStrummerModule& plekto() { return *static_cast<PlektoStrummerModule*>(adaptedModule(module)); }
    // Sets the bass and alternate-bass string indices as the chord detector does.
    void bassStrings(uint32_t t, int bass, int alternate) { action(t, 51, bass + 16 * alternate); }
};

std::vector<int> downFrom(int to, int from)
{
    std::vector<int> strings;
    for (int s = to; s >= from; --s)
        strings.push_back(s);
    return strings;
}
const std::vector<int> kAllDown = downFrom(5, 0);

TEST(PlektoStrummer, AnEmptyRangeChoiceIsCorrectedOnlyByTheBaseClass)
{
    // "From 3" is position 3 (string index 2), "To 4" position 0 (index 3).
    const struct {
        bool alternate;
        int firstId;
        int firstPosition;
        int secondId;
        int secondPosition;
        int correctedPosition; // of the second parameter, in the base class
        std::vector<int> baseStrings;
    } cases[] = {
        {false, kStrumTo, 0, kStrumFrom, 3, 2, {3}},       // to "From 4"
        {false, kStrumFrom, 3, kStrumTo, 0, 1, {2}},       // to "To 3"
        {true, kAltStrumTo, 0, kAltStrumFrom, 3, 2, {3}},
        {true, kAltStrumFrom, 3, kAltStrumTo, 0, 1, {2}},
    };
    for (const Kind& kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.typeId) + " second id " + std::to_string(c.secondId));
            Rig rig(kind);
            test::RecordingWriter writer;
            rig.module->hostWriter = &writer;
            rig.message(c.firstId, static_cast<float>(c.firstPosition));
            rig.message(c.secondId, static_cast<float>(c.secondPosition));
            std::vector<std::pair<int, float>> reports;
            for (const GuiValueMessage& m : writer.messages)
                reports.emplace_back(m.parameterId, m.value.f);
            rig.module->hostWriter = nullptr;

            const EnumParameter& second = c.secondId == kStrumFrom      ? rig.plekto().strumFrom
                                          : c.secondId == kStrumTo      ? rig.plekto().strumTo
                                          : c.secondId == kAltStrumFrom ? rig.plekto().altStrumFrom
                                                                        : rig.plekto().altStrumTo;
            if (kind.baseRules) {
                EXPECT_EQ(second.getPosition(), c.correctedPosition);
                EXPECT_EQ(reports, (std::vector<std::pair<int, float>>{
                                       {c.secondId, static_cast<float>(c.correctedPosition)}}));
            } else {
                EXPECT_EQ(second.getPosition(), c.secondPosition);
                EXPECT_TRUE(reports.empty());
            }
            rig.action(10, 56, c.alternate ? 127 : 0);
            rig.action(20, 16, 100);
            rig.message(kStrumSpeed, 1.0f);
            rig.playTo(100);
            // Left empty, the range plays index 3 alone.
            EXPECT_EQ(rig.pluckStrings(), kind.baseRules ? c.baseStrings : std::vector<int>{3});
        }
    }
}

TEST(PlektoStrummer, KeyswitchesAndTheAlternateRangeChooseTheStrummedStrings)
{
    struct Choices {
        int from = -1, to = -1, altFrom = -1, altTo = -1; // positions; -1 leaves the default
    };
    const struct {
        bool alternate;
        int keyswitch; // -1: none
        Choices choices;
        std::initializer_list<int> held;
        int action;
        std::vector<int> strings;
    } cases[] = {
        {false, 10, {}, {}, 16, kAllDown},
        {true, 10, {}, {}, 16, {5, 4, 3}},
        {true, 10, {}, {0, 1, 2, 3, 4, 5}, 16, {5, 4, 3}},
        {true, 11, {}, {}, 16, {4, 3, 2, 1}},
        {true, 12, {}, {}, 17, {0, 1, 2}},
        {false, 11, {2, 1, -1, -1}, {}, 16, kAllDown},         // the keyswitch outranks the choices
        {false, -1, {1, 2, -1, -1}, {}, 16, {4, 3, 2, 1}},     // "From 5" .. "To 2"
        {true, -1, {1, 2, 2, 1}, {}, 16, {3, 2}},              // the alternate "From 4" .. "To 3"
        {true, -1, {1, 2, 2, 1}, {}, 17, {2, 3}},
        {false, -1, {-1, -1, 2, 1}, {}, 16, kAllDown},         // the alternate choices wait for 56
        {true, 10, {}, {1, 4}, 16, {4, 3, 2, 1}},              // two held strings: theirs
        {true, 12, {}, {3, 4, 5}, 16, {}},                     // a held triad above the range: nothing
    };
    for (const Kind& kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.typeId) + " case " + std::to_string(&c - cases));
            Rig rig(kind);
            const std::pair<int, int> choices[] = {{kStrumFrom, c.choices.from},
                                                   {kStrumTo, c.choices.to},
                                                   {kAltStrumFrom, c.choices.altFrom},
                                                   {kAltStrumTo, c.choices.altTo}};
            for (const auto& [id, position] : choices)
                if (position >= 0)
                    rig.message(id, static_cast<float>(position));
            rig.message(kStrumSpeed, 1.0f);
            rig.hold(5, c.held);
            if (c.keyswitch >= 0)
                rig.keyswitch(6, c.keyswitch);
            rig.action(8, 56, c.alternate ? 1 : 0);
            rig.action(20, c.action, 100);
            rig.playTo(100);
            EXPECT_EQ(rig.pluckStrings(), c.strings);
        }
    }
}

TEST(PlektoStrummer, SoftStrokesNarrowTheRangeAsTheVelocityModulationSays)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::initializer_list<int> six = {0, 1, 2, 3, 4, 5};
    const struct {
        float mod;       // "strum_range_velo_mod"
        int velocity;
        int keyswitch;   // -1: none
        std::initializer_list<int> held;
        std::vector<int> baseStrings;
        std::vector<int> variantStrings;
    } cases[] = {
        // The default 0 never narrows.
        {0.0f, 1, -1, six, kAllDown, kAllDown},
        // 1 squares x: velocity 20 gives r = 3, so only strings 2 and 3 when both are held.
        {1.0f, 20, -1, {1, 2, 3, 4}, {3, 2}, {3, 2}},
        {1.0f, 20, -1, {2, 3}, {3, 2}, {3, 2}},
        {1.0f, 20, -1, {0, 1, 4, 5}, {3, 2, 1}, {3, 2, 1}},
        // Keyswitch 14 takes x as it is (r = velocity up to 64); 13 restores the whole range.
        {1.0f, 20, 14, six, {3, 2, 1}, {4, 3, 2}},
        {1.0f, 40, 14, six, {4, 3, 2, 1}, {4, 3, 2, 1}},
        {1.0f, 80, 14, six, downFrom(5, 1), downFrom(5, 1)},
        {1.0f, 80, 14, {0, 1, 2, 3}, downFrom(5, 1), kAllDown},
        {1.0f, 20, 13, six, kAllDown, kAllDown},
        // Below 0.5 x is stretched: 0.25 at velocity 40 gives r = 79.
        {0.25f, 40, -1, {0, 1, 2, 3}, downFrom(5, 1), kAllDown},
        {0.25f, 70, -1, {0, 1, 2, 3}, kAllDown, kAllDown},
        // Above 0.5 it bends: 0.75 at velocity 64 gives r = 48.
        {0.75f, 64, -1, six, {4, 3, 2, 1}, {4, 3, 2, 1}},
        // A held triad and a range starting above index 2 skip the velocity.
        {1.0f, 20, -1, {2, 3, 4}, {5, 4, 3, 2}, {5, 4, 3, 2}},
        // Values from messages and state texts are taken within 0 .. 1.
        {7.0f, 20, -1, {1, 2, 3, 4}, {3, 2}, {3, 2}},
        {-1.0f, 1, -1, six, kAllDown, kAllDown},
        {nan, 1, -1, six, kAllDown, kAllDown},
        {std::numeric_limits<float>::infinity(), 20, -1, {1, 2, 3, 4}, {3, 2}, {3, 2}},
    };
    for (const Kind& kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.typeId) + " case " + std::to_string(&c - cases));
            Rig rig(kind);
            rig.message(kRangeVeloMod, c.mod);
            rig.message(kStrumSpeed, 1.0f);
            rig.hold(5, c.held);
            if (c.keyswitch >= 0)
                rig.keyswitch(6, c.keyswitch);
            rig.action(20, 16, c.velocity);
            rig.playTo(100);
            EXPECT_EQ(rig.pluckStrings(), kind.baseRules ? c.baseStrings : c.variantStrings);
        }
    }

    // A range that starts above index 2 is left as it is.
    for (const Kind& kind : kKinds) {
        Rig rig(kind);
        rig.message(kRangeVeloMod, 1.0f);
        rig.message(kStrumTo, 0.0f); // "To 4"
        rig.message(kStrumSpeed, 1.0f);
        rig.hold(5, six);
        rig.action(20, 16, 20);
        rig.playTo(100);
        EXPECT_EQ(rig.pluckStrings(), (std::vector<int>{5, 4, 3})) << kind.typeId;
    }
}

TEST(PlektoStrummer, TheBassKeyStripsBelowTheBassStringButTheBassStringAloneLimitsNothing)
{
    const struct {
        bool stripBass;
        int bassString;
        std::vector<int> strings;
    } cases[] = {
        {false, 2, kAllDown}, {true, 2, {1, 0}}, {true, 4, {3, 2, 1, 0}}, {true, 5, {3, 2, 1, 0}},
        {false, 0, kAllDown}, {true, 0, {}},
    };
    for (const Kind& kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.typeId) + " case " + std::to_string(&c - cases));
            Rig rig(kind);
            rig.message(kStrumSpeed, 1.0f);
            rig.hold(5, {0, 1, 2, 3, 4, 5});
            rig.bassStrings(6, c.bassString, 5);
            rig.action(7, 55, c.stripBass ? 1 : 0);
            rig.action(20, 16, 100);
            rig.playTo(100);
            EXPECT_EQ(rig.pluckStrings(), c.strings);
        }
    }
}

TEST(PlektoStrummer, TheBaseClassHitsTheFirstStringOfAnUpStrumHarderAndTheRestEverSofter)
{
    const struct {
        int action;
        int velocity;
        std::vector<int> baseValues;
    } cases[] = {
        {17, 127, {127, 127, 120, 114, 108, 102}}, // the first capped at 127
        {17, 112, {127, 112, 106, 100, 95, 90}},
        {17, 70, {80, 70, 66, 62, 58, 55}},
        {17, 0, {0, 0, 0, 0, 0, 0}},
        {21, 70, {80, 70, 66, 62, 58, 55}},
        {16, 127, {127, 127, 127, 127, 127, 127}}, // down strums keep the velocity on every string
    };
    for (const Kind& kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.typeId) + " case " + std::to_string(&c - cases));
            Rig rig(kind);
            rig.action(20, c.action, c.velocity);
            rig.playTo(5000);
            EXPECT_EQ(rig.pluckValues(), kind.baseRules ? c.baseValues : std::vector<int>(6, c.velocity));
        }
    }
}

TEST(PlektoStrummer, PositionPicksTakeTheStringOfAHeldRank)
{
    const std::initializer_list<int> five = {0, 1, 3, 4, 5}; // string 2 not held
    const struct {
        std::initializer_list<int> held;
        int alternate; // alternate-bass string index
        int action;
        int string;
    } cases[] = {
        {{}, 5, 24, 4},
        {{}, 5, 28, 0},
        {{3}, 5, 24, 3},
        {{1, 4}, 5, 26, 1},
        // Three held: the lowest index for picks 26 .. 28, the middle one for 24 and 25.
        {{1, 3, 5}, 5, 26, 1},
        {{1, 3, 5}, 5, 25, 3},
        {{1, 3, 5}, 5, 24, 3},
        {{0, 2, 3, 5}, 5, 24, 5},
        {{0, 2, 3, 5}, 5, 25, 3},
        {{0, 2, 3, 5}, 5, 26, 2},
        {{0, 2, 3, 5}, 5, 27, 0},
        {{0, 2, 3, 5}, 5, 28, 0},
        // Five held, string 5 or 4 missing: the pick's own position, held or not.
        {{0, 1, 2, 3, 4}, 5, 27, 1},
        {{0, 1, 2, 3, 5}, 5, 24, 4},
        // String 0 missing: one position higher, or at least 1 with the alternate bass on string 4.
        {{1, 2, 3, 4, 5}, 5, 25, 4},
        {{1, 2, 3, 4, 5}, 5, 28, 1},
        {{1, 2, 3, 4, 5}, 4, 25, 3},
        {{1, 2, 3, 4, 5}, 4, 28, 1},
        // A middle string missing: 24 takes string 5, the others count the held strings down from 4,
        // passing over the alternate-bass string.
        {five, 5, 24, 5},
        {five, 5, 25, 4},
        {five, 5, 26, 3},
        {five, 5, 27, 1},
        {five, 5, 28, 0},
        {five, 4, 25, 3},
        {five, 4, 26, 1},
        {five, 4, 27, 0},
        {five, 4, 28, 0}, // the walk reaches string 0 first
        {five, 3, 25, 4},
        {five, 3, 26, 1},
        {{0, 1, 2, 3, 4, 5}, 5, 26, 2},
    };
    for (const Kind& kind : kKinds) {
        if (kind.otherPicks)
            continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.typeId) + " case " + std::to_string(&c - cases));
            Rig rig(kind);
            rig.hold(5, c.held);
            rig.bassStrings(6, 5, c.alternate);
            rig.action(1000, c.action, 100);
            rig.playTo(2000);
            EXPECT_EQ(rig.plucks(), (std::vector<Pluck>{{1000, c.string, 100}}));
            EXPECT_NE(std::find(rig.events(1).begin(), rig.events(1).end(), guitarCc(1000, 53, c.string)),
                      rig.events(1).end());
        }
    }
}

TEST(PlektoStrummer, TheVariantsPickByPitchRankOrByTheNearestHeldString)
{
    struct Held {
        int string;
        int note;
    };
    const std::vector<Held> open = {{0, 64}, {1, 59}, {2, 55}, {3, 50}, {4, 45}, {5, 40}};
    const struct {
        std::vector<Held> held;
        int action;
        int byPitchRank; // plekto_strummer_px2_oskan
        int byPosition;  // plekto_strummer_px2_tobrin
    } cases[] = {
        {{}, 24, 4, 4},
        {{}, 28, 0, 0},
        // Two strings on one note rank it once; past the highest note the ranks repeat it.
        {{{0, 60}, {1, 60}, {2, 64}}, 24, 2, 2},
        {{{0, 60}, {1, 60}, {2, 64}}, 25, 2, 2},
        {{{1, 59}, {3, 50}, {5, 40}}, 24, 3, 3},
        {{{1, 59}, {3, 50}, {5, 40}}, 25, 1, 3},
        {{{1, 59}, {3, 50}, {5, 40}}, 26, 1, 1},
        {{{1, 59}, {3, 50}, {5, 40}}, 28, 1, 1},
        {open, 24, 4, 4},
        {open, 27, 1, 1},
        // Pitch order against string order.
        {{{0, 67}, {1, 55}, {2, 62}, {3, 50}}, 24, 1, 3},
        {{{0, 67}, {1, 55}, {2, 62}, {3, 50}}, 25, 2, 3},
        {{{0, 67}, {1, 55}, {2, 62}, {3, 50}}, 26, 0, 2},
        // A note number from 128 up is not ranked.
        {{{0, 200}, {2, 60}}, 28, 2, 0},
    };
    for (const Kind& kind : kKinds) {
        if (!kind.otherPicks)
            continue;
        const bool byPitchRank = std::string(kind.typeId) == "plekto_strummer_px2_oskan";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.typeId) + " case " + std::to_string(&c - cases));
            Rig rig(kind);
            for (const Held& h : c.held)
                rig.send(noteOn(5, h.string, h.note, 100));
            rig.action(1000, c.action, 100);
            rig.playTo(2000);
            const int string = byPitchRank ? c.byPitchRank : c.byPosition;
            EXPECT_EQ(rig.plucks(), (std::vector<Pluck>{{1000, string, 100}}));
            EXPECT_NE(std::find(rig.events(1).begin(), rig.events(1).end(), guitarCc(1000, 53, string)),
                      rig.events(1).end());
        }
    }
}

TEST(PlektoStrummer, TheBaseClassMovesTheFrettedBassNoteBetweenItsTwoStrings)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.typeId);
        Rig rig(kind);
        rig.message(kStrumSpeed, 1.0f);
        rig.send({noteOn(10, 5, 43, 100), noteOff(20, 5, 43)}); // string 6 last held G
        rig.hold(30, {0, 1, 2, 3, 4});                          // string 5 holds A (45)
        rig.action(40, 52, 43);
        rig.bassStrings(50, 4, 5); // only the bass string is held
        rig.action(1000, 23, 100); // pick the alternate bass
        rig.action(2000, 16, 100); // a strum frets the bass string again
        rig.action(3000, 23, 100);
        rig.action(3700, 22, 100); // pick the bass
        rig.action(4400, 23, 100);
        rig.send(noteOff(5000, 4, 45)); // the bass string let go
        rig.playTo(6000);
        EXPECT_EQ(rig.plekto().altBassActive(), kind.baseRules);
        if (kind.baseRules) {
            EXPECT_EVENTS(rig.stringNotes(1000),
                          {noteOff(1000, 4, 45), noteOn(1000, 5, 43, 64), noteOff(2000, 5, 43), noteOn(2000, 4, 45, 64),
                           noteOff(3000, 4, 45), noteOn(3000, 5, 43, 64), noteOff(3700, 5, 43), noteOn(3700, 4, 45, 64),
                           noteOff(4400, 4, 45), noteOn(4400, 5, 43, 64), noteOff(5000, 4, 45), noteOff(5000, 5, 43)});
        } else {
            // The alternate-bass note is fretted on its string while the bass string sounds.
            EXPECT_EVENTS(rig.stringNotes(1000), {noteOn(1000, 5, 43, 64), noteOn(3000, 5, 43, 64),
                                                  noteOn(4400, 5, 43, 64), noteOff(5000, 4, 45)});
        }
        const std::vector<int> picked{5, 5, 4, 3, 2, 1, 0, 5, 4, 5};
        EXPECT_EQ(rig.pluckStrings(), picked);
    }
}

TEST(PlektoStrummer, ANoteOffOfTheAlternateBassNoteReleasesTheAlternateString)
{
    const struct {
        int channelString; // the string whose channel carries the note-off of G
        std::vector<int> strings;
    } cases[] = {
        {5, kAllDown}, // released although the string holds E: nothing held, the whole range
        {4, {5}},      // another string's channel: string 5 stays the only one held
    };
    for (const Kind& kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.typeId) + " on string " + std::to_string(c.channelString));
            Rig rig(kind);
            rig.message(kStrumSpeed, 1.0f);
            rig.hold(5, {5});
            rig.action(6, 52, 43);
            rig.bassStrings(7, 4, 5);
            rig.send(noteOff(8, c.channelString, 43));
            rig.action(20, 16, 100);
            rig.playTo(100);
            EXPECT_EQ(rig.pluckStrings(), c.strings);
        }
    }
}

TEST(PlektoStrummer, ControllerFiftySixTogglesTheAlternateRangeAndItsIndicator)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.typeId);
        Rig rig(kind);
        test::RecordingWriter writer;
        rig.module->hostWriter = &writer;
        rig.message(kStrumSpeed, 1.0f);
        rig.message(kIndicator, 1.0f); // reports only: messages do not reach it
        EXPECT_EQ(rig.plekto().altStrumIndicator.getValue(), 0.0f);
        rig.keyswitch(5, 10);
        rig.action(10, 56, 1);
        rig.action(20, 16, 100);
        rig.playTo(100);
        EXPECT_TRUE(rig.plekto().altStrumRange());
        EXPECT_EQ(rig.plekto().altStrumIndicator.getValue(), 1.0f);
        rig.action(110, 56, 0);
        rig.action(120, 56, 0);
        rig.action(130, 16, 100);
        rig.playTo(200);
        EXPECT_FALSE(rig.plekto().altStrumRange());
        std::vector<float> reports;
        for (const GuiValueMessage& m : writer.messages)
            if (m.parameterId == kIndicator)
                reports.push_back(m.value.f);
        EXPECT_EQ(reports, (std::vector<float>{1.0f, 0.0f}));
        rig.module->hostWriter = nullptr;

        std::vector<int> expected{5, 4, 3};
        expected.insert(expected.end(), kAllDown.begin(), kAllDown.end());
        EXPECT_EQ(rig.pluckStrings(), expected);
        for (const MidiEvent& e : rig.events(1))
            EXPECT_FALSE(e.status == 0xB6 && e.data1 == 56) << "the toggle is not passed on";

        // The indicator is neither saved nor loaded.
        for (const ParameterEntry* e = rig.module->parameters->first; e; e = e->next)
            EXPECT_EQ(e->flags, e->parameter->getIndex() == kIndicator ? 0x15u : 0u) << e->parameter->getIndex();
    }
}

TEST(PlektoStrummer, TheRangesAreSavedAndLoadedButNotTheAlternateRangeOrItsIndicator)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.typeId);
        Rig rig(kind);
        rig.message(kStrumFrom, 1.0f);
        rig.message(kStrumTo, 2.0f);
        rig.message(kAltStrumFrom, 2.0f);
        rig.message(kAltStrumTo, 1.0f);
        rig.message(kRangeVeloMod, 0.5f);
        rig.action(10, 56, 1);
        rig.playTo(64);
        rig.module->saved = 1; // as a graph script marks it
        std::ostringstream saved;
        writeModuleState(rig.module, saved, "");
        // The indicator has no name and no line; the ranges sit between the velocity modulations and
        // the strum type.
        EXPECT_NE(saved.str().find("   strum_velo_mod 0\n   strum_from 1\n   strum_to 2\n   alt_strum_from 2\n"
                                   "   alt_strum_to 1\n   strum_range_velo_mod 0.5\n   strum_type 0\n"),
                  std::string::npos)
            << saved.str();

        Rig copy(kind);
        copy.module->saved = 1;
        std::istringstream in(saved.str());
        readModuleState(copy.module, in, false);
        EXPECT_EQ(copy.plekto().strumFrom.getPosition(), 1);
        EXPECT_EQ(copy.plekto().strumTo.getPosition(), 2);
        EXPECT_EQ(copy.plekto().altStrumFrom.getPosition(), 2);
        EXPECT_EQ(copy.plekto().altStrumTo.getPosition(), 1);
        EXPECT_EQ(copy.plekto().strumRangeVeloMod.getValue(), 0.5f);
        EXPECT_FALSE(copy.plekto().altStrumRange());
        EXPECT_EQ(copy.plekto().altStrumIndicator.getValue(), 0.0f);
    }

    // A loaded "From 3" with "To 4" is corrected as a message would be, by the base class only.
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.typeId);
        Rig rig(kind);
        rig.module->saved = 1;
        std::istringstream in(std::string(kind.typeId) + " strum version 1\n{\n  strum_from 3\n  strum_to 0\n}\n");
        readModuleState(rig.module, in, false);
        EXPECT_EQ(rig.plekto().strumTo.getPosition(), kind.baseRules ? 1 : 0);
        rig.message(kStrumSpeed, 1.0f);
        rig.action(20, 16, 100);
        rig.playTo(100);
        EXPECT_EQ(rig.pluckStrings(), kind.baseRules ? std::vector<int>{2} : std::vector<int>{3});
    }
}

TEST(PlektoStrummer, TheActionsEachClassTakes)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.typeId);
        // 57 and 58: the pluck mute and palm flags, taken only with the other picks.
        Rig flags(kind);
        flags.message(kStrumSpeed, 1.0f);
        flags.action(10, 16, 100); // all strings unmuted
        flags.action(100, 57, 1);
        flags.action(110, 58, 1);
        flags.action(200, 31, 90);
        flags.playTo(300);
        std::vector<MidiEvent> at200;
        for (const MidiEvent& e : flags.events(1))
            if (e.time == 200)
                at200.push_back(e);
        if (kind.otherPicks) {
            EXPECT_EVENTS(at200, {guitarCc(200, 39, 1), guitarCc(200, 36, 1), guitarCc(200, 31, 90)});
        } else {
            EXPECT_EVENTS(at200, {guitarCc(200, 31, 90)});
        }

        // 18: a bass strum with the other picks, every string at the stroke's velocity; else a down strum.
        Rig bass(kind);
        bass.message(kStrumSpeed, 1.0f);
        bass.hold(5, {2, 3, 4});
        bass.action(20, 18, 100);
        bass.playTo(100);
        const std::vector<int> bassStrings = kind.otherPicks ? std::vector<int>{4, 3, 2} : std::vector<int>{5, 4, 3, 2};
        EXPECT_EQ(bass.pluckStrings(), bassStrings);
        EXPECT_EQ(bass.pluckValues(), std::vector<int>(bass.plucks().size(), 100));
        EXPECT_NE(std::find(bass.events(1).begin(), bass.events(1).end(), guitarCc(20, 36, 1)), bass.events(1).end());

        // Close strums are not merged.
        Rig close(kind);
        close.message(kStrumSpeed, 1.0f);
        close.action(10, 16, 90);
        close.action(20, 16, 50);
        close.playTo(100);
        EXPECT_EQ(close.plucks().size(), 12u);
    }
}

TEST(PlektoStrummer, AFirstGenerationDetectorIsTakenButOnlyTheSecondSetsKeyboardMode)
{
    enum Link { kNone, kFirst, kKeyboard, kGuitarist };
    const struct {
        Link link;
        int action;
        int baseString;
        int otherString;
    } cases[] = {
        // Held: strings 0, 1, 2 with E, B, G; the bass string is 5.
        {kNone, 22, 5, 5},        {kFirst, 22, 5, 5},     {kGuitarist, 22, 5, 5},
        {kKeyboard, 22, 2, 2},    // the lowest note
        {kKeyboard, 23, 1, 2},    // the second lowest; the lowest with the other picks
        {kKeyboard, 24, 2, 2},    // the nearest held string below 3
        {kKeyboard, 28, 0, 0},
    };
    for (const Kind& kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.typeId) + " case " + std::to_string(&c - cases));
            Rig rig(kind);
            CModule* first = create_plekto_chord_detector("48000 1024 old");
            ASSERT_NE(first, nullptr);
            DetectorLink second;
            second.mode(c.link == kGuitarist ? 1 : 0);
            EXPECT_EQ(rig.module->attachService(rig.module, 19, second.record), 0);
            if (c.link == kFirst) {
                EXPECT_EQ(rig.module->attachService(rig.module, 17, first), 1);
            } else if (c.link == kKeyboard || c.link == kGuitarist) {
                EXPECT_EQ(rig.module->attachService(rig.module, 17, second.record), 1);
            }
            rig.hold(5, {0, 1, 2});
            rig.action(1000, c.action, 100);
            rig.playTo(2000);
            const int string = kind.otherPicks ? c.otherString : c.baseString;
            EXPECT_EQ(rig.plucks(), (std::vector<Pluck>{{1000, string, 100}}));
            freeModuleRecord(first);
        }
    }
}

TEST(PlektoStrummer, PlaysThroughAGraphAtEitherRate)
{
    const struct {
        const char* line;
        uint32_t step; // 0.0125 s
    } rates[] = {{"44100 1024 strum", 551}, {"48000 1024 strum", 600}};
    for (const Kind& kind : kKinds) {
        for (const auto& r : rates) {
            SCOPED_TRACE(std::string(kind.typeId) + " " + r.line);
            Rig rig(kind, r.line);
            ASSERT_NE(rig.module, nullptr);
            EXPECT_STREQ(rig.module->typeName, kind.typeId);
            rig.hold(10, {0, 1, 2, 3, 4, 5});
            rig.action(300, 16, 100);
            rig.action(5000, 24, 100);
            rig.action(5001, 25, 100); // spaced one step after the first pick
            rig.playTo(10000);
            std::vector<uint32_t> times = evenlySpaced(300, r.step, 6);
            times.push_back(5000);
            times.push_back(5000 + r.step);
            EXPECT_EQ(rig.pluckTimes(), times);
        }
    }
}

TEST(PlektoStrummer, ProcessingAllocatesNothing)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.typeId);
        Rig rig(kind);
        test::RecordingWriter writer;
        writer.messages.reserve(64);
        rig.module->hostWriter = &writer;
        DetectorLink detector;
        MidiEventList* in = getOutputEvents(rig.sources[0], 1);
        for (int s = 0; s < 6; ++s)
            in->addEvent(noteOn(0, s, kOpenNotes[static_cast<std::size_t>(s)], 100));
        in->addEvent(ev(1, 0x97, 10, 100));
        for (int a = 16; a <= 58; ++a)
            in->addEvent(guitarCc(static_cast<uint32_t>(10 + a), a, a == 51 ? 0x54 : 100));
        in->addEvent(noteOff(100, 4, 45));
        const test::RealtimeWatch watch;
        for (int chunk = 0; chunk < 20; ++chunk) {
            if (chunk == 10)
                rig.module->attachService(rig.module, 17, detector.record);
            rig.module->processBlock(rig.module, 512);
            rig.pool->advanceEvents(512);
            in->clear();
        }
        const test::RealtimeCounts counts = watch.counts();
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.locks, 0);
        rig.module->hostWriter = nullptr;
    }
}

} // namespace
} // namespace qel
