// Tests of the one-pole level follower and the stereo level meter.
#include "dsp/level_follower.h"
#include "dsp/stereo_level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel {
namespace {

TEST(LevelFollower, BlocksGiveLevelAndFirstLargestPeak)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        float peak;
    };
    const Case cases[] = {
        {"zeros", {0.0f, 0.0f, 0.0f}, 0.0f},
        {"first of equal squares", {0.5f, -0.8f, 0.8f}, 0.8f},
        {"negative largest", {0.1f, -0.9f, 0.3f}, 0.9f},
    };
    for (const Case& c : cases) {
        LevelFollower f;
        initOnePoleCoefficient(f, 48000.0f, 0.01f);
        float expected = 0.0f;
        // Replays the follower's update in the same float operations, (w·x² + 1e-23) - (w -
        // 1)·level, so EXPECT_EQ can require bit-identical levels; the 1e-23 term keeps the level
        // above zero.
        for (float x : c.samples)
            expected = (f.w * (x * x) + 1e-23f) - f.wMinusOne * expected;
        float level = -1.0f, peak = -1.0f;
        f.process(c.samples.data(), static_cast<int>(c.samples.size()), &level, &peak);
        EXPECT_EQ(level, expected) << c.name;
        EXPECT_EQ(f.level, expected) << c.name;
        // The peak is reported as a magnitude: the largest sample, -0.9, comes back as 0.9.
        EXPECT_EQ(peak, c.peak) << c.name;
    }
}

TEST(LevelFollower, SetUpSilenceConstantInputAndEmptyBlock)
{
    LevelFollower f;
    initOnePoleCoefficient(f, 48000.0f, 0.01f);
    // w is 2π divided by the time constant in samples: 48000 · 0.01 = 480 samples gives w of about
    // 0.01309.
    EXPECT_EQ(f.w, 6.2831855f / (48000.0f * 0.01f));
    EXPECT_EQ(f.wMinusOne, f.w - 1.0f);

    const float zero = 0.0f;
    float level = 0.0f, peak = 1.0f;
    f.process(&zero, 1, &level, &peak);
    // One zero sample from a zero level leaves only the 1e-23 guard.
    EXPECT_EQ(level, 1e-23f);
    EXPECT_EQ(peak, 0.0f);

    // Count 0 reports the stored level and no peak, and changes nothing.
    f.process(nullptr, 0, &level, &peak);
    EXPECT_EQ(level, 1e-23f);
    EXPECT_EQ(peak, 0.0f);

    // A constant amplitude settles at its square, faster for a shorter time constant.
    std::vector<float> block(4800, 0.5f);
    LevelFollower fast, slow;
    initOnePoleCoefficient(fast, 48000.0f, 0.01f);
    initOnePoleCoefficient(slow, 48000.0f, 4.0f);
    float fastLevel, slowLevel;
    fast.process(block.data(), 4800, &fastLevel, &peak);
    slow.process(block.data(), 4800, &slowLevel, &peak);
    EXPECT_NEAR(fastLevel, 0.25f, 1e-5f);
    EXPECT_LT(slowLevel, 0.1f);
    // The peak checked here comes from the slow follower's call, the last one to write it.
    EXPECT_EQ(peak, 0.5f);
}

TEST(StereoLevelMeter, SetUpValues)
{
    StereoLevelMeter m;
    m.leftPeak = 3.0f;
    m.rightClip = true;
    // Besides deriving coefficients from the sample rate, setUp resets peaks, clip flags and the
    // level, which starts at -100.
    m.setUp(48000.0);
    // a is 2π/fs; each coefficient is a rate in Hz times a, such as 100 for the rise and 0.1 for
    // the fall.
    const float a = static_cast<float>(2.0 * M_PI / 48000.0);
    EXPECT_EQ(m.leftMsCoefficient, 1.4285715f * a);
    EXPECT_EQ(m.rightRise, 100.0f * a);
    EXPECT_EQ(m.leftFall, 0.1f * a);
    EXPECT_EQ(m.leftOffset, -20.0f);
    EXPECT_EQ(m.leftPeak, 0.0f);
    EXPECT_EQ(m.leftLevel, -100.0f);
    EXPECT_FALSE(m.rightClip);
}

TEST(StereoLevelMeter, SettledSignals)
{
    struct Case {
        const char* name;
        float (*signal)(int);
        float level;     // settled level in dB + 20
        float tolerance; // of the level
        float peakMin, peakMax;
        bool clip;
    };
    const Case cases[] = {
        {"silence", [](int) { return 0.0f; }, 20.0f, 0.0f, 0.0f, 0.0f, false},
        {"full-scale sine", [](int i) { return static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0)); },
         static_cast<float>(10.0 * std::log10(0.5) + 20.0), 0.05f, 0.9f, 1.0f, false},
        {"constant 1.5", [](int) { return 1.5f; }, 20.0f, 0.0f, 1.49f, 1.51f, true},
        {"beyond 3 counts as 3", [](int) { return -7.0f; }, 20.0f, 0.0f, 2.99f, 3.01f, true},
    };
    for (const Case& c : cases) {
        StereoLevelMeter m;
        m.setUp(48000.0);
        std::vector<float> left(512), right(512, 0.0f);
        float* channels[2] = {left.data(), right.data()};
        int n = 0;
        // 562 blocks of 512 frames, about six seconds, while the right channel stays silent
        // throughout.
        for (int block = 0; block < 48000 * 6 / 512; ++block) {
            for (float& x : left)
                x = c.signal(n++);
            m.process(channels, 512);
        }
        // Only the silence case has tolerance 0, level 20 and peak maximum 0 together.
        if (c.tolerance == 0.0f && c.level == 20.0f && c.peakMax == 0.0f) {
            // Silence: the guard keeps the mean square finite, the level well below the cap.
            EXPECT_NEAR(m.leftMeanSquare, 1e-23 / m.leftMsCoefficient, 1e-23 / m.leftMsCoefficient * 1e-2) << c.name;
            EXPECT_LT(m.leftLevel, -100.0f) << c.name;
        } else {
            EXPECT_NEAR(m.leftLevel, c.level, c.tolerance) << c.name;
        }
        EXPECT_GE(m.leftPeak, c.peakMin) << c.name;
        EXPECT_LE(m.leftPeak, c.peakMax) << c.name;
        EXPECT_EQ(m.leftClip, c.clip) << c.name;
        EXPECT_EQ(m.rightPeak, 0.0f) << c.name;
        EXPECT_FALSE(m.rightClip) << c.name;
    }
}

TEST(StereoLevelMeter, EmptyBlockRecomputesLevelAndSettlesTinyPeak)
{
    StereoLevelMeter m;
    m.setUp(44100.0);
    m.leftMeanSquare = 0.01f;
    m.leftPeak = 1e-24f;
    m.rightPeak = 1.0f;
    std::vector<float> dummy(1);
    float* channels[2] = {dummy.data(), dummy.data()};
    // Zero frames read no samples, but the level is still recomputed from the stored mean square
    // and the peaks and clip flags updated.
    m.process(channels, 0);
    EXPECT_NEAR(m.leftLevel, 0.0f, 1e-4f); // 10·log10(0.01) + 20
    EXPECT_EQ(m.leftPeak, 0.0f);
    EXPECT_TRUE(m.rightClip);
}

TEST(StereoLevelMeter, DecayIsSilenceTakenInOneStep)
{
    // From several states: the decay equals processing the same number of zeros, apart from the
    // 1e-23 guards that silence adds to the mean square.
    struct Case {
        const char* name;
        float level; // of the block that sets the state up
        int frames;
    } cases[] = {
        {"loud, one block", 1.5f, 512}, {"moderate, long", 0.3f, 44100}, {"quiet, short", 1e-4f, 7},
        {"after silence", 0.0f, 512}, {"no frames", 0.8f, 0},
    };
    for (const Case& c : cases) {
        StereoLevelMeter asleep;
        asleep.setUp(44100.0);
        std::vector<float> left(512, c.level), right(512, -0.5f * c.level);
        float* channels[2] = {left.data(), right.data()};
        asleep.process(channels, 512);
        // awake is a copy of the state before decay, so both meters start equal and only the path
        // taken differs.
        StereoLevelMeter awake = asleep;
        asleep.decay(c.frames);
        // One extra element keeps the buffer non-empty when frames is 0.
        std::vector<float> zeros(static_cast<size_t>(c.frames) + 1, 0.0f);
        float* silent[2] = {zeros.data(), zeros.data()};
        awake.process(silent, c.frames);
        SCOPED_TRACE(c.name);
        // Once the mean square is tiny the guards that silence adds dominate it, so the level
        // check widens to 200 dB there.
        EXPECT_NEAR(asleep.leftLevel, awake.leftLevel, awake.leftMeanSquare > 1e-15f ? 1e-3f : 200.0f);
        EXPECT_NEAR(asleep.leftMeanSquare, awake.leftMeanSquare, 1e-5f * awake.leftMeanSquare + 1e-18f);
        EXPECT_EQ(asleep.leftPeak, awake.leftPeak);
        EXPECT_EQ(asleep.leftIntegrator, awake.leftIntegrator);
        EXPECT_EQ(asleep.rightPeak, awake.rightPeak);
        EXPECT_EQ(asleep.leftClip, awake.leftClip);
        EXPECT_EQ(asleep.rightClip, awake.rightClip);
    }
    // A mean square that decays to 1e-23 or below becomes 0, and the level stands at the floor.
    StereoLevelMeter meter;
    meter.setUp(44100.0);
    meter.leftMeanSquare = 1e-20f;
    meter.rightMeanSquare = 4.0f;
    // A second of decay takes 1e-20 below 1e-23, so it is zeroed and the level is the floor, -230
    // plus the 20 offset.
    meter.decay(44100);
    EXPECT_EQ(meter.leftMeanSquare, 0.0f);
    EXPECT_FLOAT_EQ(meter.leftLevel, -230.0f + 20.0f);
    EXPECT_GT(meter.rightMeanSquare, 0.0f);
    // A peak and integrator of 2 exceed the clip threshold, so one frame of decay sets the right
    // clip flag.
    meter.rightPeak = meter.rightIntegrator = 2.0f;
    meter.decay(1);
    EXPECT_TRUE(meter.rightClip);
    // Two minutes of decay bring the peak to 0 and clear the clip flag.
    meter.decay(44100 * 120);
    EXPECT_EQ(meter.rightPeak, 0.0f);
    EXPECT_FALSE(meter.rightClip);
}

} // namespace
} // namespace qel
