// "jw_vadsr2": the stages on the breakpoint envelope under gate timelines, legato, loops, free
// run, modulation, on/off, the finished query, and state text of both versions.
#include "modules/envelopes/jw_vadsr2.h"

#include "modular/adapters.h"
#include "modular/module_state.h"
#include "dsp/fast_pow2.h"
#include "support/realtime_watch.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::ControlRig;

// The sample rate given as the first field of kLine. The tests turn seconds into samples with it;
// for example, 0.05 s is 2400 samples.
constexpr float kEnvelopeRate = 48000.0f;
// The construction line shared by every rig in this file. Its last field becomes the instance
// name, as the first test checks.
constexpr const char* kLine = "48000 1024 env";

// Concatenates (level, count) pieces in order. For example, {{1, 3000}, {0, 20}, {1, 2000}} gives
// 5020 samples with a 20-sample low gap starting at sample 3000.
std::vector<float> gateOf(std::initializer_list<std::pair<float, int>> list)
{
    std::vector<float> s;
    for (const auto& [level, count] : list)
        s.insert(s.end(), static_cast<std::size_t>(count), level);
    return s;
}

// Reaches the module behind the adapted record so tests can read the envelope's running segment
// and its pending restart. The static cast relies on the rig having been built by
// create_jw_vadsr2.
JwVadsr2Module& moduleOf(ControlRig& rig) { return *static_cast<JwVadsr2Module*>(adaptedModule(rig.record)); }

// Every vector gets exactly one entry per processed sample, so position i in each member describes
// the same sample.
struct Trace {
    // The three outputs. By default all three match. With the module off they differ: silence, the
    // gate as 0 or 1, and a constant 1.
    std::vector<float> out[3];
    std::vector<int> index;     // the running segment after each sample
    std::vector<bool> finished; // the kind-12 answer after each sample
    std::vector<bool> damping;  // a retrigger's damp runs before the attack
};

// One sample per block, so the envelope's segment and the finished answer are seen per sample.
Trace trace(ControlRig& rig, const std::vector<float>& gate, float modulation = 0.5f)
{
    Trace t;
    for (float g : gate) {
        // Input 1 carries the gate and input 2 the modulation. Both are rewritten before each
        // one-sample block.
        rig.in(1)[0] = g;
        rig.in(2)[0] = modulation;
        rig.record->processBlock(rig.record, 1);
        for (int k = 0; k < 3; ++k)
            t.out[k].push_back(rig.out(k + 1)[0]);
        // A segment index of -1 marks the idle envelope, which the later tests rely on.
        t.index.push_back(moduleOf(rig).envelope.index);
        // Service kind 12 is queried as "finished". Any nonzero answer counts as true.
        t.finished.push_back(rig.record->acceptsService(rig.record, 12) != 0);
        t.damping.push_back(moduleOf(rig).envelope.restartPending);
    }
    return t;
}

// Choice parameters such as loop, legato and on/off are set by position; numeric parameters are
// set by value.
void setChoice(ControlRig& rig, int id, int choice) { rig.send(id, kMessagePosition, static_cast<float>(choice)); }
void setValue(ControlRig& rig, int id, float value) { rig.send(id, kMessageValue, value); }

TEST(JwVadsr2, DefaultsAttackToOneHoldThroughTheDecayAndFallSlowly)
{
    ControlRig rig(create_jw_vadsr2, kLine);
    ASSERT_NE(rig.record, nullptr);
    EXPECT_STREQ(rig.record->typeName, "jw_vadsr2");
    EXPECT_STREQ(rig.record->instanceName, "env");
    EXPECT_EQ(rig.record->inputCount, 2);
    EXPECT_EQ(rig.record->outputCount, 3);
    // The run length covers the attack (4800 steps plus its landing sample), the decay (48000
    // steps plus one) and then one more second of sustain. Modulation 0.5 gives v = 0, so the
    // factor is 2^0 = 1 and the levels are unscaled.
    const auto out = rig.hold({1.0f, 0.5f}, 4801 + 48001 + 48000);
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_LT(out[0][4800], 1.0f);
    EXPECT_EQ(out[0][4801], 1.0f); // 4800 steps, then the attack lands on the peak
    for (std::size_t i = 4801; i <= 4801 + 48001; i += 1000)
        ASSERT_EQ(out[0][i], 1.0f) << i; // the decay to the sustain level 1 changes nothing
    // The sustain stage falls towards 0 over 1000 s: a second takes well under 1 % of the way.
    for (std::size_t i = 4801 + 48001 + 1000; i < out[0].size(); i += 1000)
        ASSERT_LT(out[0][i], out[0][i - 1000]) << i;
    // After one second of a sustain that falls over 1000 s, the level must still be above 0.99.
    EXPECT_GT(out[0].back(), 0.99f);
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(out[0], out[2]);
}

TEST(JwVadsr2, ModulationScalesThePeakTheSustainAndTheAttackTime)
{
    // The modulation input is v + 0.5, so the inputs run from 0 to 1 and v = 0 leaves the envelope
    // unscaled.
    for (float v : {-0.5f, -0.25f, 0.0f, 0.2f, 0.5f}) {
        SCOPED_TRACE(v);
        ControlRig rig(create_jw_vadsr2, kLine);
        setChoice(rig, JwVadsr2Module::kLinExpAllId, 0); // every stage linear
        setValue(rig, JwVadsr2Module::kAttackId, 0.05f);
        setValue(rig, JwVadsr2Module::kDecayId, 0.05f);
        setValue(rig, JwVadsr2Module::kSustainId, 0.5f);
        setValue(rig, JwVadsr2Module::kAmpModId, 2.0f);
        setValue(rig, JwVadsr2Module::kAttackModId, 3.0f);
        const Trace t = trace(rig, gateOf({{1, 30000}}), v + 0.5f);
        const auto top = std::max_element(t.out[0].begin(), t.out[0].end());
        // The expected peak is 2^(amp_mod · v). With amp_mod 2, v = 0.5 gives 2 and v = -0.25
        // gives 2^-0.5 ≈ 0.707.
        const double peak = std::exp2(2.0 * v);
        EXPECT_NEAR(*top, peak, 0.0008 * peak);
        // The expected attack length is 0.05 s · 48000 · 2^(-attack_mod · v). For v = 0.2 this is
        // 2400 · 2^-0.6 ≈ 1584 samples. The tolerance is 0.08 % plus two samples.
        const double samples = 0.05 * kEnvelopeRate * std::exp2(-3.0 * v);
        EXPECT_NEAR(static_cast<double>(top - t.out[0].begin()), samples, 0.0008 * samples + 2.0);
        // The decay ends at the sustain level times the same factor.
        const std::size_t sustainStart = std::find(t.index.begin(), t.index.end(), 2) - t.index.begin();
        // std::find returns the end when segment 2 never runs, which would give index.size(); the
        // assertion stops the test before the out-of-range read.
        ASSERT_LT(sustainStart, t.index.size());
        EXPECT_NEAR(t.out[0][sustainStart], 0.5 * peak, 0.0008 * peak);
    }
    // amp_mod 2 with m = 1: the peak is 2.
    ControlRig rig(create_jw_vadsr2, kLine);
    setValue(rig, JwVadsr2Module::kAmpModId, 2.0f);
    // Modulation 1 gives v = 0.5, so the peak is 2^(2 · 0.5) = 2. The tolerance of 0.0016 is the
    // same 0.08 % used above.
    const Trace t = trace(rig, gateOf({{1, 6000}}), 1.0f);
    EXPECT_NEAR(*std::max_element(t.out[0].begin(), t.out[0].end()), 2.0, 0.0016);
}

TEST(JwVadsr2, LegatoBridgesShortGapsOnly)
{
    struct Case {
        const char* name;
        int legato;
        int gap;
        // Whether the broken gate must give exactly the same output as an unbroken gate of equal
        // length.
        bool sameAsUnbroken;
    };
    const Case cases[] = {
        {"legato on, 20-sample gap: neither release nor new attack", 1, 20, true},
        {"legato on, 60-sample gap: the held gate lets go", 1, 60, false},
        {"legato off, 20-sample gap: release, damp and a new attack", 0, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&](const std::vector<float>& gate) {
            ControlRig rig(create_jw_vadsr2, kLine);
            setValue(rig, JwVadsr2Module::kAttackId, 0.01f);
            setValue(rig, JwVadsr2Module::kDecayId, 0.01f);
            setValue(rig, JwVadsr2Module::kSustainId, 0.6f);
            setValue(rig, JwVadsr2Module::kReleaseId, 0.01f);
            setChoice(rig, JwVadsr2Module::kLegatoId, c.legato);
            return trace(rig, gate);
        };
        // The unbroken gate is as long as the broken one (3000 + gap + 2000), so the two outputs
        // can be compared sample by sample.
        const Trace unbroken = run(gateOf({{1, 3000 + c.gap + 2000}}));
        const Trace broken = run(gateOf({{1, 3000}, {0, c.gap}, {1, 2000}}));
        EXPECT_EQ(broken.out[0] == unbroken.out[0], c.sameAsUnbroken);
        if (c.sameAsUnbroken)
            EXPECT_EQ(broken.index, unbroken.index);
        else
            EXPECT_LT(*std::min_element(broken.out[0].begin() + 3000, broken.out[0].end()), 0.55f);
    }
}

TEST(JwVadsr2, LoopsAndFreeRunAsGateTimelines)
{
    struct Case {
        const char* name;
        int loop;
        int freeRun;
        std::vector<float> gate;
        // For example, with 0.005 s stages an attack plus decay takes about 482 samples. In AD
        // mode 2100 held samples therefore give four attack-decay pairs and the start of a fifth
        // attack before the release.
        std::vector<int> segments; // segments run, in order, repeats folded (-1 idle)
    };
    const Case cases[] = {
        {"off: attack, decay, sustain, release", 0, 0, gateOf({{1, 2000}, {0, 1000}}), {0, 1, 2, 3, -1}},
        {"AD: attack and decay cycle while held", 1, 0, gateOf({{1, 2100}, {0, 1000}}), {0, 1, 0, 1, 0, 1, 0, 1, 0, 3, -1}},
        {"ADR: the release joins the cycle, the empty sustain skipped", 2, 0, gateOf({{1, 2100}, {0, 1000}}), {0, 1, 3, 0, 1, 3, 0, 1, 3, 4, -1}},
        {"Once: a second attack when the gate falls", 3, 0, gateOf({{1, 2000}, {0, 1000}}), {0, 1, 2, 3, 4, -1}},
        {"free run: a short pulse plays every stage", 0, 1, gateOf({{1, 10}, {0, 2000}}), {0, 1, 3, -1}},
        {"free run AD: cycles on without the gate", 1, 1, gateOf({{1, 10}, {0, 2000}}), {0, 1, 0, 1, 0, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig(create_jw_vadsr2, kLine);
        setChoice(rig, JwVadsr2Module::kLinExpAllId, 0);
        // At 48000 samples per second, 0.005 s is 240 steps per stage, which keeps every case to a
        // few thousand samples.
        setValue(rig, JwVadsr2Module::kAttackId, 0.005f);
        setValue(rig, JwVadsr2Module::kDecayId, 0.005f);
        setValue(rig, JwVadsr2Module::kSustainId, 0.5f);
        setValue(rig, JwVadsr2Module::kReleaseId, 0.005f);
        setChoice(rig, JwVadsr2Module::kLoopId, c.loop);
        setChoice(rig, JwVadsr2Module::kFreeRunId, c.freeRun);
        // A 0.1 s sustain time keeps the sustain stage short enough for the off and Once cases to
        // leave it within the run.
        setValue(rig, JwVadsr2Module::kSustainTimeId, 0.1f);
        const Trace t = trace(rig, c.gate);
        // Repeated indices are collapsed, so only the order of segments is compared, not their
        // lengths.
        std::vector<int> folded;
        for (int s : t.index)
            if (folded.empty() || folded.back() != s)
                folded.push_back(s);
        EXPECT_EQ(folded, c.segments);
        if (c.segments.back() == -1) {
            // A walk that ends idle must leave the output at exactly 0.
            EXPECT_EQ(t.out[0].back(), 0.0f);
        }
    }
}

TEST(JwVadsr2, FinishedOnlyWhileIdleAndOffPassesTheGate)
{
    ControlRig rig(create_jw_vadsr2, kLine);
    setValue(rig, JwVadsr2Module::kAttackId, 0.01f);
    setValue(rig, JwVadsr2Module::kReleaseId, 0.01f);
    // A freshly built module reports finished before any block is processed. Service kind 0 is not
    // accepted.
    EXPECT_EQ(rig.record->acceptsService(rig.record, 12), 1);
    EXPECT_EQ(rig.record->acceptsService(rig.record, 0), 0);
    // A note, a release, a new note during the release (damped), its release, silence.
    const Trace t = trace(rig, gateOf({{1, 1000}, {0, 200}, {1, 1000}, {0, 1000}}));
    for (std::size_t i = 0; i < t.index.size(); ++i) {
        // Finished must hold exactly on the samples where the envelope is idle and no damp is
        // pending.
        ASSERT_EQ(t.finished[i], t.index[i] == -1 && !t.damping[i]) << i;
    }
    // Sample 1210 is 10 samples after the second note rises at sample 1200. It falls within the
    // damp, while the segment index already reads idle.
    EXPECT_FALSE(t.finished[1000 + 200 + 10]); // inside the 48-sample damp
    EXPECT_TRUE(t.damping[1000 + 200 + 10]);
    EXPECT_EQ(t.index[1000 + 200 + 10], -1);
    // The whole trace holds exactly one 48-sample damp, the one for the note that rises during a
    // release. The first note starts from idle without damping.
    EXPECT_EQ(std::count(t.damping.begin(), t.damping.end(), true), 48);
    EXPECT_TRUE(t.finished.back());

    // Off: silence, the gate as 0 or 1, and 1; the envelope stands where it was.
    trace(rig, gateOf({{1, 100}}));
    setChoice(rig, JwVadsr2Module::kOnOffId, 0);
    // The gate levels straddle the threshold used for the second output, which lies between 0.05
    // and 0.1f.
    const std::vector<float> gate = {0.0f, 0.05f, 0.1f, 0.2f, 1.0f, 0.0f};
    const Trace off = trace(rig, gate);
    EXPECT_EQ(off.out[0], std::vector<float>(6, 0.0f));
    EXPECT_EQ(off.out[1], (std::vector<float>{0, 0, 1, 1, 1, 0})); // 0.1f lies above 0.1
    EXPECT_EQ(off.out[2], std::vector<float>(6, 1.0f));
    // While off with a stage left standing, the module must not report finished.
    EXPECT_FALSE(off.finished.back());
    // Resetting brings the finished answer back to 1.
    rig.record->reset(rig.record);
    EXPECT_EQ(rig.record->acceptsService(rig.record, 12), 1);
}

TEST(JwVadsr2, VersionOneStatesSetEveryCurveAndStatesSaveVersionTwo)
{
    struct Case {
        int version;
        const char* text;
        std::vector<int> curves;
        std::vector<int> reported;
    };
    // In version 1, lin_exp sets the curve of all five points and ids 9 to 11 are reported first.
    // In version 2 it sets only the first point's curve, and lin_expS and lin_expR set the third
    // and fourth.
    const Case cases[] = {
        {1, " lin_exp 0\n}\n", {0, 0, 0, 0, 0}, {9, 10, 11}},
        {1, " lin_exp 1\n}\n", {1, 1, 1, 1, 1}, {9, 10, 11}},
        {2, " lin_exp 0\n}\n", {0, 1, 1, 1, 1}, {}},
        {2, " lin_exp 0\n lin_expS 0\n lin_expR 0\n}\n", {0, 1, 0, 0, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ControlRig rig(create_jw_vadsr2, kLine);
        std::istringstream in(c.text);
        // The version argument decides how lin_exp is read, which is the difference these cases
        // check.
        loadModuleBlock(rig.record, in, "jw_vadsr2", c.version);
        JwVadsr2Module& m = moduleOf(rig);
        std::vector<int> curves;
        for (const auto& p : m.envelope.points)
            curves.push_back(p.curve);
        EXPECT_EQ(curves, c.curves);
        std::vector<int> reported;
        // Only reports for ids 8 to 12 are kept, in the order the writer received them.
        for (int i = 0; i < rig.writer.count; ++i) {
            const int id = rig.writer.messages[i].parameterId;
            if (id >= 8 && id <= 12)
                reported.push_back(id);
        }
        // Loading reports every parameter afterwards; the per-stage curves come first.
        const std::vector<int> leading(reported.begin(), reported.begin() + std::min(reported.size(), c.reported.size()));
        EXPECT_EQ(leading, c.reported);
        if (c.version == 1) {
            // After a version 1 load, the decay, sustain and release choices must follow the
            // curves of points 1 to 3.
            EXPECT_EQ(m.linExpDecay.getPosition(), c.curves[1]);
            EXPECT_EQ(m.linExpSustain.getPosition(), c.curves[2]);
            EXPECT_EQ(m.linExpRelease.getPosition(), c.curves[3]);
        }
        std::ostringstream out;
        writeModuleState(rig.record, out, "");
        const std::string saved = out.str();
        // rfind with position 0 only matches at the start, so this checks that the saved text
        // begins with the version 2 header whatever version was loaded.
        EXPECT_EQ(saved.rfind("jw_vadsr2 env version 2\n{\n", 0), 0u) << saved;
        EXPECT_EQ(saved.find("lin_exp_not_saved"), std::string::npos);
        EXPECT_NE(saved.find(" lin_expD "), std::string::npos);
    }
}

TEST(JwVadsr2, ProcessingAndMessagesAllocateNothing)
{
    ControlRig rig(create_jw_vadsr2, kLine);
    // Modulation stays at 0.8 across all blocks; only the gate, the loop mode and the attack
    // change.
    std::fill_n(rig.in(2), test::kRigBlock, 0.8f);
    test::RealtimeWatch watch;
    // Over twelve blocks the loop mode cycles through 0 to 3, the attack grows from 0.001 s to
    // 0.012 s, and the gate is high on blocks 0, 3, 6 and 9.
    for (int block = 0; block < 12; ++block) {
        setChoice(rig, JwVadsr2Module::kLoopId, block % 4);
        setValue(rig, JwVadsr2Module::kAttackId, 0.001f * static_cast<float>(block + 1));
        // A value is also sent to an id offset by 2743 from the release id, so that message path
        // runs inside the watch too.
        setValue(rig, JwVadsr2Module::kReleaseId + 2743, 0.5f);
        std::fill_n(rig.in(1), test::kRigBlock, block % 3 == 0 ? 1.0f : 0.0f);
        rig.record->processBlock(rig.record, test::kRigBlock);
    }
    // The watch spans both the parameter messages and the block processing.
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
