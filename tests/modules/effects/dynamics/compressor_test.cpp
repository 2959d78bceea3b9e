// The panel-driven compressor: its static curve, its detector against scipy, the panel laws both
// ways, bypass, the saved lines and the LED meters.
#include "modules/effects/dynamics/compressor.h"

#include "modular/diagnostic.h"
#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

// The factory line is the rate, then 512, then the instance name c; the rate defaults to 44100 and
// the detector test also builds one at 96000. data() reads the module's state through
// compressorData, so tests can check fields directly after a message or a run.
struct CompressorRig : RecordRig {
    explicit CompressorRig(int rate = 44100) : RecordRig(create_compressor, (std::to_string(rate) + " 512 c").c_str()) {}
    CompressorData& data() { return *compressorData(module); }
};

// The physical values of a state, in the saved lines' order.
std::string state(float inGain, float outGain, float threshold, float slope, float attack, float release, int on,
                  int levelIn = 0)
{
    std::ostringstream s;
    // The value written under ratio is the slope argument, not a ratio: the tests pass 1/ratio
    // here, e.g. 0.25 for 4:1, and the saved-lines test reads a loaded 0.5 back as a 2:1 slope.
    s << "in_gain " << inGain << "\nout_gain " << outGain << "\nthreshold " << threshold << "\nratio " << slope
      << "\nattack " << attack << "\nrelease " << release << "\non_off " << on << "\nlevel_in_out " << levelIn;
    return s.str();
}

TEST(Compressor, WithAConstantControlAboveTheThresholdTheGainSettlesOnTheStaticCurve)
{
    int cases = 0;
    for (double inGain : {0.5, 1.0, 3.0})
        for (double threshold : {0.01, 0.1, 0.8})
            for (double ratio : {1.0, 2.0, 5.0, 29.0})
                for (double control : {0.05, 0.3, 1.5}) {
                    // e is the level the detector settles on for a held control: the in gain
                    // scales the rectified control before it meets the threshold.
                    const double e = inGain * control;
                    // Points less than 1% over the threshold are skipped, so each kept case sits
                    // clearly on the compressing part of the curve.
                    if (e < threshold * 1.01)
                        continue; // below the threshold the gain goes to 1 (next test)
                    ++cases;
                    const double slope = 1.0 / ratio;
                    // The static curve (e/T)^(slope − 1). For example, in gain 1, control 0.3,
                    // threshold 0.1 and ratio 2 give e = 0.3 and gain 3^(−0.5) ≈ 0.577.
                    const double expected = std::pow(e / threshold, slope - 1.0);
                    CompressorRig rig;
                    rig.load(state(static_cast<float>(inGain), 2.0f, static_cast<float>(threshold),
                                   static_cast<float>(slope), 0.002f, 0.05f, 1));
                    // Audio input 1 is held at 0.01. The control on input 2 is held negative, so a
                    // match also shows the detector rectifies.
                    rig.hold(1, 0.01f);
                    rig.hold(2, static_cast<float>(-control));
                    // After 8000 samples with a 0.002 attack and a 0.05 release the gain has
                    // settled. Dividing by 0.01 × in gain × out gain 2 leaves only the
                    // compressor's gain.
                    const float y = rig.render(8000).back();
                    EXPECT_NEAR(y / (0.01 * inGain * 2.0), expected, 2e-4 * expected)
                        << "in " << inGain << " threshold " << threshold << " ratio " << ratio << " control " << control;
                }
    // The grid has 3 × 3 × 4 × 3 = 108 points; at least 41 must survive the threshold skip, so the
    // test cannot pass by skipping nearly everything.
    EXPECT_GT(cases, 40);
}

TEST(Compressor, AFreshModuleIsSilentAndBelowTheThresholdTheGainReturnsToOne)
{
    // A module never given a state outputs exact zeros for 3000 samples, even with audio and
    // control both held at 0.7.
    CompressorRig fresh;
    fresh.hold(1, 0.7f);
    fresh.hold(2, 0.7f);
    for (float v : fresh.render(3000))
        ASSERT_EQ(v, 0.0f);

    // Above the threshold, then the control falls to 0: the detector decays and the gain releases to 1.
    CompressorRig rig;
    // Threshold 0.1, slope 0.25 (4:1), attack 0.001, release 0.02.
    rig.load(state(1.0f, 1.0f, 0.1f, 0.25f, 0.001f, 0.02f, 1));
    rig.hold(1, 0.5f);
    rig.hold(2, 0.8f);
    // e = 0.8 over a threshold of 0.1 gives gain 8^(−0.75) ≈ 0.21, so the output is near 0.105,
    // well under 0.15.
    EXPECT_LT(rig.render(4000).back(), 0.5f * 0.3f);
    // gainState reads 1 while the level is over the threshold and 2 once it has released below it.
    EXPECT_EQ(rig.data().gainState, 1);
    rig.hold(2, 0.0f);
    const std::vector<float> y = rig.render(20000);
    EXPECT_EQ(rig.data().gainState, 2);
    // With the control at 0 the gain is back to exactly 1 within 1e-5, and the output is the held
    // 0.5 times in and out gains of 1.
    EXPECT_NEAR(y.back(), 0.5f, 1e-5f);
    EXPECT_LT(rig.data().level, 1e-6f);
}

TEST(Compressor, TheDetectorIsTheOnePoleOfScipyOnTheRectifiedControl)
{
    for (int rate : {44100, 96000}) {
        CompressorRig rig(rate);
        // A threshold of 1000 keeps the gain at 1, so only the detector is examined. Equal attack
        // and release mean a single coefficient applies throughout, and in gain 1.7 scales the
        // detector input.
        rig.load(state(1.7f, 1.0f, 1000.0f, 1.0f, 0.005f, 0.005f, 1));
        std::vector<float> control(700);
        for (std::size_t i = 0; i < control.size(); ++i)
            control[i] = std::sin(0.03f * static_cast<float>(i)) * (i < 400 ? 1.0f : 0.2f) - 0.1f;
        std::vector<double> levels;
        for (float c : control) {
            // One sample per run, so the level is recorded after every sample.
            rig.in(2)[0] = c;
            rig.run(1);
            levels.push_back(rig.data().level);
        }
        const double w = static_cast<double>(rig.data().detector.c);
        std::ostringstream command;
        command.precision(17);
        // The reference script is given 1.7·w as the numerator gain (in gain folded in), w − 1 as
        // the pole term and the rectified control. It prints one filtered value per sample.
        command << test::systemPython() << " " << KORVEX_TEST_DIR << "/compressor_reference.py lfilter "
                << 1.7 * w << " " << w - 1.0;
        for (float c : control)
            command << " " << std::fabs(c);
        const test::CommandResult result = test::runCommand(command.str());
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::istringstream in(result.output);
        // The coefficient scales inversely with the rate: about 0.5699 at 44100 and about 0.2618
        // at 96000.
        EXPECT_NEAR(w, 25132.742 / rate, 1e-6);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            double want = 0.0;
            ASSERT_TRUE(in >> want) << i;
            // The tolerance is 2e-6 absolute plus 2e-6 relative, so large and near-zero levels are
            // both held tightly.
            ASSERT_NEAR(levels[i], want, 2e-6 * (1.0 + want)) << rate << " " << i;
        }
    }
}

TEST(Compressor, PanelLawsRoundTripAndBypassGivesTheInputTimesTheOutputGain)
{
    // Each case is a panel id, a position from 0 to 127, the CompressorData field that position
    // sets, and the physical value expected there.
    struct Case {
        int id;
        int position;
        float CompressorData::*field;
        float value;
    } cases[] = {
        {1, 92, &CompressorData::inGain, 1.0f},   {2, 92, &CompressorData::outGain, 1.0f},
        {1, 0, &CompressorData::inGain, 0.01f},   {2, 127, &CompressorData::outGain, 5.7659f},
        {3, 0, &CompressorData::threshold, 0.001f}, {3, 127, &CompressorData::threshold, 10.0f},
        {4, 0, &CompressorData::slope, 1.0f},     {4, 55, &CompressorData::slope, 0.5f},
        {6, 0, &CompressorData::attack, 0.0001f}, {6, 127, &CompressorData::attack, 0.050100f},
        {7, 0, &CompressorData::release, 0.01f},  {7, 127, &CompressorData::release, 9.0100f},
    };
    for (const Case& c : cases) {
        CompressorRig rig;
        rig.send(c.id, static_cast<float>(c.position), kMessagePosition);
        EXPECT_NEAR(rig.data().*c.field, c.value, 1e-4f * c.value) << c.id << " at " << c.position;
        // A position message reads back as the pair (position, 0).
        EXPECT_EQ(rig.panel(c.id), std::make_pair(c.position, 0)) << c.id << " at " << c.position;
        // Every position reads back as itself, fractional ones as their whole part.
        for (int p = 0; p <= 127; p += 7) {
            // Positions sent as floats every 7 steps: p + 0.25 must read back as p.
            rig.send(c.id, static_cast<float>(p) + 0.25f, kMessagePositionFloat);
            EXPECT_EQ(rig.panel(c.id).first, p) << c.id << " at " << p;
        }
    }
    // Ratio position 0 is 1:1 whatever the level: K = 1 and the gain stays 1.
    CompressorRig one;
    // In and out gains at 92 (1.0 each), threshold at 0 (0.001), ratio at 0 and on/off at 0
    // (compressing).
    for (auto [id, p] : {std::pair{1, 92}, {2, 92}, {3, 0}, {4, 0}, {5, 0}})
        one.send(id, static_cast<float>(p), kMessagePosition);
    EXPECT_EQ(one.data().kneeFactor, 1.0f);
    one.hold(1, 0.3f);
    one.hold(2, 5.0f);
    // A control of 5 is thousands of times over a 0.001 threshold, yet the output stays 0.3
    // because ratio position 0 gives no reduction.
    EXPECT_NEAR(one.render(3000).back(), 0.3f, 1e-5f);

    // On/Off: position 0 compresses, 1 bypasses (x times out gain, the in gain no longer applies).
    CompressorRig rig;
    // In gain 4, out gain 0.5, threshold 0.01, slope 0.1.
    rig.load(state(4.0f, 0.5f, 0.01f, 0.1f, 0.001f, 0.01f, 1));
    rig.hold(1, 0.2f);
    rig.hold(2, 1.0f);
    // Compressing: e = 4 over a threshold of 0.01 gives gain 400^(−0.9) ≈ 0.0045. That puts the
    // output near 0.2 × 4 × 0.5 × 0.0045, far under 0.1.
    EXPECT_LT(rig.render(2000).back(), 0.1f);
    rig.send(5, 1.0f, kMessagePosition);
    EXPECT_EQ(rig.data().active, 0);
    EXPECT_EQ(rig.panel(5).first, 1);
    // In bypass every sample is exactly 0.2 × 0.5 from the first rendered sample on, with no ramp
    // and no in gain.
    for (float v : rig.render(100))
        ASSERT_EQ(v, 0.2f * 0.5f);
    // Panel position 0 on id 9 stores levelSource 1, so the stored field is not the position
    // itself.
    rig.send(9, 0.0f, kMessagePosition);
    EXPECT_EQ(rig.data().levelSource, 1);
    EXPECT_EQ(rig.panel(9).first, 0);
    // Other ids and other message kinds.
    rig.send(8, 50.0f, kMessagePosition);
    rig.send(3, 80.0f, kMessageValue); // another kind acts as position 0
    EXPECT_EQ(rig.panel(3).first, 0);
    ParameterMessage reply;
    EXPECT_EQ(rig.module->getParameterValue(rig.module, 8, &reply), 1);
    EXPECT_EQ(reply.value.i, 0);
}

TEST(Compressor, TheSavedLinesKeepThePhysicalValuesAndALoadReportsThePanel)
{
    CompressorRig rig;
    // Lines arrive out of their saved order, and the one with an unknown key is ignored.
    rig.load("ratio 0.5\nunknown 3\nthreshold 0.25\non_off 1\nin_gain 2\nout_gain 1\nattack 0.01\nrelease 0.1\n"
             "level_in_out 1");
    // Saving writes the eight known keys in a fixed order, names padded to one column, whatever
    // order they were loaded in.
    EXPECT_EQ(rig.saveText(), "   in_gain       2\n"
                              "   out_gain      1\n"
                              "   threshold     0.25\n"
                              "   ratio         0.5\n"
                              "   attack        0.01\n"
                              "   release       0.1\n"
                              "   on_off        1\n"
                              "   level_in_out  1\n");
    EXPECT_FLOAT_EQ(rig.data().kneeFactor, 0.5f);
    // A load reports the panel ids with attack (6) and release (7) before on/off (5) and the level
    // switch (9).
    EXPECT_EQ(rig.takeReports(), (std::vector<int>{1, 2, 3, 4, 6, 7, 5, 9}));
    // A 2:1 slope from the loaded 0.5.
    rig.hold(1, 0.1f);
    rig.hold(2, 1.0f);
    const float y = rig.render(6000).back();
    // In gain 2 on a control of 1 gives e = 2 against a threshold of 0.25. Slope 0.5 then gives
    // 8^(−0.5) ≈ 0.354, so the output is 0.1 × 2 × 0.354 ≈ 0.0707.
    EXPECT_NEAR(y, 0.1f * 2.0f * std::pow(2.0f / 0.25f, -0.5f), 1e-5f);
    // The loaded slope 0.5 reads back as panel position 55, the same point the position law maps
    // to 0.5.
    EXPECT_EQ(rig.panel(4).first, 55);
}

TEST(Compressor, TheLedsUpdateEvery2002SamplesWithThreeDbPerLevelLedAndTwoPerReductionLed)
{
    CompressorRig rig;
    rig.load(state(1.0f, 1.0f, 0.1f, 0.25f, 0.001f, 0.05f, 1, 1));
    rig.takeReports(); // the panel values a load sends
    rig.hold(1, 0.5f);
    rig.hold(2, 1.0f);
    std::vector<std::pair<int, int>> writes; // sample, id
    // Runs one sample at a time so each host write is tied to the exact sample that produced it.
    for (int i = 0; i < 8100; ++i) {
        rig.run(1);
        for (const GuiValueMessage& m : rig.writer.messages)
            writes.push_back({i, m.parameterId});
        rig.writer.messages.clear();
    }
    ASSERT_FALSE(writes.empty());
    for (auto [at, id] : writes) {
        // Writes may only fall on samples 2001, 4003, 6005 and 8007, the last of each 2002-sample
        // period, in this 8100-sample run.
        EXPECT_EQ((at + 1) % 2002, 0) << at;
        // Only the two LED ids 8 and 10 are written; the panel values from the load were already
        // taken.
        EXPECT_TRUE(id == 8 || id == 10) << id;
    }
    // The detector reads 1 (0 dB): LED 10; (e/T)^(r − 1) = 10^-0.75 is 15 dB of reduction: LED 7.
    EXPECT_EQ(rig.data().levelLed, 10);
    EXPECT_EQ(rig.data().reductionLed, 7);
}

TEST(Compressor, TheFactoryRefusesLinesWithoutARateOrAName)
{
    // A zero rate, a line with no name and an empty line are each refused with a diagnostic that
    // names the type.
    for (const char* line : {"0 512 c", "44100 512", ""}) {
        clearEngineDiagnostic();
        EXPECT_EQ(create_compressor(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()).find("compressor"), std::string::npos) << line;
    }
    CompressorRig rig;
    EXPECT_STREQ(rig.module->typeName, "compressor");
    EXPECT_EQ(rig.module->inputCount, 2);
    EXPECT_EQ(rig.module->outputCount, 1);
    // The module registers no parameter entries; its panel goes through the position messages
    // instead.
    EXPECT_EQ(rig.module->parameters->first, nullptr);
    EXPECT_EQ(rig.data().levelLed, 0);
    EXPECT_EQ(rig.data().levelSource, 0);
    // The shortest attack's coefficient is held at 1 (unheld it would be above 1 at this rate).
    rig.send(6, 0.0f, kMessagePosition);
    EXPECT_EQ(rig.data().attackPair.c, 1.0f);
    EXPECT_EQ(rig.data().attackPair.minusOne, 0.0f);
}

} // namespace
} // namespace qel
