/*
 * Tests the ladder filter kernel and the driveShape waveshaper. Impulse responses of prepared
 * kernels are evaluated at chosen frequencies with responseAt and compared with a scipy reference,
 * which runKernelReferences runs in one interpreter. They are then checked against closed-form
 * gains at DC and the cutoff. Further tests check that full feedback sustains a ring at the
 * cutoff, what prepare sets, and how a cutoff at Nyquist behaves. The drive tests hold driveShape
 * to a double-precision restatement of its six curves, to their joins at the knees, and to which
 * settings leave the signal untouched.
 */
#include "dsp/ladder_filter_kernel.h"

#include "dsp/kernel_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace {

using namespace qel;

// prepare comes first because it resets the controls to defaults (cutoff 1000, q 3 in the prepare
// test); the targets set afterwards override those defaults.
LadderFilterKernel preparedLadder(float sampleRate, float cutoff, float feedback)
{
    LadderFilterKernel kernel;
    kernel.prepare(sampleRate);
    kernel.cutoff.setTarget(cutoff);
    kernel.q.setTarget(feedback);
    return kernel;
}

// Root mean square over the half-open range [from, to), summed in double; an empty range divides
// zero by zero.
double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

TEST(LadderFilterKernel, ResponseIsTheBilinearTransformOfTheLadder)
{
    struct Case {
        float sampleRate, cutoff, feedback;
    };
    // Feedback stays below 4, which is tested separately as the ringing case, across three sample
    // rates and cutoffs from 150 Hz to 12 kHz.
    const Case cases[] = {{48000, 1000, 0}, {48000, 1000, 3}, {48000, 1000, 3.9f}, {44100, 150, 1.5f},
                          {96000, 12000, 2.5f}};
    std::vector<qel::test::KernelRequest> requests;
    for (const Case& c : cases) {
        std::ostringstream arguments;
        // Nine significant digits are enough to round-trip any float, so the script sees exactly
        // the settings the kernel uses.
        arguments.precision(9);
        arguments << "ladder " << c.sampleRate << ' ' << c.cutoff << ' ' << c.feedback;
        // DC, the cutoff, points below and above it, and 0.45 of the sample rate near Nyquist;
        // runKernelReferences checks that as many frequencies come back.
        requests.push_back({arguments.str(), {0.0, c.cutoff, 0.5 * c.cutoff, 0.95 * c.cutoff, 2.0 * c.cutoff,
                                              4.0 * c.cutoff, 0.45 * c.sampleRate}});
    }
    const auto references = qel::test::runKernelReferences(requests);
    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        const Case& c = cases[ci];
        LadderFilterKernel kernel = preparedLadder(c.sampleRate, c.cutoff, c.feedback);
        // 65536 samples, over 1.3 s at 48 kHz, let these damped responses decay so the truncated
        // sum stands for the settled response.
        const auto ir = qel::test::impulseResponse(kernel, 1 << 16);
        const auto& reference = references[ci];
        // The bound scales with the largest reference magnitude, floored at 1, so resonant cases
        // with a tall peak get a proportionally wider absolute tolerance.
        double largest = 1.0;
        for (const auto& h : reference.response)
            largest = std::max(largest, std::abs(h));
        for (size_t i = 0; i < reference.hz.size(); ++i) {
            const auto h = qel::test::responseAt(ir, reference.hz[i], c.sampleRate);
            EXPECT_LT(std::abs(h - reference.response[i]), 2e-4 * largest)
                << requests[ci].arguments << " at " << reference.hz[i] << " Hz: " << h << " against "
                << reference.response[i];
        }
        // 3.5/(1 + k) at DC and 3.5/(4 - k) at the cutoff.
        EXPECT_NEAR(std::abs(qel::test::responseAt(ir, 0.0, c.sampleRate)), 3.5 / (1.0 + c.feedback), 1e-3)
            << requests[ci].arguments;
        // Here the tolerance is relative to the expected magnitude: for feedback 3.9 the gain is
        // 3.5 / 0.1 = 35, so the bound is 0.007.
        EXPECT_NEAR(std::abs(qel::test::responseAt(ir, c.cutoff, c.sampleRate)), 3.5 / (4.0 - c.feedback),
                    2e-4 * 3.5 / (4.0 - c.feedback))
            << requests[ci].arguments;
    }
    // Feedback beyond 4 is held at 4 by its control.
    LadderFilterKernel held = preparedLadder(48000, 1000, 6);
    // process(0) produces no samples but brings feedback up to date with the held control before
    // it is read.
    held.process(0);
    EXPECT_EQ(held.feedback, 4.0f);
}

TEST(LadderFilterKernel, FullFeedbackRingsAtTheCutoffWithoutDecaying)
{
    const float fs = 48000;
    // Feedback 4 is the q control's maximum, where the ladder has no net damping at the cutoff.
    LadderFilterKernel kernel = preparedLadder(fs, 1000, 4);
    const auto ir = qel::test::impulseResponse(kernel, 4 * 48000);
    // The early window skips the first 0.1 s of onset and measures the next 0.1 s; the late window
    // is the last 0.1 s of the four seconds.
    const double early = rms(ir, 4800, 9600);
    const double late = rms(ir, ir.size() - 4800, ir.size());
    EXPECT_GT(early, 1e-3);
    // In single precision the ring creeps up by about 2 % in four seconds; it neither dies nor bursts.
    EXPECT_NEAR(late / early, 1.0, 0.05);
    // Whereas a feedback just below it dies away within the same four seconds.
    LadderFilterKernel damped = preparedLadder(fs, 1000, 3.9f);
    const auto decaying = qel::test::impulseResponse(damped, 4 * 48000);
    EXPECT_LT(rms(decaying, decaying.size() - 4800, decaying.size()), 1e-3 * rms(decaying, 4800, 9600));

    // The ring sits at the cutoff: about 1000 zero crossings upwards per second.
    int crossings = 0;
    // Counts upward zero crossings over the last 48000 samples, one second, where a 1000 Hz ring
    // gives 1000 within two.
    for (size_t i = ir.size() - 48000; i < ir.size(); ++i)
        crossings += ir[i - 1] < 0.0f && ir[i] >= 0.0f;
    EXPECT_NEAR(crossings, 1000, 2);
}

TEST(LadderFilterKernel, PrepareSetsControlsAndTheNyquistCutoffPassesTheInputAtTheDcGain)
{
    LadderFilterKernel kernel;
    // A nonzero state value that must read 0 afterwards shows that prepare clears the filter
    // state.
    kernel.s2 = 0.5f;
    kernel.prepare(44100);
    EXPECT_STREQ(kernel.inputName, "kAudioInput");
    EXPECT_STREQ(kernel.outputName, "kAudioOutput");
    EXPECT_STREQ(kernel.cutoff.name, "kCutoff");
    EXPECT_STREQ(kernel.q.name, "kQ");
    // The cutoff's maximum is half the sample rate, 22050 at 44.1 kHz.
    EXPECT_EQ(kernel.cutoff.max, 22050.0f);
    EXPECT_EQ(kernel.cutoff.current, 1000.0f);
    EXPECT_EQ(kernel.q.current, 3.0f);
    EXPECT_EQ(kernel.q.max, 4.0f);
    EXPECT_EQ(kernel.feedback, 3.0f);
    EXPECT_EQ(kernel.s2, 0.0f);
    // Right after prepare the controls report no pending update.
    EXPECT_FALSE(kernel.needsUpdate());

    // At the control's maximum of fs / 2 the prewarped frequency turns hugely negative.
    LadderFilterKernel wide = preparedLadder(48000, 30000, 2);
    std::vector<float> noise(400);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin(2.7f * static_cast<float>(i)) * 0.8f + std::sin(0.1f * static_cast<float>(i)) * 0.2f;
    wide.input = noise.data();
    wide.process(400);
    // Once g is this large, the output must equal the input scaled by the DC gain for feedback 2,
    // which is 3.5 / 3.
    EXPECT_LT(wide.g, -1e6f);
    for (size_t i = 0; i < noise.size(); ++i)
        ASSERT_NEAR(wide.output[i], 3.5f / 3.0f * noise[i], 1e-3) << i;
}

// The curves from their definition in v = gain x, in double precision: beyond |v| = 1 the result
// is limit - numerator / b^3 with b = (v - shift) / (shift + 1) below and (v + shift) / (shift + 1)
// above, except the 1.3 limit above, whose b is (10 v - 1) / 9.
double driveReference(int kind, double x)
{
    // At |v| = 1 each side's b is ±1, so the result is ±(limit - numerator), which is 1 for 8 - 7,
    // 4 - 3, 2 - 1 and, with b = (10 - 1) / 9 = 1, for 1.3 - 0.3.
    struct Side {
        double numerator, shift, limit;
    };
    const Side eight{7, 20, 8}, four{3, 8, 4}, two{1, 2, 2};
    const struct {
        double gain;
        Side below, above;
    } curves[] = {{1, eight, eight}, {1.41421354, four, four}, {2, two, two},
                  {1, eight, four},  {1.41421354, eight, two}, {2, eight, {0.3, 0, 1.3}}};
    // Only kinds 1 to 6 index this table; callers pass the truncated drive setting.
    const auto& curve = curves[kind - 1];
    const double v = curve.gain * x;
    if (v < -1.0) {
        const double b = (v - curve.below.shift) / (curve.below.shift + 1.0);
        // Below the knee b is negative, e.g. v = -1 gives b = -21 / 21 = -1 and -7 / -1 - 8 = -1;
        // as v falls further, -numerator / b^3 shrinks towards 0 and the result nears -limit from
        // above.
        return -curve.below.numerator / (b * b * b) - curve.below.limit;
    }
    if (v > 1.0) {
        // The sixth curve is told apart by exact comparison with the literal 1.3 stored in its
        // table entry.
        const double b = curve.above.limit == 1.3 ? (10.0 * v - 1.0) / 9.0
                                                  : (v + curve.above.shift) / (curve.above.shift + 1.0);
        return -curve.above.numerator / (b * b * b) + curve.above.limit;
    }
    return v;
}

// Shapes a single sample in place through driveShape and returns it.
float driven(float drive, float x)
{
    driveShape(drive, &x, 1);
    return x;
}

TEST(DriveShape, CurvesFollowTheirDefinitions)
{
    struct Case {
        float drive, x;
        double expected; // NaN: compare with the definition only
    };
    constexpr double kFree = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {1, 1, 1},        {1, 2, 1.9115},   {1, 1e6f, 8},       {1, -1e6f, -8},    {1, 0.3f, 0.3},
        {3, 0.25f, 0.5},  {3, 1, 1.5781},   {3, -1, -1.5781},   {3, 1e5f, 2},      {6, 0.75f, 1.2203},
        {6, -0.75f, -1.477}, {6, 1e5f, 1.3}, {6, -1e5f, -8},    {2, 0.5f, 0.70710677}, {2, 3, kFree},
        {2, -3, kFree},   {4, 3, kFree},    {4, -3, kFree},     {4, 1e6f, 4},      {5, 2, kFree},
        {5, -2, kFree},   {5, 1e6f, 2},     {5, -1e6f, -8},     {6, 0.6f, kFree},  {1, -40, kFree},
    };
    for (const Case& c : cases) {
        // The curve kind is the drive setting truncated to an integer, as the truncation test
        // below checks for 6 and 6.9.
        const int kind = static_cast<int>(c.drive);
        const float y = driven(c.drive, c.x);
        const double reference = driveReference(kind, c.x);
        // Against the definition the bound is 4e-7, a few float steps, relative once the result
        // exceeds 1 in magnitude.
        EXPECT_NEAR(y, reference, 4e-7 * std::max(1.0, std::fabs(reference))) << "kind " << kind << " at " << c.x;
        if (!std::isnan(c.expected)) {
            EXPECT_NEAR(y, c.expected, 5e-4 * std::max(1.0, std::fabs(c.expected))) << "kind " << kind << " at " << c.x;
        }
    }
}

TEST(DriveShape, ValueAndSlopeJoinTheLinearPartAtTheKnees)
{
    // The same gains as driveReference in float, so the knee at v = ±1 lies at x = ±1/gain.
    const float gains[] = {1.0f, 1.41421354f, 2.0f, 1.0f, 1.41421354f, 2.0f};
    for (int kind = 1; kind <= 6; ++kind) {
        const float gain = gains[kind - 1];
        for (float side : {-1.0f, 1.0f}) {
            const double knee = side / gain;
            EXPECT_NEAR(driven(float(kind), float(knee)), side, 2e-7) << "kind " << kind << " side " << side;
            // One-sided difference quotients just outside the knee against the inner slope.
            const double h = 2e-3 / gain;
            const float outer = driven(float(kind), float(knee + side * h));
            const float inner = driven(float(kind), float(knee - side * h));
            // Both quotients take the double reference at the knee as their base, so only the
            // float sample on one side adds rounding.
            const double outerSlope = (double(outer) - driveReference(kind, knee)) / (side * h);
            const double innerSlope = (driveReference(kind, knee) - double(inner)) / (side * h);
            // The outer slope gets 1 % because the curve bends away from the line just beyond the
            // knee, while the inner side is exactly linear.
            EXPECT_NEAR(outerSlope, gain, 0.01 * gain) << "kind " << kind << " side " << side;
            EXPECT_NEAR(innerSlope, gain, 1e-3 * gain) << "kind " << kind << " side " << side;
        }
    }
}

TEST(DriveShape, SettingIsTruncatedAndOnlyKindsOneToSixShape)
{
    std::vector<float> block(64);
    // Amplitude 3 runs past every knee, so any shaping kind alters the block.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = 3.0f * std::sin(0.4f * static_cast<float>(i));
    std::vector<float> six = block, sixPointNine = block;
    driveShape(6.0f, six.data(), 64);
    driveShape(6.9f, sixPointNine.data(), 64);
    EXPECT_EQ(six, sixPointNine);
    EXPECT_NE(six, block);
    // Settings whose truncated kind lies outside 1 to 6, as well as NaN and infinity, must leave
    // the block bitwise equal.
    for (float setting : {0.0f, 0.99f, 7.0f, 7.5f, 100.0f, -0.5f, -1.0f, -6.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
        std::vector<float> unchanged = block;
        driveShape(setting, unchanged.data(), 64);
        EXPECT_EQ(unchanged, block) << setting;
    }
    float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN sample fed through an active curve stays NaN.
    driveShape(3.0f, &nan, 1);
    EXPECT_TRUE(std::isnan(nan));
}

} // namespace
