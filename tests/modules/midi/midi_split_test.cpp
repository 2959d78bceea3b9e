// The keyboard split: notes by key, the pitch controller and the damper by their switches, and the
// resting values sent when a layer stops receiving them.
#include "midi_test_events.h"

#include "modules/midi/midi_split.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::ev;
using test::MidiModuleRig;

// Message ids of the split's parameters as the tests below send them; the ids between them are
// never sent here.
enum SplitId { kNoteSplit = 0, kSplitOn = 2, kPitchA = 5, kPitchB = 6, kDamperA = 7, kDamperB = 8, kLayerB = 10,
               kPitchInput = 11, kDirection = 12 };

// A split whose construction-time resting values have gone out already.
struct SplitRig : MidiModuleRig {
    // The reset right after construction drops the pending resting values, so each output a test
    // checks comes only from its own messages and events.
    SplitRig() : MidiModuleRig(create_midi_split)
    {
        module->reset(module);
    }
};

TEST(MidiSplit, ANewSplitSendsTheRestingValuesOnceAndAResetDropsThem)
{
    MidiModuleRig rig(create_midi_split);
    ASSERT_NE(rig.module, nullptr);
    // Two chunks run, yet each layer gets the resting values once, at time 0 of the first chunk:
    // pitch bend centred at 0 64 and damper controller 64 at 0.
    rig.run(64);
    rig.run(64);
    const std::vector<MidiEvent> rests = {ev(0, 0xE0, 0, 64), ev(0, 0xB0, 64, 0)};
    EXPECT_EVENTS(rig.events(1), rests);
    EXPECT_EVENTS(rig.events(2), rests);

    MidiModuleRig quiet(create_midi_split);
    // A reset before the first chunk leaves both outputs empty.
    quiet.module->reset(quiet.module);
    quiet.run(64);
    EXPECT_TRUE(quiet.events(1).empty());
    EXPECT_TRUE(quiet.events(2).empty());
}

TEST(MidiSplit, NotesGoByKeyWhileTheSplitIsActive)
{
    const struct {
        float layerB;
        std::vector<MidiEvent> a, b;
    } cases[] = {
        {1.0f,
         {ev(0, 0x90, 35, 100), ev(2, 0x80, 36, 0), ev(3, 0xE0, 0, 70), ev(4, 0xB0, 64, 127)},
         {ev(1, 0x90, 36, 100), ev(2, 0x80, 36, 0), ev(3, 0xE0, 0, 70), ev(4, 0xB0, 64, 127)}},
        // Layer B off: no split, every note to both layers.
        {0.0f,
         {ev(0, 0x90, 35, 100), ev(1, 0x90, 36, 100), ev(2, 0x80, 36, 0), ev(3, 0xE0, 0, 70), ev(4, 0xB0, 64, 127)},
         {ev(0, 0x90, 35, 100), ev(1, 0x90, 36, 100), ev(2, 0x80, 36, 0), ev(3, 0xE0, 0, 70), ev(4, 0xB0, 64, 127)}},
    };
    // With layer B on, the note-on of 35 goes to A and that of 36 to B, while the note-off of 36
    // reaches both; pitch bend and damper reach both because all four switches are on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layerB);
        SplitRig rig;
        rig.message(kSplitOn, 1.0f);
        rig.message(kLayerB, c.layerB);
        rig.message(kPitchA, 1.0f);
        rig.message(kPitchB, 1.0f);
        rig.message(kDamperA, 1.0f);
        rig.message(kDamperB, 1.0f);
        rig.send({ev(0, 0x90, 35, 100), ev(1, 0x90, 36, 100), ev(2, 0x80, 36, 0), ev(3, 0xE0, 0, 70),
                  ev(4, 0xB0, 64, 127)});
        rig.run(64);
        EXPECT_EVENTS(rig.events(1), c.a);
        EXPECT_EVENTS(rig.events(2), c.b);
    }
}

TEST(MidiSplit, AControllerAsPitchControllerAndItsRestingValue)
{
    for (const float direction : {0.0f, 2.0f}) {
        SCOPED_TRACE(direction);
        SplitRig rig;
        rig.message(kSplitOn, 1.0f);
        // Codes as the table below bears out: 0 none, 1 pitch bend, 2 channel pressure, and n from
        // 3 to 122 controller n - 3, so 4 is controller 1.
        rig.message(kPitchInput, 4.0f); // controller 1
        rig.message(kDirection, direction);
        rig.message(kPitchA, 1.0f);
        rig.send({ev(0, 0x90, 1, 100), ev(1, 0xB0, 1, 90), ev(2, 0xE0, 0, 80), ev(3, 0xB0, 64, 127)});
        rig.run(64);
        // Switching A's pitch controller off at the start of the second chunk sends A the resting
        // value at time 64: 64 with direction 2, else 0.
        rig.message(kPitchA, 0.0f);
        rig.run(64);
        const int rest = direction == 2.0f ? 64 : 0;
        // Note 1 is split by key like any note; pitch bend is no pitch controller now; the damper
        // goes nowhere with both damper switches off.
        EXPECT_EVENTS(rig.events(1), {ev(0, 0x90, 1, 100), ev(1, 0xB0, 1, 90), ev(2, 0xE0, 0, 80),
                                      ev(64, 0xB0, 1, rest)});
        // Layer B gets only the pitch bend, now an ordinary event sent to both layers.
        EXPECT_EVENTS(rig.events(2), {ev(2, 0xE0, 0, 80)});
    }
}

TEST(MidiSplit, PitchControllerCodesAndTheirRests)
{
    const struct {
        float code;
        float direction;
        std::vector<MidiEvent> rest; // on layer B after "pitchbend_b" goes off
    } cases[] = {
        {0.0f, 0.0f, {}},
        {1.0f, 2.0f, {ev(0, 0xE0, 0, 64)}},
        {2.0f, 0.0f, {ev(0, 0xD0, 0, 0)}},
        {2.0f, 2.0f, {ev(0, 0xD0, 64, 0)}},
        {2.9f, 2.5f, {ev(0, 0xD0, 64, 0)}}, // both truncated
        {122.0f, 0.0f, {ev(0, 0xB0, 119, 0)}},
        {123.0f, 0.0f, {}},
        {-1.0f, 0.0f, {}},
        {1e30f, 0.0f, {}},
        {-1e30f, 2.0f, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        SplitRig rig;
        // Codes 123 and above, negatives and huge values choose no controller, so turning the
        // switch off sends nothing.
        rig.message(kPitchInput, c.code);
        rig.message(kDirection, c.direction);
        rig.message(kPitchB, 1.0f);
        // The switch is on for one 16-sample chunk and off for the next, so any rest lands at time
        // 16, which is written into each expected event.
        rig.run(16);
        rig.message(kPitchB, 0.0f);
        rig.run(16);
        std::vector<MidiEvent> expected = c.rest;
        for (MidiEvent& e : expected)
            e.time = 16;
        EXPECT_EVENTS(rig.events(2), expected);
    }
}

TEST(MidiSplit, TheDamperSwitchesRouteControllerSixtyFour)
{
    // With only damper B on, controller 64 from channels 1 and 2 reaches B and never A; switching
    // it off sends B a damper-off on channel 1 at time 16.
    SplitRig rig;
    rig.message(kDamperB, 1.0f);
    rig.send({ev(0, 0xB0, 64, 127), ev(1, 0xB1, 64, 0)});
    rig.run(16);
    rig.message(kDamperB, 0.0f);
    rig.run(16);
    EXPECT_TRUE(rig.events(1).empty());
    EXPECT_EVENTS(rig.events(2), {ev(0, 0xB0, 64, 127), ev(1, 0xB1, 64, 0), ev(16, 0xB0, 64, 0)});
}

} // namespace
} // namespace qel
