// The flanger and the stereo chorus: their comb response against scipy, the dry blend while the
// rings fill, the inverted and crossed lines, the message laws and read-backs, the state lines
// and the glide after a load, and targets outside the ring held on it.
#include "modules/effects/modulation/flanger.h"
#include "modules/effects/modulation/stereo_chorus.h"

#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

// Output k of an impulse on the given inputs, block by block.
std::vector<float> impulseResponse(RecordRig& rig, std::vector<int> ports, int k, int n)
{
    std::vector<float> out;
    for (int done = 0; done < n; done += RecordRig::kBlock) {
        for (int p : ports) {
            rig.fill(p, 0.0f);
            if (done == 0)
                rig.in(p)[0] = 1.0f;
        }
        rig.run(RecordRig::kBlock);
        out.insert(out.end(), rig.out(k), rig.out(k) + RecordRig::kBlock);
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::vector<double> combReference(int delay, double feedback, double dry, double wet, int n)
{
    std::ostringstream command;
    command.precision(17);
    command << test::systemPython() << " " << KORVEX_TEST_DIR << "/comb_reference.py " << delay << " " << feedback
            << " " << dry << " " << wet << " " << n;
    const test::CommandResult result = test::runCommand(command.str());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream in(result.output);
    std::vector<double> values;
    double v = 0.0;
    while (in >> v)
        values.push_back(v);
    return values;
}

// A whole delay of `samples` at 32768 Hz is exact in seconds, so the position lands on k + 0.5:
// step index 32, whose weights (0, 1, 0) read the ring at a whole delay of k + 1.
std::string line(int samples, float feedback, float modulation, float depth)
{
    std::ostringstream text;
    text.precision(9);
    text << "32768 512 " << samples / 32768.0 << " " << feedback << " " << modulation << " " << depth << " fx";
    return text.str();
}

TEST(FlangerAndStereoChorus, AStillLineIsTheCombFilterOfFeedbackAndDepth)
{
    const struct {
        int delay;
        float feedback, depth;
    } cases[] = {{64, 0.0f, 1.0f}, {64, 0.5f, 0.5f}, {64, 0.9f, 0.3f}, {16, -0.7f, 0.8f}, {200, 0.98f, 1.0f}};
    const int n = 3000;
    for (const auto& c : cases) {
        const std::vector<double> expected = combReference(c.delay, c.feedback, 1.0 - c.depth, c.depth, n);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(n));
        const std::string text = line(c.delay, c.feedback, 0.0f, c.depth);
        RecordRig flanger(create_flanger, text.c_str());
        RecordRig chorusLeft(create_stereo_chorus, text.c_str());
        RecordRig chorusRight(create_stereo_chorus, text.c_str());
        ASSERT_NE(flanger.module, nullptr);
        ASSERT_NE(chorusLeft.module, nullptr);
        EXPECT_EQ(flangerData(flanger.module)->tap.position, static_cast<float>(c.delay) - 0.5f);
        const std::vector<float> mono = impulseResponse(flanger, {1}, 1, n);
        const std::vector<float> left = impulseResponse(chorusLeft, {1, 2}, 1, n);
        const std::vector<float> right = impulseResponse(chorusRight, {1, 2}, 2, n);
        for (int i = 0; i < n; ++i) {
            const double tolerance = 1e-5 * std::max(1.0, std::abs(expected[i]));
            ASSERT_NEAR(mono[i], expected[i], tolerance) << "flanger, delay " << c.delay << " at " << i;
            ASSERT_NEAR(left[i], expected[i], tolerance) << "left, delay " << c.delay << " at " << i;
            ASSERT_NEAR(right[i], expected[i], tolerance) << "right, delay " << c.delay << " at " << i;
        }
    }
}

TEST(FlangerAndStereoChorus, DepthZeroPassesTheDryInputWhileTheRingFillsAndFeedsBack)
{
    RecordRig rig(create_flanger, line(64, 0.5f, 0.0f, 0.0f).c_str());
    rig.fill(1, 0.0f);
    rig.in(1)[0] = 1.0f;
    rig.in(1)[70] = -0.25f;
    rig.run(100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(rig.out(1)[i], rig.in(1)[i]) << i;
    rig.send(4, 127.0f); // "Mix": all wet
    rig.fill(1, 0.0f);
    rig.run(200);
    // The echoes of the first impulse went on circulating: 0.5 at 128, 0.25 at 192; the second
    // impulse comes back at 134.
    EXPECT_FLOAT_EQ(rig.out(1)[28], 0.5f);
    EXPECT_FLOAT_EQ(rig.out(1)[34], -0.25f);
    EXPECT_FLOAT_EQ(rig.out(1)[92], 0.25f);
    EXPECT_FLOAT_EQ(rig.out(1)[98], -0.125f);
}

// The three weights of a still target, at the samples D, D + 1 and D + 2 of an impulse response.
void expectStillTarget(const std::vector<float>& h, float target, const char* what)
{
    const int whole = static_cast<int>(target);
    const int step = static_cast<int>((target - static_cast<float>(whole)) * 64.0f);
    const float weights[] = {kFracTable.k0[step], kFracTable.k1[step], kFracTable.k2[step]};
    for (int i = 0; i < static_cast<int>(h.size()); ++i) {
        const int k = i - whole;
        EXPECT_FLOAT_EQ(h[i], k >= 0 && k < 3 ? weights[k] : 0.0f) << what << " at " << i;
    }
}

TEST(FlangerAndStereoChorus, TheInverterMovesTheRightLineAgainstTheLeft)
{
    // Modulation amount 0.5 and an input of 0.5: the left target is 1.25 P, the right one 0.75 P
    // with the inverter and 1.25 P without.
    const float position = 63.5f;
    const struct {
        int inv;
        float right;
    } cases[] = {{0, 1.25f * position}, {1, 0.75f * position}};
    for (const auto& c : cases) {
        RecordRig rig(create_stereo_chorus, line(64, 0.0f, 0.5f, 1.0f).c_str());
        rig.send(10, static_cast<float>(c.inv));
        EXPECT_EQ(rig.panel(10).first, c.inv);
        rig.fill(1, 0.0f);
        rig.fill(2, 0.0f);
        rig.fill(3, 0.5f);
        rig.run(RecordRig::kBlock); // the readers glide to their targets
        rig.in(1)[0] = 1.0f;
        rig.in(2)[0] = 1.0f;
        rig.run(200);
        const std::vector<float> left(rig.out(1), rig.out(1) + 200);
        const std::vector<float> right(rig.out(2), rig.out(2) + 200);
        expectStillTarget(left, 1.25f * position, "left");
        expectStillTarget(right, c.right, c.inv ? "inverted right" : "right");
    }
}

TEST(FlangerAndStereoChorus, CrossFeedbackAloneFormsOneLoopThroughBothRings)
{
    RecordRig rig(create_stereo_chorus, line(64, 0.0f, 0.0f, 1.0f).c_str());
    rig.send(5, 64.0f); // feedback_c = 0.5
    EXPECT_EQ(rig.panel(5).first, 64);
    rig.fill(1, 0.0f);
    rig.fill(2, 0.0f);
    rig.fill(3, 0.0f);
    rig.in(1)[0] = 1.0f;
    rig.run(RecordRig::kBlock);
    std::vector<float> left(RecordRig::kBlock, 0.0f);
    std::vector<float> right(RecordRig::kBlock, 0.0f);
    left[64] = 1.0f;
    right[128] = 0.5f;
    left[192] = 0.25f;
    right[256] = 0.125f;
    left[320] = 0.0625f;
    right[384] = 0.03125f;
    left[448] = 0.015625f;
    for (int i = 0; i < RecordRig::kBlock; ++i) {
        EXPECT_FLOAT_EQ(rig.out(1)[i], left[i]) << i;
        EXPECT_FLOAT_EQ(rig.out(2)[i], right[i]) << i;
    }
}

TEST(FlangerAndStereoChorus, MessageLawsAndPanelReadBacks)
{
    const float rate = 44100.0f;
    RecordRig flanger(create_flanger, "44100 512 0.0038 0 0 0 f");
    RecordRig chorus(create_stereo_chorus, "44100 512 0.0038 0 0 0 c");
    FlangerData& f = *flangerData(flanger.module);
    StereoChorusData& s = *stereoChorusData(chorus.module);
    const struct {
        int id;
        float v;
        int kind;
        float position; // expected base position
        int panel;      // read-back of the id
    } delays[] = {
        {1, 0.0f, kMessagePositionFloat, 0.0f, 0},
        {1, 127.0f, kMessagePositionFloat, 4096.0f, 127},
        {1, 64.0f, kMessagePosition, static_cast<float>(std::pow(64.0 / 127.0, 3.0) * 4096.0), 64},
        {1, 90.0f, kMessageValue, 0.0f, 0}, // kinds 4 and 7 act as 0
        {1, 90.0f, kMessageText, 0.0f, 0},
    };
    for (const auto& c : delays) {
        flanger.send(1, 50.0f);
        flanger.takeReports();
        flanger.send(c.id, c.v, c.kind);
        EXPECT_FLOAT_EQ(f.tap.position, c.position) << c.v << " kind " << c.kind;
        EXPECT_FLOAT_EQ(f.delay, (c.position + 0.5f) / rate);
        EXPECT_EQ(flanger.panel(1), std::make_pair(c.panel, 0));
        EXPECT_EQ(flanger.panel(5).first, static_cast<int>(f.delay * 1000.0f));
        EXPECT_EQ(flanger.takeReports(), std::vector<int>{5});
        for (int id : {1, 2}) {
            chorus.send(id, c.v, c.kind);
            EXPECT_FLOAT_EQ(id == 1 ? s.tapLeft.position : s.tapRight.position, c.position);
            EXPECT_EQ(chorus.panel(id).first, c.panel);
            EXPECT_EQ(chorus.takeReports(), std::vector<int>{id + 7});
        }
    }
    EXPECT_EQ(flanger.panel(5).first, 0); // half a sample
    flanger.send(1, 127.0f);
    EXPECT_EQ(flanger.panel(5).first, 92); // 4096.5 samples at 44.1 kHz

    // Feedback, modulation and mix, with their read-backs.
    flanger.send(2, 64.0f);
    flanger.send(3, 64.0f);
    flanger.send(4, 127.0f);
    EXPECT_FLOAT_EQ(f.feedback, 0.5f);
    EXPECT_FLOAT_EQ(f.modulation, 0.125f);
    EXPECT_FLOAT_EQ(f.depth, 1.0f);
    for (int id : {2, 3})
        EXPECT_EQ(flanger.panel(id), std::make_pair(64, 0));
    EXPECT_EQ(flanger.panel(4).first, 127);
    EXPECT_EQ(flanger.panel(6).second, 1);
    EXPECT_EQ(flanger.panel(0).second, 1);
    const struct {
        int id;
        float* field;
        float expected;
    } chorusCases[] = {
        {3, &s.feedbackLeft, 0.25f}, {4, &s.feedbackRight, 0.25f}, {5, &s.feedbackCross, 0.25f},
        {6, &s.modulation, 0.125f * 0.125f}, {7, &s.depth, 32.0f / 127.0f},
    };
    for (const auto& c : chorusCases) {
        chorus.send(c.id, 32.0f);
        EXPECT_FLOAT_EQ(*c.field, c.expected) << c.id;
        EXPECT_EQ(chorus.panel(c.id), std::make_pair(32, 0)) << c.id;
    }
    chorus.send(10, 0.5f);
    EXPECT_EQ(s.inv, 1);
    chorus.send(10, 0.0f);
    EXPECT_EQ(s.inv, 0);
    chorus.send(8, 100.0f); // read-only ids
    chorus.send(9, 100.0f);
    EXPECT_EQ(chorus.panel(11).second, 1);
    EXPECT_TRUE(chorus.takeReports().empty());
}

TEST(FlangerAndStereoChorus, StateLinesAndTheirReports)
{
    RecordRig flanger(create_flanger, "32768 512 0.001953125 0.5 0.25 0.75 f");
    EXPECT_EQ(flanger.saveText(), "   delay          0.00195312\n"
                                  "   sample_fdelay  63.5\n"
                                  "   sample_idelay  63\n"
                                  "   feedback       0.5\n"
                                  "   modulation     0.25\n"
                                  "   depth          0.75\n");
    RecordRig chorus(create_stereo_chorus, "32768 512 0.001953125 0.5 0.25 0.75 c");
    chorus.send(5, 16.0f);
    chorus.send(10, 1.0f);
    EXPECT_EQ(chorus.saveText(), "   delay_l          0.00195312\n"
                                 "   delay_r          0.00195312\n"
                                 "   sample_fdelay_l  63.5\n"
                                 "   sample_fdelay_r  63.5\n"
                                 "   sample_idelay_l  63\n"
                                 "   sample_idelay_r  63\n"
                                 "   feedback_l       0.5\n"
                                 "   feedback_r       0.5\n"
                                 "   feedback_c       0.125\n"
                                 "   modulation       0.25\n"
                                 "   depth            0.75\n"
                                 "   inv              1\n");

    RecordRig copy(create_stereo_chorus, "32768 512 0.001 0 0 0 c");
    copy.takeReports();
    copy.load(chorus.saveText());
    // Everything but the integer delays, which glide from where they stand, and the positions,
    // which come from the six digits of the saved seconds.
    std::string expected = chorus.saveText();
    expected.replace(expected.find("fdelay_l  63.5"), 14, "fdelay_l  63.4998");
    expected.replace(expected.find("fdelay_r  63.5"), 14, "fdelay_r  63.4998");
    expected.replace(expected.find("idelay_l  63"), 12, "idelay_l  32");
    expected.replace(expected.find("idelay_r  63"), 12, "idelay_r  32");
    EXPECT_EQ(copy.saveText(), expected);
    EXPECT_EQ(copy.takeReports(), (std::vector<int>{1, 2, 3, 5, 4, 6, 7, 8, 9, 10}));
    flanger.load(" feedback 0.25 unknown 3 depth 1");
    EXPECT_EQ(flanger.takeReports(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FLOAT_EQ(flangerData(flanger.module)->feedback, 0.25f);
    EXPECT_FLOAT_EQ(flangerData(flanger.module)->depth, 1.0f);
}

TEST(FlangerAndStereoChorus, ALoadedDelayGlidesFromWhereTheReaderStands)
{
    RecordRig rig(create_flanger, line(64, 0.0f, 0.0f, 1.0f).c_str());
    FlangerData& d = *flangerData(rig.module);
    rig.load(" delay 0.00390625 sample_idelay 500 sample_fdelay 3"); // 128 samples
    EXPECT_EQ(d.tap.position, 127.5f);
    EXPECT_EQ(d.tap.delay, 63);
    rig.fill(1, 0.0f);
    rig.run(10);
    EXPECT_EQ(d.tap.delay, 73); // one sample per output sample
    rig.run(100);
    EXPECT_EQ(d.tap.delay, 127);
    // Then the impulse comes out 128 samples later, at the whole step of 127.5.
    const std::vector<float> h = impulseResponse(rig, {1}, 1, 300);
    expectStillTarget(h, 127.5f, "after the glide");
}

TEST(FlangerAndStereoChorus, TargetsOutsideTheRingAreHeldOnIt)
{
    // Construction values outside the declared ranges and modulation beyond +-1/modulation.
    const struct {
        const char* line;
        float modulationInput;
        int expectedDelay; // the integer delay the readers settle on
    } cases[] = {
        {"44100 512 0.000001 0 0 1 f", 0.0f, 0},      // a negative position
        {"44100 512 0.001 0 1 1 f", -50.0f, 0},       // driven far below 0
        {"44100 512 0.09 0 1 1 f", 40.0f, 8189},      // driven far beyond the ring
        {"44100 512 1 0.5 0 1 f", 0.0f, 8189},        // a construction delay beyond the ring
        {"44100 512 0.01 0 1 1 f", NAN, 0},           // a modulation input that is not a number
    };
    for (const auto& c : cases) {
        RecordRig flanger(create_flanger, c.line);
        RecordRig chorus(create_stereo_chorus, c.line);
        chorus.send(10, 1.0f); // the right line goes the other way
        for (RecordRig* rig : {&flanger, &chorus}) {
            rig->fillAll(0.25f);
            rig->fill(rig->module->inputCount, c.modulationInput);
            for (int b = 0; b < 40; ++b) {
                rig->run(RecordRig::kBlock);
                for (int k = 1; k <= rig->module->outputCount; ++k)
                    for (int i = 0; i < RecordRig::kBlock; ++i)
                        ASSERT_TRUE(std::isfinite(rig->out(k)[i])) << c.line;
            }
        }
        EXPECT_EQ(flangerData(flanger.module)->tap.delay, c.expectedDelay) << c.line;
        EXPECT_EQ(stereoChorusData(chorus.module)->tapLeft.delay, c.expectedDelay) << c.line;
        EXPECT_GE(stereoChorusData(chorus.module)->tapRight.delay, 0) << c.line;
        EXPECT_LE(stereoChorusData(chorus.module)->tapRight.delay, 8189) << c.line;
    }
}

TEST(FlangerAndStereoChorus, FactoriesRefuseBadLines)
{
    for (auto factory : {create_flanger, create_stereo_chorus}) {
        for (const char* bad : {"", "44100 512 0.01 0 0 0", "0 512 0.01 0 0 0 x", "-44100 512 0.01 0 0 0 x",
                                "nan 512 0.01 0 0 0 x"}) {
            EXPECT_EQ(factory(bad), nullptr) << bad;
        }
    }
}

} // namespace
} // namespace qel
