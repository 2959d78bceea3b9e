// The percussion resonator and its mixer, created through their factories and driven through
// their records: rendered notes, control timing, routing, damping and the blow-up guard.
#include "modules/instruments/tonbrel_3_resonator.h"
#include "modules/instruments/tonbrel_3_resonator_mixer.h"

#include "modular/adapters.h"
#include "support/module_rig.h"
#include "instrument_rig.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;
using tonbrel_3::Resonator;
using tonbrel_3::ResonatorCore;

// Sample rate matching the "44100" in every resonator rig's argument string; spectral peaks are
// converted to Hz with it.
constexpr double kRate = 44100.0;
// Fundamental the partials are checked against: harmonic k is expected at k times this value, e.g.
// k = 3 gives about 784.9 Hz.
constexpr double kMiddleC = 261.6255653;

// Parameter ids of resonator a; b's are 28 higher.
enum ResonatorId {
    kOnA = 3,
    kTypeA = 4,
    kQualityA = 5,
    kFrequencyA = 6,
    kDecayA = 9,
    kDecay0DampedA = 12,
    kRadiusA = 14,
    kExciXA = 17,
    kRatioA = 24,
    // Offset from a setting of resonator a to the same setting of b, e.g. kTypeA + kB addresses id
    // 32.
    kB = 28,
};

// Reaches the object behind the rig's module record through adaptedModule; the cast only holds for
// rigs built with create_tonbrel_3_resonator.
Resonator& resonatorOf(ModuleRig& rig) { return *static_cast<Resonator*>(adaptedModule(rig.module)); }

// Input levels for one render call: gate and the pitch and modulation inputs stay constant over
// every block, and only the excitation changes from sample to sample.
struct Drive {
    // Defaults to 1, so a plain Drive holds the note on; tests set 0 to release it.
    float gate = 1.0f;
    std::vector<float> excitation; // input 2 from sample 0, zero beyond
    float pitchA = 0.0f;
    float modA = 0.0f;
    float pitchB = 0.0f;
};

// Renders total samples in blocks of 512 with the inputs of `drive`.
std::vector<float> render(ModuleRig& rig, int total, const Drive& drive, int start = 0)
{
    std::vector<float> out;
    // Splits total into blocks of at most 512 samples, e.g. 70000 gives 136 full blocks and a last
    // one of 368.
    for (int done = 0; done < total;) {
        const int n = std::min(512, total - done);
        // The constant inputs are filled again before every block, so each block sees the drive's
        // values on inputs 1, 3, 4 and 6.
        rig.fill(1, drive.gate);
        rig.fill(3, drive.pitchA);
        rig.fill(4, drive.modA);
        rig.fill(6, drive.pitchB);
        for (int i = 0; i < n; ++i) {
            // Absolute sample index; start lets a later call go on reading the excitation where an
            // earlier call stopped, e.g. start 4096, done 512 and i 0 read excitation[4608].
            const std::size_t at = static_cast<std::size_t>(start + done + i);
            // Samples past the end of the excitation read as zero, so a short impulse vector works
            // for a render of any length.
            rig.in(2)[i] = at < drive.excitation.size() ? drive.excitation[at] : 0.0f;
        }
        rig.run(n);
        // Only output 1 is kept, appended in order, so the result holds exactly total samples.
        out.insert(out.end(), rig.out(1), rig.out(1) + n);
        done += n;
    }
    return out;
}

// Returns at + 1 samples with a single 1 at index at, e.g. impulseAt(3) is {0, 0, 0, 1}.
std::vector<float> impulseAt(int at)
{
    std::vector<float> x(static_cast<std::size_t>(at) + 1, 0.0f);
    x[static_cast<std::size_t>(at)] = 1.0f;
    return x;
}

// An impulse on the mixer's pass-through input, as the percussion graphs feed the resonator.
std::vector<float> mixedImpulse(int at)
{
    // Only the first 512 samples of this mixer are collected, so at must lie below 512 for the
    // impulse to appear in the result.
    ModuleRig mixer(create_tonbrel_3_resonator_mixer, "44100 1024 mix");
    EXPECT_NE(mixer.module, nullptr);
    // Every input starts at zero, so the spikes written next are the only nonzero samples.
    mixer.fillAll(0.0f);
    mixer.in(1)[at] = 1.0f;
    mixer.in(2)[at] = 0.5f; // muted by the default gains
    mixer.in(3)[at] = 0.5f;
    // Output 1 over 512 samples; render then reads zeros past them.
    return mixer.collect(1, 512);
}

TEST(Tonbrel3Resonator, DefaultsRingFourHarmonicPartialsWithKeyedDecays)
{
    ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
    ASSERT_NE(rig.module, nullptr);
    Drive drive;
    drive.excitation = mixedImpulse(64);
    // 70000 samples leave room for the 65536-sample analysis that begins at sample 64.
    const std::vector<float> out = render(rig, 70000, drive);
    // Routing 2 is b alone and uncoupled, the same as the case {0, 1, 0, 2} in the routing test.
    EXPECT_EQ(resonatorOf(rig).routing(), 2);
    const auto power = test::spectrumAt(out, 64, 65536);
    for (int k = 1; k <= 4; ++k) {
        const test::Peak peak = test::peakNear(power, kRate, kMiddleC * k);
        // The tolerance is 0.2% of the target: about ±0.52 Hz for the fundamental, ±2.09 Hz for
        // the fourth partial.
        EXPECT_NEAR(peak.frequency, kMiddleC * k, 0.002 * kMiddleC * k) << k;
        const double t60 = test::decayTime60(out, kRate, kMiddleC * k, 0.05, 0.5 / k);
        // Partial k must take 1/k seconds to fall by 60 dB, within 3%: partial 1 gives 1 ± 0.03 s
        // and partial 4 gives 0.25 ± 0.0075 s.
        EXPECT_NEAR(t60, 1.0 / k, 0.03 / k) << k;
    }
}

TEST(Tonbrel3Resonator, ObjectTypesRingAtTheirTableRatios)
{
    struct Case {
        int type;
        std::vector<double> ratios;
    };
    // Each case gives its partial frequencies as multiples of middle C for the type set on
    // resonator b.
    const Case cases[] = {
        {1, {1, 2.7564, 5.4044, 8.9331}},
        {2, {1, 3.9604, 10.6693}},
        {3, {1, 1.5933, 2.1355, 2.2954}},
        {8, {1, 2.5, 4.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
        // The type is set on b, the resonator that sounds under the default routing.
        rig.send(kTypeA + kB, static_cast<float>(c.type));
        // Type 8 reads its ratios from settings: quality 2 gives three partials, and the two sends
        // set the second and third ratios to the 2.5 and 4.25 the case expects.
        if (c.type == 8) {
            rig.send(kQualityA + kB, 2.0f); // three partials
            rig.send(25 + kB + 1, 2.5f);
            rig.send(25 + kB + 2, 4.25f);
        }
        Drive drive;
        drive.excitation = impulseAt(600);
        const std::vector<float> out = render(rig, 70000, drive);
        const auto power = test::spectrumAt(out, 600, 65536);
        for (std::size_t k = 0; k < c.ratios.size(); ++k) {
            const double f = kMiddleC * c.ratios[k];
            EXPECT_NEAR(test::peakNear(power, kRate, f, 0.01).frequency, f, 0.002 * f) << k;
        }
    }
}

TEST(Tonbrel3Resonator, DelayLineTypesRingAtTheLoopResonances)
{
    struct Case {
        int type;
        float radius;
        std::vector<double> ratios; // with a wide loop filter, the series of the tube
    };
    // The radius -1 cases are only compared with the reference frequencies; the radius 3 cases
    // also check the partial ratios, the odd series 1, 3, 5 for type 6 and the full series 1, 2, 3
    // for type 7.
    const Case cases[] = {
        {6, -1.0f, {}},
        {7, -1.0f, {}},
        {6, 3.0f, {1, 3, 5}},
        {7, 3.0f, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " radius " + std::to_string(c.radius));
        std::ostringstream args;
        // The reference script gets the case's type and radius in its arguments and must print
        // three frequencies separated by whitespace.
        args << " tube " << c.type << " 1 44100 1 " << c.radius;
        const test::CommandResult reference = test::runCommand(std::string(test::systemPython()) + " " +
                                                               KORVEX_SOURCE_DIR + "/tests/dsp/mode_table_reference.py" +
                                                               args.str());
        // A failing script ends the case before any comparison runs.
        ASSERT_EQ(reference.exitCode, 0);
        std::istringstream in(reference.output);
        std::vector<double> expected;
        double f;
        while (in >> f)
            expected.push_back(f);
        // Exactly three frequencies are needed, because found is indexed by the ratios of each
        // case.
        ASSERT_EQ(expected.size(), 3u);

        ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
        rig.send(kTypeA + kB, static_cast<float>(c.type));
        // The radius is set on b, together with its type.
        rig.send(kRadiusA + kB, c.radius);
        Drive drive;
        drive.excitation = impulseAt(600);
        const std::vector<float> out = render(rig, 70000, drive);
        const auto power = test::spectrumAt(out, 600, 65536);
        std::vector<double> found;
        for (double e : expected) {
            found.push_back(test::peakNear(power, kRate, e).frequency);
            // Each peak must lie within 0.5% of the reference frequency.
            EXPECT_NEAR(found.back(), e, 0.005 * e);
        }
        // Ratios are taken against the first peak found, e.g. for type 6 at radius 3, found[1] /
        // found[0] must lie within 3 ± 0.03.
        for (std::size_t k = 0; k < c.ratios.size(); ++k)
            EXPECT_NEAR(found[k] / found[0], c.ratios[k], 0.01 * c.ratios[k]) << k;
    }
}

TEST(Tonbrel3Resonator, RoutingFollowsTheOnFlagsAndCoupling)
{
    struct Case {
        float onA, onB, coupled;
        int routing;
    };
    // Coupling with only one resonator on leaves routing 1 or 2; both on gives 3 uncoupled and 4
    // coupled; both off gives 0.
    const Case cases[] = {
        {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 2}, {1, 1, 0, 3}, {1, 1, 1, 4}, {1, 0, 1, 1}, {0, 1, 1, 2},
    };
    for (const Case& c : cases) {
        ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
        rig.send(kOnA, c.onA);
        rig.send(kOnA + kB, c.onB);
        // Parameter 2 is the coupling flag, matching the third column of the cases.
        rig.send(2, c.coupled);
        Drive drive;
        drive.excitation = impulseAt(20);
        const std::vector<float> out = render(rig, 2048, drive);
        EXPECT_EQ(resonatorOf(rig).routing(), c.routing) << c.onA << c.onB << c.coupled;
        // Only routing 0 may leave every sample exactly zero; any other routing must sound the
        // impulse.
        const bool silent = std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
        EXPECT_EQ(silent, c.routing == 0);
    }
}

TEST(Tonbrel3Resonator, SmoothedSettingsGlideOverFourHundredControlUpdates)
{
    ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
    Resonator& res = resonatorOf(rig);
    Drive quiet;
    render(rig, 600, quiet); // a multiple of 6: the next block starts with a control update
    rig.send(kFrequencyA, 1.0f);
    // 2394 samples are 399 control updates of 6 samples, one short of the 400-step glide, so the
    // value stays just below 1.
    render(rig, 2394, quiet);
    EXPECT_LT(res.core[0].smoothed[ResonatorCore::kFrequency], 1.0);
    EXPECT_GT(res.core[0].smoothed[ResonatorCore::kFrequency], 0.99);
    // Six more samples make the 400th update, which lands exactly on the target.
    render(rig, 6, quiet);
    EXPECT_EQ(res.core[0].smoothed[ResonatorCore::kFrequency], 1.0);
    // After reset the next block starts on the target.
    rig.send(kFrequencyA, -1.0f);
    // 60 samples are 10 of the 400 steps from 1 toward -1, so the value is still above 0.9 (about
    // 0.95 for a linear glide).
    render(rig, 60, quiet);
    EXPECT_GT(res.core[0].smoothed[ResonatorCore::kFrequency], 0.9);
    // Reset in the middle of a glide; after a single-sample block the value must already equal the
    // target -1.
    rig.module->reset(rig.module);
    render(rig, 1, quiet);
    EXPECT_EQ(res.core[0].smoothed[ResonatorCore::kFrequency], -1.0);
}

TEST(Tonbrel3Resonator, ExcitationSettingsWaitForTheNextOnset)
{
    // Two identical notes; in the second run "exci_x_b" changes while the first note holds.
    Drive drive;
    // First note: an impulse at sample 100; the vector is extended to 9000 samples so that a
    // second impulse fits at 8000.
    drive.excitation = impulseAt(100);
    drive.excitation.resize(9000, 0.0f);
    drive.excitation[8000] = 1.0f;
    // Each run builds a fresh rig, so both runs start from the same state; change moves b's
    // excitation point while the note is held, and ratio sets b's ratio.
    auto play = [&](bool change, float ratio) {
        ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
        rig.send(kRatioA + kB, ratio);
        // The first 4096 samples with the gate held sound the impulse at 100.
        std::vector<float> out = render(rig, 4096, drive);
        if (change)
            rig.send(kExciXA + kB, 0.11f);
        // start 4096 carries on reading the excitation where the first render stopped.
        std::vector<float> held = render(rig, 2048, drive, 4096);
        out.insert(out.end(), held.begin(), held.end());
        Drive off = drive;
        // Samples 6144 to 6655 run with the gate low, releasing the note.
        off.gate = 0.0f;
        held = render(rig, 512, off, 6144);
        out.insert(out.end(), held.begin(), held.end());
        held = render(rig, 4096, drive, 6656); // a new onset at 6656, an impulse at 8000
        out.insert(out.end(), held.begin(), held.end());
        return out;
    };
    const std::vector<float> plain = play(false, 1.5f);
    const std::vector<float> moved = play(true, 1.5f);
    // Both runs hold 4096 + 2048 + 512 + 4096 = 10752 samples.
    ASSERT_EQ(plain.size(), moved.size());
    // Identical up to the new onset at 6656; from there b's ringing is rescaled to the new gains
    // (equal up to rounding) until the impulse at 8000 sounds the new excitation point.
    for (std::size_t i = 0; i < 6656; ++i)
        ASSERT_EQ(plain[i], moved[i]) << i;
    // The tolerance is 1e-6 absolute plus 1e-5 of the plain sample.
    for (std::size_t i = 6656; i < 8000; ++i)
        ASSERT_NEAR(plain[i], moved[i], 1e-6f + 1e-5f * std::fabs(plain[i])) << i;
    // Largest difference after the second impulse; it must exceed 1e-4, so the moved excitation
    // point has to be heard.
    double difference = 0.0;
    for (std::size_t i = 8000; i < plain.size(); ++i)
        difference = std::max(difference, static_cast<double>(std::fabs(plain[i] - moved[i])));
    EXPECT_GT(difference, 1e-4);
    // "ratio" is kept but never heard.
    EXPECT_EQ(play(false, 7.0f), plain);
}

TEST(Tonbrel3Resonator, ReleaseGlidesTheDecayToTheDampedValue)
{
    struct Case {
        float damped;
        int steps; // 0: no damping
    };
    // Damped values 0.1 and 0.5 glide in 88 steps; 1.0 and 0.9 leave the decay unchanged.
    for (const Case c : {Case{0.1f, 88}, Case{1.0f, 0}, Case{0.9f, 0}, Case{0.5f, 88}}) {
        SCOPED_TRACE(c.damped);
        ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
        Resonator& res = resonatorOf(rig);
        rig.send(kDecay0DampedA + kB, c.damped);
        Drive drive;
        // 1000 samples with the gate held, so the note sounds before the release.
        render(rig, 1000, drive);
        const float before = res.bank(1).decay.current;
        EXPECT_EQ(before, 1.0f);
        drive.gate = 0.0f;
        std::vector<float> decay;
        std::vector<int> changes;
        // 1200 one-sample renders: 88 steps 11 samples apart start at 0 and end at sample 957,
        // inside this span.
        for (int s = 0; s < 1200; ++s) {
            render(rig, 1, drive);
            decay.push_back(res.bank(1).decay.current);
            // The first sample is compared with the value before the release, and later samples
            // with the sample before, so changes lists every sample where the decay moved.
            if (decay.size() == 1 ? decay[0] != before : decay[s] != decay[s - 1])
                changes.push_back(s);
        }
        ASSERT_EQ(static_cast<int>(changes.size()), c.steps);
        if (c.steps == 0)
            continue;
        EXPECT_EQ(changes.front(), 0); // the first step in the release sample
        for (std::size_t k = 1; k < changes.size(); ++k)
            EXPECT_EQ(changes[k] - changes[k - 1], 11) << k;
        EXPECT_EQ(decay.back(), c.damped);
        // changes[43] is the 44th of 88 linear steps, halfway: 1 - 44 · 0.9 / 88 = 0.55 for damped
        // 0.1, and 0.75 for 0.5.
        EXPECT_NEAR(decay[static_cast<std::size_t>(changes[43])], 1.0f - 44.0f * (1.0f - c.damped) / 88.0f, 1e-5f);
    }
}

TEST(Tonbrel3Resonator, BalanceSetsTheLevelOfResonatorB)
{
    struct Case {
        float balance;
        float coupled;
        double level;
    };
    // Balance -1 sets b's level to 4096, +1 to 1/4096 and 0 to 1; coupling at balance 0 gives
    // 1/32768. These are all powers of two, so they are compared exactly.
    const Case cases[] = {
        {-1.0f, 0.0f, 4096.0}, {1.0f, 0.0f, 1.0 / 4096.0}, {0.0f, 0.0f, 1.0}, {0.0f, 1.0f, 1.0 / 32768.0},
    };
    for (const Case& c : cases) {
        ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
        // a is switched on as well, so both resonators sound.
        rig.send(kOnA, 1.0f);
        // Parameter 0 is the balance.
        rig.send(0, c.balance);
        rig.send(2, c.coupled);
        Drive drive;
        drive.excitation = impulseAt(50);
        const std::vector<float> out = render(rig, 4096, drive);
        EXPECT_EQ(resonatorOf(rig).bank(1).level, c.level) << c.balance << " " << c.coupled;
        // Even at 4096 times the level the output must stay finite.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
    }
}

TEST(Tonbrel3Resonator, ABlowUpSilencesItsBlockAndRestarts)
{
    ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
    Drive drive;
    drive.excitation = impulseAt(50);
    // A normal note first, so the states are ringing when the blow-up comes.
    render(rig, 512, drive);
    Drive loud;
    // 1e9 in every sample of a block drives the states into the guard, and the whole block must
    // come out zero.
    loud.excitation.assign(512, 1.0e9f);
    const std::vector<float> blown = render(rig, 512, loud);
    EXPECT_TRUE(std::all_of(blown.begin(), blown.end(), [](float v) { return v == 0.0f; }));
    // Cleared states: silence follows silence.
    const std::vector<float> after = render(rig, 512, Drive{});
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; }));
    // An excitation sounds again.
    const std::vector<float> again = render(rig, 512, drive);
    EXPECT_TRUE(std::any_of(again.begin(), again.end(), [](float v) { return v != 0.0f; }));
}

TEST(Tonbrel3Resonator, PitchModulationOfAMovesItsModesToFirstOrderAndStaysBounded)
{
    // Resonator a alone, one harmonic partial at middle C; input 4 moves a1 by 1.386 a w sin w.
    const double w = 2.0 * M_PI * kMiddleC / kRate;
    // The partial's frequency once cos w is lowered by 0.693 w sin w: cos falls from about 0.99931
    // to 0.99834, which gives about 404 Hz.
    const double shifted = std::acos(std::cos(w) - 0.693 * w * std::sin(w)) * kRate / (2.0 * M_PI);
    struct Case {
        float mod;
        double expected; // Hz of the first partial; 0: only boundedness is checked
    };
    // A modulation of 400 is only checked for finite output.
    for (const Case c : {Case{0.0f, kMiddleC}, Case{1.0f, shifted}, Case{400.0f, 0.0}}) {
        ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
        // a on and b off, so only a sounds.
        rig.send(kOnA, 1.0f);
        rig.send(kOnA + kB, 0.0f);
        Drive drive;
        drive.modA = c.mod;
        drive.excitation = impulseAt(600);
        const std::vector<float> out = render(rig, 70000, drive);
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
        if (c.expected == 0.0)
            continue;
        const auto power = test::spectrumAt(out, 600, 65536);
        // The first partial must lie within 0.2% of the expected frequency.
        EXPECT_NEAR(test::peakNear(power, kRate, c.expected, 0.05).frequency, c.expected, 0.002 * c.expected);
    }
}

TEST(Tonbrel3Resonator, BlocksAndMessagesAllocateNothing)
{
    ModuleRig rig(create_tonbrel_3_resonator, "44100 1024 reso");
    // Coupling and quality 3 on both resonators are set before the watch starts, so setup
    // allocations are not counted.
    rig.send(kOnA, 1.0f);
    rig.send(2, 1.0f);
    rig.send(kQualityA, 3.0f);
    rig.send(kQualityA + kB, 3.0f);
    Drive drive;
    drive.excitation = impulseAt(10);
    render(rig, 1024, drive);
    // The gate stays high, and input 2 gets one impulse at sample 3; the loop never refills the
    // buffers, so every block of 512 sees that same impulse.
    rig.fill(1, 1.0f);
    rig.fill(2, 0.0f);
    rig.in(2)[3] = 1.0f;
    // Counting starts here and covers the type rebuilds, the frequency glide and the gate changes
    // below.
    test::RealtimeWatch watch;
    // Rebuilds of every kind (a membrane, a tube) and glides, note on and off.
    rig.send(kTypeA, 3.0f);
    rig.send(kTypeA + kB, 7.0f);
    rig.send(kFrequencyA, 1.5f);
    for (int block = 0; block < 8; ++block) {
        // The gate drops from block 4 on, giving a note off inside the watched span.
        if (block == 4)
            rig.fill(1, 0.0f);
        rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

TEST(Tonbrel3ResonatorMixer, GainsPassMixAndGlide)
{
    ModuleRig rig(create_tonbrel_3_resonator_mixer, "44100 1024 mix");
    ASSERT_NE(rig.module, nullptr);
    rig.fill(1, 0.25f);
    rig.fill(2, 1.0f);
    rig.fill(3, 0.5f);
    // Default gains: input 1 alone.
    std::vector<float> out = rig.collect(1, 512);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.25f; }));
    // "MalletGain" 0 -> 1 rises linearly over 441 samples.
    rig.send(0, 1.0f);
    out = rig.collect(1, 600, 100);
    // The glide starts after the first sample: out[i] = 0.25 + i / 441, reaching 1.25 at i = 441.
    EXPECT_EQ(out[0], 0.25f);
    for (int i = 1; i < 441; ++i) // the last step lands exactly on the target
        ASSERT_NEAR(out[i] - out[i - 1], 1.0f / 441.0f, 1e-6f) << i;
    EXPECT_NE(out[440], 1.25f);
    // With MalletGain at 1, input 2 adds 1.0 to input 1's 0.25.
    EXPECT_EQ(out[441], 1.25f);
    EXPECT_EQ(out[500], 1.25f);
    // "NoiseGain" 1, then a modulation of +1 on its companion doubles the noise path.
    rig.send(1, 1.0f);
    // 600 samples let the 441-sample glide finish before the single sample is read.
    rig.collect(1, 600);
    out = rig.collect(1, 1);
    // NoiseGain 1 adds input 3's 0.5 on top of inputs 1 and 2.
    EXPECT_EQ(out[0], 0.25f + 1.0f + 0.5f);
    // The message to id 1 + 2743 raises the effective noise gain to 2, so input 3 contributes 2 ·
    // 0.5 = 1.0.
    rig.send(1 + 2743, 1.0f);
    rig.collect(1, 600);
    out = rig.collect(1, 1);
    EXPECT_EQ(out[0], 0.25f + 1.0f + 1.0f);
}

} // namespace
} // namespace qel
