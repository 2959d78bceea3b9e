// The hold pedal's note filter: held releases, the order they are let go in, re-strikes and limits.
#include "voices/sustain_filter.h"

#include "support/realtime_watch.h"
#include "voices/note_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qel {

namespace {

constexpr float kRate = 44100.0f;
constexpr int kBlock = 512;

struct PedalChange {
    uint32_t time;
    bool down;
};

// One filter run. Input and expected output carry absolute times, and a block runs at every
// multiple of kBlock below end; the default end covers four blocks, samples 0 to 2047.
struct Scenario {
    const char* name;
    std::vector<MidiNoteEvent> in;
    std::vector<PedalChange> pedal; // takes effect from the first block starting at or after it
    std::vector<uint32_t> forceAt;  // block starts that force a release
    bool insertNoteOff;
    bool soften;
    std::vector<MidiNoteEvent> expected;
    uint32_t end = 4 * kBlock;
};

// The last listed change at or before the block start wins, so changes must be listed in time
// order: with {0, down} and {1024, up}, the blocks at 0 and 512 are held and the block at 1024 is
// not.
bool pedalAt(const Scenario& s, uint32_t blockStart)
{
    bool down = false;
    for (const PedalChange& c : s.pedal)
        if (c.time <= blockStart)
            down = c.down;
    return down;
}

// Only an exact block start matches; a time inside a block never forces anything.
bool forcedAt(const Scenario& s, uint32_t blockStart)
{
    for (uint32_t t : s.forceAt)
        if (t == blockStart)
            return true;
    return false;
}

// Two ways a keyboard feeds the filter: one long list read chunk by chunk with a running cursor
// on one clock, or one list per block with the clock restarting at 0. Both must agree.
std::vector<MidiNoteEvent> run(const Scenario& s, bool clockRestartsEachBlock)
{
    auto filter = std::make_unique<t_sustain_filter>();
    filter->prepare(kRate);
    std::vector<MidiNoteEvent> out;
    int cursor = 0;
    for (uint32_t start = 0; start < s.end; start += kBlock) {
        const bool pedal = pedalAt(s, start);
        const bool force = forcedAt(s, start);
        // Each block gets only its own events, rebased to start at 0, with a fresh cursor that
        // must reach the block's event count.
        if (clockRestartsEachBlock) {
            std::vector<MidiNoteEvent> block;
            for (MidiNoteEvent e : s.in)
                if (e.time >= start && e.time < start + kBlock) {
                    e.time -= start;
                    block.push_back(e);
                }
            int own = 0;
            filter->process(pedal, block.data(), static_cast<int>(block.size()), own, 0, kBlock, force,
                            s.insertNoteOff, s.soften);
            EXPECT_EQ(own, static_cast<int>(block.size()));
        } else {
            // The whole list goes in every block with the cursor carried over. After each block
            // the cursor must point past every event before start + kBlock: events at 10 and 600
            // leave it at 1, then 2.
            filter->process(pedal, s.in.data(), static_cast<int>(s.in.size()), cursor, start, kBlock, force,
                            s.insertNoteOff, s.soften);
            int consumed = 0;
            while (consumed < static_cast<int>(s.in.size()) && s.in[consumed].time < start + kBlock)
                ++consumed;
            EXPECT_EQ(cursor, consumed) << "block at " << start;
        }
        for (int k = 0; k < filter->outputCount; ++k) {
            MidiNoteEvent e = filter->output[k];
            // Rebased to absolute time so that both ways compare against the same expected list.
            if (clockRestartsEachBlock)
                e.time += start;
            out.push_back(e);
        }
    }
    return out;
}

void check(const Scenario& s)
{
    for (bool restart : {false, true}) {
        SCOPED_TRACE(testing::Message() << s.name << (restart ? " (clock restarting each block)" : " (one clock)"));
        EXPECT_EQ(run(s, restart), s.expected);
    }
}

TEST(SustainFilter, ThePedalHoldsReleasesAndLetsThemGoWhenItRises)
{
    // The fields are name, input, pedal changes, forced block starts, insertNoteOff, soften and
    // expected. In the first row the pedal is down from 0 and up from 1024, so the release at 100
    // comes out at 1024, the first block that starts with the pedal up.
    const Scenario cases[] = {
        {"a release under the pedal waits for the pedal to rise",
         {{10, 60, 100, 3}, {100, 60, 0, 3}},
         {{0, true}, {1024, false}}, {}, true, false,
         {{10, 60, 100, 3}, {1024, 60, 0, 0}}},
        {"held notes go in note order",
         {{10, 60, 90, 0}, {20, 64, 91, 0}, {30, 67, 92, 0}, {40, 60, 0, 0}, {50, 64, 0, 0}, {60, 67, 0, 0}},
         {{0, true}, {1536, false}}, {}, true, false,
         {{10, 60, 90, 0}, {20, 64, 91, 0}, {30, 67, 92, 0}, {1536, 60, 0, 0}, {1536, 64, 0, 0}, {1536, 67, 0, 0}}},
        {"the most recent note goes last",
         {{10, 64, 90, 0}, {20, 67, 91, 0}, {30, 60, 92, 0}, {40, 60, 0, 0}, {50, 64, 0, 0}, {60, 67, 0, 0}},
         {{0, true}, {1536, false}}, {}, true, false,
         {{10, 64, 90, 0}, {20, 67, 91, 0}, {30, 60, 92, 0}, {1536, 64, 0, 0}, {1536, 67, 0, 0}, {1536, 60, 0, 0}}},
        {"a key still down when the pedal rises sounds on until its own release",
         {{10, 60, 90, 0}, {20, 64, 91, 0}, {30, 64, 0, 0}, {1100, 60, 0, 0}},
         {{0, true}, {512, false}}, {}, true, false,
         {{10, 60, 90, 0}, {20, 64, 91, 0}, {512, 64, 0, 0}, {1100, 60, 0, 0}}},
        {"without the pedal releases pass at once, also of notes never struck",
         {{5, 61, 0, 2}, {10, 60, 100, 1}, {600, 60, 0, 1}},
         {}, {}, true, false,
         {{5, 61, 0, 2}, {10, 60, 100, 1}, {600, 60, 0, 1}}},
        {"a second note-on of a key already down is swallowed",
         {{10, 60, 100, 0}, {20, 60, 50, 0}, {700, 60, 0, 0}},
         {}, {}, true, false,
         {{10, 60, 100, 0}, {700, 60, 0, 0}}},
        {"a forced release lets go of held notes with the pedal still down",
         {{10, 60, 100, 0}, {20, 60, 0, 0}, {30, 62, 100, 0}},
         {{0, true}, {1024, false}}, {512}, true, false,
         {{10, 60, 100, 0}, {30, 62, 100, 0}, {512, 60, 0, 0}}},
        {"notes outside 0..127 are consumed and dropped",
         {{5, 128, 100, 0}, {6, -1, 100, 0}, {7, 60, 100, 0}, {8, 300, 0, 0}},
         {}, {}, true, false,
         {{7, 60, 100, 0}}},
    };
    for (const Scenario& s : cases)
        check(s);
}

// Struck at velocity 100, released under the pedal, struck again later.
TEST(SustainFilter, ReStrikesOfPedalHeldNotes)
{
    // afterFirst is what follows the first note-on. The pedal never rises, so the release at 100
    // is still held when the key is struck again. At 44100 samples per second, again values of
    // 44100, 88200 and 441000 fall one, two and ten seconds after the first strike.
    struct Case {
        const char* name;
        uint32_t again;
        int velocity;
        bool insertNoteOff;
        bool soften;
        std::vector<MidiNoteEvent> afterFirst;
    } cases[] = {
        {"a note-off goes ahead of the re-strike", 88200, 40, true, false, {{88200, 60, 0, 0}, {88200, 60, 40, 5}}},
        {"softened after two seconds: half the old velocity's weight", 88200, 40, false, true, {{88200, 60, 70, 5}}},
        {"softened after one second", 44100, 40, false, true, {{44100, 60, 82, 5}}},
        {"softening ends after ten seconds", 441000, 40, false, true, {{441000, 60, 40, 5}}},
        {"a louder re-strike is not softened", 88200, 120, false, true, {{88200, 60, 120, 5}}},
        {"neither: the re-strike as it comes", 88200, 40, false, false, {{88200, 60, 40, 5}}},
    };
    for (const Case& c : cases) {
        // end is again + kBlock, so the block that holds the re-strike runs; for 88200 that block
        // starts at 88064.
        Scenario s{c.name, {{0, 60, 100, 5}, {100, 60, 0, 5}, {c.again, 60, c.velocity, 5}}, {{0, true}}, {},
                   c.insertNoteOff, c.soften, {{0, 60, 100, 5}}, c.again + kBlock};
        s.expected.insert(s.expected.end(), c.afterFirst.begin(), c.afterFirst.end());
        check(s);
    }
}

TEST(SustainFilter, CountsKeysAndForgetsOnClear)
{
    auto f = std::make_unique<t_sustain_filter>();
    f->prepare(kRate);
    const MidiNoteEvent events[] = {
        {0, 60, 100, 0}, {1, 64, 100, 0}, {2, 64, 90, 0}, // a repeated key counts once
        {3, 60, 0, 0},   {4, 70, 0, 0},   {5, 70, 0, 0},  // releases of keys not down count nothing
    };
    int cursor = 0;
    // A count of 3 shows the filter only the first three events. The second call passes 6 with the
    // cursor already at 3, so it reads events 3 to 5. Their times lie before that block's start of
    // 64, and they are still consumed.
    f->process(true, events, 3, cursor, 0, 64, false, true, false);
    EXPECT_EQ(f->heldCount, 2);
    EXPECT_EQ(f->lastNote, 64);
    f->process(true, events, 6, cursor, 64, 64, false, true, false);
    EXPECT_EQ(cursor, 6);
    // heldCount follows keys that are down: 60 and 64 gave 2. The release of 60 under the pedal
    // marks it kHeld and leaves a count of 1.
    EXPECT_EQ(f->heldCount, 1);
    EXPECT_EQ(f->state[60], t_sustain_filter::kHeld);
    EXPECT_EQ(f->state[64], t_sustain_filter::kDown);

    // The owner silenced its voices itself: nothing is let go when the pedal rises afterwards.
    f->clear();
    EXPECT_EQ(f->heldCount, 0);
    cursor = 0;
    // The pedal is up and there are no events; a note still held would be let go here, so an empty
    // output shows that clear forgot 60.
    f->process(false, events, 0, cursor, 128, 64, false, true, false);
    EXPECT_EQ(f->outputCount, 0);
    for (int j = 0; j < 128; ++j)
        EXPECT_EQ(f->state[j], t_sustain_filter::kUp) << j;
}

TEST(SustainFilter, OutputStopsAtItsCapacity)
{
    std::vector<MidiNoteEvent> flood;
    // Times k / 2 run from 0 to 299, with four events at each time: 1200 in all, inside one
    // 512-sample block.
    for (int k = 0; k < 600; ++k) {
        flood.push_back({static_cast<uint32_t>(k / 2), 60, 100, 0});
        flood.push_back({static_cast<uint32_t>(k / 2), 60, 0, 0});
    }
    auto f = std::make_unique<t_sustain_filter>();
    f->prepare(kRate);
    int cursor = 0;
    f->process(false, flood.data(), static_cast<int>(flood.size()), cursor, 0, kBlock, false, true, false);
    // Every input is consumed even though the output is full, and key state still follows each
    // one: the last stored event is a release, and no key is left down.
    EXPECT_EQ(cursor, 1200);
    EXPECT_EQ(f->outputCount, kNoteEventCapacity);
    EXPECT_EQ(f->output[kNoteEventCapacity - 1].velocity, 0);
    EXPECT_EQ(f->heldCount, 0);
}

TEST(SustainFilter, FiltersWithoutAllocatingOrLocking)
{
    auto f = std::make_unique<t_sustain_filter>();
    f->prepare(kRate);
    std::vector<MidiNoteEvent> events;
    for (int k = 0; k < 256; ++k)
        events.push_back({static_cast<uint32_t>(k * 2), 40 + k % 40, k % 3 == 0 ? 0 : 64 + k % 60, 0});

    test::RealtimeWatch watch;
    int cursor = 0;
    // Sixteen blocks of 64. The pedal alternates every 128 samples, starting down, and one release
    // is forced at 512. insertNoteOff is on in the first half and soften in the second, so both
    // re-strike paths run under the watch.
    for (uint32_t start = 0; start < 1024; start += 64) {
        const bool pedal = (start / 128) % 2 == 0;
        f->process(pedal, events.data(), static_cast<int>(events.size()), cursor, start, 64, start == 512, start < 512,
                   start >= 512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
    // 256 means the block at 448 consumed the last event, the one at 510.
    EXPECT_EQ(cursor, 256);
}

} // namespace
} // namespace qel
