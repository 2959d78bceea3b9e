// The one-pole low-pass and high-pass: cutoff laws, limits, panel positions and state text.
#include "modules/filters/highpass1.h"
#include "modules/filters/lowpass1.h"
#include "modules/filters/record_filter_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::filter_family::RecordFilterRig;

// A deterministic test signal made of two sinusoids, bounded by 1.25 in magnitude.
std::vector<float> ramp(int n)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = std::sin(0.37f * i) + 0.25f * std::cos(2.9f * i);
    return x;
}

// The law is hz = 16 · 2^(position/13): 0 gives 16 Hz, 13 gives 32 Hz. Positions above 127 are
// clamped to 127, and a value-kind message counts as position 0.
TEST(OnePoleFilters, CutoffMessagesFollowSixteenHertzTimesTwoToTheThirteenth)
{
    struct Case {
        float position;
        int kind;
        double hz;
    } cases[] = {
        {0.0f, kMessagePosition, 16.0},
        {13.0f, kMessagePosition, 32.0},
        {64.0f, kMessagePositionFloat, 16.0 * std::exp2(64.0 / 13.0)},
        {127.0f, kMessagePosition, 16.0 * std::exp2(127.0 / 13.0)}, // about 13 950 Hz
        {90.0f, kMessageValue, 16.0},                              // another kind is position 0
        {300.0f, kMessagePositionFloat, 16.0 * std::exp2(127.0 / 13.0)},
    };
    for (const Case& c : cases) {
        RecordFilterRig low(create_lowpass1, "48000 1024 500 low");
        RecordFilterRig high(create_highpass1, "48000 1024 500 high");
        EXPECT_EQ(low.send(1, c.position, c.kind), 0);
        EXPECT_EQ(high.send(1, c.position, c.kind), 0);
        EXPECT_NEAR(low.data<Lowpass1Data>().cutoffHz, c.hz, 1e-5 * c.hz) << c.position;
        EXPECT_NEAR(high.data<Highpass1Data>().cutoffHz, c.hz, 1e-5 * c.hz) << c.position;
        // The low-pass k = 2π·hz/48000 is limited to 1. The high-pass uses u = π·hz/48000, with g
        // = 1/(1+u) and uMinusOne = u − 1.
        EXPECT_NEAR(low.data<Lowpass1Data>().k, std::min(2.0 * M_PI * c.hz / 48000.0, 1.0), 1e-6);
        const double u = M_PI * c.hz / 48000.0;
        EXPECT_NEAR(high.data<Highpass1Data>().g, 1.0 / (1.0 + u), 1e-6);
        EXPECT_NEAR(high.data<Highpass1Data>().uMinusOne, u - 1.0, 1e-6);
    }
    // Other ids are ignored.
    RecordFilterRig low(create_lowpass1, "48000 1024 500 low");
    low.send(2, 100.0f);
    EXPECT_EQ(low.data<Lowpass1Data>().cutoffHz, 500.0f);
}

// 44100/(2π) is about 7019 Hz, so cutoffs of 9000 and 200000 Hz (given at construction) and
// position 127 all give k = 1. With k = 1 the output equals the input, both per block and per
// tick.
TEST(OnePoleFilters, LowPassAtOrAboveRateOverTwoPiPassesItsInputUnchanged)
{
    // Position 127 is about 13 950 Hz, above 44100 / (2 pi): k = 1. Construction and a sample-rate
    // change limit k the same way, so the filter never turns into one that grows.
    for (const char* line : {"44100 1024 500 a", "44100 1024 9000 b", "44100 1024 200000 c"}) {
        RecordFilterRig rig(create_lowpass1, line);
        // Only line "a" starts at 500 Hz, so only it needs position 127 to reach k = 1.
        if (std::string(line).find(" 500 ") != std::string::npos)
            rig.send(1, 127.0f);
        EXPECT_EQ(rig.data<Lowpass1Data>().k, 1.0f) << line;
        const std::vector<float> x = ramp(300);
        EXPECT_EQ(rig.blocks(x), x) << line;
        EXPECT_EQ(rig.ticks(x), x) << line;
    }
    // At 96000 Hz, 2π·9000/96000 ≈ 0.59. At 44100 Hz it would be ≈ 1.28, which is limited to 1.
    RecordFilterRig rig(create_lowpass1, "96000 1024 9000 d");
    EXPECT_LT(rig.data<Lowpass1Data>().k, 1.0f);
    rig.record()->setSampleRate(rig.record(), 44100);
    EXPECT_EQ(rig.data<Lowpass1Data>().k, 1.0f);
}

TEST(OnePoleFilters, HighPassRemovesDirectCurrentAndStaysStableAtAnyPositiveCutoff)
{
    for (float hz : {1.0f, 30.0f, 5000.0f, 22050.0f, 1e6f}) {
        RecordFilterRig rig(create_highpass1, "44100 1024 " + std::to_string(hz) + " h");
        const float g = rig.data<Highpass1Data>().g;
        // The pole is −g(u−1) = (1−u)/(1+u), whose magnitude stays below 1 for any u > 0; at 1e6
        // Hz it approaches −1 without reaching it.
        const float pole = -g * rig.data<Highpass1Data>().uMinusOne;
        EXPECT_LT(std::fabs(pole), 1.0f) << hz;
        std::vector<float> x = ramp(200000);
        for (float& v : x)
            v += 1.0f; // a DC offset under the signal
        // The average of the last 1000 of 200000 samples must be near 0, showing the +1 offset has
        // been removed, and every output must stay finite and below 4.
        const std::vector<float> y = rig.blocks(x);
        float tail = 0.0f;
        for (int i = 199000; i < 200000; ++i)
            tail += y[i];
        EXPECT_NEAR(tail / 1000.0f, 0.0f, 2e-3f) << hz;
        for (float v : y)
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 4.0f) << hz;
    }
}

TEST(OnePoleFilters, SampleRateChangesRecomputeTheCoefficientsAtOnce)
{
    RecordFilterRig low(create_lowpass1, "44100 1024 1000 low");
    RecordFilterRig high(create_highpass1, "44100 1024 1000 high");
    for (RecordFilterRig* rig : {&low, &high})
        rig->record()->setSampleRate(rig->record(), 96000);
    EXPECT_NEAR(low.data<Lowpass1Data>().k, 2.0 * M_PI * 1000.0 / 96000.0, 1e-7);
    EXPECT_NEAR(high.data<Highpass1Data>().g, 1.0 / (1.0 + M_PI * 1000.0 / 96000.0), 1e-7);
    // A rate of 0 or less is not taken.
    for (RecordFilterRig* rig : {&low, &high})
        rig->record()->setSampleRate(rig->record(), 0);
    EXPECT_EQ(low.data<Lowpass1Data>().sampleRate, 96000.0f);
    EXPECT_EQ(high.data<Highpass1Data>().sampleRate, 96000.0f);
}

TEST(OnePoleFilters, PanelPositionsReadBackAndOtherIdsDiffer)
{
    RecordFilterRig low(create_lowpass1, "44100 1024 1000 low");
    RecordFilterRig high(create_highpass1, "44100 1024 1000 high");
    // Each position 0..127 is sent and read back through the panel. A readback of p − 1 is allowed
    // because the conversion truncates.
    for (int p = 0; p <= 127; ++p) {
        for (RecordFilterRig* rig : {&low, &high}) {
            rig->send(1, static_cast<float>(p), kMessagePosition);
            // Truncated: 13 log2(f) - 52 may land just under the position.
            const auto [answer, position] = rig->panel(1);
            EXPECT_EQ(answer, 0);
            EXPECT_TRUE(position == p || position == p - 1) << p << ": " << position;
        }
    }
    // 1000 Hz: 13 log2(1000 / 16) = 77.5; far cutoffs are limited to the panel's range.
    struct Case {
        const char* line;
        int position;
    } cases[] = {{"44100 1024 1000 x", 77}, {"44100 1024 3 x", 0}, {"44100 1024 0 x", 0}, {"44100 1024 40000 x", 127}};
    for (const Case& c : cases) {
        EXPECT_EQ(RecordFilterRig(create_lowpass1, c.line).panel(1), std::make_pair(0, c.position)) << c.line;
        EXPECT_EQ(RecordFilterRig(create_highpass1, c.line).panel(1), std::make_pair(0, c.position)) << c.line;
    }
    // Any other id: position 0; the low-pass answers it, the high-pass does not.
    EXPECT_EQ(low.panel(2), std::make_pair(0, 0));
    EXPECT_EQ(high.panel(2), std::make_pair(1, 0));
}

TEST(OnePoleFilters, StateTextKeepsTheCutoffInHertz)
{
    struct Case {
        ModuleFactory factory;
        const char* expected;
    } cases[] = {
        {create_lowpass1, "\t cutoff       1234.5\n"},
        {create_highpass1, "\tcutoff     1234.5\n"},
    };
    // The two filters write the same cutoff with different spacing, each after the given prefix.
    for (const Case& c : cases) {
        RecordFilterRig rig(c.factory, "44100 1024 1234.5 f");
        EXPECT_EQ(rig.save("\t"), c.expected);
        // Restored at another rate: the same frequency, coefficients for the new rate.
        RecordFilterRig other(c.factory, "96000 1024 50 f");
        other.setSaved(true);
        EXPECT_EQ(other.load(rig.save("")), "after");
        EXPECT_EQ(other.save("\t"), c.expected);
        EXPECT_EQ(other.log().reports, (std::vector<std::pair<int, int>>{{1, 81}}));
        if (c.factory == create_lowpass1)
            EXPECT_NEAR(other.data<Lowpass1Data>().k, 2.0 * M_PI * 1234.5 / 96000.0, 1e-7);
        else
            EXPECT_NEAR(other.data<Highpass1Data>().g, 1.0 / (1.0 + M_PI * 1234.5 / 96000.0), 1e-7);
        // Unusable values are skipped; an unsaved record reports nothing.
        RecordFilterRig quiet(c.factory, "44100 1024 700 q");
        // A negative value, inf, a non-number and the unknown key "gain" are all skipped, so the
        // cutoff stays 700. Because this record is not saved, no report is logged.
        quiet.load("cutoff -5 cutoff inf cutoff abc gain 3");
        EXPECT_EQ(quiet.save(""), c.factory == create_lowpass1 ? " cutoff       700\n" : "cutoff     700\n");
        EXPECT_TRUE(quiet.log().reports.empty());
    }
}

} // namespace
} // namespace qel
