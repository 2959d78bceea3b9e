// "dist_waveshaper_with_tone": the tilt shelves against scipy, the dry/wet mix over the plain
// distortion, how tone changes reach the shelves, and reset.
#include "modules/distortion/distortion_rig.h"

#include "modules/distortion/dist_waveshaper.h"
#include "modules/distortion/dist_waveshaper_with_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::DistortionRig;
using test::testSignal;

// Sending on this id sets the tone modulation in octaves. The cases below show it multiplies the
// tone by 2 to that power, so tone 1 with 1 octave acts like tone 2.
constexpr int kToneModulation = DistWaveshaperWithToneModule::kToneId + 2743;
// Sending on this id offsets the mix. The cases below show it is added to the mix and the sum is
// clamped to 0..1: 0.25 + 0.25 gives 0.5, and 0.9 + 3 gives 1.
constexpr int kMixModulation = DistWaveshaperWithToneModule::kMixId + 2743;

// True once none of the section's four coefficients is still gliding toward its target.
bool atRest(const RampedBiquad& s)
{
    return !s.b0.isRamping() && !s.b1.isRamping() && !s.a0.isRamping() && !s.a1.isRamping();
}

// With on_off 0 only the tone stage shapes the output, so the shelf alone can be checked against
// the reference. The shape and pre_gain loaded below must not reach the output.
TEST(DistWaveshaperWithTone, ShelvesMatchTheirReferenceWithTheDistortionBypassed)
{
    struct Case {
        float tone, octaves;
        const char* shelf; // the one that runs, or "none"
        double dc, nyquist;
    };
    // A tilt above 1 runs the low shelf at gain 1/tilt, a tilt below 1 runs the high shelf at gain
    // tilt, and exactly 1 runs neither. For example, tone 3.16228 at -1 octave gives tilt 1.58114
    // and a low-shelf DC gain of 0.632456.
    const Case cases[] = {
        {3.16228f, 0.0f, "lowshelf", 0.316228, 1.0},
        {0.316228f, 0.0f, "highshelf", 1.0, 0.316228},
        {2.0f, 0.0f, "lowshelf", 0.5, 1.0},
        {1.0f, 1.0f, "lowshelf", 0.5, 1.0},         // modulation in octaves
        {3.16228f, -1.0f, "lowshelf", 0.632456, 1.0},
        {1.0f, -1.0f, "highshelf", 1.0, 0.5},
        {1.0f, 0.0f, "none", 1.0, 1.0},
    };
    const std::vector<float> input = testSignal(3000, 0.7f);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tone) + " " + std::to_string(c.octaves) + " octaves");
        // A fresh rig per case keeps shelf memory and glides from the previous case out of the
        // comparison.
        DistortionRig rig(create_dist_waveshaper_with_tone);
        char pairs[80];
        std::snprintf(pairs, sizeof pairs, "on_off 0\nshape 6\npre_gain 100\ntone %g", c.tone);
        rig.load(pairs);
        rig.send(kToneModulation, c.octaves);
        // Without this, the first samples would run on coefficients still between the old and new
        // design and would miss the fixed reference.
        rig.record->reset(rig.record); // the modulation's redesign glides; land it
        const std::vector<float> output = rig.run(input);
        // At tilt 1 no shelf runs, so the output must equal the input bit for bit.
        if (std::string(c.shelf) == "none") {
            EXPECT_EQ(output, input);
            continue;
        }
        const bool low = std::string(c.shelf) == "lowshelf";
        // The tilt the module should use. For example, tone 1 at 1 octave gives 2, so the low
        // shelf gets gain 0.5.
        const double t = double(c.tone) * std::exp2(double(c.octaves));
        const double gain = low ? 1.0 / t : t;
        const RampedBiquad& shelf = low ? rig.toneModule().lowShelf : rig.toneModule().highShelf;
        // Writes the input to a temporary file and runs the reference script at 44100 Hz with the
        // gain and this section's coefficients. It reads back the magnitudes, the script's own
        // design and its response.
        const auto reference = test::referenceFor(c.shelf, 44100, static_cast<float>(gain), shelf, input);
        // A low shelf scales DC by the gain and leaves Nyquist at 1, and a high shelf does the
        // opposite, as the dc and nyquist columns give.
        EXPECT_NEAR(reference.magnitudes[0], c.dc, 2e-6);
        EXPECT_NEAR(reference.magnitudes[1], std::sqrt(gain), 2e-6); // the corner sits halfway, in dB
        EXPECT_NEAR(reference.magnitudes[2], c.nyquist, 2e-6);
        // Dividing by a0 normalises the module's section so it can be compared with the
        // independent design's b0/a0, b1/a0 and a1/a0.
        EXPECT_NEAR(shelf.b0.current / shelf.a0.current, reference.design[0], 1e-6);
        EXPECT_NEAR(shelf.b1.current / shelf.a0.current, reference.design[1], 1e-6);
        EXPECT_NEAR(shelf.a1.current / shelf.a0.current, reference.design[2], 1e-6);
        // The float output must track the double-precision reference response within 1e-5 at every
        // sample.
        EXPECT_LT(test::largestDifference(output, reference.response), 1e-5);
    }
}

// The output must be exactly input + blend·(wet − input), where wet is the plain waveshaper's
// output under the same settings.
TEST(DistWaveshaperWithTone, MixBlendsTheDryInputWithTheDistortionAndClampsItsModulation)
{
    struct Case {
        float mix, octaves;
        float blend; // the dry/wet amount that must come out
    };
    // The blend is mix plus modulation, clamped to 0..1: 0.3 − 1 gives 0, and both 1 + 0.5 and 0.9
    // + 3 give 1.
    const Case cases[] = {
        {1.0f, 0.0f, 1.0f},  {0.5f, 0.0f, 0.5f},    {0.0f, 0.0f, 0.0f},  {1.0f, 0.5f, 1.0f},
        {0.3f, -1.0f, 0.0f}, {0.25f, 0.25f, 0.5f}, {0.9f, 3.0f, 1.0f},
    };
    const std::vector<float> input = testSignal(2000, 0.8f);
    const char* settings = "shape 1\noversampling 1\npre_gain 4\nbias 0.03";
    // At tone 1 the tone stage is silent: the wet signal is the plain distortion's.
    DistortionRig plain(create_dist_waveshaper);
    plain.load(settings);
    // Computed once, so every case compares against the same wet signal.
    const std::vector<float> wet = plain.run(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mix) + " + " + std::to_string(c.octaves));
        DistortionRig rig(create_dist_waveshaper_with_tone);
        rig.load(settings + std::string("\nmix ") + std::to_string(c.mix));
        rig.send(kMixModulation, c.octaves);
        // Reset leaves the mix ramps running (see the reset test), so these 441 zero samples are
        // what finishes them. The reset after them clears the shelves.
        rig.run(std::vector<float>(441, 0.0f)); // the modulation glides over the mix's own ramp
        rig.record->reset(rig.record);
        // Confirms the glide has ended, so every sample below uses the final blend.
        EXPECT_FALSE(rig.toneModule().mix.modulation.ramp.isRamping());
        const std::vector<float> output = rig.run(input);
        std::vector<float> expected(input.size());
        // Uses the same order of operations as the expected formula, so EXPECT_EQ can demand
        // bit-exact output.
        for (size_t i = 0; i < input.size(); ++i)
            expected[i] = (wet[i] - input[i]) * c.blend + input[i];
        EXPECT_EQ(output, expected);
    }
}

// Message and modulation changes start a 30-sample glide on both shelves, while a loaded tone
// lands at once. In every path the targets match a fresh design for the current tilt.
TEST(DistWaveshaperWithTone, ToneChangesGlideByMessageAndLandByRegistrationOrLoad)
{
    // Registration designs both shelves flat and at rest.
    DistortionRig rig(create_dist_waveshaper_with_tone);
    for (const RampedBiquad* s : {&rig.toneModule().lowShelf, &rig.toneModule().highShelf}) {
        EXPECT_TRUE(atRest(*s));
        // With b0 equal to a0 and b1 equal to a1, the section's response is 1 at every frequency.
        EXPECT_EQ(s->b0.current, s->a0.current);
        EXPECT_EQ(s->b1.current, s->a1.current);
        EXPECT_EQ(s->b0.length, 30);
        EXPECT_EQ(s->rampLength, 30);
    }
    struct Step {
        const char* how;
        float value;
        int lowRemaining, highRemaining; // right after the change
    };
    // The fourth step loads tone 1 while 1.5 octaves of modulation are still set, so the tilt is
    // 2^1.5, yet the load still lands without a glide.
    const Step steps[] = {
        {"message", 3.16228f, 30, 30},
        {"load", 0.5f, 0, 0},
        {"modulation", 1.5f, 30, 30},
        {"load", 1.0f, 0, 0}, // tone 1 with 1.5 octaves still set
        {"message", 1.0f, 0, 0}, // the same value again: no change, no redesign
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.how) + " " + std::to_string(s.value));
        const std::string how = s.how;
        if (how == "message")
            rig.send(DistWaveshaperWithToneModule::kToneId, s.value);
        else if (how == "modulation")
            rig.send(kToneModulation, s.value);
        else
            rig.load("tone " + std::to_string(s.value));
        const DistWaveshaperWithToneModule& m = rig.toneModule();
        EXPECT_EQ(m.lowShelf.b0.remaining, s.lowRemaining);
        EXPECT_EQ(m.highShelf.b0.remaining, s.highRemaining);
        // Whatever the path, the targets are the design for the current tilt.
        const float t = m.tilt();
        // Both shelves are designed on every change, whichever one runs: the low one at gain
        // 1/tilt and the high one at gain tilt.
        RampedBiquad low{}, high{};
        low.setFirstOrderLowShelf(1256.6371f / 44100.0f, 1.0f / t);
        high.setFirstOrderHighShelf(18849.557f / 44100.0f, t);
        // Compares targets rather than current values, since a message or modulation change is
        // still gliding at this point.
        EXPECT_EQ(m.lowShelf.b0.target, low.b0.target);
        EXPECT_EQ(m.lowShelf.a1.target, low.a1.target);
        EXPECT_EQ(m.highShelf.b1.target, high.b1.target);
        EXPECT_EQ(m.highShelf.a0.target, high.a0.target);
        // 64 samples outlast the 30-sample glide, so each step starts from shelves at rest.
        rig.run(std::vector<float>(64, 0.1f));
    }
}

TEST(DistWaveshaperWithTone, TheShelfNotChosenKeepsItsStateUntouched)
{
    DistortionRig rig(create_dist_waveshaper_with_tone);
    // Tone 2 gives a tilt above 1, so only the low shelf processes.
    rig.load("on_off 0\ntone 2");
    const std::vector<float> input = testSignal(500, 0.8f);
    rig.run(input);
    const RampedBiquad lowBefore = rig.toneModule().lowShelf;
    // The low shelf has processed samples and holds a nonzero output memory.
    EXPECT_NE(lowBefore.y1, 0.0f);
    EXPECT_EQ(rig.toneModule().highShelf.y1, 0.0f); // it never ran

    rig.send(DistWaveshaperWithToneModule::kToneId, 0.5f); // redesigns both, only the high shelf runs
    rig.run(input);
    const RampedBiquad& low = rig.toneModule().lowShelf;
    // The low shelf did not process the second block, so its memory and its glide are frozen. 30
    // steps remain and its current coefficient is unchanged.
    EXPECT_EQ(low.x1, lowBefore.x1);
    EXPECT_EQ(low.y1, lowBefore.y1);
    EXPECT_EQ(low.b0.remaining, 30);
    EXPECT_EQ(low.b0.current, lowBefore.b0.current);
    EXPECT_NE(rig.toneModule().highShelf.y1, 0.0f);
    // After 500 samples the high shelf's 30-sample glide is done.
    EXPECT_TRUE(atRest(rig.toneModule().highShelf));
}

TEST(DistWaveshaperWithTone, ResetClearsTheShelvesButNotTheMixRamps)
{
    DistortionRig rig(create_dist_waveshaper_with_tone);
    rig.load("tone 2");
    // The tone message starts the shelf glides, and the mix message and modulation start the mix
    // glides. The 10 samples that follow advance all of them.
    rig.send(DistWaveshaperWithToneModule::kToneId, 0.4f);
    rig.send(DistWaveshaperWithToneModule::kMixId, 0.5f);
    rig.send(kMixModulation, 0.2f);
    rig.run(std::vector<float>(10, 0.5f));
    rig.record->reset(rig.record);
    DistWaveshaperWithToneModule& m = rig.toneModule();
    // Reset lands both shelves on their targets and clears their memories.
    for (const RampedBiquad* s : {&m.lowShelf, &m.highShelf}) {
        EXPECT_TRUE(atRest(*s));
        EXPECT_EQ(s->x1, 0.0f);
        EXPECT_EQ(s->y1, 0.0f);
    }
    // 10 samples into the mix glides, 431 steps remain. Reset leaves both the mix ramp and its
    // modulation ramp where they were.
    EXPECT_EQ(m.mix.ramp().remaining, 431);
    EXPECT_EQ(m.mix.modulation.ramp.remaining, 431);
}

} // namespace
} // namespace qel
