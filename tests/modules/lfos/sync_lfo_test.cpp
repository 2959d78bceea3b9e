// The "sync_lfo" module: the internal clock and the cycle locked to its edges, rates measured on
// rendered output, the reset input and control, a slowing clock, step limits, the waveforms and
// both saved forms.
#include "modules/lfos/sync_lfo.h"

#include "dsp/sync_division.h"
#include "support/record_rig.h"
#include "support/realtime_watch.h"
#include "modules/lfos/tempo_lfo_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

struct ClockedLfoRig : RecordRig {
    explicit ClockedLfoRig(int rate = 48000)
        : RecordRig(create_sync_lfo, (std::to_string(rate) + " 1024 synclfo1").c_str())
    {
    }
    SyncLfoData& data() { return *syncLfoData(module); }
    void control(int id, int x) { send(id, static_cast<float>(x), kMessagePosition); }
    // Outputs 1 to 3 of n samples.
    std::vector<std::vector<float>> play(int n, int chunk = kBlock) { return collectAll(n, chunk); }
};

int divisionOfBeats(float beats)
{
    for (int k = 1; k < kSyncDivisionCount; ++k)
        if (getSyncDivisionBeats()[k] == beats)
            return k;
    return -1;
}

TEST(SyncLfoClock, DefaultsRunAHundredSampleClockAndAThreeSecondCycle)
{
    ClockedLfoRig rig;
    rig.control(5, 1); // square: +1 for the first half of the cycle
    EXPECT_EQ(rig.data().edgesPerCycle, 1440);
    const auto first = rig.play(50);
    EXPECT_EQ(*std::max_element(first[0].begin(), first[0].end()), 0.0f);
    EXPECT_EQ(rig.data().increment, 0.0f); // nothing runs before the first edge
    EXPECT_EQ(rig.data().phase, 0.0f);
    const auto y = rig.play(144001);
    // The clock rises every 100 samples from sample 50 on.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(y[0][i], i % 100 < 50 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(rig.data().edgesCounted, 1);        // the cycle restarted at sample 144050
    EXPECT_LT(rig.data().phase, 1e-4f);
    EXPECT_EQ(y[2][72000 - 50 - 100], 1.0f);      // still in the first half
    EXPECT_EQ(y[2][73000], -1.0f);                // second half (the switch lies at 0.5035)
    EXPECT_EQ(y[2][144000], 1.0f);                // the new cycle
}

TEST(SyncLfoClock, RatesMeasuredOnTheOutput)
{
    struct Case {
        int rate;
        int coarse; // control position: tempo - 1
        float beats;
        double hz; // tempo · 4 / g
    };
    const Case cases[] = {
        {48000, 119, 1.0f, 8.0},
        {44100, 119, 1.0f, 8.0},
        {44100, 89, 0.5f, 12.0},
        {48000, 59, 4.0f / 3.0f, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, tempo " << c.coarse + 1 << ", " << c.beats << " beats");
        ClockedLfoRig rig(c.rate);
        rig.control(2, c.coarse);
        rig.control(4, divisionOfBeats(c.beats));
        rig.control(5, 2); // the sine-like wave
        const auto y = rig.play(c.rate * 6);
        const std::vector<float> signal(y[2].begin() + c.rate, y[2].end()); // after the first cycle
        const test::MeasuredLfoRate measured = test::measureTempoLfoRate(signal, c.rate);
        EXPECT_NEAR(measured.crossings, c.hz, c.hz * 0.002);
        EXPECT_NEAR(measured.spectrum, c.hz, c.hz * 0.01);
    }
}

TEST(SyncLfoClock, AnEdgeOnTheFirstSampleStartsTheCycleAtTheNextEdge)
{
    ClockedLfoRig rig;
    rig.control(1, 1);                  // input 1 clocks
    rig.control(4, divisionOfBeats(1.0f / 3.0f)); // g = 20
    std::vector<float> clock(700);
    for (int i = 0; i < 700; ++i)
        clock[i] = i % 100 < 50 ? 1.0f : 0.0f; // edges at 0, 100, 200, ...
    std::copy(clock.begin(), clock.begin() + 1, rig.input(1));
    rig.run(1);
    EXPECT_EQ(rig.data().increment, 0.0f);
    EXPECT_EQ(rig.data().phase, 0.0f);
    EXPECT_EQ(rig.data().edgesCounted, 1);
    std::copy(clock.begin() + 1, clock.begin() + 101, rig.input(1));
    rig.run(100);
    EXPECT_EQ(rig.data().phase, rig.data().increment);
    EXPECT_FLOAT_EQ(rig.data().increment, 1.0f / (19.0f * 100.0f));
}

TEST(SyncLfoReset, InputPulseMidBlockAndControlNine)
{
    ClockedLfoRig rig;
    rig.play(5000);
    ASSERT_GT(rig.data().phase, 0.0f);
    std::fill_n(rig.input(2), 512, 0.0f);
    std::fill(rig.input(2) + 200, rig.input(2) + 512, 1.0f);
    auto y = rig.play(512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(y[1][i], i == 200 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(rig.data().edgesCounted, 3); // edges at 5250, 5350, 5450 after the reset at 5200
    // Held high: no second reset.
    rig.hold(2, 1.0f);
    y = rig.play(512);
    EXPECT_EQ(*std::max_element(y[1].begin(), y[1].end()), 0.0f);

    // Control 9 with 1, 1, 0, 1: two resets, each a one-sample pulse at the next sample.
    rig.hold(2, 0.0f);
    struct Step {
        int x;
        int pulses;
    };
    for (const Step& s : {Step{1, 1}, Step{1, 0}, Step{0, 0}, Step{1, 1}}) {
        const int before = rig.data().edgesCounted;
        rig.control(9, s.x);
        y = rig.play(300);
        EXPECT_EQ(std::count(y[1].begin(), y[1].end(), 1.0f), s.pulses) << s.x;
        EXPECT_EQ(y[1][0], static_cast<float>(s.pulses));
        if (s.pulses == 1)
            EXPECT_EQ(rig.data().edgesCounted, 3); // counted afresh from the reset
        else
            EXPECT_EQ(rig.data().edgesCounted, before + 3);
    }
}

TEST(SyncLfoClock, ASlowingClockCompletesTheCycleAndTheSignalHolds)
{
    ClockedLfoRig rig;
    rig.control(1, 1);
    rig.control(4, divisionOfBeats(1.0f / 3.0f)); // g = 20: the 21st edge restarts the cycle
    rig.control(5, 1);                            // square: -1 at the end of a cycle, +1 at its start
    // Edges every 100 samples up to the 19th (sample 1800), then every 300: the increment set at
    // sample 1800 expects the last edge 200 samples later, so the phase completes at 2000.
    std::vector<float> clock(4000, 0.0f);
    for (int edge = 0, at = 0; at < 4000; ++edge) {
        const int period = edge < 18 ? 100 : 300;
        std::fill(clock.begin() + at, clock.begin() + std::min(4000, at + period / 2), 1.0f);
        at += period;
    }
    std::vector<float> signal;
    std::vector<float> phases;
    for (int start = 0; start < 4000; start += 100) {
        std::copy_n(clock.begin() + start, 100, rig.input(1));
        rig.run(100);
        signal.insert(signal.end(), rig.out(3), rig.out(3) + 100);
        phases.push_back(rig.data().phase);
    }
    EXPECT_LT(phases[18], 1.0f);  // after sample 1899
    EXPECT_GE(phases[20], 1.0f);  // after sample 2099: complete before the edge at 2100
    EXPECT_GE(phases[23], 1.0f);  // still complete after that edge, up to the restart at 2400
    EXPECT_NEAR(phases[24], 100.0f / (20.0f * 300.0f), 1e-5f); // restarted at 2400, at the new period
    for (int i = 2001; i < 2400; ++i)
        ASSERT_EQ(signal[i], -1.0f) << i;
    EXPECT_EQ(signal[2400], 1.0f);
}

TEST(SyncLfoControls, StepsAreHeldToTheDivisionList)
{
    struct Case {
        int steps, stored, edges;
    };
    const Case cases[] = {{-1, 0, 240}, {127, 24, 20}, {24, 24, 20}, {0, 0, 240}, {20, 20, 60}};
    for (const Case& c : cases) {
        ClockedLfoRig rig;
        rig.control(4, c.steps);
        EXPECT_EQ(rig.data().steps, c.stored) << c.steps;
        EXPECT_EQ(rig.data().edgesPerCycle, c.edges) << c.steps;
        EXPECT_EQ(rig.panel(4), std::make_pair(c.stored, 0));
        ClockedLfoRig loaded;
        loaded.load("steps_param " + std::to_string(c.steps));
        EXPECT_EQ(loaded.data().steps, c.stored) << c.steps;
        EXPECT_EQ(loaded.data().edgesPerCycle, c.edges) << c.steps;
        loaded.play(1000);
    }
}

TEST(SyncLfoWaveform, EdgeCases)
{
    // Rendered with input 1 clocking one edge every 100 samples and g = 20: one cycle from the
    // edge at sample 0 over 2000 samples; the values at a quarter and three quarters through.
    struct Case {
        const char* what;
        int wave, polarity, width;
        float quarter, threeQuarters; // NAN: the held random value, either sign allowed
    };
    const Case cases[] = {
        {"pulse width 127: falling ramp", 0, 0, 127, 0.5f, -0.5f},
        {"pulse width 0: rising ramp", 0, 0, 0, -0.5f, 0.5f},
        {"pulse width 0 inverted", 0, 1, 0, 0.5f, -0.5f},
        {"square at the middle", 1, 0, 64, 1.0f, -1.0f},
        {"square inverted", 1, 1, 64, -1.0f, 1.0f},
        {"sine-like", 2, 0, 64, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClockedLfoRig rig;
        rig.control(1, 1);
        rig.control(4, divisionOfBeats(1.0f / 3.0f));
        rig.control(5, c.wave);
        rig.control(6, c.polarity);
        rig.control(7, c.width);
        std::vector<float> y;
        for (int block = 0; block < 8; ++block) {
            for (int i = 0; i < 500; ++i)
                rig.input(1)[i] = (block * 500 + i) % 100 < 50 ? 1.0f : 0.0f;
            rig.run(500);
            y.insert(y.end(), rig.out(3), rig.out(3) + 500);
        }
        // The first cycle's phase starts moving at the second edge (sample 100).
        EXPECT_NEAR(y[100 + 475], c.quarter, 0.01f);
        EXPECT_NEAR(y[100 + 1425], c.threeQuarters, 0.01f);
    }

    // The random wave is not inverted: polarity leaves its values alone.
    for (int polarity : {0, 1}) {
        ClockedLfoRig rig;
        rig.data().random.seed(77);
        rig.control(5, 3);
        rig.control(6, polarity);
        rig.control(4, divisionOfBeats(1.0f / 3.0f));
        const auto y = rig.play(6000);
        Rand15 reference(77);
        const float first = static_cast<float>(reference.next()) * 6.103702e-05f - 1.0f;
        EXPECT_EQ(y[2][2100], first) << polarity; // drawn at the restart edge, sample 2050
    }

    // Clock source 2: output 1 is not written and the phase stands.
    ClockedLfoRig still;
    still.play(1000);
    still.control(1, 2);
    const float phase = still.data().phase;
    float* clockOut = getOutputSamples(still.module, 1);
    std::fill_n(clockOut, 512, 7.0f);
    still.run(512);
    EXPECT_EQ(*std::min_element(clockOut, clockOut + 512), 7.0f);
    EXPECT_NEAR(still.data().phase, phase + 512.0f * still.data().increment, 1e-6f);
    still.play(10000);
    EXPECT_EQ(still.data().edgesCounted, 10); // edges at 50, 150, ..., 950 only
}

TEST(SyncLfoState, SavedLinesAndBothLoadedForms)
{
    ClockedLfoRig rig;
    rig.control(1, 1);
    rig.control(2, 99);
    rig.control(3, 5);
    rig.control(4, 12);
    rig.control(5, 2);
    rig.control(6, 1);
    rig.control(7, 30);
    EXPECT_EQ(rig.saveText(), "  clock_source_param   1\n"
                              "  tempo_coarse_param   100\n"
                              "  tempo_fine_param     5\n"
                              "  steps_param          12\n"
                              "  wave_type_param      2\n"
                              "  wave_polarity_param  1\n"
                              "  pulse_width_param    30\n");

    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"named", rig.saveText() + "  unknown_param 5\n"},
        {"positional", "1 100 5 12 2 1 30"},
        {"positional, two groups", "0 50 0 3 0 0 64\n1 100 5 12 2 1 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClockedLfoRig loaded;
        loaded.takeReports();
        loaded.load(c.text);
        EXPECT_EQ(loaded.saveText(), rig.saveText());
        EXPECT_EQ(loaded.data().tempo, 100.5f);
        EXPECT_EQ(loaded.data().halfPeriod, 48000.0f * 30.0f / (100.5f * 240.0f));
        EXPECT_EQ(loaded.data().sign, -1.0f);
        EXPECT_EQ(loaded.module->processBlock, rig.module->processBlock);
        EXPECT_EQ(loaded.takeReports(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(loaded.panel(2), std::make_pair(99, 0));
    }
    EXPECT_EQ(rig.panel(8).second, 1);
}

TEST(SyncLfoRealtime, BlocksMessagesAndPanelAllocateNothing)
{
    ClockedLfoRig rig;
    test::CountingWriter counting;
    rig.module->hostWriter = &counting;
    test::RealtimeWatch watch;
    for (int k = 0; k < 30; ++k) {
        rig.control(5, k % 4);
        rig.control(4, k);
        rig.control(9, k % 2);
        rig.panel(4);
        rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
