// The voice amplifier: control period, level arrival, pan law, modulation depths, switches.
#include "modules/mixers/jw_amp.h"
#include "modules/mixers/jw_amp_kx2.h"

#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

// The pan polynomial, evaluated here in double precision.
double panSine(double t)
{
    // At t = 0.125 this gives about 0.718635, the centre gain, and at t = 0 it gives 0. At t =
    // 0.25 it gives about 0.99984.
    return 6.094263 * t + 6.094263 * t * t - 85.31969 * std::pow(t, 3) + 121.88526 * std::pow(t, 4) -
           48.754105 * std::pow(t, 5);
}

// Audio 1 and envelope 1 into an amplifier at the given level; other inputs 0.
struct AmpRig : ModuleRig {
    // Inputs 1 and 3 are held at 1 and all the others at 0; the level goes to parameter 1.
    AmpRig(test::Factory factory, float level, const char* line = "44100 1024 amp") : ModuleRig(factory, line)
    {
        fillAll(0.0f);
        fill(1, 1.0f);
        fill(3, 1.0f);
        send(1, level);
    }
};

TEST(JwAmp, ControlUpdatesComeEveryPeriodAndTheLevelArrivesInFortySteps)
{
    struct Case {
        test::Factory factory;
        const char* line;
        // Update periods: 100 for jw_amp at 44100 Hz, 108 at 48000 Hz, 44 for kx2 at 44100 Hz and
        // 96 for kx2 at 96000 Hz.
        int period; // N: updates every N + 1 samples
    } cases[] = {
        {create_jw_amp, "44100 1024 amp", 100},
        {create_jw_amp_kx2, "44100 1024 amp", 44},
        {create_jw_amp, "48000 1024 amp", 108},
        {create_jw_amp_kx2, "96000 1024 amp", 96},
    };
    const double centre = panSine(0.125);
    EXPECT_NEAR(centre, 0.718635, 1e-6);
    for (const Case& c : cases) {
        AmpRig rig(c.factory, 1.0f, c.line);
        ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
        SCOPED_TRACE(c.line + std::string(c.factory == create_jw_amp ? " jw_amp" : " kx2"));
        EXPECT_STREQ(rig.module->typeName, "jw_amp");
        const int n = c.period;
        // 50 control periods cover the 40-step arrival and ten updates beyond it.
        const auto outs = rig.collectAll(50 * (n + 1), 512);
        // Update k lands its gain N samples later and holds it until update k + 1.
        for (int k : {0, 1, 2, 20, 38, 39, 40, 45}) {
            // After update k the gain is centre × min(k + 1, 40) / 40. For example, k = 20 gives
            // about 0.37728, and from k = 39 on it stays at the centre.
            const double expected = centre * std::min(k + 1, 40) / 40.0;
            for (const std::vector<float>& out : outs) {
                // Sample k(n + 1) + n ends the ramp of update k and sample (k + 1)(n + 1) starts
                // the next one; both must sit on the gain that update k landed.
                EXPECT_NEAR(out[k * (n + 1) + n], expected, 2e-6) << k;
                EXPECT_NEAR(out[(k + 1) * (n + 1)], expected, 2e-6) << k;
            }
        }
        // Between two updates the gain moves in equal steps.
        const std::vector<float>& left = outs[0];
        // Within the first period the gain ramps linearly up from 0, so every difference equals
        // the first.
        for (int i = 2; i <= n; ++i)
            EXPECT_NEAR(left[i] - left[i - 1], left[1] - left[0], 1e-6) << i;
        EXPECT_EQ(left[0], 0.0f); // a new instance starts silent
    }
}

TEST(JwAmp, DepthsAndSwitchesScaleTheAmplitude)
{
    struct Case {
        const char* name;
        // These are parameter id and value pairs. factor compares each case, sample by sample,
        // with a plain amplifier at level 0.5. For example, LFO depth 0.5 with input 4 at 1 gives
        // 1.5, inverted gives 0.5, and modulator 15 adds 0.5 to a depth of 0.25, giving 1.75.
        std::vector<std::pair<int, float>> messages;
        int input;         // an input set to inputValue (0: none)
        float inputValue;
        double factor;     // against the plain amplifier
    } cases[] = {
        {"envelope depth 0.5", {{4, 0.5f}}, 0, 0.0f, 0.25},
        {"envelope depth 0", {{4, 0.0f}}, 0, 0.0f, 0.0},
        {"envelope input 0", {}, 3, 0.0f, 0.0},
        {"pitch tracking", {{2, 1.0f}}, 2, 1.0f, std::exp(1.0)},
        {"pitch tracking inverted", {{2, 1.0f}, {3, 1.0f}}, 2, 1.0f, std::exp(-1.0)},
        {"envelope switch changes nothing", {{5, 1.0f}}, 0, 0.0f, 1.0},
        {"lfo depth", {{6, 0.5f}}, 4, 1.0f, 1.5},
        {"lfo depth inverted", {{6, 0.5f}, {7, 1.0f}}, 4, 1.0f, 0.5},
        {"lfo modulator adds to the depth", {{6, 0.25f}, {15, 0.5f}}, 4, 1.0f, 1.75},
        {"level modulator in octaves", {{2744, -1.0f}}, 0, 0.0f, 0.5},
    };
    AmpRig plain(create_jw_amp, 0.5f);
    const std::vector<float> reference = plain.collect(1, 6000, 512);
    for (const Case& c : cases) {
        AmpRig rig(create_jw_amp, 0.5f);
        for (const auto& [id, value] : c.messages)
            rig.send(id, value);
        if (c.input)
            rig.fill(c.input, c.inputValue);
        const std::vector<float> left = rig.collect(1, 6000, 512);
        // The sampled points run from the arrival of the level to its settled value.
        for (int i : {150, 1000, 4100, 5999})
            EXPECT_NEAR(left[i], reference[i] * c.factor, 1e-5 * (1.0 + c.factor)) << c.name << " at " << i;
    }
}

TEST(JwAmp, PanLawAndPanModulation)
{
    struct Case {
        float pan;
        int input;   // pan modulation input (5 pitch, 6 envelope, 7 LFO), 0 none
        int depthId; // its depth parameter
        float modulation;
        // position is the expected pan, from 0 to 1, after modulation. At depth 1, each case moves
        // it by a quarter of the modulation: pan 0.25 with envelope input 1 reaches 0.5. The pitch
        // input of -7 is limited to -1, so pan 0.75 gives 0.5.
        double position;
    } cases[] = {
        {0.5f, 0, 0, 0.0f, 0.5},   {0.0f, 0, 0, 0.0f, 0.0},    {1.0f, 0, 0, 0.0f, 1.0},
        {0.25f, 6, 11, 1.0f, 0.5}, {0.25f, 6, 11, -1.0f, 0.0}, {0.75f, 7, 13, 1.0f, 1.0},
        {0.75f, 5, 9, -1.0f, 0.5}, {0.75f, 5, 9, -7.0f, 0.5}, // the pitch term is limited to ±1
    };
    for (const Case& c : cases) {
        AmpRig rig(create_jw_amp, 1.0f);
        rig.send(8, c.pan);
        if (c.input) {
            rig.send(c.depthId, 1.0f);
            rig.fill(c.input, c.modulation);
        }
        const auto outs = rig.collectAll(6000, 512);
        // x is 0.25 × position wrapped into [0, 1), and y is 0.25 - x wrapped. Right follows
        // panSine(x) and left panSine(y). At position 0.5 both are 0.125, about 0.7186; at
        // position 1, right gives about 0.99984 and left gives 0.
        const double x = 0.25 * c.position - std::floor(0.25 * c.position);
        const double y = (0.25 - x) - std::floor(0.25 - x);
        EXPECT_NEAR(outs[0].back(), panSine(y), 2e-5) << c.pan << " " << c.modulation;
        EXPECT_NEAR(outs[1].back(), panSine(x), 2e-5) << c.pan << " " << c.modulation;
    }
}

TEST(JwAmp, OffSilencesOnceAndResumesAndResetStartsOver)
{
    AmpRig rig(create_jw_amp, 1.0f);
    rig.collect(1, 6000, 512);
    const float settled = rig.out(1)[511];
    // Sending 0 to parameter 65535 silences the whole next block.
    rig.send(65535, 0.0f);
    rig.run(512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(rig.out(1)[i], 0.0f);
    // Off, the outputs are cleared once and then left alone.
    float* out = const_cast<float*>(rig.out(2));
    // A value written into output 2's buffer survives the next block, so the outputs are not
    // rewritten after the first cleared block.
    out[7] = 3.0f;
    rig.run(512);
    EXPECT_EQ(rig.out(2)[7], 3.0f);
    // Sending 1 resumes from the kept ramps, so the first sample equals the settled value at once.
    rig.send(65535, 1.0f);
    rig.run(512);
    EXPECT_EQ(rig.out(1)[0], settled); // from the kept ramps

    // Asleep, the outputs are cleared once.
    out[7] = 3.0f;
    // The first sleeping block clears the poked value, and a second one leaves it in place.
    rig.module->processAsleep(rig.module, 512);
    EXPECT_EQ(rig.out(2)[7], 0.0f);
    out[7] = 3.0f;
    rig.module->processAsleep(rig.module, 512);
    EXPECT_EQ(rig.out(2)[7], 3.0f);

    // After reset: the gains start from 0 and the level ramp stands on the level.
    rig.module->reset(rig.module);
    const std::vector<float> left = rig.collect(1, 200, 512);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_NEAR(left[100], panSine(0.125), 2e-6);
}

TEST(JwAmp, StateTextAndModulatorCompanions)
{
    AmpRig rig(create_jw_amp, 0.7f);
    rig.send(5, 1.0f);
    std::ostringstream saved;
    rig.module->saveState(rig.module, saved, " ");
    const std::string text = saved.str();
    // Each parameter name must appear in the saved text with a space on each side.
    for (const char* name : {"on_off", "level", "amp_mod_env_inv", "pan_pot", "pan_mod_lfo_inv",
                             "amp_mod_lfo_modulator", "pan_mod_lfo_modulator", "level_auto_modulator",
                             "pan_pot_auto_modulator"})
        EXPECT_NE(text.find(std::string(" ") + name + " "), std::string::npos) << name << "\n" << text;
    // Parameter 2751 must have an entry.
    ASSERT_NE(findParameterEntry(rig.module, 2751), nullptr);
    // A line without an instance name and a negative rate both make the factories return null.
    EXPECT_EQ(create_jw_amp("44100 1024"), nullptr);
    EXPECT_EQ(create_jw_amp_kx2("-1 1024 amp"), nullptr);
}

TEST(JwAmp, BlocksNeitherAllocateNorLock)
{
    AmpRig rig(create_jw_amp_kx2, 1.0f);
    // An LFO input of 0.3 and a pan change keep the modulation paths busy while the watch counts.
    rig.fill(4, 0.3f);
    test::RealtimeWatch watch;
    rig.send(8, 0.2f);
    for (int k = 0; k < 100; ++k)
        rig.run(k % 3 ? 512 : 33);
    rig.module->processAsleep(rig.module, 512);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
