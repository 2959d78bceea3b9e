/*
 * Tests the LFO waveform record: each shape's value across one cycle, the segment parameters that
 * the width sets, the random shapes' draws at phase wraps, and the clocked driver that advances a
 * BeatClock and then evaluates the waveform. Records are built through init and, when a width is
 * given, setWidth. An independent copy of the generator predicts every draw, so held and previous
 * values can be compared exactly. The tests read the record's public fields (lastPhase, held,
 * previous, slope1, offset2 and so on) directly after each call.
 */
#include "dsp/lfo_waveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using qel::BeatClock;
using qel::LfoWaveform;

// The generator's draws worked out independently: the classic LCG and the -1..1 mapping.
struct ReferenceDraws {
    // The running LCG value; each next() advances it once, so it matches the record only when it
    // is seeded alike and drawn in the same order.
    uint32_t state;
    float next()
    {
        state = state * 214013u + 2531011u;
        // Bits 16 to 30 of the new state give r in 0..32767, so the mapping yields -1 for r = 0
        // and 1 - 1/16384 for r = 32767, the two extremes the range test expects.
        const int r = static_cast<int>((state >> 16) & 0x7FFF);
        return 2.0f * static_cast<float>(r / 32768.0) - 1.0f;
    }
};

// setWidth is called only for a width other than 0.5, so default-width cases check the segments
// that init alone leaves in place.
LfoWaveform made(int shape, float width = 0.5f, uint32_t seed = 7)
{
    LfoWaveform w;
    w.init(shape, seed);
    if (width != 0.5f)
        w.setWidth(width);
    return w;
}

TEST(LfoWaveform, ShapesGiveTheirValuesAcrossTheCycle)
{
    struct Case {
        int shape;
        float width, phase, expected, tolerance;
    } cases[] = {
        // squares switch at the width
        {0, 0.5f, 0.0f, -1.0f, 0}, {0, 0.5f, 0.4999f, -1.0f, 0}, {0, 0.5f, 0.5f, 1.0f, 0}, {0, 0.5f, 1.0f, 1.0f, 0},
        {10, 0.5f, 0.0f, 1.0f, 0}, {10, 0.5f, 0.5f, -1.0f, 0}, {10, 0.5f, 0.99f, -1.0f, 0},
        {0, 0.0f, 0.0f, 1.0f, 0}, {0, 0.0f, 0.7f, 1.0f, 0}, {10, 0.0f, 0.0f, -1.0f, 0}, {10, 0.0f, 0.7f, -1.0f, 0},
        {0, 0.25f, 0.2f, -1.0f, 0}, {0, 0.25f, 0.3f, 1.0f, 0},
        // triangle peaks at the width
        {1, 0.5f, 0.0f, -1.0f, 0}, {1, 0.5f, 0.25f, 0.0f, 0}, {1, 0.5f, 0.5f, 1.0f, 0}, {1, 0.5f, 1.0f, -1.0f, 0},
        {1, 0.0f, 0.0f, 1.0f, 0}, {1, 0.0f, 0.25f, 0.5f, 0}, {1, 0.0f, 1.0f, -1.0f, 0},
        {1, 0.25f, 0.125f, 0.0f, 0}, {1, 0.25f, 0.625f, 0.0f, 1e-6f},
        {1, 1.0f, 0.5f, 0.0f, 0}, {1, 1.0f, 1.0f, -1.0f, 0},
        // sine: the quintic, and any unknown shape number
        {2, 0.5f, 0.0f, 0.0f, 0}, {2, 0.5f, 0.25f, 0.99984f, 1e-5f}, {2, 0.5f, 0.5f, 0.0f, 1e-5f},
        {2, 0.5f, 0.75f, -0.99984f, 1e-5f}, {2, 0.5f, 1.0f, 0.0f, 1e-5f},
        {11, 0.5f, 0.25f, 0.99984f, 1e-5f}, {-1, 0.5f, 0.75f, -0.99984f, 1e-5f}, {1000, 0.5f, 0.25f, 0.99984f, 1e-5f},
        // ramps
        {3, 0.5f, 0.0f, -1.0f, 0}, {3, 0.5f, 0.75f, 0.5f, 0}, {3, 0.5f, 1.0f, 1.0f, 0},
        {4, 0.5f, 0.0f, 1.0f, 0}, {4, 0.5f, 0.75f, -0.5f, 0}, {4, 0.5f, 1.0f, -1.0f, 0},
        // two segments: the mirrored triangle at width 0.5, but slope1 + offset1 at exactly 1
        {9, 0.5f, 0.0f, 1.0f, 0}, {9, 0.5f, 0.25f, 0.0f, 0}, {9, 0.5f, 0.5f, -1.0f, 0}, {9, 0.5f, 0.75f, 0.0f, 0},
        {9, 0.5f, 0.999f, 0.996f, 1e-5f}, {9, 0.5f, 1.0f, -3.0f, 0}, {9, 0.5f, 1.5f, -3.0f, 0},
        {9, 0.9f, 0.86f, -1.0f, 1e-6f}, {9, 0.9f, 0.899f, -1.0907f, 1e-4f}, {9, 0.9f, 0.9f, -0.428571f, 1e-4f},
        {9, 0.9f, 0.95f, 0.285714f, 1e-4f}, {9, 0.0f, 0.0f, -1.105263f, 1e-6f}, {9, 0.0f, 0.05f, -1.0f, 1e-6f},
        {9, 1.0f, 0.95f, -1.0f, 1e-6f}, {9, 1.0f, 1.0f, 1.0f - 2.0f / 0.95f, 1e-6f},
    };
    for (const auto& c : cases) {
        LfoWaveform w = made(c.shape, c.width);
        EXPECT_NEAR(w.valueAt(c.phase), c.expected, c.tolerance)
            << "shape " << c.shape << " width " << c.width << " phase " << c.phase;
        // Every shape records the phase it was evaluated at, which the random shapes later compare
        // against to detect a wrap.
        EXPECT_EQ(w.lastPhase, c.phase);
    }
}

// The sine is a quintic approximation. It stays within 0.016 of the true sine over 4001 evenly
// spaced phases and peaks slightly above 1, a little before a quarter cycle.
TEST(LfoWaveform, SineStaysCloseToTheTrueSine)
{
    LfoWaveform w = made(LfoWaveform::kSine);
    float peak = -2.0f;
    float peakAt = 0.0f;
    for (int n = 0; n <= 4000; ++n) {
        const float x = static_cast<float>(n) / 4000.0f;
        const float v = w.valueAt(x);
        EXPECT_NEAR(v, std::sin(2.0 * M_PI * x), 0.016) << x;
        if (v > peak) {
            peak = v;
            peakAt = x;
        }
    }
    EXPECT_NEAR(peak, 1.0003f, 1e-4f);
    EXPECT_NEAR(peakAt, 0.245f, 0.003f);
}

// The tabled slopes put the end of the fall at 0.05 + 0.9 * width: 0.05, 0.5, 0.86 and 0.95 for
// widths 0, 0.5, 0.9 and 1, so neither segment ever gets zero length. fallLength is 1 - width
// after clamping.
TEST(LfoWaveform, WidthMovesTheSegmentsAndStaysInRange)
{
    struct Case {
        float width, fallLength, slope1, slope2, offset2;
    } cases[] = {
        {0.5f, 0.5f, -4.0f, 4.0f, -3.0f},
        {0.0f, 1.0f, -40.0f, 2.0f / 0.95f, -1.0f - (2.0f / 0.95f) * 0.05f},
        {0.9f, 0.1f, -2.0f / 0.86f, 2.0f / 0.14f, -1.0f - (2.0f / 0.14f) * 0.86f},
        {-3.0f, 1.0f, -40.0f, 2.0f / 0.95f, -1.0f - (2.0f / 0.95f) * 0.05f}, // clamped to 0
        {7.0f, 0.0f, -2.0f / 0.95f, 40.0f, -39.0f},                           // clamped to 1
    };
    for (const auto& c : cases) {
        LfoWaveform w = made(LfoWaveform::kTwoSegments);
        w.setWidth(c.width);
        EXPECT_FLOAT_EQ(w.fallLength, c.fallLength) << c.width;
        // The tolerance is relative plus absolute because the slopes range from about 2 to 40.
        EXPECT_NEAR(w.slope1, c.slope1, 1e-6f * std::fabs(c.slope1) + 1e-5f) << c.width;
        EXPECT_NEAR(w.slope2, c.slope2, 1e-6f * std::fabs(c.slope2) + 1e-5f) << c.width;
        // offset1 is 1 for every width, so the fall always starts at +1 at phase 0.
        EXPECT_EQ(w.offset1, 1.0f);
        EXPECT_NEAR(w.offset2, c.offset2, 1e-4f) << c.width;
    }

    // The defaults are the segments of width 0.5.
    LfoWaveform fresh = made(LfoWaveform::kTwoSegments);
    EXPECT_EQ(fresh.width, 0.5f);
    EXPECT_EQ(fresh.slope1, -4.0f);
    EXPECT_EQ(fresh.slope2, 4.0f);
    EXPECT_EQ(fresh.offset2, -3.0f);
}

// init draws twice, first into previous and then into held. On a wrap, meaning a phase below the
// last one, held moves to previous and a new value is drawn. Sample-and-hold returns held, and the
// random ramp interpolates from previous to held by phase.
TEST(LfoWaveform, RandomShapesHoldWithinACycleAndDrawAtTheWrap)
{
    for (int shape : {LfoWaveform::kSampleAndHold, LfoWaveform::kRandomRamp}) {
        ReferenceDraws draws{1234};
        const float first = draws.next();
        const float second = draws.next();
        LfoWaveform w = made(shape, 0.5f, 1234);
        EXPECT_EQ(w.previous, first) << "the first draw at creation is the previous value";
        EXPECT_EQ(w.held, second);

        auto expectedAt = [&](float x) {
            return shape == LfoWaveform::kSampleAndHold ? w.held : w.previous + (w.held - w.previous) * x;
        };
        // Right after init the last phase compares as no wrap at phase 0, so evaluating at 0 must
        // not draw.
        EXPECT_EQ(w.valueAt(0.0f), expectedAt(0.0f)) << "phase 0 after creation is no wrap";
        EXPECT_EQ(w.held, second);
        EXPECT_EQ(w.valueAt(0.2f), expectedAt(0.2f));
        EXPECT_EQ(w.valueAt(0.6f), expectedAt(0.6f));
        EXPECT_EQ(w.valueAt(0.6f), expectedAt(0.6f)) << "an unchanged phase draws nothing";
        EXPECT_EQ(w.held, second);

        const float third = draws.next();
        // 0.1 is below the last phase of 0.6, which is the wrap that triggers the third draw.
        const float afterWrap = w.valueAt(0.1f);
        EXPECT_EQ(w.previous, second) << "the old held value becomes the previous one";
        EXPECT_EQ(w.held, third);
        EXPECT_EQ(afterWrap, expectedAt(0.1f));
        if (shape == LfoWaveform::kSampleAndHold) {
            EXPECT_EQ(afterWrap, third);
        } else {
            EXPECT_FLOAT_EQ(afterWrap, second + (third - second) * 0.1f);
        }
    }

    // Shapes 5 and 6 show the values but leave drawing to their user.
    for (int shape : {LfoWaveform::kHeldValue, LfoWaveform::kLineFromPrevious}) {
        LfoWaveform w = made(shape, 0.5f, 99);
        const float held = w.held, previous = w.previous;
        w.valueAt(0.9f);
        const float v = w.valueAt(0.25f);
        EXPECT_EQ(w.held, held);
        EXPECT_EQ(w.previous, previous);
        EXPECT_EQ(v, shape == LfoWaveform::kHeldValue ? held : previous + (held - previous) * 0.25f);
    }
}

// 100000 draws reach both ends of the mapping exactly: r = 0 gives -1 and r = 32767 gives 1 -
// 1/16384.
TEST(LfoWaveform, DrawsSpanTheirRangeAndDifferBetweenInstances)
{
    LfoWaveform w = made(LfoWaveform::kSampleAndHold);
    float lowest = 2.0f, highest = -2.0f;
    for (int n = 0; n < 100000; ++n) {
        const float v = w.drawRandom();
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_EQ(lowest, -1.0f);
    EXPECT_EQ(highest, 1.0f - 1.0f / 16384.0f);

    // Two records created one after the other draw from distinct seeds.
    LfoWaveform a, b;
    // Without a seed argument, init gives each record a different generator state.
    a.init(LfoWaveform::kSampleAndHold);
    b.init(LfoWaveform::kSampleAndHold);
    EXPECT_NE(a.random.state(), b.random.state());
}

TEST(LfoWaveform, ClockedPhaseFollowsTheClockAndEvaluatesTheWaveform)
{
    // Free running: the first sample lands on the reset phase, then the phase steps.
    {
        BeatClock clock;
        clock.init(1000.0f); // 2 cycles per second: 0.002 per sample
        LfoWaveform w = made(LfoWaveform::kRampUp);
        // The first call lands on the reset phase, 0, so the ramp reads 2 * 0 - 1; the phase only
        // steps on the next call.
        EXPECT_EQ(qel::advanceClockedPhase(clock, w, 0.0f, 0.0f, 1.0f), -1.0f);
        EXPECT_FLOAT_EQ(qel::advanceClockedPhase(clock, w, 0.0f, 0.0f, 1.0f), 2.0f * 0.002f - 1.0f);
        EXPECT_FLOAT_EQ(qel::advanceClockedPhase(clock, w, 0.0f, 1.0f, 1.0f), 2.0f * 0.004f - 1.0f)
            << "the reset input is ignored unless the clock asks for it";
    }
    // The step is limited, so a cycle never takes fewer than about two samples.
    {
        BeatClock clock;
        clock.init(1000.0f);
        // Clearing resetPending skips the landing on the reset phase, so the first call already
        // steps. The step is held at 0.49999 rather than 0.3 times the last argument, 2.
        clock.resetPending = 0;
        clock.increment = 0.3f;
        LfoWaveform w = made(LfoWaveform::kRampUp);
        EXPECT_FLOAT_EQ(qel::advanceClockedPhase(clock, w, 0.0f, 0.0f, 2.0f), 2.0f * 0.49999f - 1.0f);
    }
    // An external clock with edges every 100 samples sets the rate from the second edge on.
    {
        // With sync on, the clock input's edges at samples 100 and 200 set the rate; the increment
        // is fixed from the second edge, and that same sample already advances by it.
        BeatClock clock;
        clock.init(44100.0f);
        clock.divisionLength = 1.0f;
        clock.setSync(true);
        LfoWaveform w = made(LfoWaveform::kRampUp);
        float phaseBeforeLastEdge = 0.0f;
        for (int n = 1; n <= 200; ++n) {
            // The phase is captured before the 200th call, the one that sees the second edge.
            if (n == 200)
                phaseBeforeLastEdge = clock.phase;
            qel::advanceClockedPhase(clock, w, n % 100 == 0 ? 1.0f : 0.0f, 0.0f, 1.0f);
        }
        EXPECT_FLOAT_EQ(clock.increment, 1.0f / 24000.0f);
        EXPECT_FLOAT_EQ(clock.phase, phaseBeforeLastEdge + 1.0f / 24000.0f);
        // Then the phase moves by exactly that increment per sample.
        const float before = clock.phase;
        const float v = qel::advanceClockedPhase(clock, w, 0.0f, 0.0f, 1.0f);
        EXPECT_FLOAT_EQ(clock.phase, before + 1.0f / 24000.0f);
        EXPECT_EQ(v, 2.0f * clock.phase - 1.0f);
    }
    // With the reset input enabled, a rising reset puts the waveform back at the reset phase.
    {
        BeatClock clock;
        clock.init(1000.0f);
        // resetOnGate makes a rising reset input jump the phase back to resetPhase. Because 0.5 is
        // below the phase it just reached (about 0.502), the random shapes treat the jump as a
        // wrap and draw.
        clock.resetOnGate = 1;
        clock.resetPhase = 0.5f;
        LfoWaveform w = made(LfoWaveform::kSampleAndHold, 0.5f, 3);
        qel::advanceClockedPhase(clock, w, 0.0f, 0.0f, 1.0f); // lands on 0.5
        qel::advanceClockedPhase(clock, w, 0.0f, 0.0f, 1.0f);
        const float held = w.held;
        qel::advanceClockedPhase(clock, w, 0.0f, 1.0f, 1.0f);
        EXPECT_EQ(clock.phase, 0.5f);
        EXPECT_NE(w.held, held) << "the jump back counts as a wrap for the random shapes";
    }
}

} // namespace
