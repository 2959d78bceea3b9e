// The gliding two-pole low-pass and band-pass filters: control points, glides, modulation,
// messages and panel positions, state text.
#include "modules/filters/bandpass2.h"
#include "modules/filters/lowpass2.h"
#include "modules/filters/sbandpass2.h"
#include "modules/filters/vbandpass2.h"
#include "modules/filters/vhighpass2.h"
#include "modules/filters/vlowpass2.h"
#include "modules/filters/vlowpass4.h"
#include "modules/filters/record_filter_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using record_filters::controlsOf;
using record_filters::TwoPoleControls;
using test::filter_family::RecordFilterRig;

// Describes each gliding type for the shared tests; modulated types read inputs 2 and 3 and answer
// ids 3 to 5.
struct TwoPoleType {
    const char* name;
    ModuleFactory factory;
    bool modulated;
    bool lowpassFamily; // cutoff kept in Hz; positions rounded
};

// sbandpass2 is left out because it neither glides nor takes messages; it has its own tests below.
const TwoPoleType kTypes[] = {
    {"vlowpass2", create_vlowpass2, true, true},     {"vhighpass2", create_vhighpass2, true, true},
    {"vlowpass4", create_vlowpass4, true, true},     {"lowpass2", create_lowpass2, false, true},
    {"vbandpass2", create_vbandpass2, true, false},  {"bandpass2", create_bandpass2, false, false},
};

// std::to_string writes floats with six decimals, so line(44100, 800, 20) gives "44100.000000 1024
// 800.000000 20.000000 f", and the factories must read that form.
std::string line(float rate, float hz, float resonance)
{
    return std::to_string(rate) + " 1024 " + std::to_string(hz) + " " + std::to_string(resonance) + " f";
}

std::vector<float> sine(int n, float hz, float rate, float amplitude = 1.0f)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
    return x;
}

// The seed is fixed, so every call returns the same samples and two rigs fed noise(n) see
// identical input.
std::vector<float> noise(int n)
{
    std::vector<float> x(n);
    unsigned seed = 12345;
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits (0 to 16777215) divided by 8388608 give 0 up to just under 2;
        // subtracting 1 puts each sample in [-1, 1).
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return x;
}

// The cutoff in radians per sample that a section's a2 = e^(-2 w z) and its damping give back.
float cutoffFromA2(float a2, float z) { return -std::log(a2) / (2.0f * z); }

// The two rigs differ only by one cutoff message sent before any samples, so the first output that
// differs shows where the message took effect.
TEST(TwoPoleFilters, ControlPointsFallOnEveryTwelfthSampleAndBlocksApplyThemAtOnce)
{
    // A cutoff message changes nothing before the first control point (the 12th sample); block
    // processing applies the new coefficients to that sample, sample-by-sample processing to the
    // next one. Later control points follow every 12 samples.
    for (const TwoPoleType& t : kTypes) {
        for (bool ticks : {false, true}) {
            RecordFilterRig still(t.factory, line(44100, 800, 20));
            RecordFilterRig moved(t.factory, line(44100, 800, 20));
            // The message starts a 100-step glide. 40 samples pass three control points, leaving
            // 100 - 3 = 97 steps.
            moved.send(1, 120.0f);
            const std::vector<float> x = noise(40);
            const std::vector<float> a = ticks ? still.ticks(x) : still.blocks(x);
            const std::vector<float> b = ticks ? moved.ticks(x) : moved.blocks(x);
            // Index 11 is the 12th sample: block processing already uses the new coefficients
            // there, while the tick path uses them only from index 12.
            const int firstDifferent = ticks ? 12 : 11;
            for (int i = 0; i < firstDifferent; ++i)
                EXPECT_EQ(a[i], b[i]) << t.name << (ticks ? " ticks" : " blocks") << " sample " << i;
            EXPECT_NE(a[firstDifferent], b[firstDifferent]) << t.name << (ticks ? " ticks" : " blocks");
            // Three control points in 40 samples (samples 12, 24 and 36).
            EXPECT_EQ(controlsOf(moved.record()).cutoffRamp.remaining, 97) << t.name;
        }
    }
}

// If a modulation input were read anywhere but at the control points, the pulsed rig would differ
// from the plain one, whose second and third inputs stay at 0.
TEST(TwoPoleFilters, ModulationInputsAreReadAtControlPointsOnly)
{
    for (const TwoPoleType& t : kTypes) {
        if (!t.modulated)
            continue;
        RecordFilterRig plain(t.factory, line(44100, 500, 30));
        RecordFilterRig pulsed(t.factory, line(44100, 500, 30));
        for (RecordFilterRig* rig : {&plain, &pulsed}) {
            // The deepest amounts on both inputs, so any read away from a control point would move
            // the cutoff by several octaves.
            rig->send(3, 127.0f);
            rig->send(4, 127.0f);
        }
        const std::vector<float> x = noise(600);
        std::vector<float> pulses(600, 0.0f);
        // pulses is 0 at indices 11, 23, 35 and so on (the control points) and 1 everywhere else.
        for (int i = 0; i < 600; ++i)
            if ((i + 1) % 12 != 0) // every sample but the control points
                pulses[i] = 1.0f;
        // Chunks of 100 put control points in the middle of blocks, so block boundaries cannot
        // hide an early read.
        EXPECT_EQ(plain.blocks(x, 100), pulsed.blocks(x, 100, pulses, pulses)) << t.name;
    }
}

// After a cutoff and a resonance message, each 12-sample run passes one control point, and after k
// points the glide must be k/100 of the way to its target.
TEST(TwoPoleFilters, GlidesMoveLinearlyOverAHundredControlPoints)
{
    for (const TwoPoleType& t : kTypes) {
        for (bool ticks : {false, true}) {
            RecordFilterRig rig(t.factory, line(48000, 300, 10));
            TwoPoleControls& c = controlsOf(rig.record());
            const float w0 = c.cutoffRamp.current;
            const float z0 = c.dampingRamp.current;
            rig.send(1, 100.0f);
            rig.send(2, 90.0f);
            const float w1 = c.cutoffRamp.target;
            const float z1 = c.dampingRamp.target;
            // Position 100 is 16 x 2^(100/12.7) Hz, about 3754 Hz, turned into radians at 48000.
            EXPECT_FLOAT_EQ(w1, static_cast<float>(2.0 * M_PI * 16.0 * std::exp2(100.0 / 12.7) / 48000.0)) << t.name;
            // Position 90 gives 0.99 x (37/127)^2 + 0.0001, about 0.0841: the damping falls with
            // the square of the distance below 127.
            EXPECT_FLOAT_EQ(z1, 0.99f * (37.0f / 127.0f) * (37.0f / 127.0f) + 0.0001f) << t.name;
            const std::vector<float> x = noise(12);
            for (int k = 1; k <= 100; ++k) {
                // Twelve samples hold one control point.
                ticks ? rig.ticks(x) : rig.blocks(x);
                const float fraction = static_cast<float>(k) / 100.0f;
                // The tolerance scales with the target, since the linear steps add up rounding.
                EXPECT_NEAR(c.cutoffRamp.current, w0 + (w1 - w0) * fraction, 1e-4f * w1) << t.name << " point " << k;
                EXPECT_NEAR(c.dampingRamp.current, z0 + (z1 - z0) * fraction, 2e-5f) << t.name << " point " << k;
                EXPECT_EQ(c.cutoffRamp.remaining, 100 - k);
                // The coefficients follow the glide at every control point.
                EXPECT_NEAR(cutoffFromA2(c.a2, c.dampingRamp.current), c.cutoffRamp.current, 2e-4f * w1) << t.name;
            }
            // Exact equality: the glide must end on the target itself, not merely near it after
            // its summed steps.
            EXPECT_EQ(c.cutoffRamp.current, w1) << t.name;
            EXPECT_EQ(c.dampingRamp.current, z1) << t.name;
        }
    }
}

TEST(TwoPoleFilters, AMessageDuringAGlideRestartsItAndOneAtTheCurrentValueStartsNone)
{
    for (const TwoPoleType& t : kTypes) {
        RecordFilterRig rig(t.factory, line(44100, 1000, 25));
        TwoPoleControls& c = controlsOf(rig.record());
        rig.send(1, 20.0f);
        // 480 samples in chunks of 64 pass 40 control points.
        rig.blocks(noise(12 * 40), 64); // 40 of the 100 steps
        const float midway = c.cutoffRamp.current;
        rig.send(1, 110.0f);
        // The new glide counts a full 100 steps again and starts from where the cutoff stood, not
        // from where the first glide began.
        EXPECT_EQ(c.cutoffRamp.remaining, 100) << t.name;
        EXPECT_FLOAT_EQ(c.cutoffRamp.step, (c.cutoffRamp.target - midway) / 100.0f) << t.name;
        rig.blocks(noise(12 * 100), 64);
        EXPECT_EQ(c.cutoffRamp.current, c.cutoffRamp.target) << t.name;
        // A message whose target is where the cutoff stands starts no glide.
        rig.send(1, 110.0f);
        EXPECT_EQ(c.cutoffRamp.remaining, 0) << t.name;
    }
}

// Largest second difference of the output: a click is a kink, far above a band-limited signal's.
float largestKink(const std::vector<float>& y, int from, int to)
{
    float largest = 0.0f;
    // Reads y[i - 2], so from must be at least 2; the callers start at 2000 or later.
    for (int i = from; i < to; ++i)
        largest = std::max(largest, std::fabs(y[i] - 2.0f * y[i - 1] + y[i - 2]));
    return largest;
}

TEST(TwoPoleFilters, CutoffAndResonanceChangesGlideWithoutClicks)
{
    // A sine runs through the filter, on one side of its band, while cutoff and resonance jump by
    // message. Gliding, the output kinks about as much as it does settled before or after; the
    // same change made in one step kinks more than ten times harder.
    struct Case {
        const TwoPoleType* type;
        float sineHz;
        float startHz, startResonance;
        // Positions sent by message after 4000 settled samples; the starting values come from the
        // construction line.
        float cutoffPosition, resonancePosition; // resonance -1: left alone
    } cases[] = {
        {&kTypes[0], 330.0f, 200.0f, 0.0f, 110.0f, 100.0f}, {&kTypes[2], 330.0f, 200.0f, 0.0f, 110.0f, 100.0f},
        {&kTypes[3], 330.0f, 200.0f, 0.0f, 110.0f, 100.0f}, {&kTypes[1], 200.0f, 2000.0f, 0.0f, 110.0f, 100.0f},
        {&kTypes[4], 330.0f, 2000.0f, 30.0f, 110.0f, -1.0f}, {&kTypes[5], 330.0f, 2000.0f, 30.0f, 110.0f, -1.0f},
    };
    // The low-passes start at 200 Hz under a 330 Hz sine, the high-pass at 2000 Hz above a 200 Hz
    // sine, and the band-passes at 2000 Hz with a 330 Hz sine and only their cutoff moved.
    for (const Case& c : cases) {
        float settled = 0.0f;
        float during[2] = {};
        // The second pass cuts both ramps to one step, so the same change lands at a single
        // control point.
        for (bool oneStep : {false, true}) {
            RecordFilterRig rig(c.type->factory, line(44100, c.startHz, c.startResonance));
            if (oneStep) {
                controlsOf(rig.record()).cutoffRamp.length = 1;
                controlsOf(rig.record()).dampingRamp.length = 1;
            }
            const std::vector<float> x = sine(8000, c.sineHz, 44100.0f);
            std::vector<float> y = rig.blocks(std::vector<float>(x.begin(), x.begin() + 4000));
            rig.send(1, c.cutoffPosition);
            if (c.resonancePosition >= 0.0f)
                rig.send(2, c.resonancePosition);
            const std::vector<float> rest = rig.blocks(std::vector<float>(x.begin() + 4000, x.end()));
            y.insert(y.end(), rest.begin(), rest.end());
            // A glide lasts 100 x 12 = 1200 samples and ends by sample 5200. The window from 4000
            // to 5400 holds all of it, and the settled windows lie clear on both sides.
            settled = std::max(largestKink(y, 2000, 4000), largestKink(y, 6000, 8000));
            during[oneStep] = largestKink(y, 4000, 5400);
        }
        EXPECT_LE(during[0], 4.0f * settled) << c.type->name;
        EXPECT_GE(during[1], 10.0f * during[0]) << c.type->name;
    }
}

TEST(TwoPoleFilters, ModulationShiftsTheCutoffInOctavesUpToNineTenthsOfPi)
{
    struct Case {
        float hz;
        float in2, amount1Position, in3, amount2Position;
        bool invert;
        double octaves; // expected shift
    } cases[] = {
        {200.0f, 1.0f, 127.0f, 0.0f, 0.0f, false, 4.886},   // the deepest amount: about 4.886 octaves
        {200.0f, 0.5f, 64.0f, 0.0f, 0.0f, false, 0.5},      // position 64 is one octave per unit
        {2000.0f, 0.0f, 0.0f, 1.0f, 64.0f, true, -1.0},     // inverted input 3 lowers
        {2000.0f, 0.0f, 0.0f, -2.0f, 64.0f, false, -2.0},
        {500.0f, 1.0f, 64.0f, 1.0f, 64.0f, true, 0.0},      // the two cancel
        {1000.0f, 1.0f, 127.0f, 1.0f, 127.0f, false, 9.77}, // far past 0.9 pi: limited
    };
    // Only modulated types have inputs 2 and 3 and the amount ids.
    for (const TwoPoleType& t : kTypes) {
        if (!t.modulated)
            continue;
        for (const Case& c : cases) {
            RecordFilterRig rig(t.factory, line(44100, c.hz, 20));
            rig.send(5, c.invert ? 1.0f : 0.0f);
            rig.send(3, c.amount1Position);
            rig.send(4, c.amount2Position);
            // One 12-sample block passes exactly one control point, and the single-value inputs
            // are held for all 12 samples.
            rig.blocks(std::vector<float>(12, 0.0f), 12, {c.in2}, {c.in3});
            const TwoPoleControls& s = controlsOf(rig.record());
            // The base radians times 2^octaves, limited to 2.8274333 (0.9 pi). For the 1000 Hz
            // case, 0.14248 x 2^9.77 is about 124, far above the limit.
            const double expected = std::min(2.0 * M_PI * c.hz / 44100.0 * std::exp2(c.octaves), 2.8274333);
            EXPECT_NEAR(cutoffFromA2(s.a2, s.dampingRamp.current), expected, 1.5e-3 * expected)
                << t.name << " " << c.hz << " Hz, shift " << c.octaves;
        }
    }
}

TEST(TwoPoleFilters, BandPassCutoffsAboveTheLimitHoldUntilTheFirstControlPoint)
{
    // 0.48 of the rate at construction; the gliding types limit it to 0.9 pi at their first
    // control point, the fixed one keeps it.
    const float w = static_cast<float>(2.0 * M_PI * 0.48);
    // The construction law 0.9901199 - 0.0198 x resonance gives 0.3961199 for a resonance of 30.
    const float z = 0.9901199f - 0.0198f * 30.0f;
    struct Case {
        ModuleFactory factory;
        float resonanceField; // the fixed band-pass takes the damping itself
        float afterControlPoint;
    } cases[] = {
        {create_vbandpass2, 30.0f, 2.8274333f},
        {create_bandpass2, 30.0f, 2.8274333f},
        {create_sbandpass2, z, w},
    };
    for (const Case& c : cases) {
        // 19200 Hz at a rate of 40000 is 0.48 of the rate, about 3.0159 radians, which is above
        // the 0.9 pi limit.
        RecordFilterRig rig(c.factory, line(40000, 19200, c.resonanceField));
        // A reference into the record's own data, so the reads below see the coefficients each
        // block leaves; the fixed band-pass keeps a2 in its own data.
        const float& a2 = c.factory == create_sbandpass2 ? rig.data<SBandpass2Data>().a2 : controlsOf(rig.record()).a2;
        // Eleven samples stop just before the first control point, so the construction
        // coefficients still stand.
        rig.blocks(std::vector<float>(11, 0.0f));
        EXPECT_NEAR(cutoffFromA2(a2, z), w, 1e-4f);
        rig.blocks(std::vector<float>(1, 0.0f));
        EXPECT_NEAR(cutoffFromA2(a2, z), c.afterControlPoint, 1e-4f);
    }
}

TEST(TwoPoleFilters, DirectCurrentPassesTheLowPassesAndIsRemovedByTheOthers)
{
    struct Case {
        const char* name;
        ModuleFactory factory;
        float settled;
    } cases[] = {
        {"vlowpass2", create_vlowpass2, 1.0f},   {"vlowpass4", create_vlowpass4, 1.0f},
        {"lowpass2", create_lowpass2, 1.0f},     {"vhighpass2", create_vhighpass2, 0.0f},
        {"vbandpass2", create_vbandpass2, 0.0f}, {"bandpass2", create_bandpass2, 0.0f},
        {"sbandpass2", create_sbandpass2, 0.0f},
    };
    for (const auto& c : cases) {
        for (bool ticks : {false, true}) {
            const float resonance = c.factory == create_sbandpass2 ? 0.1f : 35.0f; // the fixed one takes z
            RecordFilterRig rig(c.factory, line(44100, 300, resonance));
            // 20000 samples of 1 let even the 300 Hz sections settle to within 1e-4.
            const std::vector<float> ones(20000, 1.0f);
            const std::vector<float> y = ticks ? rig.ticks(ones) : rig.blocks(ones);
            EXPECT_NEAR(y.back(), c.settled, 1e-4f) << c.name << (ticks ? " ticks" : " blocks");
        }
    }
}

TEST(TwoPoleFilters, PanelPositionsReadBackTheMessagePositions)
{
    // Rounded laws read back every position exactly; the band-pass resonance and amounts are
    // truncated, which may read one position lower.
    for (const TwoPoleType& t : kTypes) {
        RecordFilterRig rig(t.factory, line(44100, 440, 10));
        // Id 5 is the invert switch, which is checked on its own later.
        const int lastId = t.modulated ? 4 : 2;
        for (int id = 1; id <= lastId; ++id) {
            for (int p = 0; p <= 127; ++p) {
                // Odd positions go as integer messages and even ones as float messages, so both
                // kinds are read back.
                rig.send(id, static_cast<float>(p), p % 2 ? kMessagePosition : kMessagePositionFloat);
                const auto [answer, position] = rig.panel(id);
                EXPECT_EQ(answer, 0);
                // Only the band-passes truncate, and only for ids 2 to 4; their cutoff reads back
                // exactly.
                const bool truncated = !t.lowpassFamily && id != 1;
                if (truncated) {
                    EXPECT_TRUE(position == p || position == p - 1)
                        << t.name << " id " << id << " p " << p << ": " << position;
                } else {
                    EXPECT_EQ(position, p) << t.name << " id " << id;
                }
            }
        }
    }
}

TEST(TwoPoleFilters, MessagesOfOtherKindsOrOutOfRangeActAsLimitedPositions)
{
    struct Case {
        int kind;
        float value;
        // The panel's reading after the message: out-of-range values are limited to 0..127, and
        // NaN falls to 0.
        int expectedPosition;
    } cases[] = {
        {kMessageValue, 90.0f, 0}, // neither an integer nor a float position: position 0
        {kMessageText, 90.0f, 0},
        {kMessagePositionFloat, 400.0f, 127},
        {kMessagePositionFloat, -30.0f, 0},
        {kMessagePositionFloat, NAN, 0},
        {kMessagePosition, 1000.0f, 127},
    };
    for (const TwoPoleType& t : kTypes) {
        for (const Case& c : cases) {
            for (int id : {1, 2}) {
                // A fresh rig for each message, so no earlier message is in effect.
                RecordFilterRig rig(t.factory, line(44100, 2000, 25));
                ParameterMessage m;
                m.kind = c.kind;
                m.parameterId = id;
                // The same packing as the rig's send: the integer kind in value.i, other kinds in
                // value.f.
                if (c.kind == kMessagePosition)
                    m.value.i = static_cast<int>(c.value);
                else
                    m.value.f = c.value;
                // Every kind is accepted with 0, even one that is not a position.
                EXPECT_EQ(rig.record()->handleMessage(rig.record(), &m), 0);
                EXPECT_EQ(rig.panel(id).second, c.expectedPosition) << t.name << " id " << id << " value " << c.value;
                // The section stays finite whatever came in.
                const std::vector<float> y = rig.blocks(noise(3000));
                EXPECT_TRUE(std::isfinite(y.back())) << t.name;
            }
        }
    }
}

TEST(TwoPoleFilters, InvertGivesTheSecondAmountItsSignAndUnknownIdsAreNotAnswered)
{
    for (const TwoPoleType& t : kTypes) {
        RecordFilterRig rig(t.factory, line(44100, 440, 10));
        TwoPoleControls& c = controlsOf(rig.record());
        if (t.modulated) {
            rig.send(4, 100.0f);
            // Position 100 gives a positive second amount while the invert is off.
            const float amount = c.amount2;
            EXPECT_GT(amount, 0.0f);
            rig.send(5, 1.0f);
            // Switching the invert on negates the stored amount itself, exactly.
            EXPECT_EQ(c.amount2, -amount) << t.name;
            EXPECT_EQ(rig.panel(5), std::make_pair(0, 1));
            const int position = rig.panel(4).second;
            // The position read back still comes out at 100 (or 99 where truncated) with the
            // amount negated.
            EXPECT_TRUE(position == 100 || (!t.lowpassFamily && position == 99)) << t.name << " " << position;
            rig.send(4, 64.0f); // a new amount takes the invert's sign
            EXPECT_LT(c.amount2, 0.0f) << t.name;
            rig.send(5, 0.0f);
            EXPECT_GT(c.amount2, 0.0f) << t.name;
            EXPECT_EQ(rig.panel(5), std::make_pair(0, 0));
        } else {
            // Types without modulation answer ids 3 to 5 with (1, 0), and messages to those ids
            // leave both amounts at 0.
            for (int id : {3, 4, 5}) {
                rig.send(id, 100.0f);
                EXPECT_EQ(rig.panel(id), std::make_pair(1, 0)) << t.name << " id " << id;
            }
            EXPECT_EQ(c.amount1, 0.0f);
            EXPECT_EQ(c.amount2, 0.0f);
        }
        // The panel answers an unknown id with 1, while a message to it still returns 0.
        EXPECT_EQ(rig.panel(9), std::make_pair(1, 0)) << t.name;
        EXPECT_EQ(rig.send(9, 50.0f), 0);
    }
}

TEST(TwoPoleFilters, FixedBandPassIgnoresMessagesAndAnswersItsTwoPanelValues)
{
    // Construction values of 1000 Hz and a damping of 0.25, which the filter takes as given.
    RecordFilterRig rig(create_sbandpass2, "44100 1024 1000 0.25 fixed");
    // A copy, taken before any message or rate change.
    const SBandpass2Data before = rig.data<SBandpass2Data>();
    for (int id = 1; id <= 5; ++id)
        EXPECT_EQ(rig.send(id, 100.0f), 0);
    // The new rate is stored, but the coefficients stay as built.
    rig.record()->setSampleRate(rig.record(), 96000);
    const SBandpass2Data& after = rig.data<SBandpass2Data>();
    EXPECT_EQ(after.b0, before.b0);
    EXPECT_EQ(after.a1, before.a1);
    EXPECT_EQ(after.a2, before.a2);
    EXPECT_EQ(after.sampleRate, 96000.0f);
    // 12.7 log2(1000 / 16) = 75.75; 127 (1 - sqrt(0.25 x 1.0101 - 0.0001)) = 63.6, truncated.
    EXPECT_EQ(rig.panel(1), std::make_pair(0, 76));
    EXPECT_EQ(rig.panel(2), std::make_pair(0, 63));
    // Id 3 is not answered.
    EXPECT_EQ(rig.panel(3).first, 1);
    // The saved text is empty.
    EXPECT_EQ(rig.save(), "");
}

TEST(TwoPoleFilters, StateTextLinesAndTheirReload)
{
    // Low-pass family lines give the cutoff in Hz, the others as a fraction of the rate (2000 /
    // 44100 = 0.0453515). The resonance line holds the damping, and amounts at position 64 read 1,
    // the second shown as -1 with the invert on.
    struct Case {
        const TwoPoleType* type;
        const char* expected;
    } cases[] = {
        {&kTypes[0], "   cutoff       2000\n   resonance    0.79212\n   modulation1  1\n"
                     "   modulation2  -1\n   inv          -1\n"},
        {&kTypes[3], "   cutoff       2000\n   resonance    0.79212\n"},
        {&kTypes[4], "   cutoff       0.0453515\n   resonance    0.79212\n   mod1         1\n"
                     "   mod2         -1\n   inv          -1\n"},
        {&kTypes[5], "   cutoff       0.0453515\n   resonance    0.79212\n"},
    };
    for (const Case& c : cases) {
        RecordFilterRig rig(c.type->factory, line(44100, 2000, 10)); // damping 0.9901199 - 0.198
        if (c.type->modulated) {
            // Position 64 on both amounts is one octave per unit.
            rig.send(3, 64.0f);
            rig.send(4, 64.0f);
            rig.send(5, 1.0f);
        }
        EXPECT_EQ(rig.save("  "), c.expected) << c.type->name;
        // Read back by a fresh module, the same text comes out.
        RecordFilterRig copy(c.type->factory, line(44100, 100, 50));
        // The load stops at the closing brace, leaving "after" unread.
        EXPECT_EQ(copy.load(rig.save("")), "after") << c.type->name;
        EXPECT_EQ(copy.save("  "), c.expected) << c.type->name;
    }
}

TEST(TwoPoleFilters, ReloadAtAnotherRateKeepsHertzInTheLowPassesAndTheFractionInTheBandPasses)
{
    for (const TwoPoleType& t : kTypes) {
        RecordFilterRig rig(t.factory, line(44100, 1000, 10));
        const std::string text = rig.save("");
        RecordFilterRig other(t.factory, line(96000, 50, 10));
        // other is built at 96000 with 50 Hz, so only the loaded text sets its cutoff.
        other.load(text);
        // The low-pass family's stored 1000 Hz becomes 2 pi x 1000 / 96000, about 0.06545 radians,
        // at the new rate; the band-passes' stored fraction keeps the old 0.14248 radians.
        const float expected = t.lowpassFamily ? static_cast<float>(2.0 * M_PI * 1000.0 / 96000.0)
                                               : static_cast<float>(2.0 * M_PI * 1000.0 / 44100.0);
        EXPECT_NEAR(controlsOf(other.record()).cutoffRamp.target, expected, 1e-6f) << t.name;
        // A sample-rate change alone leaves the glide's radians alone until the next message or load.
        RecordFilterRig changed(t.factory, line(44100, 1000, 10));
        changed.record()->setSampleRate(changed.record(), 88200);
        EXPECT_NEAR(controlsOf(changed.record()).cutoffRamp.target, 2.0 * M_PI * 1000.0 / 44100.0, 1e-6) << t.name;
        // Position 64 is 16 x 2^(64/12.7), about 526 Hz, and is converted with the new rate of
        // 88200.
        changed.send(1, 64.0f);
        EXPECT_NEAR(controlsOf(changed.record()).cutoffRamp.target,
                    2.0 * M_PI * 16.0 * std::exp2(64.0 / 12.7) / 88200.0, 1e-6) << t.name;
    }
}

TEST(TwoPoleFilters, LoadingTheInvertSetsTheSecondAmountsSign)
{
    // invert holds -1 when on and 1 when off; a loaded inv of 0 reads as off.
    struct Case {
        const char* text;
        float amount2;
        float invert;
    } cases[] = {
        {"modulation2 -0.5 inv -1", -0.5f, -1.0f},
        {"modulation2 -0.5 inv 1", 0.5f, 1.0f},
        {"modulation2 0.5 inv -1", -0.5f, -1.0f},
        {"inv -1 modulation2 0.5", 0.5f, -1.0f}, // read in order: the later amount stands as written
        {"modulation2 0.75 inv 0", 0.75f, 1.0f},
    };
    // In the first three cases the loaded inv sets the sign of an amount read before it and keeps
    // the amount's magnitude.
    for (const auto& c : cases) {
        for (bool bandpass : {false, true}) {
            RecordFilterRig rig(bandpass ? create_vbandpass2 : create_vlowpass2, line(44100, 1000, 10));
            std::string text = c.text;
            // The band-pass names its second amount mod2; 11 is the length of "modulation2".
            if (bandpass)
                text.replace(text.find("modulation2"), 11, "mod2");
            rig.load(text);
            EXPECT_EQ(controlsOf(rig.record()).amount2, c.amount2) << text;
            EXPECT_EQ(controlsOf(rig.record()).invert, c.invert) << text;
        }
    }
}

TEST(TwoPoleFilters, ConstructionResonancesOutsideTheirRangeAreLimitedToUsableDamping)
{
    struct Case {
        float resonance;
        // The construction law 0.9901199 - 0.0198 x resonance gives 0.9901199 at 0 and 0.0001199
        // at 50. At -10 it would give 1.1881 and at 80 it would give -0.5939, which are limited to
        // 1 and 0.
        float damping;
    } cases[] = {{0.0f, 0.9901199f}, {50.0f, 0.0001199f}, {-10.0f, 1.0f}, {80.0f, 0.0f}};
    for (const TwoPoleType& t : kTypes) {
        for (const Case& c : cases) {
            RecordFilterRig rig(t.factory, line(44100, 3000, c.resonance));
            EXPECT_NEAR(controlsOf(rig.record()).dampingRamp.current, c.damping, 1e-6f) << t.name << " " << c.resonance;
            // Even with no damping, 5000 noise samples must stay finite.
            const std::vector<float> y = rig.blocks(noise(5000));
            EXPECT_TRUE(std::isfinite(y.back())) << t.name << " " << c.resonance;
        }
    }
}

TEST(TwoPoleFilters, LoadSkipsUnusableValuesAndReportsToTheGuiWhenSaved)
{
    for (const TwoPoleType& t : kTypes) {
        RecordFilterRig rig(t.factory, line(44100, 1000, 10));
        TwoPoleControls& c = controlsOf(rig.record());
        // Kept to show that the skipped cutoffs change nothing.
        const float cutoff = c.cutoffRamp.target;
        // Unknown names, a negative cutoff, NaN and text are skipped; a damping past 1 is limited.
        EXPECT_EQ(rig.load("colour blue cutoff -300 cutoff nan resonance 4 cutoff x"), "after");
        EXPECT_EQ(c.cutoffRamp.target, cutoff) << t.name;
        // In state text the resonance value is the damping itself, so 4 is limited to 1.
        EXPECT_EQ(c.dampingRamp.target, 1.0f) << t.name;
        EXPECT_TRUE(rig.log().reports.empty()) << "not saved: nothing reported";

        // Once saved, a load reports every value it holds, in id order.
        rig.setSaved(true);
        rig.load("resonance -2");
        // -2 is limited to a damping of 0.
        EXPECT_EQ(c.dampingRamp.target, 0.0f) << t.name;
        std::vector<int> ids;
        for (const auto& r : rig.log().reports)
            ids.push_back(r.first);
        // Ids 1 to 5 on modulated types, only cutoff and resonance on the others.
        EXPECT_EQ(ids, t.modulated ? std::vector<int>({1, 2, 3, 4, 5}) : std::vector<int>({1, 2})) << t.name;
        // Undamped, yet the section stays finite.
        const std::vector<float> y = rig.blocks(noise(20000));
        float largest = 0.0f;
        for (float v : y)
            largest = std::max(largest, std::fabs(v));
        EXPECT_TRUE(std::isfinite(largest)) << t.name;
    }
}

} // namespace
} // namespace qel
