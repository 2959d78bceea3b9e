// The keyboards' arpeggiator: step timing, note orders, chords, latch, clock sync and its parameters.
#include "voices/poly_keyboard_arpeggiator.h"

#include "modular/module.h"
#include "dsp/sync_division.h"
#include "support/realtime_watch.h"
#include "voices/note_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qel {

namespace {

// Every timing in these tests follows from this rate. Rate 5 gives 44100 / 5 = 8820 samples a step
// and 8820 / 240 = 36.75 a tick; rate 50 gives 882 a step.
constexpr float kRate = 44100.0f;
using Arp = t_poly_keyboard_arpeggiator;

// Feeds the arpeggiator the way a keyboard does, block by block, and collects what it plays
// with times from the start of the run.
struct Rig {
    // The arpeggiator is built at kRate, and tests set its parameters through this pointer before
    // the first runTo.
    std::unique_ptr<Arp> arp = std::make_unique<Arp>(kRate);
    // Times are absolute. runTo hands each block only the events that fall inside it, in the order
    // they stand here.
    std::vector<MidiNoteEvent> keys; // in time order
    // Everything the arpeggiator output, with each time moved from its block to the absolute
    // sample by adding the block's start.
    std::vector<MidiNoteEvent> out;
    // Absolute start of the next block. runTo carries on from here, so a test can change a
    // parameter between two calls.
    uint32_t now = 0;
    int block = 512;
    // When true, every block is processed with a time base of 0. When false, the base is the
    // block's absolute start, as with one running clock. Output times are checked against the
    // block either way.
    bool clockRestartsEachBlock = true;
    bool damper = false;
    // Clock level by absolute sample. If it is left empty, process gets no clock buffer at all.
    std::function<float(uint32_t)> clock;

    // Splits the span into blocks of `block` samples with a shorter last block, so going from 0 to
    // 1000 with 512 runs 512 and then 488.
    void runTo(uint32_t end)
    {
        // Sized once for a full block; a shorter last block uses only its first n entries.
        std::vector<float> signal(static_cast<std::size_t>(block));
        while (now < end) {
            const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(block), end - now));
            const uint32_t base = clockRestartsEachBlock ? 0 : now;
            std::vector<MidiNoteEvent> list;
            // Taken by copy so the time shift below leaves keys untouched for later blocks.
            for (MidiNoteEvent e : keys)
                if (e.time >= now && e.time < now + static_cast<uint32_t>(n)) {
                    // A key at 1000, in the block that starts at 512, becomes 488 with a
                    // restarting clock and stays 1000 with a running one.
                    e.time = e.time - now + base;
                    list.push_back(e);
                }
            for (int i = 0; i < n; ++i)
                signal[static_cast<std::size_t>(i)] = clock ? clock(now + static_cast<uint32_t>(i)) : 0.0f;
            // process moves the cursor past the events it takes, and the check below requires it
            // to take all of them.
            int cursor = 0;
            arp->process(list.data(), static_cast<int>(list.size()), cursor, clock ? signal.data() : nullptr, base, n,
                         damper);
            EXPECT_EQ(cursor, static_cast<int>(list.size()));
            // Output times must be offsets inside the block, below n, even when the input used an
            // absolute base.
            for (int k = 0; k < arp->outputCount; ++k) {
                MidiNoteEvent e = arp->output[k];
                EXPECT_LT(e.time, static_cast<uint32_t>(n));
                e.time += now;
                out.push_back(e);
            }
            now += static_cast<uint32_t>(n);
        }
    }

    // Keeps only note-ons, so a test can compare the sequence of pitches without their times or
    // releases.
    std::vector<int> playedNotes() const
    {
        std::vector<int> notes;
        for (const MidiNoteEvent& e : out)
            if (e.velocity > 0)
                notes.push_back(e.note);
        return notes;
    }
};

// All notes go down at the same sample, each 10 softer than the one before. From 100, the notes
// {60, 64, 67} get 100, 90 and 80, which lets the expected lists tell them apart.
void chord(std::vector<MidiNoteEvent>& keys, uint32_t time, std::initializer_list<int> notes, int velocity = 100)
{
    for (int note : notes) {
        keys.push_back({time, note, velocity, 0});
        velocity -= 10;
    }
}

MidiNoteEvent on(uint32_t t, int note, int velocity) { return {t, note, velocity, 0}; }
// A release is a velocity 0 event, which is how playedNotes skips it.
MidiNoteEvent off(uint32_t t, int note) { return {t, note, 0, 0}; }

// Rate 5 at 44100 Hz: a tick every 36.75 samples, a step every 240 ticks (8820 samples). Keys go
// down at 1000; the pattern restarts there and its first step falls on the first tick, 19 samples
// later. Short notes end at the tick two before the next step (the 239th after a step).
TEST(PolyKeyboardArpeggiator, StepsAndReleasesAtTheirTicks)
{
    // Every expected time is absolute. In the first case steps fall at 1019, 9839, 18659 and
    // 27479, 8820 samples apart, and each release comes 74 samples (two ticks of 36.75 on the
    // sample grid) before the next step, so 9839 - 74 = 9765.
    struct Case {
        const char* name;
        std::function<void(Arp&)> set;
        std::vector<MidiNoteEvent> keys;
        uint32_t end;
        std::vector<MidiNoteEvent> expected;
    } cases[] = {
        {"free running, upwards", [](Arp&) {}, {on(1000, 60, 100), on(1000, 64, 90), on(1000, 67, 80)}, 27500,
         {on(1019, 60, 100), off(9765, 60), on(9839, 64, 90), off(18585, 64), on(18659, 67, 80), off(27405, 67),
          on(27479, 60, 100)}},
        {"long steps: each note lasts until the next", [](Arp& a) { a.longStep.setValue(1); },
         {on(1000, 60, 100), on(1000, 64, 90), on(1000, 67, 80)}, 27500,
         {on(1019, 60, 100), off(9839, 60), on(9839, 64, 90), off(18659, 64), on(18659, 67, 80), off(27479, 67),
          on(27479, 60, 100)}},
        {"four steps with the second and fourth silent",
         [](Arp& a) {
             // With length 3 the pattern has four steps. Silent steps pass without using up a
             // note, so 64 plays at the third step (18659) and 67 at 36299 = 1019 + 4 x 8820, the
             // first step of the next round.
             a.length.setValue(3);
             a.stepOn[1].setValue(0);
             a.stepOn[3].setValue(0);
         },
         {on(1000, 60, 100), on(1000, 64, 90), on(1000, 67, 80)}, 36300,
         {on(1019, 60, 100), off(9765, 60), on(18659, 64, 90), off(27405, 64), on(36299, 67, 80)}},
        {"letting go: the sounding note ends at its release tick and the pattern stops; a new key restarts it",
         [](Arp&) {}, {on(1000, 60, 100), off(5000, 60), on(20000, 62, 70)}, 20100,
         {on(1019, 60, 100), off(9765, 60), on(20019, 62, 70)}},
        {"a rate below its range runs at one step per second", [](Arp& a) { a.rate.setValue(0.0f); },
         {on(1000, 60, 100)}, 46000, {on(1092, 60, 100), off(1092 + 44100 - 367, 60), on(1092 + 44100, 60, 100)}},
        {"a rate that is not a number too",
         [](Arp& a) { a.rate.setValue(std::numeric_limits<float>::quiet_NaN()); }, {on(1000, 60, 100)}, 2000,
         {on(1092, 60, 100)}},
    };
    // Each case runs with blocks of 512 and of 100 and with both time bases, so every expected
    // time must come out the same whichever block a step lands in.
    for (const Case& c : cases) {
        // In the rate 0 case a step is 44100 samples and a tick 183.75, so the release lands 367
        // samples, about two ticks, before the second step at 1092 + 44100.
        for (int block : {512, 100}) {
            for (bool restart : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block << (restart ? "" : ", one clock"));
                Rig rig;
                rig.block = block;
                rig.clockRestartsEachBlock = restart;
                // Sync 0 runs free on the rate; the synced test sets a division instead.
                rig.arp->sync.setValue(0);
                c.set(*rig.arp);
                rig.keys = c.keys;
                rig.runTo(c.end);
                EXPECT_EQ(rig.out, c.expected);
            }
        }
    }
}

TEST(PolyKeyboardArpeggiator, NoteOrdersAndOctaves)
{
    // Range and span pick the octaves. Range 1 with span 1 adds the octave above (60, 72), span 0
    // the one below (48, 60), and range 2 with span 2 reaches two octaves either side (36 to 84).
    struct Case {
        int order, range, span;
        std::initializer_list<int> held;
        std::vector<int> expected;
    } cases[] = {
        {Arp::kUp, 0, 1, {60, 64, 67}, {60, 64, 67, 60, 64}},
        {Arp::kDown, 0, 1, {60, 64, 67}, {67, 64, 60, 67, 64}},
        {Arp::kUpDown, 0, 1, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67}},
        {Arp::kUpDownRepeatingEnds, 0, 1, {60, 64, 67}, {60, 64, 67, 67, 64, 60, 60, 64}},
        {Arp::kUpDown, 0, 1, {60}, {60, 60, 60}},
        {Arp::kUpDownRepeatingEnds, 0, 1, {60}, {60, 60, 60}},
        {Arp::kUp, 1, 1, {60}, {60, 72, 60, 72}},
        {Arp::kUp, 1, 0, {60}, {48, 60, 48, 60}},
        {Arp::kUp, 2, 2, {60}, {36, 48, 60, 72, 84, 36}},
        {Arp::kDown, 1, 1, {60, 64}, {76, 72, 64, 60, 76}},
        {Arp::kUpDown, 1, 1, {60, 64}, {60, 64, 72, 76, 72, 64, 60, 64}},
        {Arp::kUp, 4, 1, {100}, {100, 112, 124, 100}}, // octaves stop at 127
        {Arp::kNoOrder, 0, 1, {60, 64}, {}},
    };
    // 44100 / 50.
    const int stepLength = 882; // rate 50
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << ", range " << c.range << ", span " << c.span);
        Rig rig;
        rig.arp->sync.setValue(0);
        rig.arp->rate.setValue(50.0f);
        rig.arp->noteOrder.setValue(static_cast<float>(c.order));
        rig.arp->octaveRange.setValue(static_cast<float>(c.range));
        rig.arp->octaveSpan.setValue(static_cast<float>(c.span));
        // The chord helper gives the held notes velocities 100, 90 and 80 in list order.
        chord(rig.keys, 100, c.held);
        // The first step falls 2 samples after the keys; one more step would be due after the last.
        rig.runTo(100 + static_cast<uint32_t>(stepLength * std::max<std::size_t>(c.expected.size(), 1)));
        EXPECT_EQ(rig.playedNotes(), c.expected);
    }

    // An octave copy sounds with the velocity of the note it copies.
    Rig rig;
    rig.arp->sync.setValue(0);
    rig.arp->rate.setValue(50.0f);
    rig.arp->octaveRange.setValue(1);
    rig.keys = {on(100, 60, 77)};
    rig.runTo(100 + 2 * stepLength);
    // Range 1 with span 1 over a single key plays the key and then its octave above.
    ASSERT_EQ(rig.playedNotes(), (std::vector<int>{60, 72}));
    // Only the copy's note-on is checked, because its release has velocity 0.
    for (const MidiNoteEvent& e : rig.out) {
        if (e.note == 72 && e.velocity > 0) {
            EXPECT_EQ(e.velocity, 77);
        }
    }
}

TEST(PolyKeyboardArpeggiator, ChordOrderPlaysEveryHeldNoteAndNewKeysJoin)
{
    // Notes down at 1000 start together at the first step, 1019. 67 arrives at 2000 and sounds at
    // once rather than waiting for a step. All three end at the 9765 release tick and sound
    // together again at 9839.
    Rig rig;
    rig.arp->sync.setValue(0);
    rig.arp->noteOrder.setValue(Arp::kChord);
    rig.keys = {on(1000, 60, 100), on(1000, 64, 90), on(2000, 67, 80)};
    rig.runTo(9900);
    const std::vector<MidiNoteEvent> expected = {
        on(1019, 60, 100), on(1019, 64, 90), on(2000, 67, 80), off(9765, 60), off(9765, 64), off(9765, 67),
        on(9839, 60, 100), on(9839, 64, 90), on(9839, 67, 80)};
    EXPECT_EQ(rig.out, expected);
}

// A pattern whose order changes while it sounds: the notes of the old order still end at the
// next release tick.
TEST(PolyKeyboardArpeggiator, ChangingTheOrderWhileNotesSoundLeavesNoneHanging)
{
    struct Case {
        const char* name;
        int from, to;
        std::vector<MidiNoteEvent> expected;
    } cases[] = {
        {"chord to single notes", Arp::kChord, Arp::kUp,
         {on(1019, 60, 100), on(1019, 64, 90), off(9765, 60), off(9765, 64), on(9839, 64, 90), off(18585, 64)}},
        {"single notes to chord", Arp::kUp, Arp::kChord,
         {on(1019, 60, 100), off(9765, 60), on(9839, 60, 100), on(9839, 64, 90), off(18585, 60), off(18585, 64)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.arp->sync.setValue(0);
        rig.arp->noteOrder.setValue(static_cast<float>(c.from));
        rig.keys = {on(1000, 60, 100), on(1000, 64, 90)};
        // Up to 5000 only the first step, 1019, has played in the old order.
        rig.runTo(5000);
        // The order changes between blocks while the first step's notes still sound. In both
        // directions the expected list ends those notes at 9765.
        rig.arp->noteOrder.setValue(static_cast<float>(c.to));
        rig.runTo(18600);
        EXPECT_EQ(rig.out, c.expected);
    }
}

// Rate 50: a step every 882 samples, the first 2 samples after the first key.
TEST(PolyKeyboardArpeggiator, LatchKeepsThePatternUntilANewChordOrTheLatchEnds)
{
    struct Case {
        const char* name;
        bool damperDown;
        std::vector<int> notesAfterNewKey;
    } cases[] = {
        {"a new key with nothing down replaces the latched notes", false, {67, 67, 67}},
        {"with the damper down it joins them", true, {67, 60, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.arp->sync.setValue(0);
        rig.arp->rate.setValue(50.0f);
        // Latch keeps the chord going after its keys go up at 3000.
        rig.arp->latch.setValue(1);
        // The damper decides whether the key at 6000 joins the latched notes or replaces them.
        rig.damper = c.damperDown;
        rig.keys = {on(1000, 60, 100), on(1000, 64, 90), off(3000, 60), off(3000, 64), on(6000, 67, 80),
                    off(6100, 67)};
        // Steps fall at 1002 + k x 882. Before 6000 that is k = 0 to 5, which gives six notes
        // alternating 60 and 64.
        rig.runTo(6000);
        // The keys were let go at 3000 and the pattern went on.
        const std::vector<int> before = rig.playedNotes();
        ASSERT_EQ(before.size(), 6u);
        EXPECT_EQ(before.back(), 64);

        const std::size_t from = rig.out.size();
        // This covers steps 6 to 8 (6294, 7176, 8058) and stops before step 9 at 8940.
        rig.runTo(1002 + 9 * 882);
        std::vector<int> after;
        std::vector<uint32_t> times;
        for (std::size_t k = from; k < rig.out.size(); ++k)
            if (rig.out[k].velocity > 0) {
                after.push_back(rig.out[k].note);
                times.push_back(rig.out[k].time);
            }
        EXPECT_EQ(after, c.notesAfterNewKey);
        // No restart: the steps stay on the grid of the first chord.
        EXPECT_EQ(times, (std::vector<uint32_t>{1002 + 6 * 882, 1002 + 7 * 882, 1002 + 8 * 882}));

        // Ending the latch lets the held notes go: the pattern stops after its last release.
        rig.arp->latch.setValue(0);
        // endLatch is called after the parameter is cleared, and the runs below check that the
        // output then comes to a halt.
        rig.arp->endLatch();
        rig.runTo(1002 + 9 * 882 + 10);
        // This count is taken ten samples past step 9's time, and it must not grow over the eleven
        // steps' worth of run that follows.
        const std::size_t stopped = rig.out.size();
        rig.runTo(1002 + 20 * 882);
        EXPECT_EQ(rig.out.size(), stopped);
        int sounding = 0;
        for (const MidiNoteEvent& e : rig.out)
            sounding += e.velocity > 0 ? 1 : -1;
        EXPECT_EQ(sounding, 0);
    }
}

// Synchronised: a step every beats x 60 rising edges of the clock input (a pulse every 8 samples).
TEST(PolyKeyboardArpeggiator, SyncedStepsCountRisingEdgesOfTheClock)
{
    // The clock rises every 8 samples, so 60 edges make 480 samples a step at one beat and 240 at
    // half a beat. The first edge after the keys at 1005 is 1008. Each release comes two edges (16
    // samples) before the next step, so 1488 - 16 = 1472.
    struct Case {
        int division;
        std::vector<MidiNoteEvent> expected;
    } cases[] = {
        {20, {on(1008, 60, 100), off(1472, 60), on(1488, 64, 90), off(1952, 64), on(1968, 60, 100)}}, // one beat
        {23, {on(1008, 60, 100), off(1232, 60), on(1248, 64, 90), off(1472, 64), on(1488, 60, 100)}}, // half a beat
    };
    // These asserts guard the table values that the two cases are built on.
    ASSERT_EQ(getSyncDivisionBeats()[20], 1.0f);
    ASSERT_EQ(getSyncDivisionBeats()[23], 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "division " << c.division);
        Rig rig;
        rig.arp->sync.setValue(static_cast<float>(c.division));
        rig.clock = [](uint32_t t) { return t % 8 < 4 ? 1.0f : 0.0f; };
        rig.keys = {on(1005, 60, 100), on(1005, 64, 90)};
        // The run stops just past the last expected note-on.
        rig.runTo(c.expected.back().time + 1);
        EXPECT_EQ(rig.out, c.expected);
    }

    // Levels at or below 0.1, and an unconnected clock, never step.
    Rig quiet;
    quiet.arp->sync.setValue(20);
    quiet.clock = [](uint32_t t) { return t % 8 < 4 ? 0.1f : 0.0f; };
    quiet.keys = {on(1005, 60, 100)};
    quiet.runTo(3000);
    EXPECT_TRUE(quiet.out.empty());
    Rig unconnected;
    unconnected.arp->sync.setValue(20);
    // With no clock function, process gets a null clock buffer, and the held key still plays
    // nothing.
    unconnected.keys = {on(1005, 60, 100)};
    unconnected.runTo(3000);
    EXPECT_TRUE(unconnected.out.empty());
}

TEST(PolyKeyboardArpeggiator, ClearForgetsTheNotesAndEndsTheSoundingOne)
{
    Rig rig;
    rig.arp->sync.setValue(0);
    rig.keys = {on(1000, 60, 100), on(1000, 64, 90)};
    rig.runTo(2000);
    // Cleared at 2000, while 60 sounds from 1019 and 64 waits for its step.
    rig.arp->clear();
    EXPECT_EQ(rig.arp->heldCount, 0);
    EXPECT_EQ(rig.arp->sustain.heldCount, 0);
    rig.runTo(40000);
    // 60 still ends at its 9765 release tick, and no later step plays.
    EXPECT_EQ(rig.out, (std::vector<MidiNoteEvent>{on(1019, 60, 100), off(9765, 60)}));

    // Switching the arpeggiator forgets the keys but lets a later chord start afresh.
    Rig other;
    other.arp->sync.setValue(0);
    other.keys = {on(1000, 60, 100), on(20000, 67, 50)};
    other.runTo(2000);
    // Forgotten at 2000, so the step at 1019 is the only one before the new key.
    other.arp->forgetHeldNotes();
    other.runTo(20100);
    EXPECT_EQ(other.playedNotes(), (std::vector<int>{60, 67}));
    // The new chord starts a fresh pattern, with its first step 19 samples after 20000, just as
    // for the first chord.
    EXPECT_EQ(other.out.back().time, 20019u);
}

TEST(PolyKeyboardArpeggiator, RegistersItsParametersInSavedOrder)
{
    CModule* record = allocateModuleRecord(0);
    ASSERT_TRUE(initModule(record, 1, 0));
    Arp arp(kRate);
    arp.registerParameters(record);
    // The active switch is registered in a separate call and ends up last in the list.
    arp.registerActiveParameter(record);

    std::vector<std::string> names;
    std::vector<int> ids;
    for (ParameterEntry* e = record->parameters->first; e; e = e->next) {
        names.emplace_back(e->parameter->getName());
        ids.push_back(e->parameter->getIndex());
    }
    std::vector<int> expectedIds;
    // The sixteen step switches come first, ids 120 to 135.
    for (int k = 120; k <= 135; ++k)
        expectedIds.push_back(k);
    // After them come the settings from 137 on, with latch 143 ahead of rate 142, and the active
    // switch 136 last.
    for (int id : {137, 138, 139, 140, 141, 143, 142, 144, 145, 136})
        expectedIds.push_back(id);
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(names.front(), "arp_step_0");
    EXPECT_EQ(names[15], "arp_step_15");
    EXPECT_EQ(std::vector<std::string>(names.begin() + 16, names.end()),
              (std::vector<std::string>{"arp_length", "arp_octave_range", "arp_octave_span", "arp_note_order",
                                        "arp_sync", "arp_latch", "arp_rate", "arp_use_long_arp_step",
                                        "arp_current_step", "arp_active"}));

    // The defaults include length 15 and a current step of 16, the same value the keyboard test
    // reads once nothing is held.
    struct Default {
        int id;
        float value;
        uint32_t flags;
    } defaults[] = {{120, 1, 0},  {135, 1, 0},   {137, 15, 0}, {138, 0, 0}, {139, 1, 0},    {140, 0, 0},
                    {141, 17, 0}, {143, 0, 0},   {142, 5, 0},  {144, 0, 0}, {145, 16, 0x15}, {136, 0, 0}};
    for (const Default& d : defaults) {
        ParameterEntry* e = findParameterEntry(record, d.id);
        ASSERT_NE(e, nullptr) << d.id;
        EXPECT_EQ(e->parameter->getValue(), d.value) << d.id;
        EXPECT_EQ(e->flags, d.flags) << d.id;
    }
    EXPECT_EQ(findParameterEntry(record, 136)->parameter->getDisplayText(), "Off");
    EXPECT_EQ(findParameterEntry(record, 142)->parameter->getPosition(), 52); // 5 on 1..50, exponential

    freeModuleTree(record);
}

TEST(PolyKeyboardArpeggiator, PlaysWithoutAllocatingOrLocking)
{
    auto arp = std::make_unique<Arp>(kRate);
    arp->sync.setValue(0);
    arp->rate.setValue(50.0f);
    arp->octaveRange.setValue(2);
    arp->latch.setValue(1);
    // These times are block-relative and fit inside one 512-sample block; the same events are fed
    // again every 16th block.
    std::vector<MidiNoteEvent> notes = {on(0, 60, 100), on(3, 64, 90), on(5, 67, 80), off(300, 64)};
    float clock[512] = {};

    // The watch is set up after the arpeggiator and the event list exist, so only the process
    // calls are watched.
    test::RealtimeWatch watch;
    for (int b = 0; b < 64; ++b) {
        // Writing straight into data cycles the order through 0 to 5 from block to block, so the
        // order changes while notes sound.
        arp->noteOrder.data.value = b % 6;
        const int count = b % 16 == 0 ? static_cast<int>(notes.size()) : 0;
        int cursor = 0;
        // The damper goes down every third block.
        arp->process(notes.data(), count, cursor, clock, 0, 512, b % 3 == 0);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
