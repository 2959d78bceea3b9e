// The six-band equaliser: every shape against the independent cookbook designs, the ramps on the
// update tick, the type and memory buttons with their lamps, the manual memory of each instance,
// the on/off crossfade, and the held designs.
#include "modules/effects/equalisers/qel_big_eq.h"

#include "modular/diagnostic.h"
#include "modules/effects/equalisers/eq_response.h"
#include "support/realtime_watch.h"
#include "support/record_rig.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::impulse;
using test::RecordRig;
using test::RefBand;
using test::uniformNoise;
using Data = QelBigEqData;

struct BigEqRig : RecordRig {
    explicit BigEqRig(int rate = 44100) : RecordRig(create_qel_big_eq, (std::to_string(rate) + " 512 big").c_str()) {}
    Data& data() { return *qelBigEqData(module); }
    float gainRamp(int band) { return data().ramps[3 * band].current; }
    // A button pressed (1) or released (0) on the panel.
    void press(int id, int value = 1) { send(id, static_cast<float>(value), kMessagePosition); }
    std::vector<std::pair<int, int>> lamps()
    {
        std::vector<std::pair<int, int>> out;
        for (const GuiValueMessage& m : writer.messages)
            if (m.type == kGuiPosition)
                out.emplace_back(m.parameterId, m.value.i);
        writer.messages.clear();
        return out;
    }
    float parameter(const char* name) { return findParameterByName(module, name)->parameter->getValue(); }
};

double radians(double f, int rate) { return 2.0 * M_PI * f / rate; }

// Bands 1 and 6 out of the chain, so a case hears only what it switches in.
constexpr const char* kOuterOff = "flt1_on 0\nflt6_on 0\n";

TEST(QelBigEq, TheStartAndEveryShapeMatchTheCookbookDesignsAtSeveralRatesFrequenciesGainsAndQs)
{
    struct Case {
        int rate;
        std::string state;
        std::vector<RefBand> chain;
        double gain; // the main gain as a factor
    } cases[] = {
        // The start: a 50 Hz high-pass at Q 0.8 and an 18000 Hz low-pass at Q 0.7.
        {44100, "", {{"highpass", radians(50, 44100), 0.8, 0}, {"lowpass", radians(18000, 44100), 0.7, 0}}, 1.0},
        {48000, "", {{"highpass", radians(50, 48000), 0.8, 0}, {"lowpass", radians(18000, 48000), 0.7, 0}}, 1.0},
        // 18000 Hz lies beyond half of 22050 Hz: the low-pass is held at 0.49 times the rate.
        {22050, "", {{"highpass", radians(50, 22050), 0.8, 0}, {"lowpass", 2.0 * M_PI * 0.49, 0.7, 0}}, 1.0},
        {48000, "flt3_on 1\nflt3_type 1\nflt3_gain 9\nflt3_freq 200\nflt3_Q 0.6",
         {{"lowshelf", radians(200, 48000), 0.6, 9}}, 1.0},
        {44100, "flt2_on 1\nflt2_type 2\nflt2_freq 120\nflt2_Q 2.5", {{"highpass", radians(120, 44100), 2.5, 0}}, 1.0},
        {96000, "flt4_on 1\nflt4_type 3\nflt4_gain -14\nflt4_freq 3000\nflt4_Q 4",
         {{"peak", radians(3000, 96000), 4, -14}}, 1.0},
        {44100, "flt5_on 1\nflt5_type 4\nflt5_freq 2500\nflt5_Q 0.3", {{"lowpass", radians(2500, 44100), 0.3, 0}}, 1.0},
        {48000, "flt6_on 1\nflt6_type 5\nflt6_gain 7.5\nflt6_freq 6000\nflt6_Q 0.9\nmain_gain -6",
         {{"highshelf", radians(6000, 48000), 0.9, 7.5}}, std::pow(10.0, -6.0 / 20.0)},
        // Four bands in series, one of them flat, with the main gain at its top.
        {44100,
         "flt1_on 1\nflt2_on 1\nflt2_type 0\nflt2_gain 12\nflt3_on 1\nflt3_gain 6\nflt3_freq 700\nflt6_on 1\n"
         "main_gain 18",
         {{"highpass", radians(50, 44100), 0.8, 0},
          {"peak", radians(700, 44100), 0.7, 6},
          {"lowpass", radians(18000, 44100), 0.7, 0}},
         std::pow(10.0, 18.0 / 20.0)},
    };
    // Near a 50 Hz corner the single-precision cosine leaves 1 - cos w a few parts in a thousand off,
    // so the lowest frequencies get a wider tolerance.
    const std::vector<double> ws = {0.005, 0.01, 0.03, 0.1, 0.3, 0.7, 1.2, 2.0, 2.8, 3.1};
    std::vector<std::vector<RefBand>> chains;
    std::vector<std::vector<std::complex<double>>> measured;
    for (const Case& c : cases) {
        BigEqRig rig(c.rate);
        ASSERT_NE(rig.module, nullptr);
        if (!c.state.empty())
            rig.load(std::string(c.chain.size() == 1 ? kOuterOff : "") + c.state);
        chains.push_back(c.chain);
        std::vector<std::complex<double>> h = test::measuredResponse(rig.play(impulse(1 << 16)), ws);
        for (auto& v : h)
            v /= c.gain;
        measured.push_back(h);
    }
    const auto reference = test::referenceResponses(chains, ws);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        for (std::size_t j = 0; j < ws.size(); ++j)
            EXPECT_LT(std::abs(measured[i][j] - reference[i][j]),
                      (ws[j] < 0.02 ? 3e-3 : 1e-3) * std::max(1.0, std::abs(reference[i][j])))
                << "case " << i << " at w " << ws[j] << ": " << measured[i][j] << " against " << reference[i][j];
}

TEST(QelBigEq, FlatBandsPassTheInputAndTheGainOfAPassBandChangesNothing)
{
    // A flat band is exact; a peak and both shelves at 0 dB are identities up to rounding.
    BigEqRig flat;
    flat.load(std::string(kOuterOff) + "flt2_on 1\nflt2_type 0\nflt2_gain 12\nflt4_on 1\nflt4_type 0");
    const std::vector<float> x = uniformNoise(3000, 5);
    EXPECT_EQ(flat.play(x, 97), x);
    BigEqRig level;
    level.load(std::string(kOuterOff) + "flt2_on 1\nflt2_type 1\nflt3_on 1\nflt4_on 1\nflt4_type 5\nflt4_freq 9000");
    const std::vector<float> y = level.play(x);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-5f) << i;

    // The start's high-pass with a gain gliding to 12 dB is redesigned with the same coefficients.
    BigEqRig pass;
    pass.run(1);
    const EqSection before = pass.data().sections[0];
    pass.send(10, 12.0f, kMessageValue);
    pass.render(4010);
    EXPECT_EQ(pass.gainRamp(0), 12.0f);
    const EqSection& after = pass.data().sections[0];
    EXPECT_TRUE(after.b0 == before.b0 && after.k1 == before.k1 && after.k2 == before.k2 && after.a1 == before.a1 &&
                after.a2 == before.a2);
}

TEST(QelBigEq, AMessageGlidesOver400TicksAndAnyOtherMessageRestartsTheGlideFromWhereItStands)
{
    BigEqRig rig;
    rig.render(25); // ticks at samples 0, 10 and 20; the next falls on sample 30
    rig.send(50, 6.0f, kMessageValue);
    rig.render(5);
    EXPECT_EQ(rig.gainRamp(2), 0.0f);
    rig.render(1);
    EXPECT_FLOAT_EQ(rig.gainRamp(2), 0.015f);
    rig.render(199 * 10, 7); // 200 ticks, whatever the block sizes
    const float halfway = rig.gainRamp(2);
    EXPECT_NEAR(halfway, 3.0f, 1e-4f);
    // A message to another band's Q starts a fresh 400-tick ramp from about 3 dB.
    rig.send(92, 2.0f, kMessageValue);
    rig.render(200 * 10);
    EXPECT_NEAR(rig.gainRamp(2), halfway + (6.0f - halfway) * 0.5f, 1e-4f);
    rig.render(199 * 10);
    EXPECT_LT(rig.gainRamp(2), 6.0f);
    rig.render(10);
    EXPECT_EQ(rig.gainRamp(2), 6.0f);

    // A loaded value applies at the next block; a block of 0 samples only takes the targets.
    rig.load("flt3_gain -9\nmain_gain -18");
    rig.run(0);
    EXPECT_EQ(rig.gainRamp(2), -9.0f);
    EXPECT_NE(rig.data().linearGain, std::pow(10.0f, -18.0f / 20.0f));
    rig.run(1);
    EXPECT_NEAR(rig.data().linearGain, 0.12589f, 1e-5f);
    rig.load("main_gain 18");
    rig.run(1);
    EXPECT_NEAR(rig.data().linearGain, 7.9433f, 1e-4f);
}

TEST(QelBigEq, TypeButtonsSwitchTheShapeAtTheNextTickFromClearStatesAndKeepTheirLampsInStep)
{
    BigEqRig rig;
    rig.load(std::string(kOuterOff) + "flt3_on 1\nflt3_gain 12\nflt3_freq 500");
    rig.play(uniformNoise(1003, 5));
    rig.lamps();
    // Band 3 is a peak: its lit button is 62. Pressing it changes nothing.
    rig.press(62);
    EXPECT_TRUE(rig.lamps().empty());
    EXPECT_EQ(rig.parameter("flt3_type"), 3.0f);
    EXPECT_FALSE(rig.data().recompute);
    // Pressing "ls" darkens "pd"; the low shelf sounds from clear states at the next tick.
    rig.press(60);
    EXPECT_EQ(rig.lamps(), (std::vector<std::pair<int, int>>{{62, 0}}));
    EXPECT_EQ(rig.parameter("flt3_type"), 1.0f);
    const std::vector<float> tail = rig.play(std::vector<float>(20, 0.0f), 1);
    const auto firstSilent = std::find(tail.begin(), tail.end(), 0.0f) - tail.begin();
    EXPECT_GT(firstSilent, 0); // the peak still rings until the tick
    EXPECT_LE(firstSilent, 10);
    for (std::size_t i = static_cast<std::size_t>(firstSilent); i < tail.size(); ++i)
        ASSERT_EQ(tail[i], 0.0f) << i;
    EqSection shelf;
    shelf.design(EqShape::kLowShelf, eqRadians(500.0f, 1.0f / 44100.0f), 0.7f, 12.0f);
    EXPECT_EQ(rig.data().sections[2].b0, shelf.b0);
    EXPECT_EQ(rig.data().sections[2].k1, shelf.k1);
    // A release relights its button; a message of another kind counts as a release.
    rig.press(60, 0);
    rig.send(121, 3.0f, kMessageValue);
    EXPECT_EQ(rig.lamps(), (std::vector<std::pair<int, int>>{{60, 1}, {121, 1}}));
    // Panel values answer the type and the memory as integers and relight 20 B + j and 140 + m.
    struct Panel {
        int id, value;
        std::vector<std::pair<int, int>> lamps;
    } panels[] = {
        {56, 1, {{60, 1}, {61, 0}, {62, 0}, {63, 0}, {64, 0}}},
        {16, 2, {{20, 0}, {21, 1}, {22, 0}, {23, 0}, {24, 0}}},
        {116, 4, {{120, 0}, {121, 0}, {122, 0}, {123, 1}, {124, 0}}},
        {150, 0, {{140, 1}, {141, 0}, {142, 0}, {143, 0}, {144, 0}, {145, 0}}},
    };
    for (const Panel& p : panels) {
        EXPECT_EQ(rig.panel(p.id), std::make_pair(p.value, 0)) << p.id;
        EXPECT_EQ(rig.lamps(), p.lamps) << p.id;
    }
    // Other ids get the default answer; ids the record does not know are refused.
    ParameterMessage reply;
    EXPECT_EQ(rig.module->getParameterValue(rig.module, 10, &reply), 0);
    EXPECT_EQ(reply.kind, kMessagePositionFloat);
    EXPECT_EQ(rig.module->getParameterValue(rig.module, 25, &reply), 1);
    EXPECT_TRUE(rig.lamps().empty());
}

TEST(QelBigEq, MemoriesRecallTheirCurvesAndEachInstanceGetsItsOwnManualSettingsBack)
{
    BigEqRig a, b;
    a.load("flt2_on 1\nflt2_gain 5\nflt2_freq 300\nflt2_type 5\nmain_gain -2");
    b.load("flt4_on 1\nflt4_gain -7\nflt6_on 0");
    a.render(100);
    b.render(100);
    a.lamps();
    // Manual to 3: the lit manual button darkens and curve 3 is loaded and reported.
    a.press(143);
    const std::vector<GuiValueMessage> reports = a.writer.messages;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].parameterId, 140);
    EXPECT_EQ(reports[0].value.i, 0);
    EXPECT_EQ(a.parameter("main_mem"), 3.0f);
    EXPECT_EQ(a.parameter("flt2_type"), 5.0f);
    EXPECT_FLOAT_EQ(a.parameter("flt2_gain"), 3.83f);
    EXPECT_FLOAT_EQ(a.parameter("flt4_freq"), 2944.0f);
    EXPECT_EQ(a.parameter("flt6_on"), 0.0f);
    EXPECT_FLOAT_EQ(a.parameter("main_gain"), 0.992f);
    // Every band's values are reported, and the type reports relight the band's buttons.
    std::vector<int> ids;
    for (const GuiValueMessage& m : reports)
        ids.push_back(m.parameterId);
    for (int id : {14, 16, 10, 11, 12, 34, 36, 114, 116, 130, 40, 44})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    a.lamps();
    // The values jump at the next block, whose first tick clears every section.
    a.run(1);
    EXPECT_FLOAT_EQ(a.data().ramps[3 * 3 + 1].current, 2944.0f);
    // 3 to 5 stores nothing; pressing 5 again reloads nothing.
    a.press(145);
    EXPECT_EQ(a.lamps().front(), std::make_pair(143, 0));
    EXPECT_FLOAT_EQ(a.parameter("flt6_freq"), 4803.0f);
    a.send(111, 9000.0f, kMessageValue); // an edit on a curve
    a.press(145);
    EXPECT_TRUE(a.lamps().empty());
    EXPECT_EQ(a.parameter("flt6_freq"), 9000.0f);
    // Instance b leaves its own manual settings meanwhile.
    b.press(141);
    // 5 to manual: a's settings as they were, not b's.
    a.press(140);
    EXPECT_EQ(a.lamps().front(), std::make_pair(145, 0));
    EXPECT_EQ(a.parameter("main_mem"), 0.0f);
    EXPECT_EQ(a.parameter("flt2_on"), 1.0f);
    EXPECT_EQ(a.parameter("flt2_type"), 5.0f);
    EXPECT_EQ(a.parameter("flt2_gain"), 5.0f);
    EXPECT_EQ(a.parameter("flt2_freq"), 300.0f);
    EXPECT_EQ(a.parameter("flt4_on"), 0.0f);
    EXPECT_EQ(a.parameter("flt6_on"), 1.0f);
    EXPECT_EQ(a.parameter("flt6_freq"), 18000.0f);
    EXPECT_EQ(a.parameter("main_gain"), -2.0f);
    b.press(140);
    EXPECT_EQ(b.parameter("flt4_gain"), -7.0f);
    EXPECT_EQ(b.parameter("flt6_on"), 0.0f);
    EXPECT_EQ(b.parameter("flt2_on"), 0.0f);
    // A main_mem set by message loads no memory but clears the sections at the next tick.
    a.render(50);
    const float kept = a.parameter("flt2_gain");
    a.send(150, 4.0f, kMessageValue);
    a.render(10);
    EXPECT_EQ(a.parameter("flt2_gain"), kept);
    EXPECT_EQ(a.data().appliedMemory, 4);
}

TEST(QelBigEq, SwitchingOffFadesToTheDryInputOver4000SamplesThenPassesItExactly)
{
    BigEqRig rig;
    rig.load("flt3_on 1\nflt3_gain 12\nmain_gain 6");
    const std::vector<float> x = uniformNoise(9000, 5);
    rig.play(std::vector<float>(x.begin(), x.begin() + 1000));
    rig.send(65535, 0.0f, kMessageValue);
    const std::vector<float> rest(x.begin() + 1000, x.end());
    const std::vector<float> y = rig.play(rest);
    float diff = 0.0f;
    for (std::size_t i = 1500; i < 2500; ++i)
        diff = std::max(diff, std::abs(y[i] - rest[i]));
    EXPECT_GT(diff, 0.05f);
    EXPECT_NE(y[3989], rest[3989]);
    for (std::size_t i = 3990; i < rest.size(); ++i)
        ASSERT_EQ(y[i], rest[i]) << i;
    for (const EqSection& s : rig.data().sections)
        EXPECT_TRUE(s.w1 == 0.0f && s.w2 == 0.0f);
}

TEST(QelBigEq, DegenerateLoadedValuesAreHeldAtTheBoundsAndResetClearsTheStates)
{
    // A frequency and a Q of 0 (a saved state can carry them) design as 36 Hz and Q 0.1.
    BigEqRig held, bounds;
    held.load(std::string(kOuterOff) + "flt3_on 1\nflt3_gain 6\nflt3_freq 0\nflt3_Q -1");
    bounds.load(std::string(kOuterOff) + "flt3_on 1\nflt3_gain 6\nflt3_freq 36\nflt3_Q 0.1");
    const std::vector<float> x = uniformNoise(2000, 5);
    EXPECT_EQ(held.play(x), bounds.play(x));
    EXPECT_EQ(held.parameter("flt3_freq"), 0.0f); // the stored value is untouched
    held.reset();
    for (const EqSection& s : held.data().sections)
        EXPECT_TRUE(s.w1 == 0.0f && s.w2 == 0.0f);
    EXPECT_TRUE(held.data().recompute && held.data().immediate);
}

TEST(QelBigEq, TheFactoryRefusesBadLinesAndRegistersItsParametersInOrder)
{
    for (const char* line : {"0 512 eq", "-48000 512 eq", "44100 512", ""}) {
        clearEngineDiagnostic();
        EXPECT_EQ(create_qel_big_eq(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()).find("qel_big_eq"), std::string::npos) << line;
    }
    BigEqRig rig;
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->inputCount, 1);
    EXPECT_EQ(rig.module->outputCount, 1);
    EXPECT_STREQ(rig.module->typeName, "qel_big_eq");
    std::istringstream saved(rig.saveText());
    std::vector<std::string> names;
    std::string name, value;
    while (saved >> name >> value)
        names.push_back(name);
    ASSERT_EQ(names.size(), 33u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
              (std::vector<std::string>{"flt1_gain", "flt1_freq", "flt1_Q", "flt1_type", "flt1_on", "flt2_gain"}));
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
              (std::vector<std::string>{"flt6_on", "main_gain", "main_mem", "on_off"}));
    EXPECT_EQ(test::savedValue(rig.saveText(), "flt1_freq"), "50");
    EXPECT_EQ(test::savedValue(rig.saveText(), "flt6_type"), "4");
}


TEST(QelBigEq, ButtonsMemoriesAndTheirLampsNeitherAllocateNorLock)
{
    BigEqRig rig(48000);
    test::CountingWriter writer;
    rig.module->hostWriter = &writer;
    rig.hold(1, 0.25f);
    rig.render(512);
    test::RealtimeWatch watch;
    for (int round = 0; round < 3; ++round) {
        for (int id : {60, 61, 84, 122, 143, 145, 140, 141})
            rig.press(id);
        rig.press(60, 0);
        rig.run(RecordRig::kBlock);
    }
    const test::RealtimeCounts counts = watch.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_GT(writer.count, 100);
}

} // namespace
} // namespace qel
