// The three-point reader: its weight table against the closed form and an outside Lagrange fit,
// and where the slewed and direct reads take their samples.
#include "dsp/three_point_reader.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

TEST(FracTable, EntriesHoldTheClosedFormAndTheLagrangeWeights)
{
    // Entry 0, 32 and 63 as the law gives them, to the bit.
    EXPECT_EQ(kFracTable.k0[0], 0.375f);
    EXPECT_EQ(kFracTable.k1[0], 0.75f);
    EXPECT_EQ(kFracTable.k2[0], -0.125f);
    EXPECT_EQ(kFracTable.k0[32], 0.0f);
    EXPECT_EQ(kFracTable.k1[32], 1.0f);
    EXPECT_EQ(kFracTable.k2[32], 0.0f);
    EXPECT_EQ(kFracTable.k0[63], -0.1248779296875f);
    EXPECT_EQ(kFracTable.k1[63], 0.765380859375f);
    EXPECT_EQ(kFracTable.k2[63], 0.3594970703125f);

    const test::CommandResult result =
        test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR + "/three_point_reference.py");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream reference(result.output);
    for (int j = 0; j < kFracSteps; ++j) {
        // The closed form in single precision, evaluated here at run time.
        volatile float jf = static_cast<float>(j);
        const float t = jf * 0.015625f;
        const float h = jf * 0.0078125f - 0.25f;
        EXPECT_EQ(kFracTable.k0[j], h * (t - 1.5f)) << j;
        EXPECT_EQ(kFracTable.k1[j], -(t + 0.5f) * (t - 1.5f)) << j;
        EXPECT_EQ(kFracTable.k2[j], h * (t + 0.5f)) << j;
        double l0 = 0, l1 = 0, l2 = 0;
        ASSERT_TRUE(reference >> l0 >> l1 >> l2);
        EXPECT_NEAR(kFracTable.k0[j], l0, 2e-7) << j;
        EXPECT_NEAR(kFracTable.k1[j], l1, 2e-7) << j;
        EXPECT_NEAR(kFracTable.k2[j], l2, 2e-7) << j;
        EXPECT_NEAR(kFracTable.k0[j] + kFracTable.k1[j] + kFracTable.k2[j], 1.0f, 2e-7) << j;
    }
}

// A ring that the test writes as a module does: the input at w, then one read, then w advances.
struct SlewedLine {
    std::vector<float> ring = std::vector<float>(kFracRingLength, 0.0f);
    t_slewed_tap tap;
    int32_t w = 0;

    explicit SlewedLine(float position) { w = tap.start(position); }

    float step(float x, float target)
    {
        ring[w & kFracRingMask] = x;
        const float y = tap.next(ring.data(), target);
        w = (w + 1) & kFracRingMask;
        return y;
    }
};

// A signal whose samples are all different, so a read names the samples it took.
float ramp(int i) { return static_cast<float>(i) * 0.001f + 1.0f; }

TEST(SlewedRead, AConstantTargetDelaysByPositionPlusOneHalf)
{
    // position, and the delay in samples it gives: whole, or between two samples with the weights
    // of the step.
    for (const float position : {0.0f, 3.0f, 10.5f, 99.984375f, 500.25f}) {
        SlewedLine line(position);
        const int whole = static_cast<int>(position);
        const int j = static_cast<int>((position - static_cast<float>(whole)) * 64.0f);
        const int warm = 600;
        for (int i = 0; i < warm + 200; ++i) {
            const float y = line.step(ramp(i), position);
            if (i < warm)
                continue;
            // The signal at i - whole, i - whole - 1 and i - whole - 2.
            const float expected = kFracTable.k0[j] * ramp(i - whole) + kFracTable.k1[j] * ramp(i - whole - 1) +
                                   kFracTable.k2[j] * ramp(i - whole - 2);
            ASSERT_EQ(y, expected) << position << " at " << i;
            // A ramp is read exactly where the delay says: position + 0.5 samples back.
            ASSERT_NEAR(y, ramp(i) - 0.001f * (position + 0.5f), 2e-5f) << position << " at " << i;
        }
        EXPECT_EQ(line.tap.delay, whole);
        EXPECT_EQ(line.tap.read, (line.w - whole) & kFracRingMask);
    }
    // Step 32: exactly the sample one further back.
    SlewedLine line(7.5f);
    for (int i = 0; i < 100; ++i) {
        const float y = line.step(ramp(i), 7.5f);
        if (i >= 10) {
            ASSERT_EQ(y, ramp(i - 8)) << i;
        }
    }
}

TEST(SlewedRead, JumpsAreCrossedOneSamplePerOutputAndTheStepWaitsForTheIntegerPart)
{
    struct Case {
        float from, to;
        int consumedPerOutput; // while crossing: 2 shrinking, 0 growing
    } cases[] = {{100.0f, 90.25f, 2}, {90.0f, 100.75f, 0}};
    for (const Case& c : cases) {
        SlewedLine line(c.from);
        for (int i = 0; i < 300; ++i)
            line.step(ramp(i), c.from);
        const int fromWhole = static_cast<int>(c.from);
        const int toWhole = static_cast<int>(c.to);
        const int toStep = static_cast<int>((c.to - static_cast<float>(toWhole)) * 64.0f);
        const float held[3] = {line.tap.h0, line.tap.h1, line.tap.h2};
        for (int k = 1; k <= 10; ++k) {
            const int32_t readBefore = line.tap.read;
            const float y = line.step(ramp(299 + k), c.to);
            const int32_t delay = fromWhole + (toWhole - fromWhole) * k / 10;
            EXPECT_EQ(line.tap.delay, delay) << c.from << " output " << k;
            EXPECT_EQ((line.tap.read - readBefore) & kFracRingMask, c.consumedPerOutput) << c.from << " output " << k;
            // The fraction is applied only on the output where the integer part arrives.
            EXPECT_EQ(line.tap.step, k < 10 ? 0 : toStep) << c.from << " output " << k;
            const int j = k < 10 ? 0 : toStep;
            if (c.consumedPerOutput == 2) {
                // Reading twice as fast: the three newest taps behind the delay now in force.
                const int i = 299 + k;
                EXPECT_EQ(y, kFracTable.k0[j] * ramp(i - delay) + kFracTable.k1[j] * ramp(i - delay - 1) +
                                 kFracTable.k2[j] * ramp(i - delay - 2))
                    << "output " << k;
            } else {
                EXPECT_EQ(y, kFracTable.k0[j] * held[0] + kFracTable.k1[j] * held[1] + kFracTable.k2[j] * held[2])
                    << "output " << k;
            }
        }
        EXPECT_EQ(line.tap.read, (line.w - toWhole) & kFracRingMask);
        // From here the new delay holds.
        const float y = line.step(ramp(310), c.to);
        EXPECT_EQ(y, kFracTable.k0[toStep] * ramp(310 - toWhole) + kFracTable.k1[toStep] * ramp(309 - toWhole) +
                         kFracTable.k2[toStep] * ramp(308 - toWhole));
    }
}

TEST(DirectRead, ReadsTheThreeTapsOfAnyPositionAcrossTheRingsEnd)
{
    std::vector<float> ring(kFracRingLength);
    for (int i = 0; i < kFracRingLength; ++i)
        ring[i] = ramp(i);
    struct Case {
        int32_t w;
        float position;
        int32_t newest; // ring index of the first tap
        int j;
    } cases[] = {{100, 0.0f, 100, 0}, {100, 10.5f, 90, 32}, {1, 2.984375f, 8191, 63}, {0, 0.25f, 0, 16}};
    for (const Case& c : cases) {
        const float expected = kFracTable.k0[c.j] * ring[c.newest & kFracRingMask] +
                               kFracTable.k1[c.j] * ring[(c.newest - 1) & kFracRingMask] +
                               kFracTable.k2[c.j] * ring[(c.newest - 2) & kFracRingMask];
        EXPECT_EQ(readDirect(ring.data(), c.w, c.position), expected) << c.w << " " << c.position;
    }
    // A negative position stays on the table's first entry.
    EXPECT_EQ(fracStepIndex(-0.3f), 0);
    EXPECT_EQ(fracStepIndex(0.9999999f), 63);
}

} // namespace
} // namespace qel
