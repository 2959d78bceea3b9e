// The pattern and song model: play orders, pattern length and selection, songs with repeats,
// loops and play-mode rows, and the song editor's messages and panel values.
#include "sequencer_rig.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qel::test {
namespace {

constexpr int kStepLight = 144; // a control-voltage step's light: on at its start
constexpr int kPulses = 60;

// A control-voltage sequencer on an outside clock, its steps shown by their lights.
struct CvRig : SequencerRig {
    explicit CvRig(Factory factory = create_sequencer_cv) : SequencerRig(factory) {}
    std::vector<int> steps(int count) { return stepsLit(kStepLight, 1, count * kPulses); }
};

TEST(SequencerModel, PlayOrdersOfAFourStepPattern)
{
    const struct {
        int playMode;
        std::vector<int> steps;
    } cases[] = {
        {kForward, {0, 1, 2, 3, 0, 1, 2, 3, 0}},
        {kPendulum, {0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3, 3}},
        {kBackward, {3, 2, 1, 0, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        CvRig rig;
        rig.send(7, static_cast<float>(c.playMode));
        rig.send(112 + 3, 1.0f); // stopped: the pattern ends at step 3 at once
        rig.startFromTheTop();
        EXPECT_EQ(rig.steps(static_cast<int>(c.steps.size())), c.steps) << "play mode " << c.playMode;
    }
}

TEST(SequencerModel, ANewSequencerBeginsWithStepOneAndARestartWithStepZero)
{
    CvRig rig;
    rig.send(10, 1.0f);
    rig.send(1, 1.0f);
    EXPECT_EQ(rig.steps(3), (std::vector<int>{1, 2, 3}));
    rig.pulses(5);
    rig.send(2, 1.0f);
    rig.pulses(2);
    rig.send(1, 1.0f);
    rig.takeSent();
    EXPECT_EQ(rig.steps(2), (std::vector<int>{0, 1}));
}

TEST(SequencerModel, ALastStepChosenWhilePlayingWaitsForTheEndOfTheCycle)
{
    CvRig rig;
    rig.startFromTheTop();
    EXPECT_EQ(rig.steps(5), (std::vector<int>{0, 1, 2, 3, 4}));
    rig.send(112 + 3, 1.0f);
    EXPECT_EQ(rig.value(112 + 3), 0) << "the button shows the last step in use";
    EXPECT_EQ(rig.steps(15), (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3}));
    EXPECT_EQ(rig.steps(2), (std::vector<int>{0, 1}));
    EXPECT_EQ(rig.value(112 + 3), 1);
}

TEST(SequencerModel, RandomOneKeepsItsOrderUntilAskedAndPlaysItsFirstEntryTwice)
{
    CvRig rig;
    rig.send(7, kRandom1);
    rig.startFromTheTop();
    const std::vector<int> all = rig.steps(48);
    const std::vector<int> first(all.begin(), all.begin() + 16);
    EXPECT_EQ(std::vector<int>(all.begin() + 16, all.begin() + 32), first);
    EXPECT_EQ(std::vector<int>(all.begin() + 32, all.end()), first);
    EXPECT_EQ(first[0], first[1]) << "the cycle start and the first advance both read entry 0";
    const auto& table = rig.as<CvSequencer<false>>().randomTable;
    EXPECT_EQ(std::vector<int>(first.begin() + 1, first.end()), std::vector<int>(table, table + 15));

    rig.send(8, 1.0f); // a new order from the next cycle on
    const std::vector<int> redrawn = rig.steps(32);
    EXPECT_NE(std::vector<int>(redrawn.begin() + 16, redrawn.end()), first);

    rig.send(112 + 2, 1.0f); // a new length draws again, within it
    rig.steps(32);
    for (int step : rig.steps(16))
        EXPECT_LE(step, 2);
}

TEST(SequencerModel, RandomTwoStaysWithinTheLastStep)
{
    CvRig rig;
    rig.send(7, kRandom2);
    rig.send(112 + 4, 1.0f);
    rig.startFromTheTop();
    for (int step : rig.steps(40))
        EXPECT_LE(step, 4);
}

TEST(SequencerModel, APatternSelectedWhilePlayingWaitsForTheCycleStart)
{
    CvRig rig;
    rig.send(10000, 1.0f);
    rig.send(160 + 0, 100.0f); // pattern 1's first step, shown while stopped
    rig.send(10000, 0.0f);
    EXPECT_EQ(rig.value(160 + 0), 64);
    rig.send(112 + 3, 1.0f);
    rig.startFromTheTop();
    rig.pulses(kPulses);
    rig.send(10000, 1.0f);
    EXPECT_EQ(rig.value(10000), 0);
    rig.pulses(2 * kPulses);
    EXPECT_EQ(rig.pulse()[3], 0.0f) << "step 3 of pattern 0 still plays";
    rig.pulses(kPulses - 1);
    EXPECT_EQ(rig.pulse()[3], 100.0f / 64.0f - 1.0f);
    EXPECT_EQ(rig.value(10000), 1);
    EXPECT_EQ(rig.value(112 + 3), 0) << "pattern 1 plays its full length";
}

// A song type whose patterns 0 to 4 are one step long; each row is one cycle, and the pattern
// each cycle plays is what the sequencer sends as id 10000.
struct SongRig : CvRig {
    SongRig() : CvRig(create_sequencer_cv_s)
    {
        for (int p = 0; p < 5; ++p) {
            send(10000, static_cast<float>(p));
            send(112 + 0, 1.0f);
        }
        send(10000, 0.0f);
        send(11, 1.0f);
    }
    // Row k of the nine the editor shows: pattern field, and optionally its repeats as shown.
    void row(int k, int pattern) { send(320 + k, static_cast<float>(pattern)); }
    std::vector<int> cycles(int n) { return sentValues(10000, n * kPulses); }
};

TEST(SequencerSongs, RepeatsLoopsAndTheEndOfTheSong)
{
    {
        SongRig rig;
        rig.row(0, 1);
        rig.send(384 + 0, 2.0f); // shown as 2: three plays
        rig.row(1, 2);
        EXPECT_EQ(rig.value(384 + 0), 2);
        rig.startFromTheTop();
        EXPECT_EQ(rig.cycles(8), (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 1}));
    }
    {
        SongRig rig;
        rig.row(0, 1);
        rig.send(336 + 0, 1.0f);
        rig.send(352 + 0, 2.0f);
        rig.row(1, 2);
        rig.row(2, 3);
        rig.send(336 + 2, 2.0f);
        rig.row(3, 4);
        rig.startFromTheTop();
        EXPECT_EQ(rig.cycles(14), (std::vector<int>{0, 1, 2, 0, 1, 2, 3, 0, 1, 2, 0, 1, 2, 3}));
    }
}

TEST(SequencerSongs, ASongWithoutPatternsPlaysTheSpareAndStopsWhenPlayedOnce)
{
    SongRig rig;
    rig.send(14, 1.0f);
    rig.startFromTheTop();
    std::vector<float> outs;
    for (int i = 0; i < 4; ++i)
        outs = rig.pulse();
    EXPECT_EQ(outs[1], 0.0f) << "stopped";
    EXPECT_EQ(outs[3], 0.0f);
    EXPECT_EQ(rig.core().currentPattern, kSparePattern);
    bool askedToStop = false;
    for (const auto& [id, value] : rig.takeSent()) {
        EXPECT_NE(id, 10000);
        askedToStop |= id == 1 && value == 0;
    }
    EXPECT_TRUE(askedToStop);
}

TEST(SequencerSongs, SelectionWhilePlaying)
{
    SongRig rig;
    rig.row(0, 1);
    rig.send(10001, 3.0f);
    EXPECT_EQ(rig.value(10001), 3) << "stopped: the song changes";
    rig.send(10001, 0.0f);
    rig.startFromTheTop();
    rig.pulses(3);
    rig.send(10001, 5.0f);
    EXPECT_EQ(rig.value(10001), 0) << "playing: nothing changes";
    // In song mode a pattern selection shows that pattern at once and leaves the song playing.
    rig.send(10000, 4.0f);
    EXPECT_EQ(rig.core().displayedPattern, 4);
    EXPECT_EQ(rig.core().currentPattern, 0);
}

TEST(SequencerSongs, ARowPlayModeSetsThePlayModeAndFiveKeepsIt)
{
    SongRig rig;
    rig.send(7, kBackward);
    rig.row(0, 1);
    rig.send(416 + 0, 5.0f);
    rig.row(1, 2);
    rig.send(416 + 1, 3.0f); // pendulum
    rig.send(10, 1.0f);
    rig.send(1, 1.0f);
    rig.takeSent();
    rig.sample(1.0f); // row 0 starts, and its one step ends at once: a new sequencer advances
    EXPECT_EQ(rig.value(7), kBackward);
    for (const auto& [id, value] : rig.takeSent())
        EXPECT_NE(id, 7);
    rig.sample(0.0f); // row 1
    bool sent = false;
    for (const auto& [id, value] : rig.takeSent())
        sent |= id == 7 && value == kPendulum;
    EXPECT_TRUE(sent);
    EXPECT_EQ(rig.value(7), kPendulum);
}

TEST(SequencerSongs, TheEditorScrollsInsertsAndDeletesWithinTheThousandRows)
{
    SongRig rig;
    rig.send(1010, 5000.0f);
    EXPECT_EQ(rig.value(304 + 0), 990) << "held to the last first row";
    rig.send(1007, 1.0f);
    EXPECT_EQ(rig.value(304 + 0), 990);
    rig.takeSent();
    rig.send(1006, 1.0f);
    const auto sent = rig.takeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), std::make_pair(1010, 989));
    EXPECT_EQ(rig.value(304 + 8), 997);
    rig.send(1007, 1.0f);

    rig.row(8, 7); // row 998
    EXPECT_EQ(rig.value(320 + 8), 7);
    rig.send(1008, 1.0f);
    EXPECT_EQ(rig.value(320 + 8), 0);
    EXPECT_EQ(rig.as<CvSequencer<true>>().song().rows[999].pattern, 7);
    EXPECT_EQ(rig.as<CvSequencer<true>>().song().lastUsedRow, 999);
    rig.send(1008, 1.0f);
    EXPECT_EQ(rig.as<CvSequencer<true>>().song().rows[999].pattern, 0) << "row 999 is lost";
    EXPECT_EQ(rig.as<CvSequencer<true>>().song().lastUsedRow, 999);
    rig.row(0, 3);
    rig.send(1009, 1.0f);
    EXPECT_EQ(rig.value(320 + 0), 0);

    // The loop columns answer for a marked loop start only.
    rig.send(336 + 1, 1.0f);
    EXPECT_EQ(rig.takeSent().back(), std::make_pair(352 + 1, 1));
    rig.send(352 + 1, 0.0f);
    EXPECT_EQ(rig.value(352 + 1), 1);
    rig.send(352 + 1, 4.0f);
    EXPECT_EQ(rig.value(352 + 1), 4);
    rig.send(352 + 2, 4.0f);
    EXPECT_EQ(rig.takeSent().back(), std::make_pair(352 + 2, 0));
    EXPECT_EQ(rig.value(352 + 2), 0);

    rig.send(1010, 0.0f);
    rig.row(2, 5);
    rig.send(15, 1.0f); // the song starts at the first row shown
    rig.send(1010, 2.0f);
    rig.send(15, 1.0f);
    EXPECT_EQ(rig.value(1000), 2);
    EXPECT_EQ(rig.value(1001), 5);
    EXPECT_EQ(rig.value(1003), 0);
    EXPECT_EQ(rig.value(1004), 0);
    EXPECT_EQ(rig.value(1005), 0);
    EXPECT_EQ(rig.message(368 + 0, 1.0f), 1) << "a column the editor does not have";
    EXPECT_EQ(rig.message(320 + 9, 1.0f), 1) << "a row the editor does not show";
}

TEST(SequencerSongs, AtTheEndOfAPatternCycleOnlyTheControlVoltageSongTypeReturnsToTheStartRow)
{
    SequencerRig cv(create_sequencer_cv_s);
    SequencerRig gate(create_sequencer_dg_s);
    cv.startFromTheTop();
    gate.startFromTheTop();
    cv.as<CvSequencer<true>>().song().currentRow = 6;
    gate.as<GateSequencer<true, true>>().song().currentRow = 6;
    cv.pulses(16 * kPulses + 1);
    gate.pulses(16 * kPulses + 1);
    EXPECT_EQ(cv.value(1000), 0);
    EXPECT_EQ(gate.value(1000), 6);
}

} // namespace
} // namespace qel::test
