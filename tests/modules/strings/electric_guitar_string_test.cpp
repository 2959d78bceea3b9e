// The electric guitar string: its harmonic loop, its loss-filter sets, its two-sided output, its
// thresholds, glide and velocity laws, messages, panel values and saved lines.
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "modules/strings/guitar_string_core.h"

#include "guitar_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>

namespace qel::test {
namespace {

constexpr const char* kElectricLowE = "44100 1024 -20 low_e";
constexpr float kOpen = -20.0f / 12.0f;

TEST(ElectricGuitarString, SoundsAtTheLoopsHarmonicResonances)
{
    GuitarRig rig(create_electric_guitar_string, kElectricLowE);
    const std::vector<double> predicted = guitarReference("loop electric 44100 -20 -1.66666667 0.02 10000 0.05 0 2");
    ASSERT_EQ(predicted.size(), 8u);
    // Measuring output 2 takes both outputs' code through the pitch check.
    const std::vector<double> measured = rig.pluckPeaks(kOpen, 0.0f, predicted, 2);
    ASSERT_EQ(measured.size(), 8u);
    EXPECT_NEAR(measured[0] / 82.4069, 1.0, 0.005);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_NEAR(measured[k] / predicted[k], 1.0, 0.003) << "partial " << k + 1;
        // Each partial must sit both at the reference's prediction and within 0.5% of a whole
        // multiple of the fundamental.
        EXPECT_NEAR(measured[k] / ((k + 1) * measured[0]), 1.0, 0.005) << "partial " << k + 1;
    }
    for (int fret : {1, 5, 12}) {
        SCOPED_TRACE(fret);
        GuitarRig fretted(create_electric_guitar_string, kElectricLowE);
        // A fret adds fret/12 octave to the pitch. Fret 12, for example, gives a ratio of 2, about
        // 164.8 Hz.
        const double ratio = std::exp2(fret / 12.0);
        const double f = fretted.pluckPeaks(kOpen + static_cast<float>(fret) / 12.0f, 0.0f, {82.4 * ratio}, 2)[0];
        EXPECT_NEAR(f / measured[0], ratio, 0.005 * ratio);
    }
}

TEST(ElectricGuitarString, ParametersHaveTheirOwnRangesAndDefaults)
{
    GuitarRig rig(create_electric_guitar_string, kElectricLowE);
    EXPECT_EQ(rig.module->parameters->count, 40);
    EXPECT_EQ(rig.module->inputCount, 8);
    EXPECT_EQ(rig.module->outputCount, 2);
    // These ids have no entry on the electric string.
    for (int id : {19, 69, 90, 100, 101, 102, 103, 120, 8080, 8083})
        EXPECT_EQ(findParameterEntry(rig.module, id), nullptr) << id;
    struct Case {
        int id;
        float min;
        float max;
        float value;
    };
    const Case cases[] = {
        {1, -42, 42, 0},        {64, -80, 80, 0},       {36, -80, 80, 0},         {37, -127, 127, 0},
        {6, 1000, 20000, 10000}, {9, 1000, 20000, 10000}, {7, 0.02f, 0.15f, 0.02f}, {40, 0.0002f, 0.001f, 0.0005f},
        {42, 0.01f, 0.3f, 0.08f}, {48, -6, 6, 0},        {43, 0.006f, 0.6f, 0.1f}, {44, -6, 6, 0},
        {46, 0.05f, 0.3f, 0.21f}, {73, -1, 1, 0},
    };
    GuitarStringData& d = rig.data();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ParameterEntry* entry = findParameterEntry(rig.module, c.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->parameter->getValue(), c.value);
        // The ends of the range are positions 0 and 127.
        Parameter* p = entry->parameter;
        // Positions 0 and 127 are the two ends of the range. Each tolerance scales with the size
        // of the end value.
        p->setPosition(0);
        EXPECT_NEAR(p->getValue(), c.min, 1e-6f * std::fabs(c.min));
        p->setPosition(127);
        EXPECT_NEAR(p->getValue(), c.max, 1e-5f * std::fabs(c.max));
    }
    (void)d;
}

TEST(ElectricGuitarString, LossSetsFollowTheShapeOfGammaS1)
{
    struct Case {
        float gamma1;
        float gamma2;
        float shape;
    };
    // The shapes fit 1 + 240((gamma1 - 1000)/19000)^2. 1000 gives 1, 20000 gives 241, and 4000
    // gives 1 + 240(3/19)^2. The two cases at 20000 show that gamma2 does not change the shape.
    const Case cases[] = {{1000, 5000, 1}, {20000, 5000, 241}, {20000, 1000, 241}, {4000, 20000, 240.0f * (3.0f / 19.0f) * (3.0f / 19.0f) + 1}};
    const double freqs[] = {100, 1000, 5000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gamma1);
        GuitarRig rig(create_electric_guitar_string, kElectricLowE);
        rig.send(6, c.gamma1);
        rig.send(9, c.gamma2);
        rig.send(5, 0.5f);
        rig.holdPlaying(kOpen);
        rig.fill(3, 1.0f); // the pluck takes the pending update
        rig.runSamples(1);
        const GuitarStringData& d = rig.data();
        const std::vector<double> expected = guitarReference(
            (testing::Message() << "electric_sets 44100 -20 " << c.gamma1 << " " << c.gamma2 << " 0.5 0.05 100 1000 5000")
                .GetString());
        ASSERT_EQ(expected.size(), 12u);
        for (int set = 0; set < 2; ++set)
            for (int p = 0; p < 2; ++p) {
                const float* f = d.loopFilter[set][p];
                // The corner factor: y = k G / fs from the pole, k = (2 pi/82.4) f S (times 1.5 open).
                const double y = -1.0 / f[5] - 1.0;
                // This inverts the corner factor in the existing comment. The open set's extra 1.5
                // and the polarisation's own gamma are divided out, leaving the shape alone.
                const double shape = y * 44100.0 / ((set ? 1.5 : 1.0) * 0.07625225 * d.referenceFrequency *
                                                    (p == 0 ? c.gamma1 : c.gamma2));
                EXPECT_NEAR(shape, c.shape, 1e-4 * c.shape) << "set " << set << " polarisation " << p;
                for (int k = 0; k < 3; ++k) {
                    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * freqs[k] / 44100.0);
                    // The gain of a one-pole filter is |f[0] / (1 + f[5] e^(-jw))|, taken at each
                    // test frequency.
                    const double gain = std::abs(static_cast<double>(f[0]) / (1.0 + static_cast<double>(f[5]) * z));
                    // The reference lists 12 gains: 2 sets times 2 polarisations times 3
                    // frequencies, in that order.
                    EXPECT_NEAR(gain, expected[static_cast<std::size_t>(set * 6 + p * 3 + k)], 2e-5)
                        << "set " << set << " polarisation " << p << " at " << freqs[k];
                }
            }
    }
}

TEST(ElectricGuitarString, OutputsAreTheBalancedWavesAtTheBridge)
{
    GuitarRig rig(create_electric_guitar_string, kElectricLowE);
    rig.holdPlaying(kOpen);
    // The string is held for 600 samples before the trigger.
    rig.runSamples(600);
    rig.fill(3, 1.0f);
    const GuitarStringData& d = rig.data();
    float loudest = 0.0f;
    for (int i = 0; i < 3000; ++i) {
        rig.run(1);
        const float written = d.rail[0][0][d.taps[0][kTapBridgeWrite]]; // -y1'
        const float arrived = d.rail[0][1][d.taps[0][kTapBridgeRead]];  // x1
        // Each output must equal sqrt 2 times a rail value at a bridge tap, sample by sample.
        ASSERT_NEAR(rig.out(1)[0], std::sqrt(2.0f) * written, 1e-6f * (1.0f + std::fabs(written))) << i;
        ASSERT_NEAR(rig.out(2)[0], std::sqrt(2.0f) * arrived, 1e-6f * (1.0f + std::fabs(arrived))) << i;
        loudest = std::max(loudest, std::fabs(rig.out(1)[0]));
    }
    // The check on loudness makes sure the equalities above were not met by silence.
    EXPECT_GT(loudest, 0.5f);
}

TEST(ElectricGuitarString, ThresholdsDifferFromTheGuitarStrings)
{
    struct Case {
        Factory factory;
        float settle;
        float next;
        bool switches;
        bool open;
    };
    const Case cases[] = {
        {create_electric_guitar_string, kOpen + 0.5f, kOpen + 0.55f, true, false}, // 0.05 octave is a change
        {create_guitar_string, kOpen + 0.5f, kOpen + 0.55f, false, false},         // below 1/13 octave
        {create_electric_guitar_string, kOpen + 0.5f, kOpen - 0.03f, true, true},  // 0.03 below: the open string
        {create_guitar_string, kOpen + 0.5f, kOpen - 0.03f, true, true},           // 0.03 below: played there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.factory == create_guitar_string ? "acoustic " : "electric ") << c.next);
        GuitarRig rig(c.factory, kElectricLowE);
        rig.holdPlaying(c.settle);
        rig.runSamples(1000);
        ASSERT_EQ(rig.data().stringState, 0);
        rig.fill(5, c.next);
        rig.runSamples(1);
        // The electric string treats a 0.05 octave move as a new note, while the guitar string
        // does not. Both react to a move of 0.03 octave below.
        EXPECT_EQ(rig.data().stringState == 1, c.switches);
        if (!c.switches)
            continue;
        // Below the open pitch, the electric string sounds the open string, while the guitar
        // string plays the asked pitch.
        const float sounding = c.factory == create_electric_guitar_string && c.open ? kOpen : c.next;
        // The half period is fs / (523.25 * 2^pitch). At kOpen this is 44100 / 82.41, about 535.1
        // samples.
        const float exact = 44100.0f / (523.25f * std::exp2(sounding));
        EXPECT_NEAR(rig.data().halfPeriod, exact, 0.0008f * exact);
    }
}

TEST(ElectricGuitarString, GlideOfAnOctaveHalvesTheLoop)
{
    for (Factory factory : {create_electric_guitar_string, create_guitar_string}) {
        GuitarRig rig(factory, kElectricLowE);
        rig.holdPlaying(kOpen);
        rig.runSamples(1000);
        rig.fill(6, 1.0f);
        rig.runSamples(1);
        const float h = rig.data().halfPeriod;
        // A glide of one octave sets the delay to -h on the electric string and -2h on the guitar
        // string.
        const float expected = factory == create_guitar_string ? -2.0f * h : -h;
        EXPECT_NEAR(rig.data().glideDelay, expected, 1e-3f * h);
    }
}

TEST(ElectricGuitarString, VelocityLawsOfThePluck)
{
    struct Case {
        int id;
        float depth;
        int type;
        float stiffness, damping, speed, protrusion; // factors of the parameters' values
    };
    const Case cases[] = {
        {44, 6.0f, 1, 1, 1, 1, 8},       // the damping depth scales the protrusion
        {48, -6.0f, 1, 1, 1, 0.125f, 1}, // the speed depth
        {45, 2.0f, 1, 2, 2, 1, 1},       // stiffness and damping together
        {44, 0.0f, 3, 1, 1, 1, 1},       // no factors for the nonlinear plectrum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        GuitarRig rig(create_electric_guitar_string, kElectricLowE);
        rig.send(c.id, c.depth);
        rig.send(39, static_cast<float>(c.type));
        rig.holdPlaying(kOpen);
        // Input 7 goes from 0.5 to 1, so the depths apply in full.
        rig.fill(7, 1.0f);
        rig.runSamples(1000);
        rig.fill(3, 1.0f);
        rig.runSamples(300);
        const GuitarStringData& d = rig.data();
        // The factors fit 2^(depth/2): 6 gives 8, -6 gives 0.125 and 2 gives 2. The base values
        // 0.1, 0.08 and 0.0005 match the defaults of ids 43, 42 and 40.
        EXPECT_NEAR(d.pluckStiffness, c.stiffness * 1.0f, 1e-5f);
        EXPECT_NEAR(d.pluckDamping, c.damping * 0.1f, 1e-6f);
        EXPECT_NEAR(d.pluckSpeed, c.speed * 0.08f, 1e-6f);
        EXPECT_NEAR(d.pluckProtrusion, c.protrusion * 0.0005f, 1e-8f);
    }
}

TEST(ElectricGuitarString, HammerOnLeavesTheSecondPolarisationAlone)
{
    // With almost no coupling, the second polarisation's rails differ between a string hammered
    // on and one left alone only through the coupling that remains.
    double difference[2] = {0, 0};
    GuitarRig hammered(create_electric_guitar_string, kElectricLowE);
    GuitarRig alone(create_electric_guitar_string, kElectricLowE);
    for (GuitarRig* rig : {&hammered, &alone}) {
        // 0.01 is the least coupling angle, as the pluckPeaks comment states.
        rig->send(50, 0.01f);
        rig->send(18, 1.0f);
        rig->holdPlaying(kOpen);
        rig->runSamples(1000);
    }
    // Input 4 is raised only on the hammered rig, so any difference between the rigs comes from
    // it.
    hammered.fill(4, 1.0f);
    for (int i = 0; i < 4000; ++i) {
        hammered.run(1);
        alone.run(1);
    }
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < kGuitarRail; ++k) {
            const double dd = hammered.data().rail[p][0][k] - alone.data().rail[p][0][k];
            difference[p] += dd * dd;
        }
    EXPECT_GT(difference[0], 0.0);
    // The second polarisation may differ by at most 1e-4 of the first polarisation's difference.
    EXPECT_LT(difference[1], 1e-4 * difference[0]);
}

TEST(ElectricGuitarString, PositionsAndPanelValuesAreNotInverted)
{
    GuitarRig electric(create_electric_guitar_string, kElectricLowE);
    GuitarRig acoustic(create_guitar_string, kElectricLowE);
    electric.send(6, 100.0f, kMessagePosition);
    acoustic.send(6, 100.0f, kMessagePosition);
    EXPECT_EQ(electric.data().parameter[kGsGammaS1]->getPosition(), 100);
    // The guitar string stores position 100 as 127 - 100 = 27, while the electric string keeps
    // 100. Both still report 100 on the panel.
    EXPECT_EQ(acoustic.data().parameter[kGsGammaS1]->getPosition(), 27);
    EXPECT_EQ(electric.panel(6), 100.0f);
    EXPECT_EQ(acoustic.panel(6), 100.0f);
    // Unrounded panel values, and the semitone offset as a value.
    electric.data().parameter[kGsPlectrumPosition]->setPositionFloat(40.5f);
    EXPECT_EQ(electric.panel(46), 40.5f);
    EXPECT_EQ(electric.panel(39), 0.0f);
    ParameterMessage reply;
    // Id 110 answers with a value, -20, which is the semitone offset from the rig's line.
    electric.module->getParameterValue(electric.module, 110, &reply);
    EXPECT_EQ(reply.kind, kMessageValue);
    EXPECT_EQ(reply.value.f, -20.0f);
    // Position 73 sets the palm modulation depth; 19 finds nothing.
    electric.send(73, 127.0f, kMessagePosition);
    // Position 127 is the top of id 73's range from -1 to 1.
    EXPECT_EQ(electric.data().value(kGsPmFrequencyMod), 1.0f);
    // The velocity group also moves the speed depth.
    electric.send(4, 6.0f);
    electric.send(48, 1.0f);
    electric.takeReports();
    electric.send(91, 0.0f);
    // Sending 91 reports the ids in exactly this order.
    EXPECT_EQ(electric.takeReports(), (std::vector<int>{45, 44, 48, 68, 4}));
    EXPECT_GT(electric.data().value(kGsPlectrumSpeedMod), 1.0f);
}

TEST(ElectricGuitarString, SavedLinesMatchTheGoldenFileAndLoadBack)
{
    GuitarRig rig(create_electric_guitar_string, kElectricLowE);
    const std::string text = rig.saveText();
    std::ifstream golden(std::string(KORVEX_TEST_DIR) + "/electric_guitar_string_saved.txt", std::ios::binary);
    ASSERT_TRUE(golden);
    std::stringstream expected;
    expected << golden.rdbuf();
    // The default save must match the golden file byte for byte.
    EXPECT_EQ(text, expected.str());

    GuitarRig source(create_electric_guitar_string, kElectricLowE);
    source.send(6, 2000.0f);
    source.send(48, -3.0f);
    source.send(73, 0.5f);
    source.send(1, 4.0f);
    std::string saved = source.saveText();
    // The caches are read and skipped.
    const std::size_t cache = saved.find("Gamma_s1_real");
    ASSERT_NE(cache, std::string::npos);
    // The last four characters before the cache line's newline are overwritten. The values that
    // load still equal the source's, so the cache is skipped.
    saved.replace(saved.find('\n', cache) - 4, 4, "9999");
    GuitarRig target(create_electric_guitar_string, "44100 1024 -5 other");
    target.takeReports();
    target.load(saved);
    for (GuitarSlot s : {kGsGammaS1, kGsPlectrumSpeedMod, kGsPmFrequencyMod, kGsGammaOffset})
        EXPECT_EQ(target.data().value(s), source.data().value(s)) << guitarSlotName(s);
    EXPECT_EQ(target.data().effective[kGsGammaS1], source.data().effective[kGsGammaS1]);
    // The target keeps its own semitone offset of -5 from its line.
    EXPECT_EQ(target.data().value(kGsSemitoneOffset), -5.0f);
    const std::vector<int> reports = target.takeReports();
    // One report is sent per parameter, which makes 40, and the 39th report is id 73.
    EXPECT_EQ(reports.size(), 40u);
    EXPECT_EQ(reports[38], 73);
}

} // namespace
} // namespace qel::test
