// The object resonator column "hv_reso_col": its default decay key-tracking on input 9, the tilt
// input, strikes at the same and at another pitch, the narrower excitation range and the tube's
// radius and opening inputs.
#include "modules/modal/hv_reso_col.h"
#include "modules/modal/hv_resonator.h"

#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qel::test {
namespace {

struct ResonatorColumnRig : RecordRig {
    ResonatorColumnRig() : RecordRig(create_hv_reso_col, "44100 1024 0 col1") {}
    HvResonatorData& data() { return *hvResonatorData(module); }
    void control(int id, int p) { send(id, static_cast<float>(p), kMessagePosition); }
    // n samples with the damper open, a unit force at the first and a gate rise there.
    void strike(int n)
    {
        fill(1, 1.0f);
        std::fill_n(in(2), kBlock, 0.0f);
        in(2)[0] = 1.0f;
        std::fill_n(in(6), kBlock, 0.0f);
        std::fill(in(6), in(6) + n, 1.0f);
        run(n);
        in(2)[0] = 0.0f;
        std::fill_n(in(6), kBlock, 0.0f);
    }
    // n samples in blocks of at most 512, the inputs as they stand.
    void idle(int n)
    {
        for (int done = 0; done < n; done += kBlock)
            run(std::min(kBlock, n - done));
    }
};

// alpha of mode i, from its pole pair: a2 = (1 - alpha) / (1 + alpha).
double alphaOf(const HvResonatorData& d, int i) { return (1.0 - d.a2[i]) / (1.0 + d.a2[i]); }

TEST(HvResoCol, InputNineKeyTracksTheDecayAndInputThreeDoesNot)
{
    struct Case {
        float pitchIn, decayIn, tiltIn;
        double factor; // of every mode's D against the plain strike
    };
    // "decay_mod" 1 by default: input 9 at 1 lowers e by 1; input 10 adds to "tone" (0 here), so
    // at 0.5 it raises e by (5 - L) / 2.
    const Case cases[] = {{0.0f, 1.0f, 0.0f, 0.5}, {0.0f, -2.0f, 0.0f, 4.0}, {1.0f, 0.0f, 0.0f, 1.0}};
    ResonatorColumnRig plain;
    EXPECT_EQ(plain.data().decayMod.getValue(), 1.0f);
    plain.strike(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pitchIn << " " << c.decayIn);
        ResonatorColumnRig rig;
        rig.fill(3, c.pitchIn);
        rig.fill(9, c.decayIn);
        rig.strike(1);
        ASSERT_EQ(rig.data().activeModes, 30);
        for (int i = 0; i < 30; ++i)
            EXPECT_NEAR(alphaOf(rig.data(), i) / alphaOf(plain.data(), i), c.factor, 2e-3 * c.factor) << i;
    }
    ResonatorColumnRig tilted;
    tilted.fill(10, 0.5f);
    tilted.strike(1);
    EXPECT_EQ(tilted.data().tilt, 0.5f);
    for (int i = 0; i < 30; ++i) {
        const double L = std::log2(static_cast<double>(i + 1));
        EXPECT_NEAR(alphaOf(tilted.data(), i) / alphaOf(plain.data(), i), std::pow(2.0, (5.0 - L) * 0.5), 0.01) << i;
    }
}

TEST(HvResoCol, AStrikeAtAnotherPitchRestartsTheModesFromRest)
{
    ResonatorColumnRig rig;
    rig.load("exci_x 0.6\nfrequency_mod 1"); // off the nodes of all but every fifth mode
    rig.strike(1);
    rig.idle(2000);
    const HvResonatorData& d = rig.data();
    std::vector<float> ringing(d.y1, d.y1 + 30);
    // The same pitch: the modes ring on and take the new force on top.
    rig.strike(1);
    int carried = 0;
    for (int i = 0; i < 30; ++i)
        carried += std::fabs(d.y1[i] - (d.exciteGain[i] + 1e-22f)) > 1e-6f;
    EXPECT_GT(carried, 20);
    // Another pitch: every mode starts from rest, so its first state is the force alone.
    rig.idle(2000);
    rig.fill(3, 0.5f);
    rig.strike(1);
    EXPECT_NEAR(d.lastPitch, 0.5f * d.frequencyMod.getValue(), 1e-6f);
    for (int i = 0; i < d.activeModes; ++i)
        EXPECT_EQ(d.y1[i], d.exciteGain[i] + 1e-22f - 0.0f) << i;
    EXPECT_NE(std::vector<float>(d.y1, d.y1 + 30), ringing);
}

TEST(HvResoCol, TheExcitationPointStaysBetweenHalfwayAndSeventyTwoHundredths)
{
    struct Case {
        float exciX;
        float point;
    };
    for (const Case& c : {Case{0.3f, 0.5f}, Case{0.9f, 0.72323f}, Case{0.6f, 0.6f}}) {
        ResonatorColumnRig rig;
        rig.load("exci_x " + std::to_string(c.exciX));
        rig.strike(1);
        // The same table sampled at the expected point by the six-input resonator.
        RecordRig reference(create_hv_resonator, "44100 1024 0 ref1");
        reference.load("exci_x " + std::to_string(c.point));
        reference.fill(1, 1.0f);
        reference.fill(6, 1.0f);
        reference.run(1);
        const HvResonatorData& r = *hvResonatorData(reference.module);
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(rig.data().exciteGain[i], r.exciteGain[i]) << c.exciX << " " << i;
    }
}

// The radiation coefficient ra of a radius and an opening at 44100 Hz.
float expectedRa(float radius, float opening)
{
    const float ka = std::min(344.0f / (radius * 44100.0f), 2.8274333f);
    return (opening * (ka - opening) - 1.0f) / (1.0f + opening * (ka + opening));
}

TEST(HvResoCol, TubeRadiusAndOpeningInputs)
{
    struct Case {
        float radiusIn, openingIn;
        float radius, opening;
    };
    // Opening 0.4 by the text; input 8 at 1 doubles it, at 2 the limit 1 holds, at -4 the floor 0.1.
    const Case cases[] = {{0.0f, 0.0f, 0.05f, 0.4f},
                          {1.0f, 1.0f, 0.025f, 0.8f},
                          {0.0f, 2.0f, 0.05f, 1.0f},
                          {-1.0f, -4.0f, 0.1f, 0.1f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.radiusIn << " " << c.openingIn);
        ResonatorColumnRig rig;
        rig.load("type 7\ntube_radius 0.05\ntube_opening 0.4");
        rig.fill(7, c.radiusIn);
        rig.fill(8, c.openingIn);
        rig.strike(1);
        rig.run(30);
        EXPECT_NEAR(rig.data().effectiveRadius, c.radius, 1e-6f);
        EXPECT_NEAR(rig.data().ra, expectedRa(c.radius, c.opening), 1e-5f);
    }

    // A radius message acts at the next sample, an opening message at the next 10-sample tick.
    ResonatorColumnRig rig;
    rig.load("type 7");
    rig.strike(1);
    rig.run(3); // the tick countdown is now well away from 0
    const float before = rig.data().ra;
    rig.control(71, 100);
    EXPECT_EQ(rig.data().ra, before);
    rig.run(1);
    EXPECT_NEAR(rig.data().ra, expectedRa(rig.data().tubeRadius.getValue(), 1.0f), 1e-5f);
    const float afterRadius = rig.data().ra;
    rig.control(72, 20);
    rig.run(1);
    EXPECT_EQ(rig.data().ra, afterRadius);
    rig.run(10);
    EXPECT_NEAR(rig.data().ra, expectedRa(rig.data().tubeRadius.getValue(), rig.data().tubeOpening.getValue()), 1e-5f);

    // A closed tube keeps the opening at 1 whatever input 8 says.
    ResonatorColumnRig closed;
    closed.load("type 6\ntube_opening 0.4");
    closed.fill(8, -3.0f);
    closed.strike(1);
    closed.run(30);
    EXPECT_NEAR(closed.data().ra, expectedRa(0.02f, 1.0f), 1e-6f);
}

TEST(HvResoCol, RatioChangesOfAMembraneWaitForTheStrike)
{
    ResonatorColumnRig rig;
    rig.control(54, 1);
    rig.strike(1);
    rig.run(500);
    const float second = rig.data().ratios[1];
    rig.control(36, 100);
    EXPECT_TRUE(rig.data().ratioAtStrikePending);
    EXPECT_FALSE(rig.data().rebuildPending);
    rig.idle(1000); // ticks pass, nothing rebuilt
    EXPECT_EQ(rig.data().ratios[1], second);
    rig.strike(1);
    EXPECT_NE(rig.data().ratios[1], second);
    EXPECT_FALSE(rig.data().ratioAtStrikePending);
}

} // namespace
} // namespace qel::test
