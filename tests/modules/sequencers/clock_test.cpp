// The clock and transport every sequencer shares: the internal clock at several rates, start and
// stop on clock edges, resets, the outside clock, and swing.
#include "sequencer_rig.h"

#include <gtest/gtest.h>

namespace qel::test {
namespace {

// Sample indices where the samples go from below 0.5 to 0.5 or more.
std::vector<int> risingEdges(const std::vector<float>& samples)
{
    // The first sample can never be an edge. For example, {0, 0.4, 0.6, 1, 0.2, 0.5} gives edges
    // at 2 and 5.
    std::vector<int> edges;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0.5f && samples[i] >= 0.5f)
            edges.push_back(static_cast<int>(i));
    return edges;
}

std::vector<int> spacings(const std::vector<int>& edges)
{
    // Edges {2, 5, 11} give gaps {3, 6}. Fewer than two edges give no gaps, and loops over the
    // result then check nothing.
    std::vector<int> gaps;
    for (std::size_t i = 1; i < edges.size(); ++i)
        gaps.push_back(edges[i] - edges[i - 1]);
    return gaps;
}

TEST(SequencerClock, TheInternalClockAndTheStepLengthAtSeveralRates)
{
    // Every row keeps 60 clock periods per step and stepSamples = rate × 15 / bpm. At 48000 and
    // 120 beats per minute, 48000 × 15 / 120 = 6000 and 6000 / (2 × 50) = 60.
    const struct {
        const char* line;
        float coarse; // message 4: whole beats per minute less one
        float fine;   // message 5: tenths
        int halfPeriod;
        int stepSamples;
    } cases[] = {
        {"48000 512 seq", 119.0f, 0.0f, 50, 6000},
        {"96000 512 seq", 119.0f, 0.0f, 100, 12000},
        {"32000 512 seq", 99.0f, 0.0f, 40, 4800},
        {"44100 512 seq", 121.0f, 5.0f, 45, 5400}, // 122.5 beats per minute
    };
    for (const auto& c : cases) {
        SequencerRig rig(create_sequencer_dg, c.line);
        rig.send(4, c.coarse);
        rig.send(5, c.fine);
        // Turning on ids 176 to 191 gives outs[3] an edge on each step.
        for (int k = 0; k < 16; ++k)
            rig.send(176 + k, 1.0f);
        rig.send(1, 1.0f);
        // Blocks of several lengths, as hosts hand them over.
        const auto outs = rig.collectAll(6 * c.stepSamples, 333);
        for (int gap : spacings(risingEdges(outs[0])))
            EXPECT_EQ(gap, 2 * c.halfPeriod) << c.line;
        const std::vector<int> gates = risingEdges(outs[3]);
        // Requiring at least four gates means at least three gaps are checked.
        ASSERT_GE(gates.size(), 4u) << c.line;
        for (int gap : spacings(gates))
            EXPECT_EQ(gap, c.stepSamples) << c.line;
        // The run output rises on the clock edge that starts the sequencer.
        EXPECT_EQ(risingEdges(outs[1]).front(), risingEdges(outs[0]).front()) << c.line;
    }
}

TEST(SequencerClock, AShortPulseOnTheStartInputStartsOnTheNextClockEdge)
{
    SequencerRig rig(create_sequencer_sg);
    rig.send(10, 1.0f);
    // Two samples with the clock low and the second input high.
    rig.sample(0.0f, 1.0f);
    rig.sample(0.0f, 1.0f);
    // The start message goes out only once, even though the input was high for two samples.
    EXPECT_EQ(rig.takeSent(), (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(rig.sample(0.0f, 0.0f)[1], 0.0f) << "no clock edge yet; the fall is not seen";
    EXPECT_EQ(rig.sample(1.0f, 0.0f)[1], 1.0f);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(rig.pulse()[1], 1.0f);
}

TEST(SequencerClock, StopResetsAtOnceAndStopsOnTheNextClockEdge)
{
    SequencerRig rig(create_sequencer_sg_s);
    rig.startFromTheTop();
    // At 60 pulses per step, 190 pulses land 10 pulses into step 3.
    rig.pulses(3 * 60 + 10);
    EXPECT_EQ(rig.core().step, 3);
    rig.takeSent();
    rig.send(2, 1.0f);
    // Message 1 goes out as 0 at once, even though the run output waits for the clock.
    EXPECT_EQ(rig.takeSent(), (std::vector<std::pair<int, int>>{{1, 0}}));
    const std::vector<float> low = rig.sample(0.0f);
    EXPECT_EQ(low[2], 1.0f) << "the reset pulse";
    EXPECT_EQ(low[1], 1.0f) << "still running until the clock rises";
    EXPECT_EQ(rig.core().step, 0);
    EXPECT_EQ(rig.core().pulseCounter, 0);
    const std::vector<float> high = rig.sample(1.0f);
    EXPECT_EQ(high[2], 0.0f) << "one sample only";
    EXPECT_EQ(high[1], 0.0f);
}

TEST(SequencerClock, WithTheOutsideClockAndNothingOnItNothingHappens)
{
    SequencerRig rig(create_sequencer);
    rig.send(10, 1.0f);
    rig.send(1, 1.0f);
    const auto outs = rig.collectAll(20000);
    // Outputs 1, 2 and 4 must stay at zero, and output 3 is not checked.
    for (int k : {0, 1, 3})
        for (float x : outs[static_cast<std::size_t>(k)])
            ASSERT_EQ(x, 0.0f) << "output " << k + 1;
    EXPECT_EQ(rig.core().playState, 0);
}

TEST(SequencerClock, AResetInputHeldHighResetsOnce)
{
    SequencerRig rig(create_sequencer_dg);
    rig.startFromTheTop();
    int resets = 0;
    // With reset held high for all 300 pulses, only its first sample resets. Since 300 / 60 = 5,
    // the count then reaches step 5.
    for (int i = 0; i < 300; ++i)
        resets += rig.pulse(0.0f, 1.0f)[2] == 1.0f ? 1 : 0;
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(rig.core().step, 5) << "steps go on from the reset";
}

TEST(SequencerClock, ClockSourcesOtherThanInternalAndOutsideFreezeTheClock)
{
    SequencerRig rig(create_sequencer_cv);
    // Source 2 leaves the clock output at zero for 2000 samples, and message 10 still reads back
    // 2.
    rig.send(10, 2.0f);
    rig.send(1, 1.0f);
    const auto outs = rig.collectAll(2000);
    for (float x : outs[0])
        ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(rig.value(10), 2);
}

TEST(SequencerClock, TempoAndSwingValues)
{
    SequencerRig rig(create_sequencer_sg);
    const struct {
        int message;
        float position;
        int answer;
    } cases[] = {
        {4, 119.0f, 119}, {4, 998.0f, 998}, {5, 7.0f, 7}, {6, 64.0f, 64}, {6, 127.0f, 127}, {10, 1.0f, 1},
    };
    // All rows run on one rig in order, and each value reads back exactly as sent, 998 included.
    for (const auto& c : cases) {
        rig.send(c.message, c.position);
        EXPECT_EQ(rig.value(c.message), c.answer) << c.message;
    }
}

} // namespace
} // namespace qel::test
