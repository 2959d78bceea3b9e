/*
 * Checks the sync division table and the beat clock against exact floating-point values. The
 * division tests pin each index's name and beat count, the padded word list, and that one list is
 * shared by the process. The clock tests build each clock with init, which runs free at 120 bpm,
 * change one setting, and read its public fields after tick. tick takes the gate, the sync input
 * and the rate factor in that order.
 */
#include "dsp/beat_clock.h"
#include "dsp/sync_division.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using qel::BeatClock;

TEST(SyncDivisions, NamesLengthsAndWordList)
{
    // Beats scale by dotted and triplet steps: "16" is 64, "16d" is 64 × 1.5 = 96 and "16t" is 64
    // × 2/3 ≈ 42.666668. "Off" at index 0 still carries 4.
    struct Case {
        int index;
        const char* name;
        float beats;
    } cases[] = {
        {0, "Off", 4.0f},       {1, "16d", 96.0f},      {2, "16", 64.0f},       {3, "16t", 42.666668f},
        {4, "8d", 48.0f},       {5, "8", 32.0f},        {6, "8t", 21.333334f},  {7, "4d", 24.0f},
        {8, "4", 16.0f},        {9, "4t", 10.666667f},  {10, "2d", 12.0f},      {11, "2", 8.0f},
        {12, "2t", 5.3333335f}, {13, "1d", 6.0f},       {14, "1", 4.0f},        {15, "1t", 2.6666667f},
        {16, "1/2d", 3.0f},     {17, "1/2", 2.0f},      {18, "1/2t", 1.3333334f}, {19, "1/4d", 1.5f},
        {20, "1/4", 1.0f},      {21, "1/4t", 0.6666667f}, {22, "1/8d", 0.75f},  {23, "1/8", 0.5f},
        {24, "1/8t", 0.33333334f},
    };
    // Starting from 30 stale entries shows that the fill replaces and shortens the vector rather
    // than appending; a fill into an empty vector must give the same 25 names.
    std::vector<std::string> names(30, "stale");
    qel::fillSyncDivisionNames(names);
    ASSERT_EQ(names.size(), 25u);
    std::vector<std::string> fresh;
    qel::fillSyncDivisionNames(fresh);
    EXPECT_EQ(fresh, names);

    for (const auto& c : cases) {
        EXPECT_EQ(names[c.index], c.name) << c.index;
        EXPECT_EQ(qel::getSyncDivisionBeats()[c.index], c.beats) << c.name;
    }
    EXPECT_EQ(qel::getSyncDivisionBeats()[24], 1.0f / 3.0f);
    EXPECT_EQ(qel::getSyncDivisionCount(), 25.0f);

    const std::string& list = qel::getSyncDivisionList();
    // Each name is padded to four characters, 25 × 4 = 100, and the two quotes make the 102
    // checked below.
    EXPECT_EQ(list, "\"Off 16d 16  16t 8d  8   8t  4d  4   4t  2d  2   2t  1d  1   1t  "
                    "1/2d1/2 1/2t1/4d1/4 1/4t1/8d1/8 1/8t\"");
    EXPECT_EQ(list.size(), 102u);
    EXPECT_EQ(&list, &qel::getSyncDivisionList()) << "one list for the process";
}

TEST(BeatClock, InitLimitsTheStartRateToHalfTheSampleRate)
{
    struct Case {
        float sampleRate, increment;
    } cases[] = {{44100.0f, 2.0f / 44100.0f}, {3.0f, 0.5f}, {48000.0f, 2.0f / 48000.0f}};
    for (const auto& c : cases) {
        BeatClock clock;
        // Set beforehand so the checks show that init clears them.
        clock.phase = 0.7f;
        clock.synced = 1;
        clock.resetOnGate = 1;
        clock.init(c.sampleRate);
        EXPECT_EQ(clock.increment, c.increment) << c.sampleRate;
        EXPECT_EQ(clock.tempo, 120.0f);
        EXPECT_EQ(clock.tempoInteger, 120);
        EXPECT_EQ(clock.tempoTenths, 0);
        EXPECT_EQ(clock.divisionLength, 1.0f);
        EXPECT_EQ(clock.phase, 0.0f);
        EXPECT_EQ(clock.resetPhase, 0.0f);
        EXPECT_FALSE(clock.synced);
        EXPECT_FALSE(clock.resetOnGate);
        EXPECT_TRUE(clock.resetPending) << "the first advance starts at the reset phase";
    }
}

TEST(BeatClock, TempoSplitsIntoIntegerAndTenthsAndSetsTheFreeIncrement)
{
    // The cases pin the display split: 120.07 shows one tenth while 120.06 shows none, 120.97 and
    // 99.99 carry into the next integer, and a negative tempo is held at 0.
    struct Case {
        float bpm;
        float tempo;
        int integer, tenths;
    } cases[] = {
        {120.97f, 120.97f, 121, 0}, {120.5f, 120.5f, 120, 5}, {120.07f, 120.07f, 120, 1},
        {120.06f, 120.06f, 120, 0}, {-5.0f, 0.0f, 0, 0},      {99.99f, 99.99f, 100, 0}, {99.95f, 99.95f, 99, 9},
        {60.0f, 60.0f, 60, 0},
    };
    for (const auto& c : cases) {
        BeatClock clock;
        clock.init(44100.0f);
        clock.setTempo(c.bpm);
        EXPECT_EQ(clock.tempo, c.tempo) << c.bpm;
        EXPECT_EQ(clock.tempoInteger, c.integer) << c.bpm;
        EXPECT_EQ(clock.tempoTenths, c.tenths) << c.bpm;
        // The free increment is tempo / 60 beats a second, spread per sample: 60 bpm gives 60 ×
        // 0.016666668 / 44100, one beat a second.
        EXPECT_EQ(clock.increment, c.tempo * 0.016666668f / 44100.0f) << c.bpm;
    }

    BeatClock fast;
    fast.init(100.0f);
    fast.setTempo(1.0e6f);
    // 1e6 bpm at 100 Hz asks far more than 0.5 per sample, so the same cap as init applies.
    EXPECT_EQ(fast.increment, 0.5f) << "never above half the sample rate";

    BeatClock synced;
    synced.init(44100.0f);
    synced.setSync(true);
    synced.increment = 0.001f;
    synced.setTempo(60.0f);
    EXPECT_EQ(synced.increment, 0.001f) << "a synced clock keeps its measured increment";
    EXPECT_EQ(synced.tempoInteger, 60);
}

// Feeds a square clock with a rising edge every `period` samples, the first at sample `period`.
void runSyncEdges(BeatClock& clock, int edges, int period)
{
    // n starts at 1, so with period 100 the edges fall on samples 100, 200 and so on, each one
    // sample long.
    for (int n = 1; n <= edges * period; ++n)
        clock.tick(0.0f, n % period == 0 ? 1.0f : 0.0f, 1.0f);
}

TEST(BeatClock, SyncMeasuresTheDistanceBetweenEdgesAfterSkippingTheFirst)
{
    struct Case {
        float divisionLength;
        int period;
        float increment;
    } cases[] = {{0.25f, 100, 1.0f / 6000.0f}, {1.0f, 100, 1.0f / 24000.0f}, {0.125f, 8, 1.0f / 240.0f}};
    for (const auto& c : cases) {
        BeatClock clock;
        clock.init(44100.0f);
        const float freeIncrement = clock.increment;
        clock.divisionLength = c.divisionLength;
        clock.setSync(true);
        runSyncEdges(clock, 1, c.period);
        EXPECT_EQ(clock.increment, freeIncrement) << "the first edge only starts the measurement";
        runSyncEdges(clock, 1, c.period);
        EXPECT_FLOAT_EQ(clock.increment, c.increment) << c.divisionLength;
        EXPECT_EQ(clock.samplesSinceSyncEdge, 0);
    }

    // Switching on again while synced does not restart the measurement.
    BeatClock clock;
    clock.init(44100.0f);
    clock.setSync(true);
    runSyncEdges(clock, 1, 50);
    clock.setSync(true);
    EXPECT_FALSE(clock.skipNextSyncEdge);
    runSyncEdges(clock, 1, 50);
    // 50 samples at the default division length 1 give 1 / 12000 by the same rule.
    EXPECT_FLOAT_EQ(clock.increment, 1.0f / 12000.0f);

    // Switching off keeps the measured increment until the next tempo.
    clock.setSync(false);
    clock.tick(0.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(clock.increment, 1.0f / 12000.0f);
    clock.setTempo(120.0f);
    EXPECT_EQ(clock.increment, 2.0f / 44100.0f);

    // A free clock ignores the sync input.
    BeatClock free;
    free.init(44100.0f);
    runSyncEdges(free, 3, 10);
    // samplesSinceSyncEdge also stays 0: a free clock does not count samples between edges.
    EXPECT_EQ(free.increment, 2.0f / 44100.0f);
    EXPECT_EQ(free.samplesSinceSyncEdge, 0);
}

TEST(BeatClock, AdvanceClampsTheStepAndWrapsOnlyAboveOne)
{
    // The step is held just under half a cycle before it is added: 0.75 + 0.5 becomes 1.24999 and
    // wraps to 0.24999, while 0.75 + 0.25 lands on exactly 1 and stays.
    struct Case {
        float phase, increment, rateFactor, expected;
    } cases[] = {
        {0.0f, 0.3f, 2.0f, 0.49999f},       // limited to just under half a cycle
        {0.75f, 0.25f, 1.0f, 1.0f},         // exactly 1 stays 1
        {0.75f, 0.5f, 1.0f, 0.24999f},      // wraps above 1
        {0.4f, 0.1f, -3.0f, 0.4f},          // never backwards
        {0.4f, 0.1f, NAN, 0.4f},            // a broken rate factor stands still
        {0.2f, 1e30f, 1e30f, 0.69999f},     // huge rates do not spin
    };
    for (const auto& c : cases) {
        BeatClock clock;
        clock.init(44100.0f);
        // Cleared so this first tick advances instead of landing on the reset phase.
        clock.resetPending = 0;
        clock.phase = c.phase;
        clock.increment = c.increment;
        clock.tick(0.0f, 0.0f, c.rateFactor);
        EXPECT_FLOAT_EQ(clock.phase, c.expected) << c.phase << " + " << c.increment << " x " << c.rateFactor;
    }
}

TEST(BeatClock, ResetsAtTheFirstAdvanceAndOnRisingGates)
{
    BeatClock clock;
    // At 1000 Hz the 120 bpm rate is 2 / 1000 = 0.002 per sample, the step in every advance below.
    clock.init(1000.0f);
    clock.resetPhase = 0.25f;
    clock.tick(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(clock.phase, 0.25f) << "the first advance lands on the reset phase";
    clock.tick(1.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(clock.phase, 0.252f) << "gates are ignored unless asked for";

    clock.resetOnGate = 1;
    clock.phase = 0.5f;
    clock.previousGate = 0.0f;
    // 0.6 rises and resets, and 1.0 stays high and advances. 0.5 counts as low, so 0.51 rises
    // again. A reset lands on 0.25 without adding the step.
    const float gates[] = {0.0f, 0.6f, 1.0f, 0.5f, 0.51f};
    const float phases[] = {0.502f, 0.25f, 0.252f, 0.254f, 0.25f};
    for (int n = 0; n < 5; ++n) {
        clock.tick(gates[n], 0.0f, 1.0f);
        EXPECT_FLOAT_EQ(clock.phase, phases[n]) << "sample " << n;
    }
}

TEST(BeatClock, DivisionSelectsSyncOrFreeRunning)
{
    BeatClock clock;
    clock.init(44100.0f);
    clock.selectDivision(20, 90.0f); // "1/4"
    EXPECT_TRUE(clock.synced);
    // divisionLength is the table's beats × 0.25: "1/4" has 1 beat, giving 0.25.
    EXPECT_EQ(clock.divisionLength, 0.25f);
    clock.selectDivision(24, 90.0f);
    EXPECT_EQ(clock.divisionLength, 0.33333334f * 0.25f);
    clock.selectDivision(99, 90.0f);
    EXPECT_EQ(clock.divisionLength, 0.33333334f * 0.25f) << "out of range clamps to the last division";

    clock.selectDivision(0, 90.0f);
    EXPECT_FALSE(clock.synced);
    EXPECT_EQ(clock.tempo, 90.0f);
    EXPECT_EQ(clock.increment, 90.0f * 0.016666668f / 44100.0f);
    // A negative index acts like 0: the clock runs free at the tempo passed in.
    clock.selectDivision(-4, 30.0f);
    EXPECT_FALSE(clock.synced);
    EXPECT_EQ(clock.tempo, 30.0f);
}

// The effects' setting: an index outside 1 to 24 runs free instead of clamping, and only a clock
// that was synced takes the free rate; a free one keeps the tempo it has.
TEST(BeatClock, FollowedDivisionRunsFreeOutsideTheDivisions)
{
    struct Case {
        int index;
        bool wasSynced;
        bool synced;
        float tempo;
    };
    // A synced start means followDivision(1, 90) ran first. Valid indices keep init's 120, leaving
    // sync takes 90, and a clock already free keeps 120 even for 0 or 99.
    const Case cases[] = {
        {20, false, true, 120.0f}, {24, true, true, 120.0f}, {0, true, false, 90.0f}, {25, true, false, 90.0f},
        {-1, true, false, 90.0f},  {0, false, false, 120.0f}, {99, false, false, 120.0f},
    };
    for (const Case& c : cases) {
        BeatClock clock;
        clock.init(44100.0f);
        if (c.wasSynced)
            clock.followDivision(1, 90.0f);
        clock.followDivision(c.index, 90.0f);
        EXPECT_EQ(clock.synced != 0, c.synced) << "index " << c.index;
        EXPECT_EQ(clock.tempo, c.tempo) << "index " << c.index;
        if (c.synced) {
            EXPECT_EQ(clock.divisionLength, qel::getSyncDivisionBeats()[c.index] * 0.25f) << "index " << c.index;
        }
    }
}

} // namespace
