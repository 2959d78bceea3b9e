// The strummer: strum spacing and velocity laws, the Mechanical and Natural ranges and shapes, the
// bass strum, picks, the merge of close plucks, cancel, keyboard mode and hostile parameter values,
// as tables of events in and plucks out.
#include "strummer_rig.h"

#include "modular/adapters.h"
#include "modular/parameter_message.h"
#include "modules/midi/plekto_2_chord_detector.h"
#include "modules/midi/plekto_2_strummer.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::ev;

constexpr int kStrumSpeed = 1;
constexpr int kStrumVeloMod = 3;
constexpr int kStrumType = 11;
constexpr int kModType1 = 20;
constexpr int kModTarget1 = 21;

TEST(Plekto2Strummer, TheFirstStrumUnmutesEveryStringAndPlucksFromTheLowStringPastTheBlock)
{
    StrumRig rig;
    ASSERT_NE(rig.module, nullptr);
    rig.action(100, 16, 90);
    rig.playTo(4000);
    // All strings start muted; 0.0125 s at 48 kHz is 600 samples, so most plucks land in later chunks.
    EXPECT_EVENTS(rig.events(1), {guitarCc(100, 38, 0), guitarCc(100, 39, 0), guitarCc(100, 40, 0),
                                  guitarCc(100, 41, 0), guitarCc(100, 42, 0), guitarCc(100, 43, 0),
                                  guitarCc(100, 35, 90), guitarCc(700, 34, 90), guitarCc(1300, 33, 90),
                                  guitarCc(1900, 32, 90), guitarCc(2500, 31, 90), guitarCc(3100, 30, 90)});
}

TEST(Plekto2Strummer, StrumSpeedAndTheSpeedKeyswitchesSpaceTheStrings)
{
    const struct {
        const char* line;
        float speed; // < 0: the default
        int keyswitch; // < 0: none held
        uint32_t step;
    } cases[] = {
        {"48000 1024 s", 1.0f, -1, 0},       {"48000 1024 s", 0.0f, -1, 4800},  {"48000 1024 s", -1.0f, -1, 600},
        {"44100 1024 s", -1.0f, -1, 551},    {"96000 1024 s", -1.0f, -1, 1200},
        {"48000 1024 s", 0.0f, 5, 2457},     // 0.2 whatever the speed
        {"48000 1024 s", 1.0f, 5, 2457},
        {"48000 1024 s", 1.0f, 6, 600},      // held to 0.4 .. 0.5
        {"48000 1024 s", 0.0f, 6, 1036},
        {"48000 1024 s", 0.0f, 7, 600},      // at least 0.5
        {"48000 1024 s", 0.0f, 8, 205},      // at least 0.65
        {"48000 1024 s", 0.0f, 9, 38},       // at least 0.8
        {"48000 1024 s", 1.0f, 9, 0},
        // Out-of-range values from messages and state texts are taken within 0 .. 1.
        {"48000 1024 s", 7.0f, -1, 0},       {"48000 1024 s", -2.0f, -1, 4800},
        {"48000 1024 s", std::numeric_limits<float>::quiet_NaN(), -1, 4800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " speed " + std::to_string(c.speed) + " key " + std::to_string(c.keyswitch));
        StrumRig rig(c.line);
        if (c.speed >= 0.0f || std::isnan(c.speed) || c.speed < -1.5f)
            rig.message(kStrumSpeed, c.speed);
        if (c.keyswitch >= 0)
            rig.send(ev(10, 0x97, c.keyswitch, 100));
        rig.action(20, 16, 100);
        rig.playTo(40000);
        EXPECT_EQ(rig.pluckTimes(), evenlySpaced(20, c.step, 6));
    }
}

TEST(Plekto2Strummer, ReleasingTheSpeedKeyswitchRestoresTheParameterSpeed)
{
    StrumRig rig;
    rig.send({ev(10, 0x97, 5, 100), ev(20, 0x87, 5, 0)});
    rig.action(30, 16, 100);
    rig.playTo(5000);
    EXPECT_EQ(rig.pluckTimes(), evenlySpaced(30, 600, 6));
    EXPECT_FLOAT_EQ(rig.strummer().stepSeconds(), 0.0125f);
}

TEST(Plekto2Strummer, StrumVelocityModulationScalesTheStepByVelocity)
{
    const struct {
        float mod;
        int velocity;
        uint32_t step;
    } cases[] = {
        {3.0f, 127, 75}, {3.0f, 64, 600}, {3.0f, 0, 4800}, {-3.0f, 127, 4800}, {-3.0f, 0, 75}, {0.0f, 127, 600},
        {1.0f, 127, 300},
        // Huge values from messages: fastest gives 0, slowest saturates and never wraps before the action.
        {1e30f, 127, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mod " + std::to_string(c.mod) + " velocity " + std::to_string(c.velocity));
        StrumRig rig;
        rig.message(kStrumVeloMod, c.mod);
        rig.action(20, 16, c.velocity);
        rig.playTo(40000);
        EXPECT_EQ(rig.pluckTimes(), evenlySpaced(20, c.step, 6));
    }
    StrumRig slowest;
    slowest.message(kStrumVeloMod, 1e30f);
    slowest.action(20, 16, 0);
    slowest.playTo(2000);
    // The first string at the action; the others no earlier than it.
    ASSERT_EQ(slowest.pluckTimes(), std::vector<uint32_t>{20});
}

TEST(Plekto2Strummer, MechanicalRangesFollowTheHeldStringsAndTheBassString)
{
    const struct {
        std::initializer_list<int> held;
        bool stripBass;
        int bassString;
        int action;
        std::vector<int> strings;
    } cases[] = {
        {{}, false, 5, 16, {5, 4, 3, 2, 1, 0}},
        {{}, false, 5, 17, {0, 1, 2, 3, 4, 5}},
        {{}, true, 2, 16, {5, 4, 3, 2, 1, 0}},        // nothing held: no limit
        {{1}, true, 0, 16, {1}},                       // one or two held: whatever the bass says
        {{1, 4}, false, 2, 16, {4, 3, 2, 1}},
        {{1, 4}, true, 2, 17, {1, 2, 3, 4}},
        {{0, 1, 2, 3}, true, 4, 16, {3, 2, 1, 0}},     // stripping stops at index 3 for bass 4 or 5
        {{0, 1, 2, 3, 4, 5}, true, 5, 16, {3, 2, 1, 0}},
        {{0, 1, 2, 3, 4, 5}, true, 2, 16, {1, 0}},     // and at bass - 1 below
        {{0, 1, 2, 3, 4, 5}, false, 4, 16, {4, 3, 2, 1, 0}},
        {{0, 2, 5}, false, 5, 16, {5, 4, 3, 2, 1, 0}},
        {{0, 1, 2}, false, 5, 17, {0, 1, 2, 3, 4, 5}}, // the top triad starts at 0 anyway
        {{2, 3, 4}, false, 4, 16, {4, 3, 2}},
        {{3, 4, 5}, true, 5, 17, {3}},
        {{0, 1, 2, 3}, true, 0, 16, {}},               // empty range: nothing
        {{0, 1, 2, 3}, false, 5, 20, {5, 4, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        StrumRig rig;
        rig.hold(10, c.held);
        rig.action(12, 51, c.bassString + 16 * c.bassString);
        rig.action(14, 55, c.stripBass ? 127 : 0);
        rig.action(20, c.action, 100);
        rig.playTo(6000);
        EXPECT_EQ(rig.pluckStrings(), c.strings);
    }
}

TEST(Plekto2Strummer, BassStrumPicksTheLowStringsByShapeAndVelocity)
{
    const struct {
        std::initializer_list<int> held;
        int velocity;
        std::vector<std::pair<int, int>> plucks; // string, value
    } cases[] = {
        {{2, 3, 4}, 100, {{4, 100}, {3, 100}, {2, 90}}}, // hard: the third string, softened below 104
        {{2, 3, 4}, 65, {{4, 65}, {3, 65}, {2, 1}}},
        {{2, 3, 4}, 110, {{4, 110}, {3, 110}, {2, 110}}},
        {{2, 3, 4}, 64, {{4, 64}, {3, 64}}},
        {{0, 3, 5}, 50, {{5, 50}, {4, 50}, {3, 50}}},    // a gap below the top: the held string after it
        {{0, 4, 5}, 100, {{5, 100}, {4, 100}}},
        {{2}, 110, {{2, 110}, {1, 110}, {0, 110}}},      // hi - 1 and hi - 2 both unheld and hard
        {{0, 1}, 80, {{1, 80}, {0, 80}}},
        {{0}, 80, {{0, 80}}},
        {{}, 80, {{4, 80}, {3, 80}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        StrumRig rig;
        rig.message(kStrumSpeed, 1.0f);
        rig.message(kStrumType, 1.0f); // the bass strum ignores the strum type
        rig.hold(10, c.held);
        rig.action(20, 18, c.velocity);
        rig.playTo(1000);
        std::vector<Pluck> expected;
        for (const auto& [string, value] : c.plucks)
            expected.push_back({20, string, value});
        EXPECT_EQ(rig.plucks(), expected);
        // The palm mute goes on with it.
        EXPECT_NE(std::find(rig.events(1).begin(), rig.events(1).end(), guitarCc(20, 36, 1)), rig.events(1).end());
    }
}

TEST(Plekto2Strummer, AStrumOfValueZeroPlucksZeroMechanicallyButNaturalKeepsTheMiddleStrings)
{
    StrumRig mechanical;
    mechanical.action(20, 16, 0);
    mechanical.playTo(5000);
    EXPECT_EQ(mechanical.plucks(),
              (std::vector<Pluck>{{20, 5, 0}, {620, 4, 0}, {1220, 3, 0}, {1820, 2, 0}, {2420, 1, 0}, {3020, 0, 0}}));

    StrumRig natural;
    natural.message(kStrumType, 1.0f);
    natural.action(20, 16, 0);
    natural.playTo(5000);
    // Entries 2 .. 5 are at least 1 around the default centre 4; strings 1 and 0 are skipped, their
    // steps kept.
    EXPECT_EQ(natural.plucks(), (std::vector<Pluck>{{20, 5, 1}, {620, 4, 1}, {1220, 3, 1}, {1820, 2, 1}}));
}

TEST(Plekto2Strummer, NaturalStrumsShapeTheVelocitiesAlongTheStrings)
{
    // Nothing held, velocity 100: centre 4, width (1 + 36/63 * 2) * 0.67; entries
    // truncate(100 * 2^-((j - 4)^2 / (2 w^2))) are 6, 22, 51, 84, 100, 84.
    StrumRig down;
    down.message(kStrumType, 1.0f);
    down.action(20, 16, 100);
    down.playTo(5000);
    EXPECT_EQ(down.plucks(), (std::vector<Pluck>{{20, 5, 84}, {620, 4, 100}, {1220, 3, 84}, {1820, 2, 51},
                                                 {2420, 1, 22}, {3020, 0, 6}}));

    // With the bass stripped the entries shift by one and the sixth string is left open.
    StrumRig stripped;
    stripped.message(kStrumType, 1.0f);
    stripped.action(10, 55, 1);
    stripped.action(20, 16, 100);
    stripped.playTo(5000);
    EXPECT_EQ(stripped.plucks(), (std::vector<Pluck>{{20, 5, 100}, {620, 4, 84}, {1220, 3, 51}, {1820, 2, 22},
                                                     {2420, 1, 6}}));

    // An up strum with nothing held: three quarters of the velocity (75), 85 % of the step (510
    // samples), centre 5 - 4 = 1; string k takes entry 5 - k, so the first string is left silent.
    StrumRig up;
    up.message(kStrumType, 1.0f);
    up.action(20, 17, 100);
    up.playTo(5000);
    EXPECT_EQ(up.plucks(), (std::vector<Pluck>{{530, 1, 1}, {1040, 2, 13}, {1550, 3, 49}, {2060, 4, 75},
                                               {2570, 5, 49}}));

    // Three held strings stay Mechanical even in Natural.
    StrumRig three;
    three.message(kStrumType, 1.0f);
    three.hold(10, {0, 1, 2});
    three.action(20, 16, 100);
    three.playTo(5000);
    EXPECT_EQ(three.plucks().size(), 6u);
    for (const Pluck& p : three.plucks())
        EXPECT_EQ(p.value, 100);
}

TEST(Plekto2Strummer, HostileCurveValuesGiveNoPluckBeforeItsAction)
{
    const struct {
        int id;
        float value;
    } cases[] = {
        {14, 1.7e38f}, {14, -1.7e38f}, {15, 0.0001f}, {15, 1.7e38f}, {16, 1.7e38f}, {17, 1.7e38f},
        {17, -1.7e38f}, {18, 0.0001f}, {19, 1.7e38f}, {kStrumVeloMod, -1e30f},
        {kStrumVeloMod, std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) {
        for (int action : {16, 17}) {
            SCOPED_TRACE("id " + std::to_string(c.id) + " action " + std::to_string(action));
            StrumRig rig;
            rig.message(kStrumType, 1.0f);
            rig.message(c.id, c.value);
            rig.action(1000, action, 127);
            rig.playTo(40000);
            EXPECT_LE(rig.plucks().size(), 6u);
            for (const Pluck& p : rig.plucks()) {
                EXPECT_GE(p.time, 1000u);
                EXPECT_LE(p.value, 127);
            }
        }
    }
}

TEST(Plekto2Strummer, PicksAreSpacedWhileTheirBendStringKeepsTheActionTime)
{
    StrumRig rig;
    rig.action(1000, 24, 90); // nothing held: string 3
    rig.action(1100, 27, 80); // string 0, due 600 samples after the first
    rig.playTo(3000);
    EXPECT_EVENTS(rig.events(1), {guitarCc(1000, 41, 0), guitarCc(1000, 33, 90), guitarCc(1000, 53, 3),
                                  guitarCc(1100, 53, 0), guitarCc(1600, 38, 0), guitarCc(1600, 30, 80)});
}

TEST(Plekto2Strummer, PicksChooseTheNearestHeldString)
{
    const struct {
        std::initializer_list<int> held;
        int action;
        int string;
    } cases[] = {
        {{}, 24, 3},           {{}, 28, 0},          {{0, 1, 2}, 24, 2},  // below first
        {{3, 4}, 24, 4},       // 3 + wide
        {{3, 4}, 27, 3},       // 0 + wide = 1, nothing below, first above
        {{0, 1, 2, 3}, 26, 1}, {{1, 2, 3, 4, 5}, 28, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        StrumRig rig;
        rig.hold(10, c.held);
        rig.action(1000, c.action, 100);
        rig.playTo(2000);
        EXPECT_EQ(rig.plucks(), (std::vector<Pluck>{{1000, c.string, 100}}));
    }
}

TEST(Plekto2Strummer, BassPicksRefretTheAlternateBassString)
{
    StrumRig rig;
    rig.hold(10, {2, 3, 4});                 // strings 3 .. 5 sounding, string 6 not
    rig.action(20, 51, 4 + 16 * 5);          // bass string 5 (index 4), alternate string 6
    rig.action(30, 52, 43);                  // alternate bass note G on string 6
    rig.action(1000, 23, 100);
    rig.action(2000, 51, 4 + 16 * 5);        // the same pair again: nothing
    rig.action(3000, 51, 3 + 16 * 4);        // a new pair
    rig.playTo(4000);
    std::vector<MidiEvent> notes;
    for (const MidiEvent& e : rig.events(1))
        if (e.time >= 20 && (e.status & 0xE0) == 0x80)
            notes.push_back(e);
    EXPECT_EVENTS(notes, {noteOff(30, 5, 60),               // the string's old note gives way
                          noteOn(1000, 5, 43, 64),           // fretted for the pick
                          noteOff(3000, 5, 43),              // the old alternate note ...
                          noteOff(3000, 5, 43)});            // ... and the string no longer held
    EXPECT_EQ(rig.plucks(), (std::vector<Pluck>{{1000, 5, 100}}));
    EXPECT_NE(std::find(rig.events(1).begin(), rig.events(1).end(), guitarCc(1000, 53, 0)), rig.events(1).end());
}

TEST(Plekto2Strummer, CloseStrumsMergeEachStringIntoTheLaterAndLouderPluck)
{
    // All at once: within 80 ms the second merges into one pluck, the third sounds again.
    StrumRig rig;
    rig.message(kStrumSpeed, 1.0f);
    rig.action(10, 16, 90);
    rig.action(20, 16, 50);
    rig.action(30, 16, 70);
    rig.playTo(1000);
    std::vector<Pluck> expected;
    for (uint32_t t : {20u, 30u})
        for (int s = 5; s >= 0; --s)
            expected.push_back({t, s, t == 20 ? 90 : 70});
    EXPECT_EQ(rig.plucks(), expected);

    // Spread past the block, the second strum merges string by string with the plucks still pending;
    // the first string had already sounded in the chunk before.
    StrumRig spread;
    spread.action(100, 16, 100);
    spread.action(900, 16, 60);
    spread.playTo(5000);
    EXPECT_EQ(spread.plucks(), (std::vector<Pluck>{{100, 5, 100}, {900, 5, 60}, {1500, 4, 100}, {2100, 3, 100},
                                                   {2700, 2, 100}, {3300, 1, 100}, {3900, 0, 100}}));
}

TEST(Plekto2Strummer, CancelRemovesOnlyLaterPlucks)
{
    StrumRig rig;
    rig.action(100, 16, 100);
    rig.action(700, 54, 0); // the pluck at its own time stays
    rig.playTo(5000);
    EXPECT_EQ(rig.plucks(), (std::vector<Pluck>{{100, 5, 100}, {700, 4, 100}}));
    for (const MidiEvent& e : rig.events(1))
        EXPECT_NE(e.data1, 54) << "the cancel is not passed on";
}

TEST(Plekto2Strummer, MutesAndPassThroughFollowTheActionTable)
{
    StrumRig rig;
    rig.send({noteOn(5, 0, 64, 100), ev(6, 0x90, 48, 100), ev(7, 0xB6, 10, 5)});
    rig.action(10, 29, 0);   // all left-hand muted: already so, nothing to send
    rig.action(20, 20, 100); // muted strum down: still muted, palm off
    rig.action(30, 57, 1);   // triggers now mute their string ...
    rig.action(40, 58, 1);   // ... and the palm
    rig.action(50, 31, 100); // passed on after its mutes
    rig.action(60, 53, 2);   // passed on
    rig.action(70, 16, 0);   // unmutes everything, palm off
    rig.message(kStrumSpeed, 1.0f);
    rig.playTo(200);
    std::vector<MidiEvent> seen;
    for (const MidiEvent& e : rig.events(1))
        if (!(e.status == 0xB6 && e.data1 >= 30 && e.data1 <= 35 && e.time != 50))
            seen.push_back(e);
    EXPECT_EVENTS(seen, {noteOn(5, 0, 64, 100), ev(6, 0x90, 48, 100), ev(7, 0xB6, 10, 5), guitarCc(50, 36, 1),
                         guitarCc(50, 31, 100), guitarCc(60, 53, 2), guitarCc(70, 38, 0), guitarCc(70, 39, 0),
                         guitarCc(70, 40, 0), guitarCc(70, 41, 0), guitarCc(70, 42, 0), guitarCc(70, 43, 0),
                         guitarCc(70, 36, 0)});
}

TEST(Plekto2Strummer, OnlyASecondGenerationDetectorIsTakenAsItsPointer)
{
    StrumRig rig;
    CModule* first = create_plekto_chord_detector("48000 1024 old");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(rig.module->attachService(rig.module, 17, first), 0);
    freeModuleRecord(first);
    DetectorLink detector;
    ASSERT_NE(detector.record, nullptr);
    EXPECT_EQ(rig.module->attachService(rig.module, 19, detector.record), 0);
    EXPECT_EQ(rig.module->attachService(rig.module, 17, detector.record), 1);
}

TEST(Plekto2Strummer, KeyboardModePassesTheControllersAndIgnoresTheirModulation)
{
    // Controller 1: pitch bend, target 3 (strum speed); a full bend halves the step.
    const MidiEvent controls[] = {ev(10, 0xE0, 127, 127), ev(11, 0xB0, 1, 100), ev(12, 0xD0, 80, 0),
                                  ev(13, 0xB0, 2, 100)};
    const struct {
        bool attached;
        int playingMode;
        std::vector<uint8_t> passedStatuses;
        uint32_t step;
    } cases[] = {
        {true, 0, {0xE0, 0xB0, 0xD0, 0xB0}, 600}, // keyboard: everything passes, no modulation
        {true, 1, {0xD0, 0xB0}, 300},             // guitarist: bend and CC 1 dropped, the bend speeds up
        {false, 0, {0xE0, 0xB0, 0xD0, 0xB0}, 300}, // no detector: nothing dropped, modulation acts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("attached " + std::to_string(c.attached) + " mode " + std::to_string(c.playingMode));
        StrumRig rig;
        DetectorLink detector;
        detector.mode(c.playingMode);
        if (c.attached) {
            ASSERT_EQ(rig.module->attachService(rig.module, 17, detector.record), 1);
        }
        rig.message(kModType1, 1.0f);
        rig.message(kModTarget1, 3.0f);
        rig.run(64);
        rig.outputEvents[0].clear(); // the type change's resets
        for (MidiEvent e : controls) {
            e.time += 100;
            rig.send(e);
        }
        rig.action(200, 16, 100);
        rig.playTo(5000);
        std::vector<uint8_t> passed;
        for (const MidiEvent& e : rig.events(1))
            if (e.status != 0xB6)
                passed.push_back(e.status);
        EXPECT_EQ(passed, c.passedStatuses);
        EXPECT_EQ(rig.pluckTimes(), evenlySpaced(200, c.step, 6));
    }
}

TEST(Plekto2Strummer, ModulationTargetsSelectBySignAndIgnoreOutOfRangeCodes)
{
    const struct {
        float type;
        float target;
        uint32_t step;
    } cases[] = {
        {3.0f, 3.0f, 300},  {3.0f, 4.0f, 1200}, // CC 1 full: twice as fast, or twice as slow when even
        {3.0f, 1.0f, 600},  {3.0f, 0.0f, 600},  {8.0f, 3.0f, 600}, {0.0f, 3.0f, 600},
        {3.0f, 3.9f, 300},  {3.0f, -3.0f, 600}, {1e38f, 3.0f, 600}, {3.0f, 1e38f, 600},
        {std::numeric_limits<float>::quiet_NaN(), 3.0f, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " target " + std::to_string(c.target));
        StrumRig rig;
        rig.message(kModType1, c.type);
        rig.message(kModTarget1, c.target);
        rig.send(ev(10, 0xB0, 1, 127));
        rig.action(20, 16, 100);
        rig.playTo(8000);
        EXPECT_EQ(rig.pluckTimes(), evenlySpaced(20, c.step, 6));
    }
}

TEST(Plekto2Strummer, ChangingAModulationTypeByMessageResetsTheTargetsDownstream)
{
    StrumRig rig;
    rig.run(64);
    EXPECT_TRUE(rig.events(1).empty()) << "registration sends nothing";
    rig.message(22, 2.0f);
    rig.run(64);
    EXPECT_EVENTS(rig.events(1), {ev(64, 0xD6, 0, 0), ev(64, 0xE6, 0, 64), ev(64, 0xB6, 1, 0)});
}

TEST(Plekto2Strummer, StrummingAllocatesNothing)
{
    StrumRig rig;
    MidiEventList* in = getOutputEvents(rig.sources[0], 1);
    for (int s = 0; s < 6; ++s)
        in->addEvent(noteOn(0, s, kOpenNotes[static_cast<std::size_t>(s)], 100));
    for (int a = 16; a <= 58; ++a)
        in->addEvent(guitarCc(static_cast<uint32_t>(10 + a), a, 100));
    const test::RealtimeWatch watch;
    for (int chunk = 0; chunk < 20; ++chunk) {
        rig.module->processBlock(rig.module, 512);
        rig.pool->advanceEvents(512);
        in->clear();
    }
    const test::RealtimeCounts counts = watch.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

} // namespace
} // namespace qel
