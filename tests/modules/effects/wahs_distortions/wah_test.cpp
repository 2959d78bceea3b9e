// The "wah", "auto_wah" and "auto_wah_minus_20_db" modules: when they design, what each filter type
// settles to, the frequency limits, the envelope detector and the fade at switching on.
#include "modules/effects/wahs_distortions/auto_wah.h"
#include "modules/effects/wahs_distortions/auto_wah_minus_20_db.h"
#include "modules/effects/wahs_distortions/wah.h"
#include "support/floating_point_probe.h"
#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qel {
namespace {

using test::isSubnormal;
using test::RecordRig;

// The parameter id sent to switch a module on or off.
constexpr int kOnOff = 65535;

// The creation line: the rate, 1024 and the name wah1.
std::string line(int rate) { return std::to_string(rate) + " 1024 wah1"; }

// The section a design with these arguments gives, for comparing targets.
RampedBiquad designed(void (RampedBiquad::*design)(float, float, float, float), float f, float q, float rate)
{
    // A fresh section designed through the given member function, with 2π f / rate as its first
    // argument, q as its third and 0 for the other two.
    RampedBiquad s;
    (s.*design)(6.2831855f * f / rate, 0.0f, q, 0.0f);
    return s;
}

// Only targets are compared, so how far the coefficients have glided does not matter.
void expectTargets(const RampedBiquad& ours, const RampedBiquad& expected, const std::string& what)
{
    EXPECT_FLOAT_EQ(ours.b0.target, expected.b0.target) << what;
    EXPECT_FLOAT_EQ(ours.b1.target, expected.b1.target) << what;
    EXPECT_FLOAT_EQ(ours.b2.target, expected.b2.target) << what;
    EXPECT_FLOAT_EQ(ours.a0.target, expected.a0.target) << what;
    EXPECT_FLOAT_EQ(ours.a1.target, expected.a1.target) << what;
    EXPECT_FLOAT_EQ(ours.a2.target, expected.a2.target) << what;
}

// ---- designs ----

TEST(WahDesign, FrequencyQAndGainOfEachTypeWithTheLimitsOfEachModule)
{
    // Type 5's gain, exp2 of a line in frequency, at its two frequency limits.
    const float gain5At430 = std::exp2(2.86398983f - 0.0000938397789f * 430.0f);
    const float gain5At2200 = std::exp2(2.86398983f - 0.0000938397789f * 2200.0f);
    // The four inputs go to wahDesign in the order shown; f, q, gain and octaves are what it must
    // return, and a q of 0 leaves q and gain unchecked.
    struct Case {
        WahKind kind;
        int type;
        float c, r, d, v;
        float f, q, gain, octaves;
    } cases[] = {
        // The wah: type 0 sweeps in octaves with Q 4880/f and gain (f/976)^1.173.
        {WahKind::kWah, 0, 976.0f, 5.0f, 1.0f, 0.0f, 976.0f, 5.0f, 1.0f, 0.0f},
        {WahKind::kWah, 0, 976.0f, 5.0f, 1.0f, 1.0f, 1952.0f, 2.5f, std::pow(2.0f, 1.173f), 0.0f},
        {WahKind::kWah, 0, 2200.0f, 5.0f, 1.17f, 1.0f, 2200.0f * std::exp2(1.17f), 0.0f, 0.0f, 0.0f},
        // Types 1 to 4 hand the sweep to the design and take the resonance as Q.
        {WahKind::kWah, 3, 1000.0f, 7.0f, 0.5f, -1.0f, 1000.0f, 7.0f, 1.0f, -0.5f},
        // Type 5: 885 Hz per unit, held within 430 to 2200 Hz.
        {WahKind::kWah, 5, 2200.0f, 5.0f, 1.17f, 1.0f, 2200.0f, 3.0f, gain5At2200, 0.0f},
        {WahKind::kWah, 5, 430.0f, 5.0f, 1.17f, -1.0f, 430.0f, 15.0f, gain5At430, 0.0f},
        {WahKind::kWah, 5, 1000.0f, 5.0f, 0.5f, 0.5f, 1221.25f, 17.9152546f - 0.0067796614f * 1221.25f,
         std::exp2(2.86398983f - 0.0000938397789f * 1221.25f), 0.0f},
        // The rms auto-wah halves the cutoff: at rest, 972.6 Hz gives 486 Hz.
        {WahKind::kAutoWahRms, 0, 972.6253f, 5.0f, 3.0f, 0.0f, 486.31265f, 4880.0005f / 486.31265f,
         std::pow(486.31265f / 976.0f, 1.173f), 0.0f},
        {WahKind::kAutoWahRms, 0, 430.0f, 5.0f, 3.0f, 0.0f, 430.0f, 0.0f, 0.0f, 0.0f},
        {WahKind::kAutoWahRms, 6, 2200.0f, 5.0f, 20.0f, 5.0f, 2200.0f, 3.0f, gain5At2200, 0.0f},
        {WahKind::kAutoWahRms, 2, 2000.0f, 4.0f, 1.0f, 1.0f, 1000.0f, 4.0f, 1.0f, 1.0f},
        // The rectifying auto-wah: type 0 within 20 to 5000 Hz, types 5 and 6 free with Q at least 0.5.
        {WahKind::kAutoWah, 0, 2200.0f, 5.0f, 20.0f, 1.0f, 5000.0f, 0.0f, 0.0f, 0.0f},
        {WahKind::kAutoWah, 0, 215.0f, 5.0f, 20.0f, -1.0f, 20.0f, 0.0f, 0.0f, 0.0f},
        {WahKind::kAutoWah, 5, 2200.0f, 5.0f, 1.0f, 1.0f, 3085.0f, 0.5f,
         std::exp2(2.86398983f - 0.0000938397789f * 3085.0f), 0.0f},
        {WahKind::kAutoWah, 6, 976.0f, 5.0f, 1.0f, 1.0f, 1952.0f, 17.9152546f - 0.0067796614f * 1952.0f,
         std::exp2(2.86398983f - 0.0000938397789f * 1952.0f), 0.0f},
    };
    for (const Case& c : cases) {
        // In the second row 976 Hz doubles to 1952 Hz, giving Q 4880 / 1952 = 2.5 and gain
        // 2^1.173; in the type 5 row at 1000 Hz, 885 × 0.5 × 0.5 = 221.25 Hz is added.
        const WahDesign d = wahDesign(c.kind, c.type, c.c, c.r, c.d, c.v);
        const std::string what = "kind " + std::to_string(static_cast<int>(c.kind)) + " type " +
                                 std::to_string(c.type) + " v " + std::to_string(c.v);
        // The frequency must match within 2e-4 of its expected value, q and gain within 1e-4.
        EXPECT_NEAR(d.frequency, c.f, c.f * 2e-4) << what;
        if (c.q != 0.0f) {
            EXPECT_NEAR(d.q, c.q, c.q * 1e-4) << what;
            EXPECT_NEAR(d.gain, c.gain, c.gain * 1e-4) << what;
        }
        // Octaves must match to float precision; they are 0 in every row except the type 3 row and
        // the rms type 2 row.
        EXPECT_FLOAT_EQ(d.octaves, c.octaves) << what;
    }
}

// ---- the update period ----

// The samples at which the section's targets change while the cutoff glides.
std::vector<int> designSamples(RecordRig& rig, WahFilter& f, int n)
{
    // Returns the indices of the samples after which the section's targets changed.
    std::vector<int> at;
    for (int i = 0; i < n; ++i) {
        // A change in the sum of the a1 and b0 targets counts as a new design.
        const float before = f.section.a1.target + f.section.b0.target;
        rig.run(1);
        if (f.section.a1.target + f.section.b0.target != before)
            at.push_back(i);
    }
    return at;
}

TEST(WahUpdates, DesignAtTheFirstSampleThenEvery401AndAgainAfterResetOrATypeChange)
{
    RecordRig rig(create_wah, line(44100).c_str());
    ASSERT_NE(rig.module, nullptr);
    WahData& d = *wahData(rig.module);
    // A steady 0.25 on port 3 and a cutoff gliding toward 2000 keep the targets moving, so every
    // design shows up.
    rig.hold(3, 0.25f);
    rig.load("depth 0\ncutoff 2000");
    // 1700 samples hold a design at 0 and four more 401 apart, the last at 1604.
    EXPECT_EQ(designSamples(rig, d.filter, 1700), (std::vector<int>{0, 401, 802, 1203, 1604}));

    // A reset restarts the count: a design at its first sample again, then 401 later.
    rig.reset();
    EXPECT_EQ(designSamples(rig, d.filter, 402), (std::vector<int>{0, 401}));

    // A new type designs at once and starts from clear filter states.
    rig.render(100);
    rig.send(6, 2.0f, kMessageValue);
    RampedBiquad& s = d.filter.section;
    // With the filter states cleared only the b0 term acts on the first sample, scaled by the
    // section's gain and divided by a0.
    const float expected = s.gain.current * (s.b0.current * (0.25f + 1e-22f)) / s.a0.current;
    std::vector<float> out = rig.render(1);
    EXPECT_FLOAT_EQ(out[0], expected);
    EXPECT_EQ(d.filter.typeInForce, 2);
    EXPECT_FLOAT_EQ(s.b1.target, 0.0f); // the band-pass design
}

TEST(WahUpdates, TypeFiveAtTheTopOfTheLfoStaysAt2200Hz)
{
    RecordRig rig(create_wah, line(44100).c_str());
    WahData& d = *wahData(rig.module);
    // With cutoff 2200 and depth 1.17, the LFO's top would take type 5 above its 2200 Hz limit.
    rig.load("cutoff 2200\ndepth 1.17\nfilter_selector 5");
    // snap puts the cutoff at 2200 at once, so no glide enters the first design.
    d.filter.cutoff.snap();
    d.clock.resetPhase = 0.25f; // the first step lands on the sine's top
    rig.run(1);
    // The LFO sits at its peak of 1 when the first design is made.
    ASSERT_NEAR(d.lfo.valueAt(d.clock.phase), 1.0f, 1e-3f);
    const float q = 17.9152546f - 0.0067796614f * 2200.0f; // 3
    // The frequency is held at the 2200 Hz limit, not above it.
    expectTargets(d.filter.section, designed(&RampedBiquad::setBandpassEuler, 2200.0f, q, 44100.0f),
                  "type 5 at the top");
    EXPECT_FLOAT_EQ(d.filter.section.gain.target, std::exp2(2.86398983f - 0.0000938397789f * 2200.0f));
}

// ---- settled responses against scipy ----

// The impulse response of a settled module after a reset.
std::vector<float> impulseResponse(RecordRig& rig, int port, int n)
{
    // Silence on the port for 5000 samples, then a reset so the response starts from the module's
    // reset state, then a unit impulse and n − 1 silent samples.
    rig.hold(port, 0.0f);
    rig.render(5000); // ten updates: the cutoff and resonance glides end
    rig.reset();
    rig.fill(port, 0.0f);
    rig.in(port)[0] = 1.0f;
    std::vector<float> result = rig.render(1);
    rig.hold(port, 0.0f);
    std::vector<float> rest = rig.render(n - 1);
    result.insert(result.end(), rest.begin(), rest.end());
    return result;
}

// Per case the largest difference in dB from the reference, for impulse responses written as
// "design f q gain rate n" and n samples.
std::vector<double> worstDecibels(const std::string& cases, std::size_t count)
{
    // All cases go into one file named with the process id, read by one run of the script in
    // response mode.
    const std::string path = ::testing::TempDir() + "wah_response_" + std::to_string(::getpid()) + ".txt";
    std::ofstream(path) << cases;
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                                                        "/wah_reference.py response " + path);
    // EXPECT rather than ASSERT: on a failing script the function still returns its values, which
    // the caller then checks.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream in(result.output);
    std::vector<double> worst(count, 1e9);
    for (double& w : worst)
        in >> w;
    return worst;
}

TEST(WahResponse, EachTypeAtDepthZeroSettlesToItsDesignAtTheCutoff)
{
    // Type 0's Q and gain follow from the cutoff: at 1500 Hz, Q 4880 / 1500 ≈ 3.25 and gain (1500
    // / 976)^1.173 ≈ 1.66; type 5 at 430 Hz gives Q 17.915 − 0.00678 × 430 ≈ 15.
    struct Case {
        int type;
        float cutoff, resonance;
        const char* design;
        double q, gain;
    } cases[] = {
        {0, 1500.0f, 5.0f, "bandpass", 4880.0005 / 1500.0, std::pow(1500.0 / 976.0, 1.173)},
        {0, 600.0f, 5.0f, "bandpass", 4880.0005 / 600.0, std::pow(600.0 / 976.0, 1.173)},
        {1, 1200.0f, 2.0f, "lowpass", 2.0, 1.0},
        {2, 1200.0f, 2.0f, "bandpass", 2.0, 1.0},
        {3, 1200.0f, 0.7f, "highpass", 0.7, 1.0},
        {4, 1200.0f, 2.0f, "notch", 2.0, 1.0},
        {5, 430.0f, 5.0f, "bandpass_euler", 15.0, std::exp2(2.86398983 - 0.0000938397789 * 430.0)},
        {5, 2200.0f, 5.0f, "bandpass_euler", 3.0, std::exp2(2.86398983 - 0.0000938397789 * 2200.0)},
    };
    const int rates[] = {44100, 96000};
    std::ostringstream text;
    // Sixteen responses are written rate by rate, case by case, the same order the results are
    // read back below.
    for (int rate : rates) {
        for (const Case& c : cases) {
            RecordRig rig(create_wah, line(rate).c_str());
            char state[200];
            std::snprintf(state, sizeof state, "cutoff %g\nresonance %g\ndepth 0\nfilter_selector %d",
                          static_cast<double>(c.cutoff), static_cast<double>(c.resonance), c.type);
            rig.load(state);
            // 32768 samples per response.
            const int n = 32768;
            const std::vector<float> ir = impulseResponse(rig, 3, n);
            char head[200];
            // Each response is headed by its design name, frequency, Q, gain, rate and length for
            // the script.
            std::snprintf(head, sizeof head, "%s %.9g %.9g %.9g %d %d\n", c.design, static_cast<double>(c.cutoff),
                          c.q, c.gain, rate, n);
            text << head;
            for (float v : ir) {
                char sample[40];
                std::snprintf(sample, sizeof sample, "%.9g\n", static_cast<double>(v));
                text << sample;
            }
        }
    }
    // One value is read back per rate and case.
    const std::vector<double> worst = worstDecibels(text.str(), std::size(rates) * std::size(cases));
    std::size_t k = 0;
    for (int rate : rates)
        for (const Case& c : cases)
            EXPECT_LT(worst[k++], 0.02) << "type " << c.type << " at " << c.cutoff << " Hz, rate " << rate;
}

// ---- the fade ----

// The fading module against a twin whose fade has landed: out = dry + (wet - dry) i / N.
void expectFadeIn(RecordRig& fading, RecordRig& twin, int rate, const std::string& what)
{
    // The fade length, 0.05 s, plus 600 samples after it in which the output must follow the
    // landed twin.
    const int n = static_cast<int>(0.05f * static_cast<float>(rate));
    std::vector<float> dry(static_cast<std::size_t>(n + 600));
    for (std::size_t i = 0; i < dry.size(); ++i)
        dry[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    int worst = 0;
    double worstError = 0.0;
    // Both rigs get the same dry sine on their last input port, in blocks of at most 512.
    for (std::size_t done = 0; done < dry.size();) {
        const int m = static_cast<int>(std::min<std::size_t>(512, dry.size() - done));
        for (RecordRig* r : {&fading, &twin})
            for (int i = 0; i < m; ++i)
                r->in(r->module->inputCount)[i] = dry[done + static_cast<std::size_t>(i)];
        fading.run(m);
        twin.run(m);
        for (int i = 0; i < m; ++i) {
            const std::size_t k = done + static_cast<std::size_t>(i);
            // The ramp fraction: at 44100 Hz, n = 2205, so sample 1102 expects about half the
            // wet-minus-dry difference, and from 2205 on all of it.
            const double r = std::min(1.0, static_cast<double>(k) / n);
            const double expected = dry[k] + (twin.out(1)[i] - dry[k]) * r;
            const double error = std::fabs(fading.out(1)[i] - expected);
            if (error > worstError) {
                worstError = error;
                worst = static_cast<int>(k);
            }
        }
        done += static_cast<std::size_t>(m);
    }
    // Only the largest error and the sample where it occurred are reported.
    EXPECT_LT(worstError, 2e-4) << what << " at sample " << worst;
}

TEST(WahFade, AFreshModuleOrOneSwitchedOnByMessageFadesInOverATwentiethOfASecond)
{
    for (int rate : {44100, 96000}) {
        for (test::Factory factory : {create_wah, create_auto_wah, create_auto_wah_minus_20_db}) {
            // The fresh rig fades in from its first sample and is measured against an identical
            // rig whose fade has landed.
            RecordRig fresh(factory, line(rate).c_str());
            RecordRig twin(factory, line(rate).c_str());
            twin.reset(); // lands the fade; the filter starts as fresh
            expectFadeIn(fresh, twin, rate, "fresh at " + std::to_string(rate));

            // Off by message: a fade out, then the input passes untouched.
            RecordRig rig(factory, line(rate).c_str());
            // 3000 samples of a held 0.5 on the last input before switching off.
            rig.hold(rig.module->inputCount, 0.5f);
            rig.render(3000);
            rig.send(kOnOff, 0.0f, kMessageValue);
            // One sample more than the fade, so the 64 samples that follow come after it and must
            // be exactly 0.5.
            rig.render(static_cast<int>(0.05f * static_cast<float>(rate)) + 1);
            EXPECT_EQ(rig.render(64), std::vector<float>(64, 0.5f)) << rate;
            // On again: from a reset filter, faded in as a fresh module is.
            rig.send(kOnOff, 1.0f, kMessageValue);
            // The reference: landed, with the rig's section (its designs glide from where they
            // were) and, for the wah, the rig's LFO.
            RecordRig reference(factory, line(rate).c_str());
            reference.reset();
            // The wah's clock is copied too so both LFOs move together; for the auto-wahs only the
            // section is copied.
            if (factory == create_wah) {
                wahData(reference.module)->clock = wahData(rig.module)->clock;
                wahData(reference.module)->filter.section = wahData(rig.module)->filter.section;
            } else {
                autoWahData(reference.module)->filter.section = autoWahData(rig.module)->filter.section;
            }
            expectFadeIn(rig, reference, rate, "switched on at " + std::to_string(rate));
        }
    }
}

// ---- the auto-wah's detector ----

TEST(AutoWahDetector, TenStagesAnswerAStepAsTenCascadedOnePoles)
{
    // Each variant's step and what its first stage takes of it: |−0.5| = 0.5 for the rectifying
    // one, 0.5² = 0.25 for the rms one.
    struct Case {
        test::Factory factory;
        float step;     // the input held from the first sample
        float detected; // what stage 1 takes of it
        bool rms;
    } cases[] = {
        {create_auto_wah, -0.5f, 0.5f, false},
        {create_auto_wah_minus_20_db, 0.5f, 0.25f, true},
    };
    const int n = 4000;
    std::vector<std::vector<double>> ours;
    std::string args;
    for (const Case& c : cases) {
        RecordRig rig(c.factory, line(48000).c_str());
        rig.load("env_follow_freq 25");
        AutoWahData& d = *autoWahData(rig.module);
        // The stage coefficient is 2π × 25 / 48000 ≈ 0.00327.
        EXPECT_NEAR(d.k, 6.2831855 * 25.0 / 48000.0, 1e-7);
        rig.hold(1, c.step);
        ours.emplace_back();
        for (int i = 0; i < n; ++i) {
            rig.run(1);
            // Stage index 9, the tenth and last of the cascade, is recorded after every sample.
            ours.back().push_back(d.stages[9]);
        }
        char triple[100];
        // Per case the script gets k, the length and the detected level, and prints n reference
        // samples.
        std::snprintf(triple, sizeof triple, " %.12g %d %.9g", static_cast<double>(d.k), n,
                      static_cast<double>(c.detected));
        args += triple;
    }
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                                                        "/wah_reference.py detector" + args);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream reference(result.output);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        double worst = 0.0;
        for (int i = 0; i < n; ++i) {
            double r = 0.0;
            ASSERT_TRUE(reference >> r) << i;
            worst = std::max(worst, std::fabs(ours[k][static_cast<std::size_t>(i)] - r));
        }
        // Single-precision stages with k = 0.0033 carry rounding of about eps / k.
        EXPECT_LT(worst, 1e-4 * cases[k].detected) << "rms " << cases[k].rms;
    }
}

TEST(AutoWahDetector, OnSilenceTheRmsVariantsTypeZeroRestsAt486Hz)
{
    RecordRig rig(create_auto_wah_minus_20_db, line(44100).c_str());
    AutoWahData& d = *autoWahData(rig.module);
    rig.hold(1, 0.0f);
    rig.render(2000);
    // At rest the design is type 0's band-pass at 486.31265 Hz, with Q 4880.0005 / 486.31265 ≈
    // 10.03.
    expectTargets(d.filter.section,
                  designed(&RampedBiquad::setBandpass, 486.31265f, 4880.0005f / 486.31265f, 44100.0f), "at rest");
    EXPECT_NEAR(d.filter.section.gain.target, std::pow(486.31265f / 976.0f, 1.173f), 1e-5f);
    // The −20 dB variant reports the type name auto_wah.
    EXPECT_EQ(std::string(rig.module->typeName), "auto_wah");
}

// ---- silence ----

// What a keyboard plays into the effect: half a second of silence, a 220 Hz tone that swells in
// 10 ms, is held, and dies away linearly to an exact 0 between 0.9 and 1.1 s, then silence.
float phrase(double t)
{
    // Zero before 0.5 s and from 1.1 s on.
    if (t < 0.5 || t >= 1.1)
        return 0.0f;
    // The level rises from 0 to 1 over 10 ms, holds until 0.9 s, then falls linearly: at 1.0 s it
    // is 0.5, so the tone's amplitude is 0.25.
    const double level = t < 0.51 ? (t - 0.5) / 0.01 : t < 0.9 ? 1.0 : (1.1 - t) / 0.2;
    return static_cast<float>(0.5 * level * std::sin(6.283185307179586 * 220.0 * (t - 0.5)));
}

// Run without flush-to-zero, as a test calls a module: the module's own state must keep clear.
TEST(WahSilence, NoRunOfSubnormalsInOutputOrStateBeforeANoteThroughAPhraseAndInTheSilenceAfter)
{
    ASSERT_TRUE(test::subnormalsSurvive()) << "this thread flushes subnormals: the module's own guard goes unseen";
    struct Case {
        const char* type;
        test::Factory factory;
        // The wah has six filter types and the auto-wahs seven, each run separately.
        int types; // filter types 0 to types - 1
    } cases[] = {
        {"wah", create_wah, 6},
        {"auto_wah", create_auto_wah, 7},
        {"auto_wah_minus_20_db", create_auto_wah_minus_20_db, 7},
    };
    // 64-sample chunks; the states are checked once per chunk.
    constexpr int kChunk = 64;
    for (int rate : {44100, 48000, 96000}) {
        for (const Case& c : cases) {
            for (int type = 0; type < c.types; ++type) {
                const std::string what = std::string(c.type) + " type " + std::to_string(type) + " at " +
                                         std::to_string(rate);
                RecordRig rig(c.factory, line(rate).c_str());
                rig.load("filter_selector " + std::to_string(type));
                const bool wah = c.factory == create_wah;
                const WahFilter& f = wah ? wahData(rig.module)->filter : autoWahData(rig.module)->filter;
                const int port = rig.module->inputCount;
                std::size_t run = 0, longest = 0, longestAt = 0, subnormalStates = 0;
                // Four seconds per case: the phrase ends at 1.1 s, leaving 2.9 s of silence in
                // which decaying state would reach subnormal values.
                for (int done = 0; done < 4 * rate; done += kChunk) {
                    for (int i = 0; i < kChunk; ++i)
                        rig.input(port)[i] = phrase(static_cast<double>(done + i) / rate);
                    rig.run(kChunk);
                    for (int i = 0; i < kChunk; ++i) {
                        // The run of consecutive subnormal outputs carries across chunk boundaries
                        // and restarts at any sample that is not subnormal.
                        run = isSubnormal(rig.output()[i]) ? run + 1 : 0;
                        if (run > longest) {
                            longest = run;
                            longestAt = static_cast<std::size_t>(done + i);
                        }
                    }
                    const RampedBiquad& s = f.section;
                    // The section's four stored samples are checked at each chunk's end.
                    for (float v : {s.x1, s.x2, s.y1, s.y2})
                        subnormalStates += isSubnormal(v);
                    // The auto-wahs' detector stages are checked as well.
                    if (!wah)
                        for (float v : autoWahData(rig.module)->stages)
                            subnormalStates += isSubnormal(v);
                }
                // Up to four subnormal outputs in a row are allowed; any subnormal state at a
                // chunk's end fails.
                EXPECT_LE(longest, 4u) << what << ", ending at sample " << longestAt;
                EXPECT_EQ(subnormalStates, 0u) << what;
            }
        }
    }
}

TEST(WahState, ParametersInOrderWithTheirCompanions)
{
    struct Case {
        test::Factory factory;
        // The expected names in list order, each auto_modulator entry directly after the parameter
        // it goes with.
        std::vector<std::string> names;
    } cases[] = {
        {create_wah,
         {"on_off", "cutoff", "cutoff_auto_modulator", "resonance", "depth", "depth_auto_modulator", "sync_index",
          "speed", "speed_auto_modulator", "filter_selector"}},
        {create_auto_wah,
         {"on_off", "cutoff", "cutoff_auto_modulator", "resonance", "depth", "depth_auto_modulator",
          "env_follow_freq", "env_follow_freq_auto_modulator", "filter_selector"}},
    };
    for (const Case& c : cases) {
        RecordRig rig(c.factory, line(44100).c_str());
        std::vector<std::string> names;
        // Walks the module's parameter list from first through next until null.
        for (ParameterEntry* e = rig.module->parameters->first; e; e = e->next)
            names.emplace_back(e->parameter->getName());
        EXPECT_EQ(names, c.names);
    }
    // A refused line: no record and a diagnostic naming the type.
    clearEngineDiagnostic();
    // The line has 0 where every other line here puts the rate, and creation returns null.
    EXPECT_EQ(create_auto_wah_minus_20_db("0 1024 name"), nullptr);
    EXPECT_NE(std::string(engineDiagnostic()).find("auto_wah_minus_20_db"), std::string::npos);
}

} // namespace
} // namespace qel
