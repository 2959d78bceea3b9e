#include "modules/envelopes/adsr.h"
#include "modules/envelopes/vadsr.h"

#include "modular/diagnostic.h"
#include "modules/envelopes/envelope_timeline.h"
#include "support/record_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using qel::test::Check;
using qel::test::CountingWriter;
using qel::test::expAt;
using qel::test::expectChecks;
using qel::test::gateOn;
using qel::test::kTwoPi;
using qel::test::linAt;
using qel::test::playTicks;
using qel::test::RecordRig;
using qel::test::savedValue;

// At 1000 Hz: attack 100 samples, decay 200, sustain 0.5, release 300.
const char* const kAdsrLine = "1000 1024 0.1 0.2 0.5 0.3 env";

struct Module {
    const char* type;
    qel::test::Factory create;
};
const Module kModules[] = {{"adsr", qel::create_adsr}, {"vadsr", qel::create_vadsr}};

RecordRig* makeRig(const Module& m, bool linear, const char* line = kAdsrLine)
{
    auto* rig = new RecordRig(m.create, line);
    for (int k = 2; k <= rig->module->inputCount; ++k)
        rig->hold(k, 0.5f); // the modulated envelope's neutral inputs
    if (linear)
        rig->send(5, 1);
    return rig;
}

// Each stage starts on a sample that still outputs the value before, steps for its length,
// and (but for the end of a linear attack) lands exactly on its level on the sample after.
TEST(AdsrTimeline, EveryStageReachesItsLevelInItsTime)
{
    const double e100 = expAt(0, 1, 100, 100);
    const double e49 = expAt(0, 1, 100, 49);
    const double releasedAt700 = expAt(0.5, 0, 300, 99);
    struct Case {
        const char* pattern;
        bool linear;
        std::vector<std::pair<int, int>> high;
        std::vector<Check> checks;
    };
    const Case cases[] = {
        {"held through sustain", false, {{0, 600}},
         {{0, 0, 0}, {1, expAt(0, 1, 100, 1), 1e-6}, {50, expAt(0, 1, 100, 50), 2e-6}, {100, e100, 2e-6},
          {101, 1, 0}, {102, expAt(1, 0.5, 200, 1), 2e-6}, {201, expAt(1, 0.5, 200, 100), 2e-6},
          {301, expAt(1, 0.5, 200, 200), 2e-6}, {302, 0.5, 0}, {599, 0.5, 0}, {600, 0.5, 0},
          {601, expAt(0.5, 0, 300, 1), 2e-6}, {750, expAt(0.5, 0, 300, 150), 2e-6},
          {900, expAt(0.5, 0, 300, 300), 2e-6}, {901, 0, 0}, {999, 0, 0}}},
        {"held through sustain", true, {{0, 600}},
         {{0, 0, 0}, {1, 0.01, 1e-6}, {50, 0.5, 1e-5}, {100, 1, 1e-5}, {101, 1, 1e-5}, {201, 0.75, 1e-5},
          {301, 0.5, 1e-5}, {302, 0.5, 0}, {600, 0.5, 0}, {750, 0.25, 1e-5}, {900, 0, 1e-5}, {901, 0, 0}}},
        {"released in the attack", false, {{0, 50}},
         {{49, e49, 2e-6}, {50, e49, 2e-6}, {51, expAt(e49, 0, 300, 1), 2e-6}, {350, expAt(e49, 0, 300, 300), 1e-6},
          {351, 0, 0}}},
        {"released in the attack", true, {{0, 50}},
         {{49, 0.49, 1e-5}, {50, 0.49, 1e-5}, {200, 0.245, 1e-5}, {350, 0, 1e-5}, {351, 0, 0}}},
        {"released in the decay", false, {{0, 200}},
         {{199, expAt(1, 0.5, 200, 98), 2e-6}, {200, expAt(1, 0.5, 200, 98), 2e-6}, {501, 0, 0}}},
        {"released in the decay", true, {{0, 200}}, {{199, 0.755, 1e-5}, {200, 0.755, 1e-5}, {350, 0.3775, 1e-5}, {501, 0, 0}}},
        {"retriggered in the release", false, {{0, 600}, {700, 1200}},
         {{700, releasedAt700, 2e-6}, {701, expAt(releasedAt700, 1, 100, 1), 2e-6},
          {800, expAt(releasedAt700, 1, 100, 100), 2e-6}, {801, 1, 0}, {1002, 0.5, 0}}},
        {"retriggered in the release", true, {{0, 600}, {700, 1200}},
         {{699, 0.5 * 201 / 300, 1e-5}, {700, 0.5 * 201 / 300, 1e-5}, {750, 0.5 * 201 / 300 + (1 - 0.335) / 2, 1e-5},
          {800, 1, 1e-5}, {1002, 0.5, 0}}},
        {"gate never high", false, {}, {{0, 0, 0}, {500, 0, 0}}},
    };
    for (const Module& m : kModules) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << m.type << ", " << (c.linear ? "linear" : "exponential") << ", "
                                            << c.pattern);
            std::unique_ptr<RecordRig> rig(makeRig(m, c.linear));
            const auto gate = gateOn(1200, c.high);
            const auto out = rig->play(gate, 64);
            expectChecks(out, c.checks);
            // The one-sample callback runs the same machine.
            std::unique_ptr<RecordRig> twin(makeRig(m, c.linear));
            if (m.type == std::string("adsr")) {
                EXPECT_EQ(playTicks(*twin, gate), out);
            }
        }
    }
}

TEST(AdsrTimeline, EdgeCasesOfTimesGatesAndLevels)
{
    struct Case {
        const char* name;
        const char* line;
        std::vector<float> gate;
        std::vector<Check> checks;
    };
    std::vector<float> gateAtThreshold = gateOn(300, {{0, 300}});
    gateAtThreshold[20] = 0.1f;
    std::vector<float> sustainAtThreshold = gateOn(600, {{0, 600}});
    std::fill(sustainAtThreshold.begin() + 400, sustainAtThreshold.end(), 0.1f);
    const Case cases[] = {
        // 4410 steps on samples 1 to 4410, then exactly 1.
        {"44.1 kHz attack of 0.1 s", "44100 1024 0.1 0.5 0.5 0.5 env", gateOn(4500, {{0, 4500}}),
         {{0, 0, 0}, {4410, expAt(0, 1, 4410, 4410), 1e-5}, {4411, 1, 0}, {4412, expAt(1, 0.5, 22050, 1), 1e-6}}},
        {"attack time 0", "1000 1024 0 0.2 0.5 0.3 env", gateOn(300, {{10, 300}}),
         {{9, 0, 0}, {10, 1, 0}, {11, 1, 0}, {12, expAt(1, 0.5, 200, 1), 2e-6}}},
        {"negative attack time", "1000 1024 -2 0.2 0.5 0.3 env", gateOn(300, {{10, 300}}), {{10, 1, 0}}},
        {"decay time 0", "1000 1024 0.1 0 0.5 0.3 env", gateOn(300, {{0, 300}}), {{101, 0.5, 0}, {102, 0.5, 0}}},
        // k = 2 pi / 3 > 1: the value overshoots and only the end of the attack lands on 1.
        {"three-sample attack", "1000 1024 0.003 0.2 0.5 0.3 env", gateOn(300, {{0, 300}}),
         {{1, kTwoPi / 3, 1e-6}, {4, 1, 0}}},
        {"sustain above 1", "1000 1024 0.1 0.2 1.5 0.3 env", gateOn(400, {{0, 400}}),
         {{201, expAt(1, 1.5, 200, 100), 2e-6}, {302, 1.5, 0}}},
        // 0.1 ends an attack (the release starts) and starts an attack from a release.
        {"gate of exactly 0.1 in the attack", kAdsrLine, gateAtThreshold,
         {{19, expAt(0, 1, 100, 19), 2e-6}, {20, expAt(0, 1, 100, 19), 2e-6}, {21, expAt(0, 1, 100, 19), 2e-6},
          {122, 1, 0}}},
        {"gate of exactly 0.1 in the sustain", kAdsrLine, sustainAtThreshold, {{450, 0.5, 0}, {599, 0.5, 0}}},
        {"gate just below 0.1 in the sustain", kAdsrLine, gateOn(600, {{0, 400}, {400, 600}}, 1.0f), {{450, 0.5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordRig rig(qel::create_adsr, c.line);
        expectChecks(rig.play(c.gate), c.checks);
    }
    // A gate of 0.099 releases from the sustain.
    RecordRig rig(qel::create_adsr, kAdsrLine);
    auto gate = gateOn(500, {{0, 400}});
    std::fill(gate.begin() + 400, gate.end(), 0.099f);
    EXPECT_LT(rig.play(gate)[499], 0.5f);
}

// A new sustain level reaches a sustaining envelope on the next sample, also through whole
// blocks whose gate stays up, and a gate that falls within such a block still releases there.
TEST(AdsrTimeline, ASustainingEnvelopeFollowsItsLevelThroughWholeBlocks)
{
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "exponential");
        std::unique_ptr<RecordRig> rig(makeRig(kModules[0], linear));
        rig->hold(1, 1.0f);
        rig->render(1024); // past attack and decay at 1000 Hz
        EXPECT_EQ(rig->render(512), std::vector<float>(512, 0.5f));
        rig->send(3, 127);
        EXPECT_EQ(rig->render(512), std::vector<float>(512, 127 * 0.007874016f));
        std::fill_n(rig->input(1) + 100, 412, 0.0f);
        const std::vector<float> released = rig->render(512);
        EXPECT_EQ(released[99], 127 * 0.007874016f);
        EXPECT_LT(released[101], released[99]);
        EXPECT_LT(released[511], released[101]);
    }
}

TEST(AdsrCurves, SwitchingMidNoteContinuesFromTheOtherCurvesState)
{
    RecordRig rig(qel::create_adsr, kAdsrLine);
    const auto exponential = rig.play(gateOn(50, {{0, 50}}));
    ASSERT_NEAR(exponential[49], expAt(0, 1, 100, 49), 2e-6);
    rig.send(5, 1);
    EXPECT_EQ(rig.panel(5).first, 1);
    // The linear curve never ran: its value is 0 and no segment is left, so the attack ends at
    // once and the decay rises from 0 towards the sustain.
    const auto linear = rig.play(gateOn(50, {{0, 50}}));
    EXPECT_EQ(linear[0], 0.0f);
    EXPECT_NEAR(linear[40], linAt(0, 0.5, 200, 40), 1e-5);
    rig.send(5, 0);
    EXPECT_EQ(rig.panel(5).first, 0);
    // Back on the exponential curve: its attack segment goes on from where it stopped.
    const auto resumed = rig.play(gateOn(1, {{0, 1}}));
    EXPECT_NEAR(resumed[0], expAt(0, 1, 100, 50), 2e-6);
}

struct PanelCase {
    int id;
    float p;
    int32_t value;
};

TEST(AdsrControls, PanelValuesReadBackThePositions)
{
    const PanelCase common[] = {
        {1, 64, 64}, {1, 0, 0}, {1, 127, 127}, {1, 7, 7}, {2, 33, 33}, {4, 100, 100},
        {3, 0, 0},   {3, 64, 64}, {3, 127, 127}, {5, 1, 1}, {5, 3, 1}, {5, 0, 0},
    };
    const PanelCase modulation[] = {{6, 16, 16}, {7, 127, 127}, {8, 32, 32}, {8, 5, 5}, {9, 0, 0}, {9, 64, 64}};
    for (const Module& m : kModules) {
        for (const PanelCase& c : common) {
            RecordRig rig(m.create, kAdsrLine);
            rig.send(c.id, c.p);
            EXPECT_EQ(rig.panel(c.id), std::make_pair(c.value, 0)) << m.type << " id " << c.id << " p " << c.p;
        }
        for (const PanelCase& c : modulation) {
            RecordRig rig(m.create, kAdsrLine);
            rig.send(c.id, c.p);
            const bool has = m.type == std::string("vadsr");
            EXPECT_EQ(rig.panel(c.id), std::make_pair(has ? c.value : 0, has ? 0 : 1)) << m.type << " id " << c.id;
        }
        RecordRig rig(m.create, kAdsrLine);
        // Times are (p / 32)^2 seconds; the sustain is p / 127.
        rig.send(1, 64, qel::kMessagePosition);
        rig.send(2, 8, qel::kMessagePosition);
        rig.send(3, 127, qel::kMessagePosition);
        rig.send(4, 127.5f);
        const std::string text = rig.saveText();
        EXPECT_EQ(savedValue(text, "attack"), "4");
        EXPECT_EQ(savedValue(text, "decay"), "0.0625");
        EXPECT_EQ(savedValue(text, "sustain"), "1");
        EXPECT_EQ(savedValue(text, "release"), "15.8752");
        // Unknown ids change nothing and the panel does not answer them.
        for (int id : {0, 10, 11, 20, -1})
            rig.send(id, 99);
        EXPECT_EQ(rig.saveText(), text);
        EXPECT_EQ(rig.panel(11), std::make_pair(0, 1));
        // Loaded values outside the panel range read back clamped.
        rig.load("attack 1000 decay -4 sustain 3");
        EXPECT_EQ(rig.panel(1).first, 127);
        EXPECT_EQ(rig.panel(2).first, 0);
        EXPECT_EQ(rig.panel(3).first, 127);
    }
}

// Lamps 11 to 14: the old one goes out and the new one lights, after every sample of the
// one-sample callback and once per block (with the stage reached) in the block callback.
TEST(AdsrLamps, FollowTheStageOfASavedModule)
{
    using Writes = std::vector<std::pair<int, int>>;
    const auto lamps = [](RecordRig& rig) {
        Writes w;
        for (const auto& m : rig.writer.messages)
            w.emplace_back(m.parameterId, m.value.i);
        rig.writer.messages.clear();
        return w;
    };
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.type);
        {
            std::unique_ptr<RecordRig> rig(makeRig(m, false));
            rig->play(gateOn(400, {{0, 400}}), 400);
            EXPECT_EQ(lamps(*rig), (Writes{{14, 0}, {13, 1}})); // attack and decay passed within the block
            rig->play(gateOn(50, {}), 50);
            EXPECT_EQ(lamps(*rig), (Writes{{13, 0}, {14, 1}}));
            rig->play(gateOn(50, {}), 50);
            EXPECT_TRUE(lamps(*rig).empty());
            rig->play(gateOn(50, {{0, 50}}), 50);
            EXPECT_EQ(lamps(*rig), (Writes{{14, 0}, {11, 1}}));
        }
        {
            std::unique_ptr<RecordRig> rig(makeRig(m, false));
            playTicks(*rig, gateOn(700, {{0, 600}}), std::vector<float>(static_cast<std::size_t>(rig->module->inputCount - 1), 0.0f));
            EXPECT_EQ(lamps(*rig), (Writes{{14, 0}, {11, 1}, {11, 0}, {12, 1}, {12, 0}, {13, 1}, {13, 0}, {14, 1}}));
        }
        {
            std::unique_ptr<RecordRig> rig(makeRig(m, false));
            rig->module->saved = 0;
            rig->play(gateOn(400, {{0, 400}}), 400);
            EXPECT_TRUE(lamps(*rig).empty());
            // The stage was taken as reported all the same: nothing stale follows.
            rig->module->saved = 1;
            rig->play(gateOn(10, {{0, 10}}), 10);
            EXPECT_TRUE(lamps(*rig).empty());
        }
    }
}

TEST(AdsrState, SavesItsValuesAndLoadsThemWithoutRestartingTheNote)
{
    {
        RecordRig rig(qel::create_adsr, "44100 1024 0.25 1.5 0.7 2 env");
        rig.send(5, 1);
        EXPECT_EQ(rig.saveText(), "   attack     0.25\n"
                                  "   decay      1.5\n"
                                  "   sustain    0.7\n"
                                  "   release    2\n"
                                  "   linear     1\n");
    }
    {
        RecordRig rig(qel::create_vadsr, "44100 1024 0.25 1.5 0.7 2 env");
        rig.send(6, 16);
        rig.send(7, 8);
        rig.send(8, 16);
        rig.send(9, 127);
        EXPECT_EQ(rig.saveText(), "   attack       0.25\n"
                                  "   decay        1.5\n"
                                  "   sustain      0.7\n"
                                  "   release      2\n"
                                  "   attack_mod   1\n"
                                  "   decay_mod    0.5\n"
                                  "   sustain_mod  0.5\n"
                                  "   release_mod  7.9375\n"
                                  "   linear       0\n");
    }
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.type);
        std::unique_ptr<RecordRig> source(makeRig(m, true));
        for (int id = 1; id <= 9; ++id)
            source->send(id, static_cast<float>(10 * id));
        const std::string text = source->saveText();
        std::unique_ptr<RecordRig> copy(makeRig(m, false));
        copy->takeReports();
        copy->load("colour 12 " + text + " unknown_mod 3");
        EXPECT_EQ(copy->saveText(), text);
        const bool modulated = m.type == std::string("vadsr");
        const std::vector<int> reports =
            modulated ? std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9} : std::vector<int>{1, 2, 3, 4, 5};
        EXPECT_EQ(copy->takeReports(), reports);
        EXPECT_EQ(copy->panel(5).first, 1);

        // Mid-note, a load of the same values leaves the running segment alone.
        std::unique_ptr<RecordRig> a(makeRig(m, false));
        std::unique_ptr<RecordRig> b(makeRig(m, false));
        const auto gate = gateOn(150, {{0, 150}});
        a->play(gate);
        b->play(gate);
        a->load(a->saveText());
        EXPECT_EQ(a->play(gate), b->play(gate));
        // Not saved: no reports.
        a->module->saved = 0;
        a->takeReports();
        a->load("attack 1");
        EXPECT_TRUE(a->takeReports().empty());
    }
}

// Through the engine's module state text: header, braces and the module's own lines.
TEST(AdsrState, ModuleStateTextRoundTrip)
{
    for (const Module& m : kModules) {
        std::unique_ptr<RecordRig> source(makeRig(m, true));
        for (int id = 1; id <= 9; ++id)
            source->send(id, static_cast<float>(7 * id));
        std::ostringstream out;
        qel::writeModuleState(source->module, out, "");
        EXPECT_EQ(out.str().substr(0, out.str().find('\n')), std::string(m.type) + " env version 1");
        std::unique_ptr<RecordRig> copy(makeRig(m, false));
        std::istringstream in(out.str());
        qel::readModuleState(copy->module, in, false);
        EXPECT_EQ(copy->saveText(), source->saveText()) << m.type;
        EXPECT_EQ(copy->module->processBlock, source->module->processBlock) << m.type;
    }
}

TEST(AdsrLifecycle, ResetAndSampleRate)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.type);
        std::unique_ptr<RecordRig> rig(makeRig(m, true));
        const std::string settings = rig->saveText();
        rig->play(gateOn(150, {{0, 150}}));
        rig->module->reset(rig->module);
        EXPECT_EQ(rig->saveText(), settings);
        // Back in the release at 0: a low gate keeps 0, a high one starts a new attack from 0.
        expectChecks(rig->play(gateOn(20, {})), {{0, 0, 0}, {19, 0, 0}});
        expectChecks(rig->play(gateOn(20, {{0, 20}})), {{0, 0, 0}, {10, 0.1, 1e-5}});

        // A new rate applies to the segments that start afterwards.
        std::unique_ptr<RecordRig> r(makeRig(m, true));
        r->play(gateOn(50, {{0, 50}}));
        r->module->setSampleRate(r->module, 2000);
        const auto out = r->play(gateOn(600, {{0, 600}}));
        // The attack keeps its 100 samples (ends at 100, the 50th sample here); the decay of
        // 0.2 s now lasts 400 samples.
        expectChecks(out, {{50, 1, 1e-5}, {51 + 200, 0.75, 1e-5}, {451, 0.5, 5e-5}, {452, 0.5, 0}});
    }
}

TEST(AdsrFactory, ReadsTheLineAndRefusesOneWithoutAllValues)
{
    for (const Module& m : kModules) {
        RecordRig rig(m.create, "48000 1024 0.5 0.25 0.125 1 my_env");
        ASSERT_NE(rig.module, nullptr);
        EXPECT_STREQ(rig.module->typeName, m.type);
        EXPECT_STREQ(rig.module->instanceName, "my_env");
        EXPECT_EQ(rig.module->inputCount, m.type == std::string("adsr") ? 1 : 5);
        EXPECT_EQ(rig.module->outputCount, 1);
        EXPECT_NE(rig.saveText().find("0.125"), std::string::npos);
        for (const char* bad : {"", "48000 1024 0.5 env", "48000 1024 x 0.2 0.5 0.3 env", "0 1024 0.5 0.2 0.5 0.3 env"}) {
            qel::clearEngineDiagnostic();
            EXPECT_EQ(m.create(bad), nullptr) << bad;
            EXPECT_NE(std::string(qel::engineDiagnostic()).find(m.type), std::string::npos);
        }
        EXPECT_EQ(m.create(nullptr), nullptr);
    }
}

// The modulated envelope: each input scales its quantity by a power of two of (input - 0.5)
// times its depth in the block callbacks, or of input times depth in the one-sample callbacks,
// fixed when an attack starts.
TEST(Vadsr, ModulationInputsScaleTimesAndLevelsAtTheAttackStart)
{
    struct Case {
        const char* name;
        bool oneSample;
        float depth[4]; // panel positions of ids 6 to 9
        float in[4];    // inputs 2 to 5
        std::vector<Check> checks;
    };
    // Attack 100, decay 200, sustain 0.5, release 300 (gate off at 600).
    const Case cases[] = {
        {"neutral inputs", false, {127, 127, 127, 127}, {0.5f, 0.5f, 0.5f, 0.5f}, {{101, 1, 0}, {302, 0.5, 0}}},
        {"attack halved", false, {16, 0, 0, 0}, {1.5f, 0.5f, 0.5f, 0.5f}, {{50, expAt(0, 1, 50, 50), 2e-6}, {51, 1, 0}}},
        {"decay doubled", false, {0, 16, 0, 0}, {0.5f, -0.5f, 0.5f, 0.5f}, {{101, 1, 0}, {501, expAt(1, 0.5, 400, 400), 2e-6}, {502, 0.5, 0}}},
        {"release halved", false, {0, 0, 0, 32}, {0.5f, 0.5f, 0.5f, 1.0f},
         {{600, 0.5, 0}, {750, expAt(0.5, 0, 150, 150), 2e-6}, {751, 0, 0}}},
        {"peak and sustain doubled", false, {0, 0, 32, 0}, {0.5f, 0.5f, 1.5f, 0.5f},
         {{50, expAt(0, 2, 100, 50), 4e-6}, {101, 2, 0}, {302, 1, 0}, {599, 1, 0}}},
        {"one-sample: attack quartered", true, {32, 0, 0, 0}, {1.0f, 0, 0, 0}, {{25, expAt(0, 1, 25, 25), 2e-6}, {26, 1, 0}}},
        {"one-sample: peak stays 1, sustain doubled", true, {0, 0, 32, 0}, {0, 0, 1.0f, 0}, {{101, 1, 0}, {302, 1, 0}}},
        {"one-sample: zero inputs are neutral", true, {127, 127, 127, 127}, {0, 0, 0, 0}, {{101, 1, 0}, {302, 0.5, 0}, {901, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordRig rig(qel::create_vadsr, kAdsrLine);
        for (int k = 0; k < 4; ++k) {
            rig.send(6 + k, c.depth[k]);
            rig.hold(2 + k, c.in[k]);
        }
        const auto gate = gateOn(1000, {{0, 600}});
        const auto out = c.oneSample ? playTicks(rig, gate, {c.in[0], c.in[1], c.in[2], c.in[3]}) : rig.play(gate);
        expectChecks(out, c.checks);
    }
}

TEST(Vadsr, WithNeutralInputsBlocksMatchTheAdsr)
{
    for (bool linear : {false, true}) {
        RecordRig plain(qel::create_adsr, kAdsrLine);
        RecordRig modulated(qel::create_vadsr, kAdsrLine);
        for (int k = 2; k <= 5; ++k)
            modulated.hold(k, 0.5f);
        for (int id = 6; id <= 9; ++id)
            modulated.send(id, 37.0f * static_cast<float>(id - 5));
        if (linear) {
            plain.send(5, 1);
            modulated.send(5, 1);
        }
        const auto gate = gateOn(2000, {{0, 600}, {700, 750}, {760, 1400}, {1500, 1510}});
        EXPECT_EQ(modulated.play(gate, 100), plain.play(gate, 100)) << (linear ? "linear" : "exponential");
    }
}

// The inputs count only when an attack starts; the sustain level is fixed there too, where the
// plain envelope's sustain follows its control.
TEST(Vadsr, InputsAndSustainAreFixedAtTheAttackStart)
{
    RecordRig rig(qel::create_vadsr, kAdsrLine);
    RecordRig plain(qel::create_adsr, kAdsrLine);
    rig.send(6, 16);
    rig.send(8, 32);
    rig.hold(2, 0.5f);
    rig.hold(3, 0.5f);
    rig.hold(4, 0.5f);
    rig.hold(5, 0.5f);
    const auto gate = gateOn(400, {{0, 400}});
    rig.play(std::vector<float>(gate.begin(), gate.begin() + 10));
    rig.hold(2, 3.0f); // would shorten the attack eightfold
    rig.hold(4, 2.5f); // would quadruple peak and sustain
    const auto out = rig.play(std::vector<float>(gate.begin() + 10, gate.end()));
    EXPECT_EQ(out[101 - 10], 1.0f);
    EXPECT_EQ(out[302 - 10], 0.5f);
    plain.play(gate);
    rig.send(3, 127);
    plain.send(3, 127);
    EXPECT_EQ(rig.play(gateOn(10, {{0, 10}}))[5], 0.5f);
    EXPECT_EQ(plain.play(gateOn(10, {{0, 10}}))[5], 1.0f);
}

TEST(AdsrRealTime, BlocksTicksMessagesAndPanelValuesAllocateNothing)
{
    for (const Module& m : kModules) {
        RecordRig rig(m.create, kAdsrLine);
        CountingWriter writer;
        rig.module->hostWriter = &writer;
        qel::test::RealtimeWatch watch;
        for (int round = 0; round < 4; ++round) {
            rig.hold(1, round % 2 ? 0.0f : 1.0f);
            for (int id = 1; id <= 9; ++id)
                rig.send(id, static_cast<float>(round * 20 + id));
            rig.send(5, static_cast<float>(round % 2));
            for (int id = 0; id <= 15; ++id)
                rig.panel(id);
            rig.module->processBlock(rig.module, 512);
            rig.module->tick(rig.module);
        }
        EXPECT_EQ(watch.counts().allocations, 0) << m.type;
        EXPECT_EQ(watch.counts().locks, 0) << m.type;
        EXPECT_GT(writer.count, 0);
    }
}

} // namespace
