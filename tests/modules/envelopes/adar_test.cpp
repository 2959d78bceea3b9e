// The attack-release envelopes "adar" and "vadar": gate timelines of both stage machines and both
// curves, modulation at the attack start, lamps, controls, state lines and life cycle.
#include "modules/envelopes/adar.h"
#include "modules/envelopes/vadar.h"

#include "modules/envelopes/envelope_timeline.h"
#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "support/record_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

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
using qel::test::linAt;
using qel::test::playTicks;
using qel::test::RecordRig;
using qel::test::savedValue;

// At 1000 Hz: attack 100 samples, release 300.
const char* const kAdarLine = "1000 1024 0.1 0.3 env";

struct Module {
    const char* type;
    qel::test::Factory create;
};
const Module kAdar{"adar", qel::create_adar};
const Module kVadar{"vadar", qel::create_vadar};
const Module kModules[] = {kAdar, kVadar};

bool isVadar(const Module& m) { return m.type == std::string("vadar"); }

enum class Curve { Exponential, Linear };
enum class Callback { Block, OneSample };

std::unique_ptr<RecordRig> makeRig(const Module& m, Curve curve, int mode, const char* line = kAdarLine)
{
    auto rig = std::make_unique<RecordRig>(m.create, line);
    for (int k = 2; k <= rig->module->inputCount; ++k)
        rig->hold(k, 0.5f); // the modulated envelope's neutral inputs in blocks
    if (curve == Curve::Linear)
        rig->send(5, 1);
    rig->send(20, mode == 1 ? 0.0f : 1.0f); // control 20: p = 0 holds
    return rig;
}

std::vector<float> run(RecordRig& rig, Callback callback, const std::vector<float>& gate, int chunk = 64)
{
    if (callback == Callback::Block)
        return rig.play(gate, chunk);
    // The one-sample callbacks take the modulation inputs as octaves: 0 is neutral.
    return playTicks(rig, gate, std::vector<float>(static_cast<std::size_t>(rig.module->inputCount - 1), 0.0f));
}

const char* name(Curve c) { return c == Curve::Exponential ? "exponential" : "linear"; }
const char* name(Callback c) { return c == Callback::Block ? "blocks" : "one sample"; }

// Each segment starts on a sample that still outputs the value before, steps for its length
// and, on the exponential curve, lands exactly on its level on the sample after; the linear
// curve ends where its steps add up to.
TEST(AdarTimeline, BothMachinesOnBothCurves)
{
    const double e49 = expAt(0, 1, 100, 49);
    const double r99 = expAt(1, 0, 300, 99);
    const double l49 = 0.49;
    const double lr99 = 1.0 - 99.0 / 300.0;
    struct Case {
        const char* pattern;
        int mode;
        std::vector<Callback> callbacks;
        Curve curve;
        std::vector<std::pair<int, int>> high;
        std::vector<Check> checks;
    };
    const std::vector<Callback> both{Callback::Block, Callback::OneSample};
    const std::vector<Callback> blocks{Callback::Block};
    const std::vector<Callback> ticks{Callback::OneSample};
    const Case cases[] = {
        {"hold: the peak stays while the gate is high", 1, both, Curve::Exponential, {{10, 500}},
         {{9, 0, 0}, {10, 0, 0}, {11, expAt(0, 1, 100, 1), 1e-6}, {60, expAt(0, 1, 100, 50), 2e-6},
          {110, expAt(0, 1, 100, 100), 2e-6}, {111, 1, 0}, {499, 1, 0}, {500, 1, 0}, {501, expAt(1, 0, 300, 1), 2e-6},
          {650, expAt(1, 0, 300, 150), 2e-6}, {800, expAt(1, 0, 300, 300), 2e-6}, {801, 0, 0}, {1999, 0, 0}}},
        {"hold: the peak stays while the gate is high", 1, both, Curve::Linear, {{10, 500}},
         {{10, 0, 0}, {11, 0.01, 1e-6}, {60, 0.5, 1e-5}, {110, 1, 1e-5}, {111, 1, 1e-5}, {500, 1, 1e-5},
          {650, 0.5, 1e-5}, {800, 0, 1e-5}, {801, 0, 1e-5}, {1999, 0, 1e-5}}},
        // The block machine releases once and waits for the gate to fall and rise again.
        {"attack-decay, gate held", 0, blocks, Curve::Exponential, {{10, 1500}, {1600, 2000}},
         {{110, expAt(0, 1, 100, 100), 2e-6}, {111, 1, 0}, {112, expAt(1, 0, 300, 1), 2e-6},
          {261, expAt(1, 0, 300, 150), 2e-6}, {411, expAt(1, 0, 300, 300), 2e-6}, {412, 0, 0}, {1499, 0, 0},
          {1599, 0, 0}, {1600, 0, 0}, {1650, expAt(0, 1, 100, 50), 2e-6}, {1701, 1, 0}}},
        {"attack-decay, gate held", 0, blocks, Curve::Linear, {{10, 1500}, {1600, 2000}},
         {{111, 1, 1e-5}, {261, 0.5, 1e-5}, {411, 0, 1e-5}, {1499, 0, 1e-5}, {1650, 0.5, 1e-5}}},
        // The one-sample machine replaces each release by a new attack on the next sample.
        {"attack-decay, gate held", 0, ticks, Curve::Exponential, {{10, 1500}},
         {{110, expAt(0, 1, 100, 100), 2e-6}, {111, 1, 0}, {112, 1, 1e-6}, {700, 1, 1e-6}, {1499, 1, 1e-6},
          {1802, 0, 0}, {1999, 0, 0}}},
        {"attack-decay, gate held", 0, ticks, Curve::Linear, {{10, 1500}},
         {{111, 1, 1e-5}, {112, 1, 1e-5}, {700, 1, 1e-5}, {1499, 1, 1e-5}, {1999, 0, 1e-5}}},
        {"released in the attack", 1, both, Curve::Exponential, {{10, 60}},
         {{59, e49, 2e-6}, {60, e49, 2e-6}, {61, expAt(e49, 0, 300, 1), 2e-6}, {360, expAt(e49, 0, 300, 300), 1e-6},
          {361, 0, 0}}},
        {"released in the attack", 1, both, Curve::Linear, {{10, 60}},
         {{59, l49, 1e-5}, {60, l49, 1e-5}, {210, l49 / 2, 1e-5}, {360, 0, 1e-5}}},
        {"retriggered in the release", 1, both, Curve::Exponential, {{10, 200}, {300, 600}},
         {{299, r99, 2e-6}, {300, r99, 2e-6}, {301, expAt(r99, 1, 100, 1), 2e-6}, {400, expAt(r99, 1, 100, 100), 2e-6},
          {401, 1, 0}, {599, 1, 0}}},
        {"retriggered in the release", 1, both, Curve::Linear, {{10, 200}, {300, 600}},
         {{300, lr99, 1e-5}, {350, linAt(lr99, 1, 100, 50), 1e-5}, {400, 1, 1e-5}, {599, 1, 1e-5}}},
        // After construction the stage is release: blocks start only after a low gate sample.
        {"gate high from the first sample", 1, blocks, Curve::Exponential, {{0, 500}, {510, 2000}},
         {{0, 0, 0}, {100, 0, 0}, {499, 0, 0}, {510, 0, 0}, {560, expAt(0, 1, 100, 50), 2e-6}, {611, 1, 0}}},
        {"gate high from the first sample", 1, ticks, Curve::Exponential, {{0, 500}},
         {{0, 0, 0}, {50, expAt(0, 1, 100, 50), 2e-6}, {101, 1, 0}, {499, 1, 0}}},
    };
    for (const Case& c : cases) {
        for (Callback callback : c.callbacks) {
            SCOPED_TRACE(testing::Message() << c.pattern << ", mode " << c.mode << ", " << name(c.curve) << ", "
                                            << name(callback));
            auto rig = makeRig(kAdar, c.curve, c.mode);
            expectChecks(run(*rig, callback, gateOn(2000, c.high)), c.checks);
        }
    }
}

TEST(AdarTimeline, EdgeCasesOfTimesAndGates)
{
    struct Case {
        const char* name;
        const char* line;
        int mode;
        Callback callback;
        std::vector<float> gate;
        std::vector<Check> checks;
    };
    // A gate of exactly 0.1 ends an attack; the block machine keeps releasing under it (it is
    // not low enough to re-arm), the one-sample machine takes it as a new attack.
    auto dipInAttack = gateOn(600, {{10, 600}});
    dipInAttack[50] = 0.1f;
    // 0.1 holds a held peak.
    auto dipInHold = gateOn(600, {{10, 600}});
    dipInHold[300] = 0.1f;
    // A gate that falls to 0.1 in the attack releases; in blocks 0.1 never re-arms, sample by
    // sample it starts an attack, which the next 0.1 ends again: the value stands still.
    auto dipAfterAttack = gateOn(900, {{10, 50}, {300, 900}});
    std::fill(dipAfterAttack.begin() + 50, dipAfterAttack.begin() + 300, 0.1f);
    const double e39 = expAt(0, 1, 100, 39);
    const Case cases[] = {
        {"0.1 in the attack, blocks", kAdarLine, 1, Callback::Block, dipInAttack,
         {{49, e39, 2e-6}, {50, e39, 2e-6}, {51, expAt(e39, 0, 300, 1), 2e-6}, {200, expAt(e39, 0, 300, 150), 2e-6},
          {351, 0, 0}, {599, 0, 0}}},
        {"0.1 in the attack, one sample", kAdarLine, 1, Callback::OneSample, dipInAttack,
         {{50, e39, 2e-6}, {51, e39, 2e-6}, {52, expAt(e39, 1, 100, 1), 2e-6}, {152, 1, 0}}},
        {"0.1 in the hold, blocks", kAdarLine, 1, Callback::Block, dipInHold, {{300, 1, 0}, {301, 1, 0}, {599, 1, 0}}},
        {"0.1 in the hold, one sample", kAdarLine, 1, Callback::OneSample, dipInHold, {{300, 1, 0}, {599, 1, 0}}},
        {"0.1 from the attack on, blocks", kAdarLine, 1, Callback::Block, dipAfterAttack,
         {{50, e39, 2e-6}, {300, expAt(e39, 0, 300, 250), 2e-6}, {351, 0, 0}, {899, 0, 0}}},
        {"0.1 from the attack on, one sample", kAdarLine, 1, Callback::OneSample, dipAfterAttack,
         {{51, e39, 2e-6}, {200, e39, 2e-6}, {299, e39, 2e-6}, {300, expAt(e39, 1, 100, 1), 2e-6}}},
        {"attack time 0", "1000 1024 0 0.3 env", 1, Callback::Block, gateOn(600, {{10, 600}}),
         {{9, 0, 0}, {10, 1, 0}, {11, 1, 0}, {599, 1, 0}}},
        {"negative attack time", "1000 1024 -3 0.3 env", 1, Callback::Block, gateOn(600, {{10, 600}}), {{10, 1, 0}}},
        {"release time 0", "1000 1024 0.1 0 env", 1, Callback::Block, gateOn(600, {{10, 300}}),
         {{299, 1, 0}, {300, 0, 0}, {599, 0, 0}}},
        {"both times 0, attack-decay, blocks", "1000 1024 0 0 env", 0, Callback::Block, gateOn(600, {{10, 300}}),
         {{10, 1, 0}, {11, 0, 0}, {299, 0, 0}}},
        // Three samples: k = 2 pi / 3 > 1 overshoots; the end of the attack still lands on 1.
        {"three-sample attack", "1000 1024 0.003 0.3 env", 1, Callback::Block, gateOn(600, {{10, 600}}),
         {{11, qel::test::kTwoPi / 3, 1e-6}, {14, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = makeRig(kAdar, Curve::Exponential, c.mode, c.line);
        expectChecks(run(*rig, c.callback, c.gate), c.checks);
    }
}

// "vadar" in blocks with both inputs at 0.5 is "adar", whatever the depths.
TEST(Vadar, NeutralInputsInBlocksMatchTheAdar)
{
    const auto gate = gateOn(3000, {{10, 600}, {700, 750}, {760, 1400}, {1500, 1510}, {1520, 2600}});
    for (Curve curve : {Curve::Exponential, Curve::Linear}) {
        for (int mode : {0, 1}) {
            auto plain = makeRig(kAdar, curve, mode);
            auto modulated = makeRig(kVadar, curve, mode);
            modulated->send(6, 77);
            modulated->send(9, 45);
            EXPECT_EQ(modulated->play(gate, 100), plain->play(gate, 100)) << name(curve) << ", mode " << mode;
        }
    }
}

// Each input scales its time by a power of two: of (input - 0.5) times its depth in blocks, of
// input times depth sample by sample, fixed when an attack starts.
TEST(Vadar, ModulationInputsScaleTheTimesAtTheAttackStart)
{
    struct Case {
        const char* name;
        Callback callback;
        float depth[2]; // panel positions of ids 6 and 9
        float in[2];    // inputs 2 and 3
        std::vector<Check> checks;
    };
    // Attack 100, release 300; gate high from 10 to 500.
    const Case cases[] = {
        {"blocks: attack halved", Callback::Block, {32, 0}, {1.0f, 0.5f},
         {{60, expAt(0, 1, 50, 50), 2e-6}, {61, 1, 0}}},
        {"one sample: attack quartered", Callback::OneSample, {32, 0}, {1.0f, 0.0f},
         {{35, expAt(0, 1, 25, 25), 2e-6}, {36, 1, 0}}},
        {"blocks: release halved", Callback::Block, {0, 16}, {0.5f, 1.5f},
         {{111, 1, 0}, {650, expAt(1, 0, 150, 150), 2e-6}, {651, 0, 0}}},
        {"one sample: release halved", Callback::OneSample, {0, 16}, {0.0f, 1.0f},
         {{650, expAt(1, 0, 150, 150), 2e-6}, {651, 0, 0}}},
        {"blocks: attack doubled, peak stays 1", Callback::Block, {16, 0}, {-0.5f, 0.5f},
         {{210, expAt(0, 1, 200, 200), 2e-6}, {211, 1, 0}, {499, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordRig rig(qel::create_vadar, kAdarLine);
        rig.send(20, 0); // hold
        for (int k = 0; k < 2; ++k) {
            rig.send(k == 0 ? 6 : 9, c.depth[k]);
            rig.hold(2 + k, c.in[k]);
        }
        const auto gate = gateOn(1000, {{10, 500}});
        const auto out = c.callback == Callback::Block ? rig.play(gate) : playTicks(rig, gate, {c.in[0], c.in[1]});
        expectChecks(out, c.checks);
    }
    // Inputs that move after the attack start change nothing until the next attack.
    RecordRig rig(qel::create_vadar, kAdarLine);
    rig.send(20, 0);
    rig.send(6, 32);
    rig.hold(2, 1.0f);
    rig.hold(3, 0.5f);
    const auto gate = gateOn(1000, {{10, 500}});
    rig.play(std::vector<float>(gate.begin(), gate.begin() + 20));
    rig.hold(2, 4.0f); // would shorten the attack 64-fold
    const auto out = rig.play(std::vector<float>(gate.begin() + 20, gate.end()));
    EXPECT_NEAR(out[60 - 20], expAt(0, 1, 50, 50), 2e-6);
    EXPECT_EQ(out[61 - 20], 1.0f);
}

using Writes = std::vector<std::pair<int, int>>;

Writes lamps(RecordRig& rig)
{
    Writes w;
    for (const auto& m : rig.writer.messages)
        w.emplace_back(m.parameterId, m.value.i);
    rig.writer.messages.clear();
    return w;
}

// Sample by sample every stage change swaps lamps 11 (attack), 13 (hold) and 14 (release); the
// linear "adar" in blocks does so with the stage a block ends in (15 for re-armed); the other
// block callbacks only light lamp 11, or put it out while the envelope waits for the gate.
TEST(AdarLamps, EachCallbackReportsItsOwnWay)
{
    struct Case {
        Module module;
        Curve curve;
        Writes lowBlock;   // 50 low samples from construction: release to re-armed
        Writes highBlock;  // 400 high samples: attack, then hold
        Writes fallBlock;  // 50 low samples: release, then re-armed
    };
    const Writes pairs[] = {{{14, 0}, {15, 1}}, {{15, 0}, {13, 1}}, {{13, 0}, {15, 1}}};
    const Writes single[] = {{{11, 0}}, {{11, 1}}, {{11, 0}}};
    const Case cases[] = {
        {kAdar, Curve::Linear, pairs[0], pairs[1], pairs[2]},
        {kAdar, Curve::Exponential, single[0], single[1], single[2]},
        {kVadar, Curve::Linear, single[0], single[1], single[2]},
        {kVadar, Curve::Exponential, single[0], single[1], single[2]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.module.type << ", " << name(c.curve));
        auto rig = makeRig(c.module, c.curve, 1);
        rig->takeReports();
        rig->play(gateOn(50, {}), 50);
        EXPECT_EQ(lamps(*rig), c.lowBlock);
        rig->play(gateOn(400, {{0, 400}}), 400);
        EXPECT_EQ(lamps(*rig), c.highBlock);
        rig->play(gateOn(400, {{0, 400}}), 400);
        EXPECT_TRUE(lamps(*rig).empty());
        rig->play(gateOn(50, {}), 50);
        EXPECT_EQ(lamps(*rig), c.fallBlock);

        // Sample by sample: attack, hold, release, each lamp swapped as it happens.
        auto ticks = makeRig(c.module, c.curve, 1);
        ticks->takeReports();
        run(*ticks, Callback::OneSample, gateOn(700, {{10, 300}}));
        EXPECT_EQ(lamps(*ticks), (Writes{{14, 0}, {11, 1}, {11, 0}, {13, 1}, {13, 0}, {14, 1}}));

        // A record that is not saved reports nothing, and no stale change follows.
        auto quiet = makeRig(c.module, c.curve, 1);
        quiet->takeReports();
        quiet->module->saved = 0;
        quiet->play(gateOn(400, {{10, 400}}), 400);
        run(*quiet, Callback::OneSample, gateOn(10, {{0, 10}}));
        EXPECT_TRUE(lamps(*quiet).empty());
        quiet->module->saved = 1;
        run(*quiet, Callback::OneSample, gateOn(10, {{0, 10}}));
        EXPECT_TRUE(lamps(*quiet).empty());
    }
}

struct PanelCase {
    int id;
    float p;
    int32_t value;
};

TEST(AdarControls, PanelValuesReadBackThePositions)
{
    const PanelCase common[] = {
        {1, 64, 64}, {1, 0, 0}, {1, 127, 127}, {1, 7, 7}, {4, 100, 100}, {4, 33, 33}, {5, 1, 1}, {5, 3, 1},
        {5, 0, 0},   {20, 3, 1}, {20, 1, 1}, {20, -1, 1}, {20, 0, 0},
    };
    const PanelCase modulation[] = {{6, 16, 16}, {6, 127, 127}, {9, 0, 0}, {9, 64, 64}};
    for (const Module& m : kModules) {
        for (const PanelCase& c : common) {
            RecordRig rig(m.create, kAdarLine);
            rig.send(c.id, c.p);
            EXPECT_EQ(rig.panel(c.id), std::make_pair(c.value, 0)) << m.type << " id " << c.id << " p " << c.p;
        }
        for (const PanelCase& c : modulation) {
            RecordRig rig(m.create, kAdarLine);
            rig.send(c.id, c.p);
            const bool has = isVadar(m);
            EXPECT_EQ(rig.panel(c.id), std::make_pair(has ? c.value : 0, has ? 0 : 1)) << m.type << " id " << c.id;
        }
        RecordRig rig(m.create, kAdarLine);
        // Construction: mode 0 (attack-decay), exponential.
        EXPECT_EQ(rig.panel(20), std::make_pair(1, 0));
        EXPECT_EQ(rig.panel(5), std::make_pair(0, 0));
        // Times are (p / 32)^2 seconds.
        rig.send(1, 64, qel::kMessagePosition);
        rig.send(4, 8, qel::kMessagePosition);
        const std::string text = rig.saveText();
        EXPECT_EQ(savedValue(text, "attack"), "4");
        EXPECT_EQ(savedValue(text, "release"), "0.0625");
        // Other kinds carry the position 0: the mode holds.
        rig.send(20, 5, qel::kMessageValue);
        EXPECT_EQ(rig.panel(20).first, 0);
        const std::string held = rig.saveText();
        // Decay and sustain, the lamps and unknown ids change nothing and have no panel value.
        for (int id : {0, 2, 3, 7, 8, 10, 11, 21, -1})
            rig.send(id, 99);
        EXPECT_EQ(rig.saveText(), held);
        for (int id : {2, 3, 11, 15})
            EXPECT_EQ(rig.panel(id), std::make_pair(0, 1)) << id;
        // Loaded values outside the panel range read back clamped.
        rig.load("attack 1000 release -4");
        EXPECT_EQ(rig.panel(1).first, 127);
        EXPECT_EQ(rig.panel(4).first, 0);
    }
}

TEST(AdarState, SavesItsValuesAndLoadsThemWithoutRestartingTheNote)
{
    {
        RecordRig rig(qel::create_adar, "44100 1024 0.25 1.5 env");
        rig.send(5, 1);
        rig.send(20, 0);
        EXPECT_EQ(rig.saveText(), "   attack     0.25\n"
                                  "   release    1.5\n"
                                  "   mode       1\n"
                                  "   linear     1\n");
    }
    {
        RecordRig rig(qel::create_vadar, "44100 1024 0.25 1.5 env");
        rig.send(6, 16);
        rig.send(9, 127);
        EXPECT_EQ(rig.saveText(), "   attack       0.25\n"
                                  "   release      1.5\n"
                                  "   attack_mod   1\n"
                                  "   release_mod  7.9375\n"
                                  "   mode         0\n"
                                  "   linear       0\n");
    }
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.type);
        auto source = makeRig(m, Curve::Linear, 1);
        for (int id : {1, 4, 6, 9})
            source->send(id, static_cast<float>(10 * id));
        const std::string text = source->saveText();
        auto copy = makeRig(m, Curve::Exponential, 0);
        copy->takeReports();
        copy->load("colour 12 " + text + " decay 3");
        EXPECT_EQ(copy->saveText(), text);
        EXPECT_EQ(copy->takeReports(), isVadar(m) ? (std::vector<int>{1, 4, 5, 6, 9, 20}) : (std::vector<int>{1, 4, 5, 20}));
        EXPECT_EQ(copy->panel(5).first, 1);
        EXPECT_EQ(copy->panel(20).first, 0);

        // Any mode other than 0 holds; the number is kept as it was loaded.
        auto seven = makeRig(m, Curve::Exponential, 0);
        seven->load("mode 7");
        EXPECT_EQ(seven->panel(20).first, 0);
        EXPECT_EQ(savedValue(seven->saveText(), "mode"), "7");
        expectChecks(seven->play(gateOn(400, {{10, 400}})), {{111, 1, 0}, {399, 1, 0}});

        // Mid-note, a load of the same values leaves the running segment alone.
        auto a = makeRig(m, Curve::Exponential, 1);
        auto b = makeRig(m, Curve::Exponential, 1);
        const auto gate = gateOn(60, {{10, 60}});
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

TEST(AdarState, ModuleStateTextRoundTrip)
{
    for (const Module& m : kModules) {
        auto source = makeRig(m, Curve::Linear, 1);
        for (int id : {1, 4, 6, 9})
            source->send(id, static_cast<float>(7 * id));
        std::ostringstream out;
        qel::writeModuleState(source->module, out, "");
        EXPECT_EQ(out.str().substr(0, out.str().find('\n')), std::string(m.type) + " env version 1");
        auto copy = makeRig(m, Curve::Exponential, 0);
        std::istringstream in(out.str());
        qel::readModuleState(copy->module, in, false);
        EXPECT_EQ(copy->saveText(), source->saveText()) << m.type;
        EXPECT_EQ(copy->module->processBlock, source->module->processBlock) << m.type;
        EXPECT_EQ(copy->module->tick, source->module->tick) << m.type;
    }
}

TEST(AdarLifecycle, ResetAndSampleRate)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.type);
        auto rig = makeRig(m, Curve::Linear, 1);
        const std::string settings = rig->saveText();
        rig->play(gateOn(60, {{10, 60}}));
        rig->module->reset(rig->module);
        EXPECT_EQ(rig->saveText(), settings);
        // Back in the release at 0: blocks need the gate low for a sample before an attack.
        expectChecks(rig->play(gateOn(20, {{0, 20}})), {{0, 0, 0}, {19, 0, 0}});
        expectChecks(rig->play(gateOn(30, {{1, 30}})), {{0, 0, 0}, {1, 0, 0}, {11, 0.1, 1e-5}});

        // A new rate applies to the segments that start afterwards.
        auto r = makeRig(m, Curve::Linear, 1);
        r->play(gateOn(60, {{10, 60}}));
        r->module->setSampleRate(r->module, 2000);
        const auto out = r->play(gateOn(800, {{0, 100}}));
        // The attack keeps its 100 samples (ends on the 60th sample here); the release of
        // 0.3 s now lasts 600 samples.
        expectChecks(out, {{50, 1, 1e-5}, {100, 1, 1e-5}, {400, 0.5, 1e-5}, {700, 0, 1e-5}});
    }
}

TEST(AdarFactory, ReadsTheLineAndRefusesOneWithoutAllValues)
{
    for (const Module& m : kModules) {
        RecordRig rig(m.create, "48000 1024 0.5 0.125 my_env");
        ASSERT_NE(rig.module, nullptr);
        EXPECT_STREQ(rig.module->typeName, m.type);
        EXPECT_STREQ(rig.module->instanceName, "my_env");
        EXPECT_EQ(rig.module->inputCount, isVadar(m) ? 3 : 1);
        EXPECT_EQ(rig.module->outputCount, 1);
        EXPECT_EQ(savedValue(rig.saveText(), "release"), "0.125");
        for (const char* bad : {"", "48000 1024 0.5", "48000 1024 x 0.2 env", "0 1024 0.5 0.2 env", "-8 1024 0.5 0.2 env"}) {
            qel::clearEngineDiagnostic();
            EXPECT_EQ(m.create(bad), nullptr) << bad;
            EXPECT_NE(std::string(qel::engineDiagnostic()).find(m.type), std::string::npos);
        }
        EXPECT_EQ(m.create(nullptr), nullptr);
    }
}

TEST(AdarRealTime, BlocksTicksMessagesAndPanelValuesAllocateNothing)
{
    for (const Module& m : kModules) {
        RecordRig rig(m.create, kAdarLine);
        CountingWriter writer;
        rig.module->hostWriter = &writer;
        qel::test::RealtimeWatch watch;
        for (int round = 0; round < 6; ++round) {
            rig.hold(1, round % 2 ? 1.0f : 0.0f);
            for (int id : {1, 4, 6, 9})
                rig.send(id, static_cast<float>(round * 20 + id));
            rig.send(5, static_cast<float>(round / 2 % 2));
            rig.send(20, static_cast<float>(round / 3));
            for (int id = 0; id <= 21; ++id)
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
