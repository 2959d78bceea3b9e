// "jw_vadsr": construction lines, the stage walk of every loop mode with legato and free run,
// ramp shapes against double-precision references, the damped retrigger, modulation, on/off
// and the finished query.
#include "modules/envelopes/jw_vadsr.h"

#include "modular/diagnostic.h"
#include "dsp/fast_pow2.h"
#include "support/realtime_watch.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::ControlRig;

// Used to turn stage seconds into step counts; for example, 0.01 s is 480 steps.
constexpr float kRate = 48000.0f;

// A signal made of (level, samples) pieces.
std::vector<float> pieces(std::initializer_list<std::pair<float, int>> list)
{
    std::vector<float> s;
    for (const auto& [level, count] : list)
        s.insert(s.end(), static_cast<std::size_t>(count), level);
    return s;
}

// Drives the record one sample per block; answers the output and the state after every sample.
struct Walk {
    std::vector<float> out;
    // The raw state value after each sample. It is compared with the kJwVadsr constants and with
    // the numeric sequences in the walk table.
    std::vector<int> states;
};

Walk walk(ControlRig& rig, const std::vector<float>& gate, float modulation = 0.5f)
{
    Walk w;
    for (float g : gate) {
        rig.in(1)[0] = g;
        rig.in(2)[0] = modulation;
        rig.record->processBlock(rig.record, 1);
        w.out.push_back(rig.out(1)[0]);
        // The state is read straight from the module data after the one-sample block, so each
        // entry reflects that sample.
        w.states.push_back(jwVadsrData(rig.record)->state);
    }
    return w;
}

// The states in the order visited, repeats folded.
std::vector<int> visited(const std::vector<int>& states)
{
    std::vector<int> v;
    for (int s : states)
        if (v.empty() || v.back() != s)
            v.push_back(s);
    return v;
}

void setValue(ControlRig& rig, int id, float value) { rig.send(id, kMessageValue, value); }

// Service kind 12 is the finished query. Any nonzero answer counts as finished.
bool queryFinished(CModule* record) { return record->acceptsService(record, 12) != 0; }

TEST(JwVadsr, ConstructionLinesWithAndWithoutThePassThroughFlag)
{
    struct Case {
        const char* line;
        bool accepted;
        const char* name;
        bool passThrough;
    };
    // The fields are rate, block, attack, decay, sustain and release, an optional numeric
    // pass-through flag, then the name. Only a flag of 1 sets pass-through, extra trailing tokens
    // are ignored, and too few fields, a zero rate or a non-numeric flag are all rejected.
    const Case cases[] = {
        // The catalogue's own values: no flag, the name stays the name.
        {"48000 1024 0.1 1 0.5 0.2 env1", true, "env1", false},
        {"48000 1024 0.1 1 0.5 0.2 1 env2", true, "env2", true},
        {"48000 1024 0.1 1 0.5 0.2 0 env3", true, "env3", false},
        {"48000 1024 0.1 1 0.5 0.2 -2 env4", true, "env4", false},
        {"48000 1024 0.1 1 0.5 0.2 1 env5 trailing", true, "env5", true},
        {"48000 1024 0.1 1 0.5", false, "", false},
        {"0 1024 0.1 1 0.5 0.2 env6", false, "", false},
        {"48000 1024 0.1 1 0.5 0.2 yes env7", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Clearing first means the "can't create" message found below must come from this line.
        clearEngineDiagnostic();
        CModule* record = create_jw_vadsr(c.line);
        if (!c.accepted) {
            EXPECT_EQ(record, nullptr);
            EXPECT_NE(std::string(engineDiagnostic()).find("can't create module jw_vadsr"), std::string::npos);
            continue;
        }
        ASSERT_NE(record, nullptr) << engineDiagnostic();
        EXPECT_STREQ(record->instanceName, c.name);
        EXPECT_STREQ(record->typeName, "jw_vadsr");
        EXPECT_EQ(record->inputCount, 2);
        EXPECT_EQ(record->outputCount, 1);
        const JwVadsrData& d = *jwVadsrData(record);
        EXPECT_EQ(d.passThrough, c.passThrough);
        EXPECT_FLOAT_EQ(d.attack.getValue(), 0.1f);
        EXPECT_FLOAT_EQ(d.decay.getValue(), 1.0f);
        EXPECT_FLOAT_EQ(d.sustain.getValue(), 0.5f);
        EXPECT_FLOAT_EQ(d.release.getValue(), 0.2f);
        EXPECT_FLOAT_EQ(d.attackTime, 0.1f);
        // A new record starts in the release state rather than idle.
        EXPECT_EQ(d.state, kJwVadsrRelease);
        // The record was created without a rig, so the test frees it itself.
        freeModuleTree(record);
    }
}

TEST(JwVadsr, ParametersAreSavedAndSetByName)
{
    ControlRig rig(create_jw_vadsr, "48000 1024 0.1 1 0.5 0.2 env");
    // Each parameter name must appear after the two-space prefix and be followed by a space.
    const std::string saved = rig.save("  ");
    for (const char* name : {"attack", "decay", "sustain", "release", "sustain_time", "amp_mod", "attack_mod",
                             "lin_exp", "legato", "free_run", "loop", "on_off"})
        EXPECT_NE(saved.find(std::string("  ") + name + " "), std::string::npos) << name;
    // The block text ends at the closing brace. Unnamed parameters keep their values.
    rig.load("loop 2\n free_run 1\n attack 0.3\n}\n");
    const JwVadsrData& d = *jwVadsrData(rig.record);
    EXPECT_EQ(d.loop.data.value, 2);
    EXPECT_EQ(d.freeRun.data.value, 1);
    EXPECT_FLOAT_EQ(d.attack.getValue(), 0.3f);
    // Id 17 is the loop parameter, the same id the walk table uses to choose loop modes.
    rig.send(17, kMessagePosition, 3);
    EXPECT_EQ(d.loop.data.value, 3);
}

// Every stage takes 240 steps (5 ms) and a transition sample; the sustain stage falls over 0.1 s.
struct WalkCase {
    const char* name;
    int loop;
    int freeRun;
    int legato;
    std::vector<float> gate;
    std::vector<int> expected;
};

TEST(JwVadsr, StatesWalkTheTableInEveryLoopMode)
{
    // Each stage is 240 steps plus a transition sample, 241 samples in all. So 100 held samples
    // end in the attack and 300 end in the decay (samples 241 to 481). In ADR mode one cycle is
    // 723 samples: releasing at 1300 falls in the second loop release (1205 to 1446), and
    // releasing at 1500 falls in the third attack.
    const WalkCase cases[] = {
        {"off: held then released", 0, 0, 0, pieces({{1, 1000}, {0, 600}}), {1, 2, 3, 4, 0}},
        {"off: released in the attack", 0, 0, 0, pieces({{1, 100}, {0, 600}}), {1, 4, 0}},
        {"off: released in the decay", 0, 0, 0, pieces({{1, 300}, {0, 600}}), {1, 2, 4, 0}},
        {"off: sustain runs out and holds", 0, 0, 0, pieces({{1, 6000}, {0, 600}}), {1, 2, 3, 4, 0}},
        {"AD: attack and decay repeat", 1, 0, 0, pieces({{1, 1500}, {0, 600}}), {1, 2, 1, 2, 1, 2, 1, 4, 0}},
        {"ADR: release joins the loop", 2, 0, 0, pieces({{1, 1500}, {0, 600}}), {1, 2, 8, 1, 2, 8, 1, 4, 0}},
        {"ADR: released in the loop release", 2, 0, 0, pieces({{1, 1300}, {0, 600}}), {1, 2, 8, 1, 2, 8, 4, 0}},
        {"Once: second attack after the sustain", 3, 0, 0, pieces({{1, 1000}, {0, 1000}}), {1, 2, 3, 9, 4, 0}},
        {"Once: released in the attack", 3, 0, 0, pieces({{1, 100}, {0, 1000}}), {1, 9, 4, 0}},
        {"Once: released in the decay", 3, 0, 0, pieces({{1, 300}, {0, 1000}}), {1, 2, 9, 4, 0}},
        {"free run: a pulse plays every stage", 0, 1, 0, pieces({{1, 50}, {0, 1000}}), {1, 6, 7, 4, 0}},
        {"free run: released in the decay", 0, 1, 0, pieces({{1, 300}, {0, 1000}}), {1, 2, 7, 4, 0}},
        {"free run: a new note in the free decay damps", 0, 1, 0, pieces({{1, 50}, {0, 250}, {1, 400}}),
         {1, 6, 7, 5, 1, 2}},
        {"Once: a new note in the second attack damps", 3, 0, 0, pieces({{1, 1000}, {0, 100}, {1, 600}}),
         {1, 2, 3, 9, 5, 1, 2, 3}},
        {"free run: held, the release waits at 0", 0, 1, 0, pieces({{1, 1500}, {0, 600}}), {1, 2, 8, 4, 0}},
        {"free run AD: cycles without a gate", 1, 1, 0, pieces({{1, 50}, {0, 1400}}), {1, 6, 7, 6, 7, 6, 7, 6}},
        {"free run AD: a rising gate damps and retriggers", 1, 1, 0, pieces({{1, 50}, {0, 1400}, {1, 100}}),
         {1, 6, 7, 6, 7, 6, 7, 6, 5, 1}},
        {"free run ADR: the release restarts the attack", 2, 1, 0, pieces({{1, 50}, {0, 1500}}),
         {1, 6, 7, 4, 6, 7, 4, 6}},
        {"free run Once: second attack and release alternate", 3, 1, 0, pieces({{1, 50}, {0, 1500}}),
         {1, 6, 7, 4, 9, 4, 9, 4}},
        {"legato off: a new note in the release damps", 0, 0, 0, pieces({{1, 600}, {0, 100}, {1, 500}}),
         {1, 2, 3, 4, 5, 1, 2}},
        {"legato on: a new note in the release attacks at once", 0, 0, 1, pieces({{1, 600}, {0, 100}, {1, 500}}),
         {1, 2, 3, 4, 1, 2, 3}},
        {"legato on: a short gap keeps the note", 0, 0, 1, pieces({{1, 600}, {0, 20}, {1, 500}}), {1, 2, 3}},
        {"free run, legato on: retrigger without damp", 1, 1, 1, pieces({{1, 50}, {0, 700}, {1, 10}}),
         {1, 6, 7, 6, 7, 1}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Attack, decay and release are 0.005 s each and the sustain level is 0.5, which the
        // timings above assume.
        ControlRig rig(create_jw_vadsr, "48000 1024 0.005 0.005 0.5 0.005 env");
        // Id 6 sets sustain_time.
        setValue(rig, 6, 0.1f); // sustain_time
        // Ids 17, 16 and 15 set loop, free_run and legato by position.
        rig.send(17, kMessagePosition, static_cast<float>(c.loop));
        rig.send(16, kMessagePosition, static_cast<float>(c.freeRun));
        rig.send(15, kMessagePosition, static_cast<float>(c.legato));
        for (int linExp : {0, 1}) {
            SCOPED_TRACE(linExp ? "exponential" : "linear");
            // Id 5 selects the curve. Both linear and exponential must visit the same states.
            rig.send(5, kMessagePosition, static_cast<float>(linExp));
            // The reset makes the second curve's walk start over instead of continuing from where
            // the first left off.
            rig.record->reset(rig.record);
            const Walk w = walk(rig, c.gate);
            EXPECT_EQ(visited(w.states), c.expected);
            // Every sample must be finite, whichever curve and loop mode is in use.
            for (float x : w.out)
                ASSERT_TRUE(std::isfinite(x));
        }
    }
}

TEST(JwVadsr, FreeStagesTurnHeldWhenFreeRunIsSwitchedOff)
{
    ControlRig rig(create_jw_vadsr, "48000 1024 0.005 0.005 0.5 0.005 env");
    rig.send(16, kMessagePosition, 1);
    // With free run on, 50 high samples and 20 low ones leave the envelope in its free attack.
    Walk w = walk(rig, pieces({{1, 50}, {0, 20}}));
    EXPECT_EQ(visited(w.states), (std::vector<int>{1, 6}));
    // The free attack becomes a held one, which the low gate releases at once.
    rig.send(16, kMessagePosition, 0);
    // After free run is switched off, 600 low samples release the now-held attack and go idle.
    w = walk(rig, pieces({{0, 600}}));
    EXPECT_EQ(visited(w.states), (std::vector<int>{4, 0}));
}

TEST(JwVadsr, LinearAttackOfATenthOfASecondIs4800Samples)
{
    ControlRig rig(create_jw_vadsr, "48000 1024 0.1 0.5 0.5 0.2 env");
    rig.send(5, kMessagePosition, 0);
    setValue(rig, 6, 0.1f);
    // Uneven block sizes are passed, and the exact checks below must still hold across the block
    // edges.
    const auto out = rig.play({pieces({{1, 40000}}), pieces({{0.5f, 40000}})}, {512, 17, 300})[0];
    EXPECT_EQ(out[0], 0.0f);
    // 4800 equal single-precision steps.
    const float step = 1.0f / 4800.0f;
    // The reference adds one float step per sample, so the exact equality shows the module
    // accumulates the same step rather than computing i / 4800.
    float ramp = 0.0f;
    for (int i = 1; i <= 4800; ++i) {
        ramp += step;
        ASSERT_EQ(out[i], ramp) << i;
        ASSERT_NEAR(out[i], i / 4800.0, 1e-4) << i;
    }
    // The attack still rises on its last step, 4800, and lands within 1e-4 of 1.
    EXPECT_LT(out[4799], out[4800]);
    EXPECT_NEAR(out[4800], 1.0, 1e-4);
    // The decay starts on the next sample from where the attack ended: 24000 steps to 0.5.
    EXPECT_EQ(out[4801], out[4800]);
    // The decay step is taken from the attack's actual end value, spread over 0.5 s · 48000 =
    // 24000 steps.
    const float decayStep = (0.5f - out[4800]) / 24000.0f;
    float decay = out[4800];
    for (int i = 1; i <= 24000; ++i) {
        decay += decayStep;
        ASSERT_EQ(out[4801 + i], decay) << i;
    }
    EXPECT_NEAR(out[4801 + 24000], 0.5, 2e-3);
    // The sustain then falls from 0.5 towards 0 over 0.1 s.
    EXPECT_NEAR(out[4801 + 24001 + 2400], 0.5 * out[4801 + 24000], 1e-4);
}

// The exponential ramp of n = int(rate t) steps as the recurrence gives it, in double precision,
// starting from `from` (sample 0 is the start sample itself); the transition sample lands on the target.
std::vector<double> exponentialReference(double from, double to, double rate, float seconds)
{
    // The product of rate and seconds is formed in single precision before being widened and
    // truncated to the step count n.
    const double exact = static_cast<double>(static_cast<float>(rate) * seconds);
    const int n = static_cast<int>(exact);
    // k is inversely proportional to the untruncated length, so longer stages take smaller steps.
    const double k = 3.4906588 / exact;
    // aim lies slightly past `to` in the ramp's direction, so the recurrence approaches `to`
    // within n steps instead of stalling short of it.
    const double aim = from + (to - from) * 1.0313935;
    std::vector<double> r{from};
    double v = from;
    for (int i = 0; i < n; ++i) {
        // Each step moves v a fraction k of the way towards aim: v + k · (aim − v).
        v = aim * k - v * (k - 1.0);
        r.push_back(v);
    }
    // The transition sample is set exactly to the target.
    r.push_back(to);
    return r;
}

TEST(JwVadsr, ExponentialStagesFollowTheRecurrence)
{
    // At 48000 samples per second these stages are 480, 960 and 720 steps long, with a 0.3 sustain
    // level.
    ControlRig rig(create_jw_vadsr, "48000 1024 0.01 0.02 0.3 0.015 env");
    // These checks assume the default curve is exponential; lin_exp is never set in this test.
    const Walk w = walk(rig, pieces({{1, 2000}, {0, 1000}}));
    const auto attack = exponentialReference(0.0, 1.0, kRate, 0.01f);
    const auto decay = exponentialReference(1.0, 0.3, kRate, 0.02f);
    std::vector<double> expected = attack;
    // The decay's start sample is skipped because its value, 1, is the attack's landing sample
    // already in the expected list. Attack (482) plus decay (961) fills 1443 samples, well before
    // sample 2000.
    expected.insert(expected.end(), decay.begin() + 1, decay.end());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(w.out[i], expected[i], 2e-5) << i;
    // The sustain runs from 0.3 towards 0 until the gate falls at sample 2000; then the release.
    const auto release = exponentialReference(w.out[1999], 0.0, kRate, 0.015f);
    for (std::size_t i = 0; i < release.size(); ++i)
        ASSERT_NEAR(w.out[2000 + i], release[i], 2e-5) << i;
    // The release takes 722 samples counting its start and landing, after which the state is idle.
    EXPECT_EQ(w.states[2000 + release.size()], kJwVadsrIdle);
}

TEST(JwVadsr, NewNoteInTheReleaseDampsFor48SamplesThenPlaysTheStoredAttack)
{
    for (int linExp : {0, 1}) {
        SCOPED_TRACE(linExp);
        ControlRig rig(create_jw_vadsr, "48000 1024 0.01 0.01 0.8 0.1 env");
        rig.send(5, kMessagePosition, static_cast<float>(linExp));
        // amp_mod 1 and attack_mod 2 make the new note's modulation change both the peak and the
        // attack time.
        setValue(rig, 7, 1.0f); // amp_mod
        setValue(rig, 8, 2.0f); // attack_mod
        walk(rig, pieces({{1, 1500}, {0, 200}}));
        // After 200 released samples of a 0.1 s release, the output is still well above 0.1.
        const float releasing = rig.out(1)[0];
        ASSERT_GT(releasing, 0.1f);
        // The new note's modulation sets the stored peak and time: v = 0.5.
        const Walk w = walk(rig, pieces({{1, 1000}}), 1.0f);
        EXPECT_EQ(w.states[0], kJwVadsrDamp);
        // The damp's first sample holds the release level, then falls on each of the next 47
        // samples.
        EXPECT_EQ(w.out[0], releasing);
        for (int i = 1; i < 48; ++i)
            ASSERT_LT(w.out[i], w.out[i - 1]) << i;
        // The linear damp reaches 0 within 1e-6; the exponential one only gets within 3 % of the
        // starting level.
        EXPECT_NEAR(w.out[48], 0.0, linExp ? 0.03 * releasing : 1e-6);
        EXPECT_EQ(w.states[48], kJwVadsrDamp);
        EXPECT_EQ(w.states[49], kJwVadsrAttack);
        // fastPow2 is used because the module's stored peak is compared exactly at the end of the
        // test.
        const float peak = fastPow2(0.5f);
        const float seconds = 0.01f / fastPow2(1.0f); // 240 steps
        const int steps = static_cast<int>(kRate * seconds);
        EXPECT_EQ(steps, 240);
        EXPECT_NEAR(w.out[49 + steps], peak, 1e-3 * peak);
        EXPECT_EQ(w.states[49 + steps], kJwVadsrAttack);
        EXPECT_EQ(w.states[49 + steps + 1], kJwVadsrDecay);
        EXPECT_EQ(jwVadsrData(rig.record)->peak, peak);
    }
}

TEST(JwVadsr, ModulationScalesThePeakAndTheAttackTime)
{
    const float vs[] = {-0.5f, -0.25f, 0.0f, 0.2f, 0.5f};
    for (float v : vs) {
        SCOPED_TRACE(v);
        ControlRig rig(create_jw_vadsr, "48000 1024 0.05 0.05 0.5 0.05 env");
        rig.send(5, kMessagePosition, 0);
        setValue(rig, 7, 2.0f);
        setValue(rig, 8, 3.0f);
        const Walk w = walk(rig, pieces({{1, 30000}}), v + 0.5f);
        const auto top = std::max_element(w.out.begin(), w.out.end());
        const double peak = std::exp2(2.0 * v);
        EXPECT_NEAR(*top, peak, 0.0008 * peak);
        // For v = 0.5 this is 2400 · 2^-1.5 ≈ 849 samples. The tolerance allows one sample beyond
        // 0.08 %.
        const double samples = 0.05 * kRate * std::exp2(-3.0 * v);
        EXPECT_NEAR(static_cast<double>(top - w.out.begin()), samples, 0.0008 * samples + 1.0);
    }
}

TEST(JwVadsr, OffSilencesOrPassesTheGateAndAnswersFinishedBySilence)
{
    struct Case {
        const char* line;
        std::vector<float> gate;
        std::vector<float> expected;
        bool finished;
    };
    // Without pass-through, off gives silence and finished. With it, the gate passes unchanged,
    // including 0.5, and finished holds only when the gate stays at 0.
    const Case cases[] = {
        {"48000 1024 0.1 1 0.5 0.2 env", {0, 1, 0.5f, 0}, {0, 0, 0, 0}, true},
        {"48000 1024 0.1 1 0.5 0.2 1 env", {0, 1, 0.5f, 0}, {0, 1, 0.5f, 0}, false},
        {"48000 1024 0.1 1 0.5 0.2 1 env", {0, 0, 0, 0}, {0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ControlRig rig(create_jw_vadsr, c.line);
        walk(rig, pieces({{1, 300}}));
        // The message with id 65535 and position 0 must switch the module off, as every
        // expectation below assumes.
        rig.send(65535, kMessagePosition, 0);
        // Pre-filling the output with 7 makes any sample the module left unwritten show up as 7
        // rather than 0.
        std::fill_n(rig.out(1), 4, 7.0f);
        const auto out = rig.play({c.gate, std::vector<float>(c.gate.size(), 0.5f)})[0];
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(queryFinished(rig.record), c.finished);
        const JwVadsrData& d = *jwVadsrData(rig.record);
        EXPECT_EQ(d.state, kJwVadsrAttack); // off keeps the state, clears the ramps
        EXPECT_EQ(d.linear.value, 0.0f);
        EXPECT_EQ(d.exponential.value, 0.0f);
        // Service kind 0 is not accepted in any of these configurations.
        EXPECT_EQ(rig.record->acceptsService(rig.record, 0), 0);
    }
}

TEST(JwVadsr, ResetThenSilenceAnswersFinishedAfterAQuietBlock)
{
    struct Case {
        int loop;
        int freeRun;
        int firstState;
        bool finishedAfterTwoBlocks;
    };
    const Case cases[] = {
        {0, 0, kJwVadsrIdle, true},
        {2, 0, kJwVadsrIdle, true},
        {2, 1, kJwVadsrFreeAttack, false}, // the stored attack starts instead
        {3, 1, kJwVadsrSecondAttack, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loop << " " << c.freeRun);
        // With 0.1 s stages, the attack is 4800 steps long, so 3000 held samples leave the
        // envelope inside it.
        ControlRig rig(create_jw_vadsr, "48000 1024 0.1 0.1 0.5 0.1 env");
        rig.send(17, kMessagePosition, static_cast<float>(c.loop));
        rig.send(16, kMessagePosition, static_cast<float>(c.freeRun));
        walk(rig, pieces({{1, 3000}}));
        EXPECT_FALSE(queryFinished(rig.record));
        rig.record->reset(rig.record);
        // A reset alone does not make the module finished; a quiet block has to follow.
        EXPECT_FALSE(queryFinished(rig.record));
        // Each hold is a 64-sample block with the gate low and modulation 0.5.
        rig.hold({0.0f, 0.5f}, 64);
        EXPECT_EQ(jwVadsrData(rig.record)->state, c.firstState);
        EXPECT_FALSE(queryFinished(rig.record)); // the first block went idle or started a stage
        rig.hold({0.0f, 0.5f}, 64);
        // In free run the ADR and Once modes start a stored stage instead of idling, so they stay
        // unfinished.
        EXPECT_EQ(queryFinished(rig.record), c.finishedAfterTwoBlocks);
    }
}

TEST(JwVadsr, BlocksAllocateNothing)
{
    ControlRig rig(create_jw_vadsr, "48000 1024 0.01 0.01 0.5 0.01 env");
    std::fill_n(rig.in(2), test::kRigBlock, 0.7f);
    test::RealtimeWatch watch;
    for (int linExp : {0, 1}) {
        // The curve is set directly on the data so that no message is involved in the watched
        // loop.
        jwVadsrData(rig.record)->linExp.setPosition(linExp);
        for (int block = 0; block < 8; ++block) {
            std::fill_n(rig.in(1), test::kRigBlock, block % 3 == 0 ? 1.0f : 0.0f);
            // The block size alternates between 100 samples and the full rig block.
            rig.record->processBlock(rig.record, block % 2 ? 100 : test::kRigBlock);
        }
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
