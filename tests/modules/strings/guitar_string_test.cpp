// The acoustic guitar string: its pitch and partials against the loop's resonances, its designs
// against independent evaluations, its timing, state machine, messages, panel values and state text;
// and the steady blocks of the waveguide all three strings share.
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "modules/strings/guitar_string_px1.h"
#include "modules/strings/guitar_string_core.h"

#include "support/module_rig.h"
#include "guitar_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <complex>
#include <map>
#include <sstream>

namespace qel::test {
namespace {

// Rate 44100, a second number, semitone offset -20 and instance name low_e: the open low E used by
// most tests here.
constexpr const char* kLowE = "44100 1024 -20 low_e";
// -20/12 ≈ -1.667 octaves on the pitch input, giving a half period of about 267.57 samples and
// 82.4 Hz.
constexpr float kLowEOctaves = -20.0f / 12.0f;

TEST(GuitarString, OpenStringSoundsAtTheLoopsResonances)
{
    GuitarRig rig(create_guitar_string, kLowE);
    // The reference's model of the acoustic loop, returning the frequencies of its first eight
    // resonances.
    const std::vector<double> predicted = guitarReference("loop acoustic 44100 -20 -1.66666667 0.01 0.004 0.05 0 2");
    ASSERT_EQ(predicted.size(), 8u);
    // Each measured peak is searched for near its predicted frequency. The partials must agree
    // within 0.3 % and the fundamental within 1 % of 82.4069 Hz.
    const std::vector<double> measured = rig.pluckPeaks(kLowEOctaves, 0.0f, predicted);
    ASSERT_EQ(measured.size(), 8u);
    EXPECT_NEAR(measured[0] / 82.4069, 1.0, 0.01);
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_NEAR(measured[k] / predicted[k], 1.0, 0.003) << "partial " << k + 1;
}

TEST(GuitarString, FretsAndPitchModulationMoveTheFundamental)
{
    GuitarRig open(create_guitar_string, kLowE);
    // The open string's fundamental is measured once and serves as the base for every fret ratio.
    const double f0 = open.pluckPeaks(kLowEOctaves, 0.0f, {82.0})[0];
    for (int fret : {1, 5, 12}) {
        SCOPED_TRACE(fret);
        GuitarRig rig(create_guitar_string, kLowE);
        const double f = rig.pluckPeaks(kLowEOctaves + static_cast<float>(fret) / 12.0f, 0.0f, {82.0 * std::exp2(fret / 12.0)})[0];
        EXPECT_NEAR(f / f0, std::exp2(fret / 12.0), 0.01 * std::exp2(fret / 12.0));
    }
    // The glide tap shortens the loop by 2H(1 - 2^m): the pitch rises by 1/(2 - 2^m).
    GuitarRig glide(create_guitar_string, kLowE);
    // With m = 1/12, 2 - 2^(1/12) = 0.9405, so the pitch rises by a factor of about 1.0632. That
    // is more than the semitone's 1.0595, which the 0.5 % tolerance separates.
    const double law = 1.0 / (2.0 - std::exp2(1.0 / 12.0));
    const double f = glide.pluckPeaks(kLowEOctaves, 1.0f / 12.0f, {82.0 * law})[0];
    EXPECT_NEAR(f / f0, law, 0.005 * law);
}

TEST(GuitarString, StiffStringStretchesItsUpperPartials)
{
    GuitarRig rig(create_guitar_string, kLowE);
    // Ids 7 and 10 are set to 0.1; the reference is run with 0.1 where the open-string runs use
    // 0.01.
    rig.send(7, 0.1f);
    rig.send(10, 0.1f);
    const std::vector<double> predicted = guitarReference("loop acoustic 44100 -20 -1.66666667 0.1 0.004 0.05 0 2");
    const std::vector<double> measured = rig.pluckPeaks(kLowEOctaves, 0.0f, predicted);
    ASSERT_EQ(measured.size(), 8u);
    // Each partial lies further above its harmonic place (in Hz) than the one below it.
    double previous = 0.0;
    for (std::size_t k = 1; k < 8; ++k) {
        // The offset of partial k+1 above (k+1) times the measured fundamental, in Hz. It must
        // grow strictly with k.
        const double above = measured[k] - static_cast<double>(k + 1) * measured[0];
        EXPECT_GT(above, previous) << "partial " << k + 1;
        previous = above;
        EXPECT_NEAR(measured[k] / predicted[k], 1.0, 0.003) << "partial " << k + 1;
    }
    // The eighth partial must sit more than 5 % of the fundamental, about 4 Hz at 82 Hz, above its
    // harmonic place.
    EXPECT_GT(previous, 0.05 * measured[0]);
}

// Lines of "designs": name, then the numbers.
std::map<std::string, std::vector<std::vector<double>>> designLines()
{
    // Lines sharing a first word accumulate in order under that word. A blank line is stored under
    // the empty name with no numbers.
    std::map<std::string, std::vector<std::vector<double>>> lines;
    std::istringstream text(runReference("designs"));
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        std::vector<double> values;
        double v;
        while (words >> v)
            values.push_back(v);
        lines[name].push_back(values);
    }
    return lines;
}

TEST(GuitarString, DesignsMatchIndependentEvaluations)
{
    const auto lines = designLines();
    // Exactly four lowpass lines. Each holds a frequency, a corner and the expected value, checked
    // to a relative 2e-5.
    ASSERT_EQ(lines.at("lowpass").size(), 4u);
    for (const auto& v : lines.at("lowpass"))
        EXPECT_NEAR(guitarCompensatedLowpass(static_cast<float>(v[0]), static_cast<float>(v[1])), v[2], 2e-5 * v[2])
            << v[0] << " Hz, corner " << v[1];
    // Each dispersion line holds three design inputs and then the expected coefficient. The last
    // number is the section's phase delay at ω = 2π·v[1]/v[2], so v[1] is a frequency and v[2] a
    // sample rate.
    for (const auto& v : lines.at("dispersion")) {
        SCOPED_TRACE(v[0]);
        const float d = guitarDispersionCoefficient(static_cast<float>(v[0]), static_cast<float>(v[1]),
                                                    static_cast<float>(v[2]), 0.025f);
        EXPECT_NEAR(d, v[3], 1e-5);
        GuitarAllpass section{};
        guitarDesignAllpass(section, d);
        const float w = static_cast<float>(2.0 * M_PI * v[1] / v[2]);
        EXPECT_NEAR(guitarPhaseDelay(section.b, 5, section.a, 5, w), v[4], 2e-3 * v[4]);
    }
    // Each line holds a fractional delay followed by the five Lagrange taps it should produce.
    for (const auto& v : lines.at("lagrange")) {
        float h[5];
        guitarLagrange5(static_cast<float>(v[0]), h);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(h[k], v[k + 1], 1e-6) << "delay " << v[0] << " tap " << k;
    }
    // Size 2 is the default body size, so one of the three sizes checks the coefficients a fresh
    // record starts with.
    const int sizes[] = {0, 2, 4};
    for (int size : sizes) {
        GuitarRig rig(create_guitar_string, kLowE);
        rig.send(102, static_cast<float>(size));
        // Body lines hold the size, the band, five coefficients and the band's frequency, which
        // serves only as a label. Entry 3 of bodyBand is not compared.
        for (const auto& v : lines.at("body")) {
            if (static_cast<int>(v[0]) != size)
                continue;
            const double* c = rig.data().bodyBand[static_cast<int>(v[1])];
            SCOPED_TRACE(testing::Message() << "size " << size << " band " << v[1] << " at " << v[7] << " Hz");
            const double expected[5] = {v[2], v[3], v[4], v[5], v[6]};
            const double actual[5] = {c[0], c[1], c[2], c[4], c[5]};
            for (int k = 0; k < 5; ++k)
                EXPECT_NEAR(actual[k], expected[k], 1e-7);
        }
    }
}

TEST(GuitarString, NutCornerIsTheOpenStringsFrequencyByDefault)
{
    // The second line gives a 48 kHz string four semitones up, whose reference frequency is
    // 523.25·2^(1/3)/2 ≈ 329.6 Hz.
    for (const char* line : {kLowE, "48000 512 4 high_e"}) {
        GuitarRig rig(create_guitar_string, line);
        const GuitarStringData& d = rig.data();
        // A one-pole low-pass is 3 dB down at its corner.
        const double w = 2.0 * M_PI * d.referenceFrequency / d.sampleRate;
        // z stands for e^{-jω}, so the fraction below is the one-pole (b0 + b1·z^-1)/(1 + a1·z^-1)
        // evaluated at the reference frequency.
        const std::complex<double> z = std::polar(1.0, -w);
        const std::complex<double> h =
            (static_cast<double>(d.nutFilter.b0) + static_cast<double>(d.nutFilter.b1) * z) /
            (1.0 + static_cast<double>(d.nutFilter.a1) * z);
        // 1/√2 ≈ 0.7071 is the 3 dB point.
        EXPECT_NEAR(std::abs(h), std::sqrt(0.5), 1e-4) << line;
    }
}

TEST(GuitarString, DispersionBelowTheThresholdIsAFourSampleDelay)
{
    GuitarRig rig(create_guitar_string, kLowE);
    const GuitarStringData& d = rig.data();
    for (int p = 0; p < 2; ++p) {
        // With the coefficient at zero, only the last numerator tap is one, so the allpass reduces
        // to z^-4 and its delay is exactly four samples.
        EXPECT_EQ(d.dispersion[p][0].b[4], 1.0f);
        EXPECT_EQ(d.dispersion[p][0].b[0], 0.0f);
        EXPECT_NEAR(d.dispersionDelay[p], 4.0f, 1e-4f);
    }
    EXPECT_NEAR(d.referenceFrequency, 82.4069f, 1e-3f);
    // 44100 / (523.25·2^-1.667) ≈ 267.57 samples, and 44100 / (2·267.57) ≈ 82.41 Hz.
    EXPECT_NEAR(d.halfPeriod, 267.57f, 0.01f);
}

TEST(GuitarString, PlectrumStartsOnThe220thSampleOfItsTrigger)
{
    GuitarRig rig(create_guitar_string, kLowE);
    // Position 0 on message 39 selects plectrum type 1, as the panel test below also shows.
    rig.send(39, 0.0f, kMessagePosition); // type 1: a plectrum that stays in contact
    rig.holdPlaying(kLowEOctaves);
    rig.runSamples(2000); // the junction settles
    ASSERT_EQ(rig.data().stringState, 0);
    rig.fill(3, 1.0f);
    // plectrumIdle stays 1 on samples 1 to 219 after the trigger and drops to 0 on the 220th.
    for (int k = 1; k <= 220; ++k) {
        rig.run(1);
        EXPECT_EQ(rig.data().plectrumIdle, k < 220 ? 1 : 0) << "sample " << k;
    }
}

TEST(GuitarString, FretBelowTheOpenStringPlaysTheOpenString)
{
    struct Case {
        float below;
        bool open;
        float pitch;
    };
    // Each case gives how far below the open pitch the input sits. The threshold is 1/24 octave ≈
    // 0.0417: 0.05 is raised to the open pitch, 0.03 plays where it is yet still counts as open,
    // and half an octave above is a fretted note.
    const Case cases[] = {
        {0.05f, true, kLowEOctaves},          // more than 1/24 octave below: raised
        {0.03f, true, kLowEOctaves - 0.03f},  // within 1/24: plays where it is
        {-0.03f, true, kLowEOctaves + 0.03f}, // just above the open string still counts as open
        {-0.5f, false, kLowEOctaves + 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        GuitarRig rig(create_guitar_string, kLowE);
        rig.holdPlaying(kLowEOctaves - c.below);
        rig.runSamples(1);
        EXPECT_EQ(rig.data().openString, c.open ? 1 : 0);
        // The fret's half period comes from the polynomial 2^x, within 0.08 % of the exact one.
        const float exact = 44100.0f / (523.25f * std::exp2(c.pitch));
        // For the last case the pitch is -1.667 + 0.5 = -1.167, 2^-1.167 ≈ 0.445 and the half
        // period is about 189.2. The 0.08 % tolerance allows about 0.15 samples.
        EXPECT_NEAR(rig.data().halfPeriod, exact, 0.0008f * exact);
    }
}

TEST(GuitarString, FirstBlockAfterAResetPlacesTheJunction)
{
    GuitarRig rig(create_guitar_string, kLowE);
    rig.holdPlaying(kLowEOctaves);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Before its first block the record starts a sixth of an octave below the requested pitch,
        // in bank 1.
        EXPECT_NEAR(rig.data().currentPitch, kLowEOctaves - 1.0f / 6.0f, 1e-6f);
        EXPECT_EQ(rig.data().bank, 1);
        rig.runSamples(1);
        // The first block jumps straight to the requested pitch and enters state 1. 441 more
        // samples, 0.01 s at 44100, return it to state 0 in bank 0.
        EXPECT_EQ(rig.data().stringState, 1);
        EXPECT_EQ(rig.data().currentPitch, kLowEOctaves);
        rig.runSamples(441); // switching_time 0.01 s
        EXPECT_EQ(rig.data().stringState, 0);
        EXPECT_EQ(rig.data().bank, 0);
        // The junction sits U = H - (loss + dispersion delays)/2 from the bridge.
        const GuitarStringData& d = rig.data();
        const int u = static_cast<int>(std::floor(d.halfPeriod - 0.5f * (d.loopFilterDelay[0][0] + d.dispersionDelay[0])));
        // Junction A sits u+1 samples behind the bridge write tap and junction B u samples ahead
        // of the bridge read tap, both wrapped by the rail mask.
        EXPECT_EQ((d.taps[0][kTapBridgeWrite] - u - 1) & kGuitarRailMask, d.taps[0][kTapJunctionA]);
        EXPECT_EQ((d.taps[0][kTapBridgeRead] + u) & kGuitarRailMask, d.taps[0][kTapJunctionB]);
        // A reset brings back the same starting pitch and bank, so the second pass repeats the
        // first.
        rig.module->reset(rig.module);
    }
}

TEST(GuitarString, LeftHandMutesAndReleasesThroughTheJunctionsImpedance)
{
    struct Case {
        float before;   // input 2 while the string settles at the open pitch
        float after;
        int samples;    // the ramp's length: muting_time 0.1 s or switching_time 0.01 s
        float impedanceBefore;
        float impedanceAfter;
    };
    // Input 2 below 0.1 counts as muted. The first case goes from held to muted over 4410 samples,
    // with the impedance moving from 1000 to 1; the second goes back over 441 samples.
    const Case cases[] = {{1.0f, 0.0f, 4410, 1000.0f, 1.0f}, {0.0f, 1.0f, 441, 1.0f, 1000.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        GuitarRig rig(create_guitar_string, kLowE);
        rig.holdPlaying(kLowEOctaves);
        rig.fill(2, c.before);
        rig.runSamples(2000);
        EXPECT_EQ(rig.data().leftHandMuted, c.before < 0.1f ? 1 : 0);
        EXPECT_NEAR(rig.data().fretImpedance, c.impedanceBefore, 0.01f * c.impedanceBefore);
        rig.fill(2, c.after);
        rig.runSamples(1);
        // State 2 starts on the sample of the change. It holds through the ramp's last sample but
        // one and ends on the samples-th sample.
        EXPECT_EQ(rig.data().stringState, 2);
        EXPECT_EQ(rig.data().leftHandMuted, c.after < 0.1f ? 1 : 0);
        rig.runSamples(c.samples - 2);
        EXPECT_EQ(rig.data().stringState, 2);
        rig.runSamples(1);
        EXPECT_EQ(rig.data().stringState, 0);
        EXPECT_NEAR(rig.data().fretImpedance, c.impedanceAfter, 0.01f * c.impedanceAfter);
    }
}

TEST(GuitarString, PalmMuteWritesNothingForItsFirstSixteenSamples)
{
    GuitarRig rig(create_guitar_string, kLowE);
    rig.holdPlaying(kLowEOctaves);
    rig.runSamples(600);
    rig.fill(3, 1.0f);
    rig.runSamples(3000);
    // Input 1 at zero engages the palm mute while the plucked string rings.
    rig.fill(1, 0.0f);
    GuitarStringData& d = rig.data();
    for (int i = 0; i < 20; ++i) {
        rig.runSamples(1);
        // The countdown reads 15 on the first engaged sample and falls by one each sample,
        // reaching 0 on the sixteenth.
        EXPECT_EQ(d.palmCountdown, i < 16 ? 15 - i : 0) << i;
    }
    // The tap sits behind the bridge by the filter's delay, and the filter follows input 8.
    const int32_t tap = d.taps[0][kTapPalm];
    // The palm tap lies fewer than 20 samples behind the bridge write tap.
    EXPECT_LT(((d.taps[0][kTapBridgeWrite] - tap) & kGuitarRailMask), 20);
    const float b0 = d.palmFilter.b0;
    rig.send(73, 1.0f);
    // Input 8 drives the palm cutoff. Together with 73 at 1, it raises b0, which by t = b0/(1-b0)
    // means a higher cutoff.
    rig.fill(8, 0.5f);
    rig.runSamples(1);
    EXPECT_GT(d.palmFilter.b0, b0);
    EXPECT_EQ(d.palmCountdown, 15); // reconfigured: sixteen silent samples again, this one the first
}

TEST(GuitarString, NonlinearPlectrumGivesUpAfterItsSteps)
{
    // -1/(2·0.2·44100) = -1/17640 ≈ -5.67e-5.
    const float c0 = -1.0f / (2.0f * 0.2f * 44100.0f);
    const float c1 = -2.5f;
    // y1 inside the contact zone: the solution satisfies its own equation.
    const float y1 = 0.0004f;
    const float d = 0.4f;
    const float k = 10.0f, r = 0.6f, p = 0.001f;
    // Arguments are y1, d, c0, c1, k, r, p, a tolerance and the largest number of iterations; with
    // 100 iterations the solve must give a non-zero force.
    const float f = guitarNonlinearPlectrumForce(y1, d, c0, c1, k, r, p, 1e-5f, 100);
    ASSERT_NE(f, 0.0f);
    const float x = y1 + c0 * f;
    // The spring polynomial factors as (1 - x/p)(1 - 2x/p), and the damping as 4r(1 - 2x/p)^2.
    // Both are evaluated at the displacement x that the returned force implies.
    const float spring = 4 * k * x * (1 - 3 * x / p + 2 * x * x / (p * p));
    const float damping = 4 * r * (1 - 4 * x / p + 4 * x * x / (p * p));
    EXPECT_NEAR(spring + damping * (d + c1 * f), f, 1e-4f * std::fabs(f));
    // The same solve cut short: no force at all.
    EXPECT_EQ(guitarNonlinearPlectrumForce(y1, d, c0, c1, k, r, p, 1e-5f, 1), 0.0f);
    // Outside the contact zone the force is 0 at once.
    EXPECT_EQ(guitarNonlinearPlectrumForce(0.002f, d, c0, c1, k, r, p, 1e-5f, 100), 0.0f);
}

TEST(GuitarString, SilentInputsMuteTheStringAndOutputTwoStaysZero)
{
    GuitarRig rig(create_guitar_string, kLowE);
    // With every input at zero the palm mute engages and the left hand counts as muted.
    rig.fillAll(0.0f);
    rig.runSamples(600);
    EXPECT_EQ(rig.data().palmActive, 1);
    EXPECT_EQ(rig.data().leftHandMuted, 1);
    rig.fill(3, 1.0f);
    const auto outputs = rig.collectAll(20000);
    double energy = 0.0;
    for (float v : outputs[1])
        ASSERT_EQ(v, 0.0f);
    // Only the second half, samples 10000 to 19999, is summed, and the free string is measured
    // over the same window.
    for (std::size_t i = 10000; i < outputs[0].size(); ++i)
        energy += outputs[0][i] * outputs[0][i];
    EXPECT_TRUE(std::isfinite(energy));
    // A muted, palm-damped string dies away: the last quarter second is far quieter than a free one.
    GuitarRig free(create_guitar_string, kLowE);
    free.holdPlaying(kLowEOctaves);
    free.runSamples(600);
    free.fill(3, 1.0f);
    const std::vector<float> ringing = free.collect(1, 20000);
    double freeEnergy = 0.0;
    for (std::size_t i = 10000; i < ringing.size(); ++i)
        freeEnergy += ringing[i] * ringing[i];
    EXPECT_LT(energy, 0.01 * freeEnergy);
}

TEST(GuitarString, HeldHammerOnRetriggersOnlyAfterItsPulseDecays)
{
    GuitarRig rig(create_guitar_string, kLowE);
    rig.holdPlaying(kLowEOctaves);
    rig.fill(4, 1.0f);
    // Runs of samples with a pulse running, and the gaps between them.
    std::vector<int> runs;
    std::vector<int> gaps;
    bool wasActive = false;
    int length = 0;
    for (int i = 0; i < 20000; ++i) {
        rig.run(1);
        const bool active = rig.data().hammerActive != 0;
        // A change of state closes the stretch before it: a run if the pulse was active, otherwise
        // a gap. The first sample never closes one.
        if (active != wasActive && i > 0) {
            (wasActive ? runs : gaps).push_back(length);
            length = 0;
        }
        ++length;
        wasActive = active;
    }
    ASSERT_GE(runs.size(), 3u);
    for (int run : runs) {
        // Every pulse lasts more than 50 samples and within 2 samples of the first. Each gap is
        // exactly one sample, so a held hammer retriggers on the sample after its pulse ends.
        EXPECT_GT(run, 50);
        EXPECT_NEAR(run, runs[0], 2);
    }
    for (int gap : gaps)
        EXPECT_EQ(gap, 1);
}

TEST(GuitarString, PositionMessagesAndPanelValues)
{
    GuitarRig rig(create_guitar_string, kLowE);
    struct Case {
        int id;
        int position;
        GuitarSlot slot;
        float value;
        float panel;
    };
    // Message 5 runs the other way, so position 127 gives its minimum 0.05 and position 0 gives
    // 32. Plectrum type positions 2 and 3 both give type 3 with panel 2. Dry/wet position 0 gives
    // 1.1780972, which is 3π/8.
    const Case cases[] = {
        {5, 127, kGsDelta0S1, 0.05f, 127.0f},  // turned the other way
        {5, 0, kGsDelta0S1, 32.0f, 0.0f},
        {39, 0, kGsPlectrumType, 1.0f, 0.0f},  // panel 0 selects type 1
        {39, 2, kGsPlectrumType, 3.0f, 2.0f},
        {39, 3, kGsPlectrumType, 3.0f, 2.0f},
        {18, 127, kGsBalance, 1.0f, 127.0f},
        {19, 0, kGsDryWetBalance, 1.1780972f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " position " << c.position);
        rig.send(c.id, static_cast<float>(c.position), kMessagePosition);
        EXPECT_NEAR(rig.data().value(c.slot), c.value, 1e-5f * std::fabs(c.value) + 1e-7f);
        EXPECT_EQ(rig.panel(c.id), c.panel);
    }
    rig.send(39, 0.0f); // type 0 by value
    EXPECT_EQ(rig.panel(39), 0.0f);
    // Id 69 has no parameter, and its panel reads 0.
    EXPECT_EQ(rig.panel(69), 0.0f);
    // Defaults: delta0_s1 at its minimum reads 127, dry_wet_balance sits at position 127.
    GuitarRig fresh(create_guitar_string, kLowE);
    EXPECT_EQ(fresh.panel(5), 127.0f);
    EXPECT_EQ(fresh.panel(19), 127.0f);
    EXPECT_EQ(fresh.data().value(kGsPlectrumType), 0.0f);
    EXPECT_EQ(fresh.data().value(kGsBodySize), 2.0f);
}

TEST(GuitarString, UnchangedPalmCutoffChangesNothing)
{
    GuitarRig rig(create_guitar_string, kLowE);
    GuitarStringData& d = rig.data();
    // The offset is changed directly, without a message, so nothing has yet recomputed the
    // effective cutoff.
    d.parameter[kGsPmFrequencyOffset]->setValue(10.0f); // moved behind the messages' back
    const float before = d.effective[kGsPmFrequency];
    // 16 is the cutoff's current value. Sending it again, by value or by its own position, counts
    // as no change and leaves the effective value alone; 17 is a real change.
    rig.send(72, 16.0f);
    EXPECT_EQ(d.effective[kGsPmFrequency], before);
    rig.send(72, static_cast<float>(d.parameter[kGsPmFrequency]->getPosition()), kMessagePosition);
    EXPECT_EQ(d.effective[kGsPmFrequency], before);
    rig.send(72, 17.0f);
    EXPECT_GT(d.effective[kGsPmFrequency], before * 1.1f);
}

TEST(GuitarString, ApplyOffsetGroupsMoveEffectiveValuesAndNotifyInOrder)
{
    struct Case {
        int id;
        std::vector<int> reports;
    };
    // Each apply button reports its parameter ids in a fixed order. Button 90 reports the six
    // groups of 91 to 96 one after another.
    const Case cases[] = {
        {91, {45, 44, 68, 4}},
        {92, {41, 34, 47, 36, 46, 37}},
        {93, {6, 9, 1, 7, 10, 2, 50, 3}},
        {94, {66, 64}},
        {95, {57, 55}},
        {96, {72, 70}},
        {90, {45, 44, 68, 4, 41, 34, 47, 36, 46, 37, 6, 9, 1, 7, 10, 2, 50, 3, 66, 64, 57, 55, 72, 70}},
    };
    // Every offset parameter of the groups is first moved to 7, so each group has something to
    // apply.
    const int offsets[] = {1, 2, 3, 64, 55, 70, 34, 4, 36, 37};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        GuitarRig rig(create_guitar_string, kLowE);
        for (int id : offsets)
            rig.send(id, 7.0f);
        GuitarStringData& d = rig.data();
        const float gamma = d.effective[kGsGammaS1];
        const float position = d.effective[kGsPlectrumPosition];
        rig.takeReports();
        rig.send(c.id, 0.0f);
        EXPECT_EQ(rig.takeReports(), c.reports);
        // After button 90, every offset reads zero and the gamma and plectrum position values
        // equal the effective values they had before. The offsets are folded into the values.
        if (c.id == 90) {
            for (int id : offsets)
                EXPECT_EQ(rig.module ? findParameterEntry(rig.module, id)->parameter->getValue() : 1.0f, 0.0f) << id;
            EXPECT_EQ(d.value(kGsGammaS1), gamma);
            EXPECT_EQ(d.value(kGsPlectrumPosition), position);
        }
    }
}

TEST(GuitarString, RegistersItsParametersAndNoneForTheButtons)
{
    GuitarRig rig(create_guitar_string, kLowE);
    // 49 parameters. Ids 69 and 90 have no entry, and the semitone offset carries flag 0x01 and
    // the -20 from the creation line.
    EXPECT_EQ(rig.module->parameters->count, 49);
    EXPECT_EQ(findParameterEntry(rig.module, 69), nullptr);
    EXPECT_EQ(findParameterEntry(rig.module, 90), nullptr);
    ParameterEntry* semitone = findParameterEntry(rig.module, 110);
    ASSERT_NE(semitone, nullptr);
    EXPECT_EQ(semitone->flags, 0x01u);
    EXPECT_EQ(semitone->parameter->getValue(), -20.0f);
    EXPECT_EQ(rig.module->inputCount, 8);
    EXPECT_EQ(rig.module->outputCount, 4);
    EXPECT_STREQ(rig.module->typeName, "guitar_string");
}

TEST(GuitarString, SavedLinesMatchTheGoldenFileAndLoadBack)
{
    GuitarRig rig(create_guitar_string, kLowE);
    const std::string text = rig.saveText();
    // Binary mode keeps the comparison byte for byte.
    std::ifstream golden(std::string(KORVEX_TEST_DIR) + "/guitar_string_saved.txt", std::ios::binary);
    ASSERT_TRUE(golden) << "golden file missing";
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(text, expected.str());
    EXPECT_NE(text.find("   Gamma_s1                    0.004\n"), std::string::npos);

    // Changed values survive a save and a load; the caches and semitone_offset are not loaded.
    GuitarRig source(create_guitar_string, kLowE);
    source.send(6, 0.01f);
    source.send(1, 5.0f);
    source.send(102, 4.0f);
    source.send(39, 3.0f);
    source.send(18, 0.5f);
    // The target is made with semitone offset -5 and must keep it after the load, since the loaded
    // text does not change it.
    GuitarRig target(create_guitar_string, "44100 1024 -5 other");
    target.load(source.saveText());
    for (GuitarSlot s : {kGsGammaS1, kGsGammaOffset, kGsBodySize, kGsPlectrumType, kGsBalance})
        EXPECT_EQ(target.data().value(s), source.data().value(s)) << guitarSlotName(s);
    EXPECT_EQ(target.data().value(kGsSemitoneOffset), -5.0f);
    // The loaded balance of 0.5 lands at once, with no samples left on the ramp, at √2·sin(π/4) =
    // 1.0.
    EXPECT_NEAR(target.data().balanceRamp[1].current, std::sqrt(2.0f) * std::sin(0.25f * M_PI), 1e-6);
    EXPECT_EQ(target.data().balanceRamp[1].remaining, 0);
}

TEST(GuitarString, LoadAcceptsTheOldNameAndSkipsCachesAndUnknownWords)
{
    GuitarRig rig(create_guitar_string, kLowE);
    rig.takeReports();
    const std::string longWord(300, 'x');
    // plectrum_frequency is read as the soft/hard setting, while Gamma_s1_real is skipped and
    // Gamma_s1 stays 0.004. The 300-character word is skipped, body_size 9 is held to 4,
    // plectrum_type -3 to 0, and "0.7abc" reads as 0.7.
    rig.load("plectrum_frequency 3000\nGamma_s1_real 0.02\nham_frequency_mod 5\n" + longWord + " 1\nbody_size 9\n"
             "plectrum_type -3\nnut_amplitude 0.7abc\n");
    const GuitarStringData& d = rig.data();
    EXPECT_EQ(d.value(kGsPlectrumSoftHard), 3000.0f);
    EXPECT_EQ(d.value(kGsGammaS1), 0.004f);
    EXPECT_NEAR(d.effective[kGsGammaS1], 0.004f, 1e-9f);
    EXPECT_EQ(d.value(kGsBodySize), 4.0f);
    EXPECT_EQ(d.value(kGsPlectrumType), 0.0f);
    EXPECT_EQ(d.value(kGsNutAmplitude), 0.7f);
    // The 42 ids reported by the load, in the order it reports them.
    const std::vector<int> expected = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,
                                       6,  7,  8,  9,  10, 18, 22, 23, 30, 40, 41,  42,  43,  47,
                                       39, 46, 50, 56, 57, 45, 44, 66, 67, 68, 69,  71,  72,  19};
    EXPECT_EQ(rig.takeReports(), expected);
    // A record without a writer loads silently.
    GuitarRig quiet(create_guitar_string, kLowE);
    // With no writer the load still sets values; it only has nowhere to report them.
    quiet.module->hostWriter = nullptr;
    quiet.load("body_size 1\n");
    EXPECT_EQ(quiet.data().value(kGsBodySize), 1.0f);
}

TEST(GuitarString, FactoryRefusesLinesItCannotPlay)
{
    struct Case {
        const char* line;
        bool made;
    };
    // Rates from 4000 to 192000 are accepted. Lines without an offset or a name fail, as do a zero
    // or negative rate, 400000 Hz and offset -60.
    const Case cases[] = {
        {"44100 1024 -20 s", true},
        {"192000 1024 -20 s", true},
        {"4000 256 4 s", true},
        {"44100 1024 -20", false},  // no instance name
        {"44100 1024 s", false},    // no offset
        {"0 1024 -20 s", false},
        {"-44100 1024 -20 s", false},
        {"400000 1024 -20 s", false}, // the open string would not fit on the rails
        {"44100 1024 -60 s", false},
    };
    for (const Case& c : cases) {
        CModule* record = create_guitar_string(c.line);
        EXPECT_EQ(record != nullptr, c.made) << c.line;
        if (record)
            freeModuleTree(record);
    }
}

TEST(GuitarString, OutsideValuesStayOnTheRailsAndInTheirTables)
{
    GuitarRig rig(create_guitar_string, kLowE);
    // Offset -60 puts the open string five octaves below 523.25 Hz, at about 16.35 Hz. The half
    // period is held at kGuitarMaxHalfPeriod instead.
    rig.send(110, -60.0f); // an open string longer than the rails
    EXPECT_LE(rig.data().halfPeriod, kGuitarMaxHalfPeriod);
    // So is a reset at a rate the factory would have refused for this string.
    GuitarRig fast(create_guitar_string, kLowE);
    fast.module->setSampleRate(fast.module, 400000);
    fast.module->reset(fast.module);
    EXPECT_EQ(fast.data().halfPeriod, kGuitarMaxHalfPeriod);
    // The reference frequency is recomputed from the held half period as rate /
    // (2·kGuitarMaxHalfPeriod).
    EXPECT_NEAR(fast.data().referenceFrequency, 400000.0f / (2.0f * kGuitarMaxHalfPeriod), 1e-3f);
    // Out-of-range positions on messages 102 and 39 are clamped: body position -5 must design the
    // same first band as body size 0.
    rig.send(102, -5.0f, kMessagePosition);
    rig.send(39, -9.0f, kMessagePosition);
    GuitarRig sizeZero(create_guitar_string, kLowE);
    sizeZero.send(102, 0.0f);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(rig.data().bodyBand[0][k], sizeZero.data().bodyBand[0][k]);
    rig.holdPlaying(kLowEOctaves);
    // Three octaves of downward glide. Every output sample must stay finite and the glide delay
    // must not exceed the rail.
    rig.fill(6, -3.0f); // glide three octaves down
    rig.fill(3, 1.0f);
    const std::vector<float> y = rig.collect(1, 20000);
    for (float v : y)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_LE(rig.data().glideDelay, static_cast<float>(kGuitarRail));
}

TEST(GuitarString, BlocksAndMessagesAllocateNothing)
{
    GuitarRig rig(create_guitar_string, kLowE);
    CountingWriter writer;
    // The counting writer gives the messages' reports somewhere to go without allocating.
    rig.module->hostWriter = &writer;
    rig.holdPlaying(kLowEOctaves);
    rig.fill(3, 1.0f);
    rig.fill(6, 0.05f);
    rig.fill(4, 1.0f);
    rig.fill(1, 0.0f);
    ParameterMessage messages[13];
    const int ids[] = {1, 5, 6, 18, 36, 47, 57, 67, 72, 90, 100, 110, 2};
    for (int k = 0; k < 13; ++k) {
        // Twelve position messages with position 3 and one value message setting id 2 to 1.0.
        messages[k].kind = k == 12 ? kMessageValue : kMessagePosition;
        messages[k].parameterId = ids[k];
        if (k == 12)
            messages[k].value.f = 1.0f;
        else
            messages[k].value.i = 3;
    }
    // The watch counts allocations and locks from here on: 8 blocks, all 13 messages, then 8 more
    // blocks.
    RealtimeWatch watch;
    for (int k = 0; k < 8; ++k)
        rig.run(512);
    for (ParameterMessage& m : messages)
        rig.module->handleMessage(rig.module, &m);
    for (int k = 0; k < 8; ++k)
        rig.run(512);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

// A block whose control inputs leave the string's state alone runs only the waveguide's steps.
// The same performance played in blocks of 512, of 37 and of one sample must give the same outputs
// to the bit. Each event shares its block of 512 with a fret change a little later, so that block
// runs the general form throughout, while the smaller blocks meet the event alone: an event that
// the check for a steady block missed would be skipped in those only. The trigger, the palm and the glide start
// again soon after they end, so that what a steady block leaves in their flags shows; the hand blips
// while a pluck waits, so that its request is still pending when the pluck starts.
TEST(GuitarString, SteadyBlocksPlayWhatTheGeneralFormPlays)
{
    struct Case {
        const char* name;
        Factory factory;
        const char* line;
    };
    const Case cases[] = {
        {"acoustic 44.1 kHz", create_guitar_string, "44100 1024 -20 low_e"},
        {"acoustic 48 kHz", create_guitar_string, "48000 1024 -15 a"},
        {"electric 44.1 kHz", create_electric_guitar_string, "44100 1024 -20 low_e"},
        {"electric 96 kHz", create_electric_guitar_string, "96000 1024 -20 low_e"},
        {"px1 48 kHz", create_guitar_string_px1, "48000 1024 -20 low_e"},
    };
    constexpr int kLength = 40960;
    // 22016 = 43·512. Because each block is cut short at kMessageAt, the blocks of 37 and of 1
    // also end exactly there.
    constexpr int kMessageAt = 22016; // a block boundary of every partition
    // Fret changes (semitones above the open string; -6 plays the open string) and when they come.
    const int fretTimes[] = {1184, 6304, 12060, 16544, 26272, 30060, 33060, 36000};
    // Nine entries for eight times: the first applies before 1184. -6 puts the input 26 semitones
    // below 523.25 Hz, under the open string, which then plays open.
    const float frets[] = {0.0f, 5.0f, 3.0f, 7.0f, 0.0f, 2.0f, 4.0f, 2.0f, -6.0f};
    auto within = [](int t, int from, int to) { return t >= from && t < to; };
    // The value of input port k at sample t of the performance.
    auto input = [&](int k, int t) {
        switch (k) {
        case 1: // palm
            return within(t, 16484, 17508) || within(t, 17600, 18000) ? 0.0f : 1.0f;
        case 2: // left hand
            return within(t, 13950, 13990) || within(t, 26212, 30000) ? 0.0f : 1.0f;
        case 3: // trigger
            return within(t, 1124, 12000) || within(t, 12030, 13000) || t >= 13900 ? 1.0f : 0.0f;
        case 4: // hammer
            return within(t, 6244, 6254) ? 1.0f : 0.0f;
        case 5: { // pitch
            int step = 0;
            while (step < 8 && t >= fretTimes[step])
                ++step;
            return (-20.0f + frets[step]) / 12.0f;
        }
        case 6: // pitch modulation
            return within(t, 33000, 35000) ? 0.02f : (within(t, 35100, 35400) ? -0.03f : 0.0f);
        case 7: // velocity
            return 0.6f;
        // Port 8 is the palm cutoff; the px1 record has seven inputs, so it never reads this case.
        default: // palm cutoff
            return t >= 16900 ? 0.3f : 0.0f;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<float>> played[3];
        const int chunks[3] = {512, 37, 1};
        for (int k = 0; k < 3; ++k) {
            GuitarRig rig(c.factory, c.line);
            ASSERT_NE(rig.module, nullptr);
            played[k].resize(rig.module->outputCount);
            for (std::vector<float>& output : played[k])
                output.reserve(kLength);
            RealtimeWatch watch;
            for (int t = 0; t < kLength;) {
                if (t == kMessageAt)
                    rig.send(39, 1.0f); // plectrum type
                // No block crosses kMessageAt, so the plectrum message arrives on the same sample
                // in every partition.
                const int n = std::min(chunks[k], (t < kMessageAt ? kMessageAt : kLength) - t);
                for (int port = 1; port <= rig.module->inputCount; ++port)
                    for (int i = 0; i < n; ++i)
                        rig.in(port)[i] = input(port, t + i);
                rig.run(n);
                for (int o = 1; o <= rig.module->outputCount; ++o)
                    played[k][o - 1].insert(played[k][o - 1].end(), rig.out(o), rig.out(o) + n);
                t += n;
            }
            EXPECT_EQ(watch.counts().allocations, 0);
        }
        double energy = 0.0;
        for (float v : played[0][0])
            energy += static_cast<double>(v) * v;
        // The performance must actually sound, so that bit equality is not met by silence.
        EXPECT_GT(energy, 1e-6);
        for (int k = 1; k < 3; ++k)
            for (std::size_t o = 0; o < played[0].size(); ++o) {
                ASSERT_EQ(played[k][o].size(), played[0][o].size());
                for (std::size_t i = 0; i < played[0][o].size(); ++i)
                    ASSERT_EQ(played[k][o][i], played[0][o][i]) << "blocks of " << chunks[k] << ", output " << o + 1
                                                                << ", sample " << i;
            }
    }
}

} // namespace
} // namespace qel::test
