/*
 * Tests RampedBiquad, a filter section whose six coefficients and output gain each move through a
 * LinearRamp. design maps the reference script's names onto the setters; the first test writes
 * every case's raw coefficients to a temporary file, runs biquad_reference.py on it and compares
 * the normalised coefficients, magnitudes and 16-sample impulse responses that come back. The
 * other tests check that out-of-range frequency and Q give the same coefficients as the limits,
 * that ramps land exactly after their length, that unchanged values stay at rest, which designs
 * move the gain, and that decaying silence never yields a subnormal output.
 */
#include "dsp/ramped_biquad.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qel::LinearRamp;
using qel::RampedBiquad;

// NaN marks no promise; expectMagnitude detects it with isnan, since NaN compares unequal to every
// value, itself included.
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

// A section set up the way owners do it: every ramp of `length`, gain 1, history clear.
RampedBiquad makeSection(int length, int rampLength = 30)
{
    // Value-initialised, so every ramp and the history start at zero; the gain is then jumped to 1
    // so designs that leave the gain alone pass signal unscaled. rampLength is kept apart from the
    // ramps' own length.
    RampedBiquad s{};
    for (LinearRamp* r : {&s.b0, &s.b1, &s.b2, &s.a0, &s.a1, &s.a2, &s.gain})
        r->length = length;
    s.rampLength = rampLength;
    s.sampleRate = 48000.0f;
    s.gain.jumpTo(1.0f);
    return s;
}

// Indexes 0 to 5 are b0, b1, b2, a0, a1, a2 and 6 is the gain, so loops to 6 cover the
// coefficients and loops to 7 add the gain.
LinearRamp* ramps(RampedBiquad& s, int i)
{
    LinearRamp* all[] = {&s.b0, &s.b1, &s.b2, &s.a0, &s.a1, &s.a2, &s.gain};
    return all[i];
}

// Runs a design by the name the reference script knows; one_pole_lowpass takes its k in p[0].
void design(RampedBiquad& s, const std::string& name, const float* p)
{
    // Designs take four, three, two or one argument and ignore the rest of p; an unknown name
    // fails the test without throwing.
    if (name == "lowpass")
        s.setLowpass(p[0], p[1], p[2], p[3]);
    else if (name == "highpass")
        s.setHighpass(p[0], p[1], p[2], p[3]);
    else if (name == "bandpass")
        s.setBandpass(p[0], p[1], p[2], p[3]);
    else if (name == "notch")
        s.setNotch(p[0], p[1], p[2], p[3]);
    else if (name == "bandpass_euler")
        s.setBandpassEuler(p[0], p[1], p[2], p[3]);
    else if (name == "simple_peak")
        s.setSimplePeak(p[0], p[1], p[2]);
    else if (name == "peak")
        s.setPeak(p[0], p[1], p[2]);
    else if (name == "lowshelf")
        s.setLowShelf(p[0], p[1], p[2]);
    else if (name == "highshelf")
        s.setHighShelf(p[0], p[1], p[2]);
    else if (name == "first_order_lowshelf")
        s.setFirstOrderLowShelf(p[0], p[1]);
    else if (name == "first_order_highshelf")
        s.setFirstOrderHighShelf(p[0], p[1]);
    else if (name == "one_pole_lowpass")
        s.setOnePoleLowpass(p[0]);
    else if (name == "one_pole_highpass")
        s.setOnePoleHighpass(p[0]);
    else
        ADD_FAILURE() << "unknown design " << name;
}

struct DesignCase {
    const char* design;
    float p[4];
    // |H| the design promises at DC, at its frequency and at Nyquist (kNone: no promise).
    float dc, atW, nyquist;
};

// Promised magnitudes: cookbook low-pass, high-pass and band-pass peak at Q; peaks reach g at w;
// second-order shelves pass sqrt(g) at w, first-order shelves sqrt(g) at their prewarped corner.
const DesignCase kDesignCases[] = {
    {"lowpass", {0.05f, 0.0f, 0.7071f, 0.0f}, 1.0f, 0.7071f, 0.0f},
    {"lowpass", {0.3f, 1.0f, 4.0f, -1.0f}, 1.0f, 2.0f, 0.0f},
    {"lowpass", {1.2f, 0.5f, 0.5f, 0.5f}, 1.0f, kNone, 0.0f},
    {"lowpass", {0.8f, 0.0f, 60.0f, 1.0f}, 1.0f, 100.0f, 0.0f},
    {"highpass", {0.02f, 0.0f, 0.7071f, 0.0f}, 0.0f, 0.7071f, 1.0f},
    {"highpass", {0.9f, -2.0f, 8.0f, 0.0f}, 0.0f, 8.0f, 1.0f},
    {"highpass", {2.0f, 0.0f, 150.0f, 0.0f}, 0.0f, 100.0f, 1.0f},
    {"bandpass", {0.25f, 0.0f, 2.0f, 0.0f}, 0.0f, 2.0f, 0.0f},
    {"bandpass", {1.0f, -1.0f, 10.0f, 2.0f}, 0.0f, 40.0f, 0.0f},
    {"notch", {0.4f, 0.0f, 1.0f, 0.0f}, 1.0f, 0.0f, 1.0f},
    {"notch", {2.5f, 0.0f, 30.0f, -0.5f}, 1.0f, 0.0f, 1.0f},
    {"bandpass_euler", {0.1f, 0.0f, 5.0f, 0.0f}, 0.0f, kNone, kNone},
    {"bandpass_euler", {0.6f, 1.0f, 3.0f, 0.5f}, 0.0f, kNone, kNone},
    {"bandpass_euler", {0.05f, 0.0f, 300.0f, 0.0f}, 0.0f, kNone, kNone},
    {"simple_peak", {0.5f, 4.0f, 2.0f, 0.0f}, 1.0f, 4.0f, 1.0f},
    {"simple_peak", {1.5f, 0.25f, 0.5f, 0.0f}, 1.0f, 0.25f, 1.0f},
    {"peak", {0.3f, 2.0f, 1.0f, 0.0f}, 1.0f, 2.0f, 1.0f},
    {"peak", {2.0f, 0.1f, 6.0f, 0.0f}, 1.0f, 0.1f, 1.0f},
    {"lowshelf", {0.2f, 4.0f, 0.7071f, 0.0f}, 4.0f, 2.0f, 1.0f},
    {"lowshelf", {1.0f, 0.3f, 2.0f, 0.0f}, 0.3f, 0.5477226f, 1.0f},
    {"highshelf", {0.4f, 9.0f, 0.7071f, 0.0f}, 1.0f, 3.0f, 9.0f},
    {"highshelf", {2.2f, 0.5f, 1.5f, 0.0f}, 1.0f, 0.70710678f, 0.5f},
    {"first_order_lowshelf", {0.1f, 4.0f, 0.0f, 0.0f}, 4.0f, 2.0f, 1.0f},
    {"first_order_lowshelf", {1.8f, 0.2f, 0.0f, 0.0f}, 0.2f, 0.44721359f, 1.0f},
    {"first_order_highshelf", {0.3f, 8.0f, 0.0f, 0.0f}, 1.0f, 2.8284271f, 8.0f},
    {"first_order_highshelf", {2.0f, 0.5f, 0.0f, 0.0f}, 1.0f, 0.70710678f, 0.5f},
    {"one_pole_lowpass", {0.1f, 0.0f, 0.0f, 0.0f}, 1.0f, kNone, 0.1f / 1.9f},
    {"one_pole_lowpass", {0.9f, 0.0f, 0.0f, 0.0f}, 1.0f, kNone, 0.9f / 1.1f},
    {"one_pole_highpass", {0.05f, 0.0f, 0.0f, 0.0f}, 0.0f, kNone, 1.0f},
    {"one_pole_highpass", {1.0f, 0.0f, 0.0f, 0.0f}, 0.0f, kNone, 1.0f},
};

void expectMagnitude(float promised, double measured, const std::string& what)
{
    if (std::isnan(promised))
        return;
    EXPECT_NEAR(measured, promised, 2e-3 * std::max(1.0f, promised)) << what;
}

TEST(RampedBiquadDesigns, MatchIndependentReferenceAndPromisedResponses)
{
    // Our coefficients go to the reference script, which answers with the textbook coefficients,
    // scipy's magnitudes of ours and scipy's impulse response of ours.
    const std::string casesPath = testing::TempDir() + "ramped_biquad_cases.txt";
    // Impulse responses are recorded while the file is written, since the script answers only once
    // the whole file exists.
    std::vector<std::vector<float>> impulses;
    {
        // The inner scope closes the stream, flushing the file before the script opens it.
        std::ofstream out(casesPath);
        for (const auto& c : kDesignCases) {
            // Ramp length 0 makes each design current at once, so current holds the designed
            // coefficients.
            RampedBiquad s = makeSection(0);
            design(s, c.design, c.p);
            s.reset();
            char line[512];
            // %.9g keeps nine significant digits, enough to carry a float exactly; each line is
            // the design name, its four arguments and the six raw, unnormalised coefficients.
            std::snprintf(line, sizeof line, "%s %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", c.design,
                c.p[0], c.p[1], c.p[2], c.p[3], s.b0.current, s.b1.current, s.b2.current, s.a0.current,
                s.a1.current, s.a2.current);
            out << line;
            std::vector<float> h;
            for (int i = 0; i < 16; ++i)
                h.push_back(s.processSample(i == 0 ? 1.0f : 0.0f));
            impulses.push_back(h);
        }
    }
    const auto run = qel::test::runCommand(std::string(qel::test::systemPython()) + " " + KORVEX_TEST_DIR +
                                           "/biquad_reference.py " + casesPath);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::istringstream lines(run.output);
    for (size_t i = 0; i < std::size(kDesignCases); ++i) {
        const auto& c = kDesignCases[i];
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "no reference for case " << i;
        std::istringstream in(line);
        // Each reply line holds five normalised reference coefficients, three magnitudes at DC, w
        // and Nyquist, and 16 impulse samples; fail() catches a short or malformed line.
        double ref[5], mag[3], h[16];
        for (double& v : ref)
            in >> v;
        for (double& v : mag)
            in >> v;
        for (double& v : h)
            in >> v;
        ASSERT_FALSE(in.fail()) << line;

        RampedBiquad s = makeSection(0);
        design(s, c.design, c.p);
        const double a0 = s.a0.current;
        // Dividing by a0 gives the textbook form b0/a0, b1/a0, b2/a0, a1/a0, a2/a0; a0/a0 is 1 and
        // is not compared.
        const double ours[5] = {s.b0.current / a0, s.b1.current / a0, s.b2.current / a0, s.a1.current / a0,
            s.a2.current / a0};
        const std::string label = std::string(c.design) + " case " + std::to_string(i);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(ours[k], ref[k], 1e-5 * std::max(1.0, std::abs(ref[k]))) << label << " coefficient " << k;
        expectMagnitude(c.dc, mag[0], label + " at DC");
        expectMagnitude(c.atW, mag[1], label + " at w");
        expectMagnitude(c.nyquist, mag[2], label + " at Nyquist");
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(impulses[i][k], h[k], 1e-4 * std::max(1.0, std::abs(h[k]))) << label << " impulse " << k;
    }
}

TEST(RampedBiquadDesigns, ClampFrequencyAndCapQ)
{
    // Each row designs the same coefficients as its plain twin, to the bit.
    struct Case {
        const char* design;
        float p[4];
        float twin[4];
    } cases[] = {
        {"lowpass", {3.0f, 0.0f, 1.0f, 0.0f}, {RampedBiquad::kMaxW, 0.0f, 1.0f, 0.0f}},
        {"lowpass", {1.5f, 1.0f, 1.0f, 0.0f}, {RampedBiquad::kMaxW, 0.0f, 1.0f, 0.0f}},
        {"lowpass", {0.0f, 0.0f, 1.0f, 0.0f}, {RampedBiquad::kMinW, 0.0f, 1.0f, 0.0f}},
        {"highpass", {0.01f, -4.0f, 1.0f, 0.0f}, {RampedBiquad::kMinW, 0.0f, 1.0f, 0.0f}},
        {"notch", {0.5f, 0.0f, 100.5f, 0.0f}, {0.5f, 0.0f, 100.0f, 0.0f}}, // capped q2 = formula q2
        {"bandpass", {0.5f, 0.0f, 50.0f, 1.0f}, {0.5f, 0.0f, 100.0f, 0.0f}},
        {"bandpass", {0.5f, 0.0f, 1000.0f, 0.0f}, {0.5f, 0.0f, 100.0f, 0.0f}},
        {"bandpass_euler", {0.3f, 0.0f, 150.0f, 0.0f}, {0.3f, 0.0f, 100.0f, 0.0f}},
        {"bandpass_euler", {3.1f, 0.0f, 2.0f, 0.0f}, {RampedBiquad::kMaxW, 0.0f, 2.0f, 0.0f}},
    };
    // EXPECT_EQ on all six coefficients means a clamped or capped argument must give the very same
    // floats as passing the limit directly; rows whose twin also has a different p[1] or p[3]
    // require those arguments to end in the same coefficients too.
    for (const auto& c : cases) {
        RampedBiquad s = makeSection(0), twin = makeSection(0);
        design(s, c.design, c.p);
        design(twin, c.design, c.twin);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(ramps(s, k)->current, ramps(twin, k)->current) << c.design << " " << c.p[0] << " " << k;
    }
    // q2 = 2 Q by the formula at 100 and by the cap above it, so both give alpha = sin w / 200.
    RampedBiquad s = makeSection(0);
    s.setLowpass(0.5f, 0.0f, 100.0f, 0.0f);
    // sin 0.5 ≈ 0.47943, so a0 ≈ 1.0023971, and the float result is compared exactly.
    EXPECT_EQ(s.a0.current, 1.0f + static_cast<float>(std::sin(0.5)) / 200.0f);
}

TEST(RampedBiquadRamps, CoefficientsLandExactlyOnTheNewDesignAfterTheRampLength)
{
    for (int length : {1, 2, 7, 64, 441}) {
        RampedBiquad s = makeSection(length);
        s.setPeak(0.3f, 2.0f, 1.0f);
        s.reset();
        // The copy keeps the old coefficients and history, so the first outputs agree only if a
        // sample is filtered before the ramps advance.
        RampedBiquad before = s;
        // Designed with length 0, after holds the new design's exact values, where every ramp of s
        // must land.
        RampedBiquad after = makeSection(0);
        after.setLowpass(1.1f, 0.0f, 3.0f, 0.0f);
        s.setLowpass(1.1f, 0.0f, 3.0f, 0.0f);

        // The first sample after a redesign still filters with the old coefficients.
        EXPECT_EQ(s.processSample(1.0f), before.processSample(1.0f)) << length;
        // Each processSample advances the ramps once; this loop stops after length − 1 advances,
        // or one advance for length 1, where the check below is skipped.
        int advances = 1;
        for (; advances < length - 1; ++advances)
            s.processSample(0.0f);
        for (int k = 0; k < 6; ++k) {
            const LinearRamp& r = *ramps(s, k);
            if (length > 1) {
                // One advance short of the end: the start plus the step added length - 1 times.
                float expected = ramps(before, k)->current;
                // The expected value repeats the same float additions in the same order, so it
                // matches bit for bit; only ramps whose target moved are checked.
                for (int n = 0; n < length - 1; ++n)
                    expected += r.step;
                if (r.target != ramps(before, k)->current) {
                    EXPECT_EQ(r.remaining, 1) << length << " " << k;
                    EXPECT_EQ(r.current, expected) << length << " " << k;
                }
            }
        }
        for (; advances < length; ++advances)
            s.processSample(0.0f);
        for (int k = 0; k < 7; ++k) {
            // Exact equality here, which repeated float additions alone need not reach, requires
            // the final advance to land on the new design; all seven ramps, gain included, must
            // then be at rest.
            EXPECT_EQ(ramps(s, k)->current, ramps(after, k)->current) << length << " " << k;
            EXPECT_FALSE(ramps(s, k)->isRamping()) << length << " " << k;
        }
    }
}

TEST(RampedBiquadRamps, UnchangedCoefficientsRestAndZeroLengthJumps)
{
    // Low-pass to high-pass at the same w and Q changes only the numerator.
    RampedBiquad s = makeSection(50);
    s.setLowpass(0.7f, 0.0f, 2.0f, 0.0f);
    s.reset();
    s.setHighpass(0.7f, 0.0f, 2.0f, 0.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(ramps(s, k)->remaining, 50) << k;
    for (int k = 3; k < 7; ++k)
        EXPECT_EQ(ramps(s, k)->remaining, 0) << k;

    // Redesigning with the same arguments restarts running ramps with full length, and leaves
    // finished ones at rest.
    for (int n = 0; n < 20; ++n)
        s.processSample(0.0f);
    s.setHighpass(0.7f, 0.0f, 2.0f, 0.0f);
    // Twenty samples into the ramp 30 would remain; the identical call sets b0 back to 50.
    EXPECT_EQ(s.b0.remaining, 50);
    for (int n = 0; n < 50; ++n)
        s.advanceRamps();
    s.setHighpass(0.7f, 0.0f, 2.0f, 0.0f);
    for (int k = 0; k < 7; ++k)
        EXPECT_FALSE(ramps(s, k)->isRamping()) << k;

    // Length 0: the new targets are current at once.
    RampedBiquad z = makeSection(0);
    z.setLowpass(0.7f, 0.0f, 2.0f, 0.0f);
    // The notch moves the coefficients away from the low-pass values, yet with length 0 none is
    // left ramping.
    z.setNotch(0.2f, 0.0f, 5.0f, 0.0f);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(ramps(z, k)->current, ramps(z, k)->target) << k;
        EXPECT_FALSE(ramps(z, k)->isRamping()) << k;
    }
}

TEST(RampedBiquadDesigns, GainRampAndForcedSecondOrderTerms)
{
    // Which designs aim the output gain at 1, and which leave an owner's gain alone.
    struct Case {
        const char* design;
        float p[4];
        bool setsGain;
        bool firstOrder;
    } cases[] = {
        {"lowpass", {0.5f, 0.0f, 1.0f, 0.0f}, true, false},
        {"bandpass_euler", {0.5f, 0.0f, 1.0f, 0.0f}, true, false},
        {"simple_peak", {0.5f, 2.0f, 1.0f, 0.0f}, true, false},
        {"peak", {0.5f, 2.0f, 1.0f, 0.0f}, true, false},
        {"lowshelf", {0.5f, 2.0f, 1.0f, 0.0f}, false, false},
        {"highshelf", {0.5f, 2.0f, 1.0f, 0.0f}, false, false},
        {"first_order_lowshelf", {0.5f, 2.0f, 0.0f, 0.0f}, false, true},
        {"first_order_highshelf", {0.5f, 2.0f, 0.0f, 0.0f}, false, true},
        {"one_pole_lowpass", {0.3f, 0.0f, 0.0f, 0.0f}, true, true},
        {"one_pole_highpass", {0.3f, 0.0f, 0.0f, 0.0f}, true, true},
    };
    for (const auto& c : cases) {
        RampedBiquad s = makeSection(40, 30);
        s.setNotch(1.0f, 0.0f, 2.0f, 0.0f);
        s.reset();
        // The notch gives a starting design, and the gain is jumped to 0.5 so a design that aims
        // it at 1 shows up as a 40-sample ramp.
        s.gain.jumpTo(0.5f);
        design(s, c.design, c.p);
        EXPECT_EQ(s.gain.target, c.setsGain ? 1.0f : 0.5f) << c.design;
        EXPECT_EQ(s.gain.remaining, c.setsGain ? 40 : 0) << c.design;
        if (c.firstOrder) {
            // The second-order terms vanish at once, with the section's own ramp length.
            for (const LinearRamp* r : {&s.b2, &s.a2}) {
                EXPECT_EQ(r->current, 0.0f) << c.design;
                EXPECT_EQ(r->target, 0.0f) << c.design;
                EXPECT_EQ(r->remaining, 0) << c.design;
                // makeSection gave these ramps length 40; the first-order design rewrites it to
                // rampLength, 30.
                EXPECT_EQ(r->length, 30) << c.design;
            }
            EXPECT_EQ(s.a0.remaining, 40) << c.design << ": the first-order terms glide";
            EXPECT_EQ(s.a1.remaining, 40) << c.design;
        }
    }
}

TEST(RampedBiquadRamps, SilenceSettlesAboveTheSubnormalRange)
{
    struct Case {
        const char* design;
        float p[4];
    } cases[] = {
        {"lowpass", {0.01f, 0.0f, 0.7071f, 0.0f}},
        {"peak", {0.2f, 4.0f, 3.0f, 0.0f}},
        {"one_pole_lowpass", {0.001f, 0.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        RampedBiquad s = makeSection(0);
        design(s, c.design, c.p);
        s.reset();
        s.processSample(1.0f);
        float y = 0.0f;
        // 200000 samples give the slowest cases, w = 0.01 and k = 0.001, time to decay as far as
        // they go; the ASSERT ends the case at the first subnormal output.
        for (int n = 0; n < 200000; ++n) {
            y = s.processSample(0.0f);
            ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL) << c.design << " at " << n;
        }
        // Instead of falling to zero, the output must settle at b0 × 1e-22 / (a0 + a1 + a2), a
        // tiny constant, checked to a relative 1e-3.
        const float settled = s.b0.current * 1e-22f / (s.a0.current + s.a1.current + s.a2.current);
        EXPECT_NEAR(y, settled, 1e-3 * std::abs(settled)) << c.design;
    }
}

} // namespace
