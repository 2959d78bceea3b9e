// The px1 voicing of the guitar string: its record and saved text, dry/wet outputs, shelving loss
// filters, palm filter, one-sided body, pitch, pluck and hammer paths and ignored messages.
#include "modules/strings/guitar_string_core.h"
#include "modules/strings/guitar_string_px1.h"

#include "guitar_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <cstring>
#include <map>
#include <sstream>

namespace qel::test {
namespace {

// Creation line shared by every rig in this file: sample rate 44100, a second number, semitone
// offset -20 and the instance name; the factory test elsewhere in the document refuses the line
// without its offset or its name.
constexpr const char* kPx1LowE = "44100 1024 -20 low_e";
constexpr float kPx1Open = -20.0f / 12.0f;

// Evaluates the four-tap rational filter H = Σ c[k]·z^-k / Σ c[4+k]·z^-k at frequency f. It takes
// numerator taps from c[0..3] and denominator taps from c[4..7]. The rate is fixed at 44100, so it
// is only valid for rigs made at that rate. Its magnitude is the gain of one pass through the loop
// filter.
std::complex<double> px1LossResponse(const float* c, double f)
{
    // The point on the unit circle e^{-jω}; its successive powers in `power` are the z^-k terms.
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / 44100.0);
    std::complex<double> num = 0.0, den = 0.0, power = 1.0;
    for (int k = 0; k < 4; ++k) {
        num += static_cast<double>(c[k]) * power;
        den += static_cast<double>(c[4 + k]) * power;
        power *= z;
    }
    return num / den;
}

// The px1 record keeps the acoustic string's type name but registers 42 parameters, 7 inputs and 2
// outputs. Its saved text must equal the same golden file the acoustic string's save is checked
// against.
TEST(GuitarStringPx1, RecordIsTypedGuitarStringAndSavesItsLines)
{
    GuitarRig rig(create_guitar_string_px1, kPx1LowE);
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->parameters->count, 42);
    EXPECT_EQ(rig.module->inputCount, 7);
    EXPECT_EQ(rig.module->outputCount, 2);
    EXPECT_STREQ(rig.module->typeName, "guitar_string");
    // None of these ids has a parameter entry here; the last test sends them and expects nothing
    // to change.
    for (int id : {73, 103, 120, 8080, 8081, 8082, 8083, 69, 90})
        EXPECT_EQ(findParameterEntry(rig.module, id), nullptr) << id;
    std::ifstream golden(std::string(KORVEX_TEST_DIR) + "/guitar_string_saved.txt", std::ios::binary);
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(rig.saveText(), expected.str());
}

TEST(GuitarStringPx1, DryWetGainsFollowTheBalanceAngle)
{
    struct Case {
        int position;
        float a;
        float b;
    };
    // Each case is a dry/wet balance position with the two gains its ramps must reach. Position
    // 127 gives equal gains, while position 0 gives gains 1.5 and 0.2574.
    const Case cases[] = {{127, 3.0f, 3.0f}, {0, 1.5f, 0.2574f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        GuitarRig rig(create_guitar_string_px1, kPx1LowE);
        rig.send(19, static_cast<float>(c.position), kMessagePosition);
        rig.holdPlaying(kPx1Open);
        // Six hundred samples let both ramps reach their targets before their current values are
        // read.
        rig.runSamples(600);
        EXPECT_NEAR(rig.data().dryWetRamp[0].current, c.a, 2e-4f);
        EXPECT_NEAR(rig.data().dryWetRamp[1].current, c.b, 2e-4f);
        rig.fill(3, 1.0f);
        rig.send(39, 1.0f); // a plectrum in contact: output 1 is the sum times a
        const float a = rig.data().dryWetRamp[0].current;
        const float b = rig.data().dryWetRamp[1].current;
        const auto outputs = rig.collectAll(2000);
        for (std::size_t i = 0; i < outputs[0].size(); ++i)
            ASSERT_NEAR(outputs[1][i] * a, outputs[0][i] * b, 1e-6f * std::fabs(outputs[0][i])) << i;
    }
}

TEST(GuitarStringPx1, ShelvingLossFollowsTheDecayLaw)
{
    GuitarRig rig(create_guitar_string_px1, kPx1LowE);
    const GuitarStringData& d = rig.data();
    // loopFilter[0][0] is used as the fretted coefficient set and loopFilter[1][0] as the open one
    // below.
    const float* fretted = d.loopFilter[0][0];
    // The loop length used in the decay law, about the 267.57-sample half period. At 200 Hz,
    // exp(-(0.05 + 0.8)·267/44100) = exp(-0.00515) ≈ 0.9949, matching the 0.994 below. At 10000 Hz
    // the exponent is -0.2425, giving about 0.785.
    const double n = 267.0;
    // An independent evaluation of the same shelf, using the decay law's 0.004 and 0.05, at the
    // three frequencies listed next.
    const std::vector<double> reference = guitarReference("shelf 44100 -20 0.004 0.05 200 2000 10000");
    ASSERT_EQ(reference.size(), 3u);
    const double freqs[] = {200.0, 2000.0, 10000.0};
    // Fixed three-decimal gains; each measured gain must lie within 0.0006 of them.
    const double issued[] = {0.994, 0.945, 0.786};
    for (int k = 0; k < 3; ++k) {
        const double gain = std::abs(px1LossResponse(fretted, freqs[k]));
        EXPECT_NEAR(gain, std::exp(-(0.05 + 0.004 * freqs[k]) * n / 44100.0), 0.01 * gain) << freqs[k];
        EXPECT_NEAR(gain, reference[static_cast<std::size_t>(k)], 1e-4) << freqs[k];
        EXPECT_NEAR(gain, issued[k], 0.0006) << freqs[k];
    }
    // At DC only the 0.05 term acts: exp(-0.05·267/44100) = exp(-0.000303) ≈ 0.99970.
    EXPECT_NEAR(std::abs(px1LossResponse(fretted, 0.0)), 0.99970, 1e-5);
    // The open set damps less at every frequency.
    for (double f : {0.0, 200.0, 2000.0, 10000.0})
        EXPECT_GT(std::abs(px1LossResponse(d.loopFilter[1][0], f)), std::abs(px1LossResponse(fretted, f))) << f;
}

TEST(GuitarStringPx1, PalmFilterIsDesignedAhead)
{
    GuitarRig rig(create_guitar_string_px1, kPx1LowE);
    const GuitarStringData& d = rig.data();
    // For a one-pole with b0 = t/(1+t) and t = tan(π·fc/fs), t is recovered as b0/(1-b0).
    // atan(t)·44100/π then gives the cutoff back, here about 1318.5 Hz, before any palm mute has
    // been engaged.
    const double t = d.palmFilter.b0 / (1.0 - d.palmFilter.b0);
    EXPECT_NEAR(std::atan(t) * 44100.0 / M_PI, 1318.5, 0.2);
    // The palm tap sits six samples before the bridge write tap, as the tap check at the end of
    // this test composes it.
    EXPECT_EQ(d.palmDelay, -6);
    const float* c = d.palmCoefficients;
    // The three interpolation taps sum to one, so a constant passes unchanged.
    EXPECT_NEAR(c[0] + c[1] + c[2], 1.0f, 1e-6f);
    // The three-tap interpolator reproduces a ramp: its delay is q + 1/2.
    EXPECT_NEAR(c[1] + 2.0f * c[2] - 0.5f, 0.199f, 0.001f);
    // A new cutoff moves the palm taps at the next block, also while engaged.
    rig.holdPlaying(kPx1Open);
    // Input 1 at zero engages the palm mute, as the all-silent test in the other file shows with
    // palmActive.
    rig.fill(1, 0.0f);
    rig.runSamples(100);
    // Message 72 moves the palm cutoff. The palm delay is redesigned at once, but the tap itself
    // only moves in the next block.
    rig.send(72, 40.0f);
    EXPECT_GT(rig.data().palmDelay, -6);
    rig.runSamples(1);
    // After one sample the palm tap is the bridge write tap plus the new delay, wrapped by the
    // rail mask.
    EXPECT_EQ(rig.data().taps[0][kTapPalm],
              (rig.data().taps[0][kTapBridgeWrite] + rig.data().palmDelay) & kGuitarRailMask);
}

TEST(GuitarStringPx1, BodyActsOnTheFirstPolarisationOnly)
{
    // Body coefficients from the reference's "designs" output, keyed by band number.
    std::map<int, std::vector<double>> bands;
    std::istringstream text(runReference("designs"));
    std::string name;
    // Reads each line's first word, then takes the rest of that line as the band number followed
    // by its coefficients.
    while (text >> name) {
        std::string rest;
        std::getline(text, rest);
        if (name != "px1body")
            continue;
        std::istringstream values(rest);
        int band;
        values >> band;
        double v;
        while (values >> v)
            bands[band].push_back(v);
    }
    GuitarRig rig(create_guitar_string_px1, kPx1LowE);
    for (int band = 0; band < 2; ++band) {
        // Each of the two bands carries five reference numbers. They are compared with entries 0,
        // 1, 2, 4 and 5 of bodyBand; entry 3 is left out, as in the acoustic body check.
        ASSERT_EQ(bands[band].size(), 5u);
        const double* c = rig.data().bodyBand[band];
        const double actual[5] = {c[0], c[1], c[2], c[4], c[5]};
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(actual[k], bands[band][static_cast<std::size_t>(k)], 1e-8) << band << " " << k;
    }
    rig.holdPlaying(kPx1Open);
    rig.runSamples(600);
    rig.fill(3, 1.0f);
    rig.runSamples(4000);
    for (int band = 0; band < 2; ++band)
        for (int k = 0; k < 3; ++k) {
            // After a pluck has rung for 4000 samples, every state value of the first
            // polarisation's body is non-zero. The second polarisation's state stays exactly zero.
            EXPECT_NE(rig.data().bodyState[0][band][k], 0.0);
            EXPECT_EQ(rig.data().bodyState[1][band][k], 0.0);
        }
}

TEST(GuitarStringPx1, PitchAndPartials)
{
    GuitarRig rig(create_guitar_string_px1, kPx1LowE);
    const std::vector<double> predicted = guitarReference("loop px1 44100 -20 -1.66666667 0.01 0.004 0.05 0 2");
    ASSERT_EQ(predicted.size(), 8u);
    // Plucks at the open pitch with no pitch modulation and measures the peak nearest each of the
    // eight predicted resonances.
    const std::vector<double> measured = rig.pluckPeaks(kPx1Open, 0.0f, predicted);
    ASSERT_EQ(measured.size(), 8u);
    // 82.4069 Hz is 523.25·2^-1.667 / 2, the open string's reference frequency; the fundamental
    // must lie within 1 % of it.
    EXPECT_NEAR(measured[0] / 82.4069, 1.0, 0.01);
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_NEAR(measured[k] / predicted[k], 1.0, 0.003) << "partial " << k + 1;
    for (int fret : {1, 5, 12}) {
        SCOPED_TRACE(fret);
        GuitarRig fretted(create_guitar_string_px1, kPx1LowE);
        // Fret k raises the pitch input by k/12 octave, so the frequency should scale by 2^(k/12):
        // about 1.0595 at fret 1 and 2 at fret 12.
        const double ratio = std::exp2(fret / 12.0);
        const double f = fretted.pluckPeaks(kPx1Open + static_cast<float>(fret) / 12.0f, 0.0f, {82.0 * ratio})[0];
        EXPECT_NEAR(f / measured[0], ratio, 0.02 * ratio);
    }
}

TEST(GuitarStringPx1, ImpulsePluckAndHammerReachOnlyTheFirstPolarisation)
{
    GuitarRig rig(create_guitar_string_px1, kPx1LowE);
    rig.holdPlaying(kPx1Open);
    rig.runSamples(1000);
    GuitarStringData& d = rig.data();
    // The sample of the pluck: 2.5 (and the resting 1e-6) on each rail of polarisation 1.
    rig.fill(3, 1.0f);
    // The pluck lands on the 220th sample after its trigger, so after 219 samples the rails still
    // hold their values from before it.
    rig.runSamples(219);
    // The written positions are one past each pluck tap, wrapped by the rail mask so that they
    // stay on the rail.
    const int32_t a1 = (d.taps[0][kTapPluckA] + 1) & kGuitarRailMask;
    const int32_t b1 = (d.taps[0][kTapPluckB] + 1) & kGuitarRailMask;
    const int32_t a2 = (d.taps[1][kTapPluckA] + 1) & kGuitarRailMask;
    const float before[3] = {d.rail[0][0][a1], d.rail[0][1][b1], d.rail[1][0][a2]};
    rig.runSamples(1);
    // The impulse pluck adds its whole sample within that single sample, so the plectrum is
    // already idle again and its state is zero.
    EXPECT_EQ(d.plectrumIdle, 1);
    EXPECT_NEAR(d.rail[0][0][a1] - before[0], 2.5f, 1e-5f);
    EXPECT_NEAR(d.rail[0][1][b1] - before[1], 2.5f, 1e-5f);
    // Polarisation 2 may only move by resting-level noise, not by the 2.5 pluck.
    EXPECT_NEAR(d.rail[1][0][a2] - before[2], 0.0f, 2e-6f);
    EXPECT_EQ(d.plectrumState, 0.0f);
    // A hammer-on pulse never enters the second polarisation's pluck taps while it runs.
    rig.fill(4, 1.0f);
    rig.send(50, 0.01f);
    double largest = 0.0;
    // For each of 400 samples this loop records how much the position one past polarisation 2's
    // pluck tap A changed during that sample. The largest change must stay below 1e-3 while the
    // hammer pulse runs.
    for (int i = 0; i < 400; ++i) {
        const int32_t za = (d.taps[1][kTapPluckA] + 1) & kGuitarRailMask;
        const float was = d.rail[1][0][za];
        const float polarisation1 = d.rail[0][0][(d.taps[0][kTapPluckA] + 1) & kGuitarRailMask];
        rig.runSamples(1);
        const double added2 = std::fabs(static_cast<double>(d.rail[1][0][za]) - was);
        largest = std::max(largest, added2);
        (void)polarisation1;
    }
    EXPECT_LT(largest, 1e-3);
}

TEST(GuitarStringPx1, MessagesWithoutAParameterChangeNothing)
{
    GuitarRig rig(create_guitar_string_px1, kPx1LowE);
    const std::string before = rig.saveText();
    // A copy of both bands' six body coefficients, used for a byte-for-byte comparison after the
    // messages.
    double body[2][6];
    std::memcpy(body, rig.data().bodyBand, sizeof body);
    for (int id : {73, 103, 120, 8080, 8081, 8082, 8083}) {
        rig.send(id, 0.3f);
        // Each id is sent both by value and by position, so neither message path may create or
        // move anything.
        rig.send(id, 90.0f, kMessagePosition);
    }
    EXPECT_EQ(rig.saveText(), before);
    EXPECT_EQ(std::memcmp(body, rig.data().bodyBand, sizeof body), 0);
    // The body size does act.
    rig.send(102, 4.0f);
    EXPECT_NE(std::memcmp(body, rig.data().bodyBand, sizeof body), 0);
}

} // namespace
} // namespace qel::test
