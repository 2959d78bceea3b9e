// The "jw_sync_chorus" module: its state at creation and in its text, the laws of its messages,
// where its taps read, the multi-effect's five settings, and how its LFO follows a clock.
#include "jw_sync_chorus_rig.h"

#include "modular/module_state.h"
#include "dsp/sync_division.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::ChorusRig;

// Adding it to a parameter id addresses that parameter's companion: mix (17) becomes 2760, which
// reads back (0, 1) at creation and takes kMessageValue offsets in the gain test.
constexpr int kModulationOffset = 2743; // a modulatable parameter's companion id
// Scales a depth in seconds to a swing in samples: a depth of 0.05 at 44.1 kHz swings 0.05 × 44100
// × 1.0003 ≈ 2205.7 samples.
constexpr double kLfoPeak = 1.0003;     // the LFO polynomial's largest value, at phase 0.2452

// ---- state ----

const char* const kStateAtCreation = "  clock_source_param   1\n"
                                     "  tempo_coarse_param   120\n"
                                     "  tempo_fine_param     0\n"
                                     "  steps_param          7\n"
                                     "  delay                0.04\n"
                                     "  mix                  0\n"
                                     "  spread               0.5\n"
                                     "  depth                0.0005\n"
                                     "  feedback             0.01\n"
                                     "  mode                 0\n";

// Checks the port counts, each panel read-back, the (0, 1) answer for ids without a parameter, the
// default 1440 pulses per cycle, the clock's half period and the saved text, then walks the
// parameter list.
TEST(JwSyncChorusState, CreationGivesItsSettingsAndTheirPanelValues)
{
    ChorusRig rig;
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->inputCount, 3);
    EXPECT_EQ(rig.module->outputCount, 2);
    // Exponential positions: trunc(127 ln(value / min) / ln(max / min) + 0.4).
    const std::pair<int, int> panels[] = {
        {1, 1},  {2, 119}, {3, 0},  {4, 7},   {10, 109}, {16, 93},
        {17, 0}, {18, 0},  {19, 0}, {20, 33}, {21, 0},   {22, 0},
    };
    // Worked law: the delay 0.04 on 0.001 to 0.15 gives 127 × ln 40 / ln 150 + 0.4 ≈ 93.9, so 93.
    // The depth 0.0005 on 0.0001 to 0.05 gives 127 × ln 5 / ln 500 + 0.4 ≈ 33.3, so 33.
    for (const auto& [id, value] : panels)
        EXPECT_EQ(rig.panel(id), std::make_pair(value, 0)) << "id " << id;
    // Ids that name no parameter, mix's companion among them, read back with a second value of 1
    // instead of 0.
    for (int id : {0, 5, 23, 65535, 17 + kModulationOffset})
        EXPECT_EQ(rig.panel(id), std::make_pair(0, 1)) << "id " << id;
    EXPECT_EQ(rig.data().pulsesPerCycle, 1440);
    // At tempo 120 the half period is 44100 × 30 / (240 × 120) = 45.9375 samples, the same law the
    // tempo test checks.
    EXPECT_FLOAT_EQ(rig.data().clock.halfPeriod, 44100.0f / 960.0f);
    EXPECT_EQ(rig.saveText(), kStateAtCreation);
    // The five parameters with objects, each modulatable one followed by its companion.
    std::vector<std::string> names;
    // The parameters form a singly linked list ending at null. The expected order pairs each
    // modulatable one with its auto-modulator.
    for (ParameterEntry* e = rig.module->parameters->first; e; e = e->next)
        names.emplace_back(e->parameter->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"alt_tempo", "spread", "spread_auto_modulator", "feedback",
                                               "feedback_auto_modulator", "mix", "mix_auto_modulator", "depth",
                                               "depth_auto_modulator"}));
}

// Loading either the creation text or a vibrato text reports the panel ids in the fixed order 1,
// 10, 2, 3, 4, 16, 17, 18, 20, 21, 19. After a reset and one sample, the saved text matches the
// loaded one exactly.
TEST(JwSyncChorusState, SavedTextLoadsBackAndReportsThePanel)
{
    const std::string vibrato = "  clock_source_param   0\n"
                                "  tempo_coarse_param   160\n"
                                "  tempo_fine_param     3\n"
                                "  steps_param          0\n"
                                "  delay                0.0054549\n"
                                "  mix                  1\n"
                                "  spread               1\n"
                                "  depth                0.000241285\n"
                                "  feedback             0.0160206\n"
                                "  mode                 2\n";
    for (const std::string& text : {std::string(kStateAtCreation), vibrato}) {
        ChorusRig rig;
        rig.load(text);
        EXPECT_EQ(rig.takeReports(), (std::vector<int>{1, 10, 2, 3, 4, 16, 17, 18, 20, 21, 19}));
        rig.reset(); // the loaded values glide; the reset lands them
        rig.render(1);
        EXPECT_EQ(rig.saveText(), text);
    }
    // Unsaved records don't report.
    ChorusRig quiet;
    // With the saved flag cleared, the same load reports nothing.
    quiet.module->saved = 0;
    quiet.load(vibrato);
    EXPECT_TRUE(quiet.takeReports().empty());
}

// A rate change saves the state, builds a fresh record at the new rate and loads the text into it:
// a save while a message's glide is still under way keeps what the message set.
TEST(JwSyncChorusState, ASaveDuringAGlideKeepsTheSettingForTheRecordThatLoadsIt)
{
    using Ramp = std::function<LinearRamp&(ChorusRig&)>;
    // ramp picks the setting's LinearRamp out of the data; set is the value the message position
    // gives by that setting's law.
    struct Case {
        int id;
        float position;
        const char* key;
        Ramp ramp;
        double set;
    } cases[] = {
        {17, 64.0f, "mix", [](ChorusRig& r) -> LinearRamp& { return r.data().mix.ramp(); }, 0.5},
        {18, 127.0f, "spread", [](ChorusRig& r) -> LinearRamp& { return r.data().spread.ramp(); }, 1.0},
        {20, 100.0f, "depth", [](ChorusRig& r) -> LinearRamp& { return r.data().depth.ramp(); },
         0.0001 * std::pow(500.0, 100.0 / 127.0)},
        {21, 90.0f, "feedback", [](ChorusRig& r) -> LinearRamp& { return r.data().feedback.ramp(); },
         0.01 * std::pow(99.9, 90.0 / 127.0)},
    };
    for (const Case& c : cases) {
        // Right after the message, and halfway through its glide.
        for (int played : {0, 1102}) {
            // 1102 is half of the int(44100 × 0.05) = 2205-sample glide, so the second save falls
            // mid-glide, while the first comes before any sample is played.
            SCOPED_TRACE(std::string(c.key) + " after " + std::to_string(played) + " samples");
            ChorusRig before(44100.0);
            before.send(c.id, c.position);
            before.render(played);
            ASSERT_TRUE(c.ramp(before).isRamping());
            const std::string text = before.saveText();
            // The saved text carries the message's target, not the glide's current value, to
            // within 1e-5 relative.
            const double saved = std::stod(test::savedValue(text, c.key));
            EXPECT_NEAR(saved, c.set, 1e-5 * c.set);

            // The reset that follows a rate change lands the loaded glide.
            ChorusRig after(48000.0);
            // A 48 kHz record plays the part of the rate change. After its reset, the glide's
            // current value equals the saved number exactly, and the text saves back unchanged.
            after.load(text);
            after.reset();
            after.render(1);
            EXPECT_EQ(c.ramp(after).current, static_cast<float>(saved));
            EXPECT_EQ(after.saveText(), text);
        }
    }
}

// ---- laws ----

TEST(JwSyncChorusLaws, PositionLawsOfTheContinuousSettings)
{
    using Read = std::function<double(ChorusRig&)>;
    // The delay is read directly and the gliding settings through their ramp targets, because each
    // read comes right after the message, before any sample is played.
    const Read delay = [](ChorusRig& r) { return r.data().delay.getValue(); };
    const Read mix = [](ChorusRig& r) { return r.data().mix.ramp().target; };
    const Read spread = [](ChorusRig& r) { return r.data().spread.ramp().target; };
    const Read depth = [](ChorusRig& r) { return r.data().depth.ramp().target; };
    const Read feedback = [](ChorusRig& r) { return r.data().feedback.ramp().target; };
    const Read tempo = [](ChorusRig& r) { return r.data().tempo; };
    struct Case {
        int id;
        float position;
        Read read;
        double expected;
    } cases[] = {
        {16, 0.0f, delay, 0.001},
        {16, 50.5f, delay, 0.001 * std::pow(150.0, 50.5 / 127.0)},
        {16, 127.0f, delay, 0.15},
        {17, 31.75f, mix, 31.75 / 127.0},
        {17, 127.0f, mix, 1.0},
        {18, 0.0f, spread, 0.5},
        {18, 100.0f, spread, 0.5 + 0.5 * 100.0 / 127.0},
        {20, 0.0f, depth, 0.0001},
        {20, 90.25f, depth, 0.0001 * std::pow(500.0, 90.25 / 127.0)},
        {21, 40.0f, feedback, 0.01 * std::pow(99.9, 40.0 / 127.0)},
        {21, 127.0f, feedback, 0.999},
        // 2 * 120^(v / 127), cut to whole tenths: 22.33, 86.73 and 6.56 beats per minute.
        {10, 64.0f, tempo, 22.3},
        {10, 100.0f, tempo, 86.7},
        {10, 31.5f, tempo, 6.5},
    };
    // Each case gets a fresh record, so no earlier message changes the read. The tolerance is 3e-6
    // relative.
    for (const Case& c : cases) {
        ChorusRig rig;
        rig.send(c.id, c.position);
        EXPECT_NEAR(c.read(rig), c.expected, 3e-6 * c.expected) << "id " << c.id << " at " << c.position;
    }
    ChorusRig rig;
    rig.send(17, 64.0f);
    // Position 64 lands on exactly 0.5 and reads back as 64, though 31.75 above maps to 31.75 /
    // 127.
    EXPECT_EQ(rig.data().mix.ramp().target, 0.5f);
    EXPECT_EQ(rig.panelValue(17), 64);
    // The tempo lands on "alt_tempo" as it is, and the panel shows the parts.
    rig.send(10, 64.0f);
    EXPECT_EQ(rig.data().altTempo.getValue(), rig.data().tempo);
    // The coarse panel shows the tempo's whole part less one and the fine panel its tenths: 22.3
    // reads back as 21 and 3, just as 120 reads 119.
    EXPECT_EQ(rig.panelValue(2), 21);
    EXPECT_EQ(rig.panelValue(3), 3);
}

// Each case applies one message or state line to a fresh record. It then checks the steps and
// coarse panels, the tempo, the clock source, the pulses per cycle and the own clock's half
// period.
TEST(JwSyncChorusLaws, TempoStepsAndClockSourceFromMessagesAndStateLines)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::function<void(ChorusRig&)> apply;
        int stepsPanel, coarsePanel;
        float tempo;
        int clockSource, pulses;
    } cases[] = {
        {"a steps message of 30 stores 24", [](ChorusRig& r) { r.send(4, 30.0f); }, 24, 119, 120.0f, 1, 20},
        {"a loaded 30 becomes 24 too", [](ChorusRig& r) { r.load("steps_param 30"); }, 24, 119, 120.0f, 1, 20},
        {"1/4: 60 pulses", [](ChorusRig& r) { r.send(4, 20, kMessagePosition); }, 20, 119, 120.0f, 1, 60},
        {"steps 0 runs free", [](ChorusRig& r) { r.send(4, 0.0f); }, 0, 119, 120.0f, 0, 144},
        {"negative steps run free", [](ChorusRig& r) { r.load("steps_param -3"); }, -3, 119, 120.0f, 0, 144},
        {"a coarse message of 35 gives 36", [](ChorusRig& r) { r.send(2, 35.0f); }, 7, 35, 36.0f, 1, 1440},
        {"a coarse line of 35 gives 35", [](ChorusRig& r) { r.load("tempo_coarse_param 35"); }, 7, 34, 35.0f, 1,
         1440},
        {"fine tenths", [](ChorusRig& r) { r.send(3, 7.0f); }, 7, 119, 120.7f, 1, 1440},
        {"fine above 9 is kept", [](ChorusRig& r) { r.load("tempo_fine_param 25"); }, 7, 119, 122.5f, 1, 1440},
        {"the steps replace a loaded clock source",
         [](ChorusRig& r) { r.load("steps_param 0 clock_source_param 1"); }, 0, 119, 120.0f, 0, 144},
        {"a tempo of 0 stops the own clock",
         [](ChorusRig& r) { r.load("tempo_coarse_param 0 steps_param 0"); }, 0, -1, 0.0f, 0, 144},
        {"so does a negative one", [](ChorusRig& r) { r.load("tempo_coarse_param -40"); }, 7, -41, -40.0f, 1, 1440},
    };
    for (const Case& c : cases) {
        ChorusRig rig;
        c.apply(rig);
        const JwSyncChorusData& d = rig.data();
        EXPECT_EQ(rig.panelValue(4), c.stepsPanel) << c.what;
        EXPECT_EQ(rig.panelValue(2), c.coarsePanel) << c.what;
        EXPECT_FLOAT_EQ(d.tempo, c.tempo) << c.what;
        EXPECT_EQ(d.clockSource, c.clockSource) << c.what;
        EXPECT_EQ(d.pulsesPerCycle, c.pulses) << c.what;
        // Half period = rate × 30 / (240 × tempo), so 120.7 gives about 45.67 samples. A tempo of
        // 0 or below expects infinity.
        EXPECT_FLOAT_EQ(d.clock.halfPeriod, c.tempo > 0.0f ? 44100.0f * 30.0f / (240.0f * c.tempo) : inf) << c.what;
    }
    // A message sets any clock source; the steps set it again.
    ChorusRig rig;
    // Clock source 2 comes straight from the message; a nonzero steps message then puts it back to
    // 1.
    rig.send(1, 2.0f);
    EXPECT_EQ(rig.panelValue(1), 2);
    rig.send(4, 3.0f);
    EXPECT_EQ(rig.panelValue(1), 1);
}

// At creation the write index leads the read by int(44100 × 0.04) = 1764 and the second read by
// int(1764 × 0.42) = 740. The read index counts samples.
TEST(JwSyncChorusLaws, DelayMessageMovesTheWriteIndexAndALoadedDelayRestartsTheRead)
{
    ChorusRig rig;
    EXPECT_EQ(rig.data().writeIndex, 1764u); // int(44100 * 0.04)
    EXPECT_EQ(rig.data().secondReadIndex, 740u);
    EXPECT_EQ(rig.data().readIndex, 0u);
    rig.render(1000);
    EXPECT_EQ(rig.data().readIndex, 1000u);
    // A delay message leaves the read index where it is and places the write and second read ahead
    // of it by int(rate × delay) and int(rate × delay × 0.42).
    rig.send(16, 100.0f);
    const float delay = rig.data().delay.getValue();
    EXPECT_NEAR(delay, 0.001 * std::pow(150.0, 100.0 / 127.0), 1e-7);
    EXPECT_EQ(rig.data().readIndex, 1000u);
    EXPECT_EQ(rig.data().writeIndex, 1000u + static_cast<unsigned>(44100.0f * delay));
    EXPECT_EQ(rig.data().secondReadIndex, 1000u + static_cast<unsigned>(44100.0f * delay * 0.42f));
    // A loaded delay restarts the read at 0: 0.01 s gives a write index of 441 and a second read
    // of int(441 × 0.42) = 185.
    rig.load("delay 0.01");
    EXPECT_EQ(rig.data().readIndex, 0u);
    EXPECT_EQ(rig.data().writeIndex, 441u);
    EXPECT_EQ(rig.data().secondReadIndex, 185u);
    // The indices wrap with the ring.
    rig.render(32768 - 100);
    EXPECT_EQ(rig.data().writeIndex, 341u);
}

// With the clock held at phase 0 the LFO is still, and an impulse comes out of a left-type tap
// int(rate * delay) + 1 samples later, out of a right-type tap one sample after that.
int firstNonZero(const std::vector<float>& v, int from)
{
    // Anything above 1e-6 in magnitude counts; -1 means the rest of the vector is silent.
    for (int i = from; i < static_cast<int>(v.size()); ++i)
        if (std::fabs(v[i]) > 1e-6f)
            return i;
    return -1;
}

void holdStill(ChorusRig& rig, const std::string& lines)
{
    // The clock-source message follows the load, so a clock_source_param line in the loaded text
    // cannot undo the hold. The reset then lands the loaded glides.
    rig.load(lines);
    rig.send(1, 2.0f); // the clock value is held: no pulse, the phase stays at 0
    rig.reset();
}

// An impulse written under one variant, with 100 samples played before the switch, keeps its place
// in the ring. It comes out at the latency of the variant in force when it leaves: on the left,
// two samples past d = 441 under variant 0 and one under variant 2.
TEST(JwSyncChorusLaws, ModeMessageSwitchesTheVariantAtOnceAndKeepsTheRings)
{
    struct Case {
        int before, after;
        int leftAt, rightAt; // after D samples
    } cases[] = {
        {0, 0, 2, 1}, // spread 1: the left output carries the right-type tap
        {0, 2, 1, 1},
        {2, 0, 2, 1},
        {2, 2, 1, 1},
    };
    for (const Case& c : cases) {
        ChorusRig rig;
        holdStill(rig, "delay 0.01 mix 1 spread 1 mode " + std::to_string(c.before));
        const int d = 441;
        ChorusRig::Pair first = rig.play(100, {{0, 1.0f}});
        rig.send(19, static_cast<float>(c.after));
        EXPECT_EQ(rig.panelValue(19), c.after);
        ChorusRig::Pair rest = rig.play(d, {});
        first.left.insert(first.left.end(), rest.left.begin(), rest.left.end());
        first.right.insert(first.right.end(), rest.right.begin(), rest.right.end());
        EXPECT_EQ(firstNonZero(first.left, 1), d + c.leftAt) << c.before << " to " << c.after;
        EXPECT_EQ(firstNonZero(first.right, 1), d + c.rightAt) << c.before << " to " << c.after;
        EXPECT_NEAR(first.left[d + c.leftAt], 1.0f, 1e-6f);
    }
}

// ---- independent checks ----

TEST(JwSyncChorusReads, FourPointWeightsAreTheCubicLagrangeWeights)
{
    const float fractions[] = {0.0f, 0.1f, 0.25f, 0.3333f, 0.5f, 0.618f, 0.75f, 0.9f, 0.999f};
    // The reference script gets every fraction on its command line and prints four weights per
    // fraction, in the same order.
    std::string command = std::string(test::systemPython()) + " " + KORVEX_TEST_DIR + "/four_point_reference.py";
    for (float t : fractions)
        command += " " + std::to_string(t);
    const test::CommandResult result = test::runCommand(command);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream answers(result.output);
    for (float t : fractions) {
        double w[4];
        ASSERT_TRUE(answers >> w[0] >> w[1] >> w[2] >> w[3]) << result.output;
        const FourPointWeights q = fourPointWeights(t);
        EXPECT_NEAR(q.q0, w[0], 1e-6) << t;
        EXPECT_NEAR(q.q1, w[1], 1e-6) << t;
        EXPECT_NEAR(q.q2, w[2], 1e-6) << t;
        EXPECT_NEAR(q.q3, w[3], 1e-6) << t;
    }
}

TEST(JwSyncChorusReads, ImpulseLatencyOfTheTapsAtSeveralRatesAndAfterARateChange)
{
    struct Case {
        double rate;
        int newRate; // 0: none
        int mode;
        int leftAt, rightAt; // past int(rate * delay)
    } cases[] = {
        {22050, 0, 0, 2, 1}, {44100, 0, 0, 2, 1}, {96000, 0, 0, 2, 1}, {192000, 0, 0, 2, 1},
        {44100, 0, 2, 1, 1}, {192000, 0, 2, 1, 1}, {44100, 48000, 0, 2, 1}, {96000, 32000, 2, 1, 1},
    };
    for (const Case& c : cases) {
        ChorusRig rig(c.rate);
        // The rate changes before the state is loaded, so the latency must follow the new rate:
        // 48000 × 0.1234 gives d = 5923.
        if (c.newRate > 0)
            rig.module->setSampleRate(rig.module, c.newRate);
        holdStill(rig, "delay 0.1234 mix 1 spread 1 mode " + std::to_string(c.mode));
        const double rate = c.newRate > 0 ? c.newRate : c.rate;
        // At 44.1 kHz, d = int(5441.94) = 5441, so variant 0 puts the left impulse at 5443 and the
        // right at 5442.
        const int d = static_cast<int>(rate * 0.1234);
        const ChorusRig::Pair out = rig.play(d + 8, {{0, 1.0f}});
        const std::string what = std::to_string(rate) + " Hz, mode " + std::to_string(c.mode);
        EXPECT_EQ(firstNonZero(out.left, 0), d + c.leftAt) << what;
        EXPECT_EQ(firstNonZero(out.right, 0), d + c.rightAt) << what;
        EXPECT_NEAR(out.left[d + c.leftAt], 1.0f, 1e-6f) << what;
        // The held LFO leaves the impulse on the left as one sample of height 1, with nothing
        // after it.
        EXPECT_EQ(firstNonZero(out.left, d + c.leftAt + 1), -1) << what;
    }
}

// The sample after start at which the phase first passes `target`.
int phaseCrossing(const std::vector<float>& phases, int start, float target)
{
    // A crossing needs a strict rise through target between neighbours, so a phase already at or
    // above target at start is not counted.
    for (int i = start + 1; i < static_cast<int>(phases.size()); ++i)
        if (phases[i - 1] < target && phases[i] >= target)
            return i;
    return -1;
}

std::vector<int> restarts(const std::vector<float>& phases)
{
    std::vector<int> at;
    // A fall between neighbours marks a restart; a phase held level adds none.
    for (int i = 1; i < static_cast<int>(phases.size()); ++i)
        if (phases[i] < phases[i - 1])
            at.push_back(i);
    return at;
}

// At every rate the longest delay with the widest swing reads behind the write index: a step
// needs at least the shortest delay of the cycle to come through, even while the swing peaks.
TEST(JwSyncChorusReads, TapsStayBehindTheWriteIndexAtTheLongestDelayAndWidestSwing)
{
    for (double rate : {44100.0, 96000.0, 156000.0, 192000.0, 384000.0}) {
        const std::string lines = "delay 0.15 depth 0.05 mix 1 mode 2 steps_param 0 tempo_coarse_param 240";
        // At 44.1 kHz, swing ≈ 0.05 × 44100 × 1.0003 ≈ 2205.7 and d = 6615, so shortest = int(6616
        // − 2205.7) − 2 = 4408 samples.
        const double swing = 0.05 * rate * kLfoPeak;
        const int d = static_cast<int>(rate * 0.15);
        const int shortest = static_cast<int>(d + 1 - swing) - 2;
        ChorusRig probe(rate);
        probe.load(lines);
        probe.reset();
        const std::vector<float> phases = probe.phases(static_cast<int>(rate * 0.4));
        const std::vector<int> cycles = restarts(phases);
        ASSERT_FALSE(cycles.empty()) << rate;
        // The first crossing of 0.2452 after a restart is where the LFO peaks. It must lie more
        // than half the shortest delay in, so the step can start before it.
        const int peak = phaseCrossing(phases, cycles[0], 0.2452f);
        ASSERT_GT(peak, shortest / 2) << rate;

        ChorusRig rig(rate);
        rig.load(lines);
        rig.reset();
        // The step enters half the shortest delay before the peak, so its time in the line
        // straddles the swing's widest point.
        const int stepAt = peak - shortest / 2;
        rig.play(stepAt, {});
        rig.fill(2, 1.0f);
        rig.fill(3, 1.0f);
        // shortest + 2 × swing + 8 samples leaves room for the longest delay of the cycle, so by
        // the end the step must have arrived above 0.9.
        const std::vector<float> out = rig.collect(1, shortest + static_cast<int>(2.0 * swing) + 8);
        for (int i = 0; i < shortest; ++i)
            ASSERT_LT(std::fabs(out[i]), 1e-12f) << rate << " Hz: the step came through after " << i << " samples";
        EXPECT_GT(out.back(), 0.9f) << rate;
    }
}

// ---- the multi-effect's five settings ----

TEST(JwSyncChorusSettings, TheFiveStateTextsRunOnTheOwnClockWithTheirPeriodsAndAmplitudes)
{
    // Worked amplitudes: FlangerMono's 0.399 × 0.009477 ≈ 0.003781 s is below its depth of
    // 0.0140096, so the delay bounds it. ChorusMono's 0.399 × 0.00313981 ≈ 0.001253 exceeds
    // 0.000554384, so the depth stands.
    struct Case {
        const char* instance;
        const char* lines;
        double tempo, delay, amplitude; // amplitude: min(0.399 delay, depth), seconds
    } cases[] = {
        {"ChorusMono",
         "clock_source_param 0 tempo_coarse_param 35 tempo_fine_param 0 steps_param 0 delay 0.00313981 mix 0.5 "
         "spread 0.5 depth 0.000554384 feedback 0.0160206 mode 1",
         35.0, 0.00313981, 0.000554384},
        {"ChorusStereo",
         "clock_source_param 0 tempo_coarse_param 35 tempo_fine_param 0 steps_param 0 delay 0.00313981 mix 0.5 "
         "spread 0.826772 depth 0.000554384 feedback 0.0160206 mode 1",
         35.0, 0.00313981, 0.000554384},
        {"FlangerMono",
         "clock_source_param 0 tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 delay 0.009477 mix 0.5 "
         "spread 0.5 depth 0.0140096 feedback 0.646592 mode 2",
         5.4, 0.009477, 0.399 * 0.009477},
        {"FlangerStereo",
         "clock_source_param 0 tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 delay 0.009477 mix 0.5 "
         "spread 0.893701 depth 0.0140096 feedback 0.646592 mode 0",
         5.4, 0.009477, 0.399 * 0.009477},
        {"Vibrato",
         "clock_source_param 0 tempo_coarse_param 160 tempo_fine_param 0 steps_param 0 delay 0.0054549 mix 1 "
         "spread 1 depth 0.000241285 feedback 0.0160206 mode 2",
         160.0, 0.0054549, 0.000241285},
    };
    const double rate = 44100.0;
    for (const Case& c : cases) {
        const std::string text = std::string("jw_sync_chorus Chorus version 1\n{\n") + c.lines + "\n}\n";
        auto loaded = [&](ChorusRig& rig) {
            std::istringstream in(text);
            readModuleState(rig.module, in, false);
        };
        // The LFO period: 144 pulses of the own clock, 36 / T seconds.
        ChorusRig probe;
        loaded(probe);
        EXPECT_EQ(probe.data().clockSource, 0) << c.instance;
        // ChorusMono at tempo 35 gives 36 / 35 × 44100 = 45360 samples per cycle, and 2.6 periods
        // hold at least two restarts.
        const double period = 36.0 / c.tempo * rate;
        const std::vector<float> phases = probe.phases(static_cast<int>(2.6 * period));
        const std::vector<int> cycles = restarts(phases);
        ASSERT_GE(cycles.size(), 2u) << c.instance;
        EXPECT_NEAR(cycles[1] - cycles[0], period, 1.0) << c.instance;

        // The amplitude: an impulse timed to leave the left tap at the LFO's peak (and, in a second
        // run, at its trough) comes out round int(rate * delay) + 1 + amplitude * rate * 1.0003
        // samples later; the centroid of the output around there tells the delay.
        const int d = static_cast<int>(rate * c.delay);
        const double swing = c.amplitude * rate * kLfoPeak;
        for (const auto& [target, sign] : {std::pair{0.2452f, 1.0}, std::pair{0.7548f, -1.0}}) {
            const int at = phaseCrossing(phases, cycles[0], target) + 1; // its phase is the one before
            // Vibrato's numbers: d = int(240.56) = 240 and swing ≈ 10.64. The impulse therefore
            // goes in lround(251.64) = 252 samples before at for the peak and lround(230.36) = 230
            // before it for the trough.
            const int impulse = at - static_cast<int>(std::lround(d + 1 + sign * swing));
            ChorusRig rig;
            loaded(rig);
            const ChorusRig::Pair out = rig.play(at + 12, {{impulse, 1.0f}}, false);
            double sum = 0.0, moment = 0.0;
            // Both outputs are summed over the 17 samples around at. Taking the moment against the
            // impulse's time makes moment / sum the delay in samples.
            for (int i = at - 8; i <= at + 8; ++i) {
                const double y = static_cast<double>(out.left[i]) + out.right[i];
                sum += y;
                moment += y * (i - impulse);
            }
            // Only Vibrato, whose name starts with V, runs at mix 1; the others expect a sum of
            // 0.5.
            const double mix = c.instance[0] == 'V' ? 1.0 : 0.5;
            EXPECT_NEAR(sum, mix, 2e-3) << c.instance;
            // Removing d + 1 and dividing by rate × 1.0003 turns the centroid back into seconds.
            // The sign turns the trough's negative offset into a positive amplitude, which is
            // checked to 0.4 %.
            const double measured = sign * (moment / sum - d - 1) / (rate * kLfoPeak);
            EXPECT_NEAR(measured, c.amplitude, 0.004 * c.amplitude) << c.instance << " at phase " << target;
        }
    }
}

// Spread 0.5 makes both wet channels one; spread 1 swaps them (variants 0 and 1).
TEST(JwSyncChorusSettings, SpreadJoinsOrSwapsTheWetChannels)
{
    struct Case {
        int mode;
        const char* spread;
        bool equal;
    } cases[] = {{0, "0.5", true}, {1, "0.5", true}, {2, "1", true}, {0, "1", false}, {1, "0.8", false}};
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (const Case& c : cases) {
        ChorusRig rig;
        // Steps 0 and tempo 200 run the own clock, so the LFO moves while both inputs get the same
        // noise.
        rig.load(std::string("steps_param 0 tempo_coarse_param 200 mix 1 depth 0.002 spread ") + c.spread + " mode " +
                 std::to_string(c.mode));
        rig.reset();
        std::vector<float> left, right;
        for (int block = 0; block < 20; ++block) {
            for (int i = 0; i < ChorusRig::kBlock; ++i)
                rig.in(2)[i] = rig.in(3)[i] = noise(random);
            rig.run(ChorusRig::kBlock);
            left.insert(left.end(), rig.out(1), rig.out(1) + ChorusRig::kBlock);
            right.insert(right.end(), rig.out(2), rig.out(2) + ChorusRig::kBlock);
        }
        // Each case asks for sample-exact equality over 20 blocks: joined channels must match
        // exactly, while swapped or partly spread ones must differ.
        EXPECT_EQ(left == right, c.equal) << "mode " << c.mode << ", spread " << c.spread;
    }
    // Spread 1 in variant 0: the left output is the right-type tap of the right channel's ring, and
    // the other way round.
    ChorusRig rig;
    holdStill(rig, "delay 0.01 mix 1 spread 1 mode 0");
    // Only the left input gets the impulse. The left output, drawn from the right ring, stays
    // silent, and the right output shows the impulse at 442 = 441 + 1.
    const ChorusRig::Pair out = rig.play(450, {{0, 1.0f}}, false);
    EXPECT_EQ(firstNonZero(out.left, 0), -1);
    EXPECT_EQ(firstNonZero(out.right, 0), 442);
}

// ---- clock following ----

TEST(JwSyncChorusClock, LateClockPulsesLetThePhaseWaitAtOneAndEarlyOnesRestartIt)
{
    // A cycle of 20 pulses (steps 24, "1/8t"); at 120 beats per minute a pulse every 91.875
    // samples. After the cycle's last measured pulse the clock changes tempo.
    struct Case {
        const char* what;
        double tempoAfter;
        int waitLow, waitHigh; // samples the phase waits at 1 before the restart
        float peakLow, peakHigh;
    } cases[] = {
        {"on time", 120.0, 0, 2, 0.999f, 1.001f},
        {"late: half the tempo", 60.0, 88, 96, 0.999f, 1.001f},
        {"early: four times the tempo", 480.0, 0, 0, 0.95f, 0.975f},
    };
    for (const Case& c : cases) {
        ChorusRig rig;
        // Steps 24 make a 20-pulse cycle, and rig.clock drives input 1 at 120 beats per minute at
        // 44.1 kHz.
        rig.send(4, 24.0f);
        rig.clock(1, 44100.0, 120.0);
        JwSyncChorusData& d = rig.data();
        // Two whole cycles measure the interval; then on to the last pulse before the restart.
        int restartsSeen = 0;
        float last = 0.0f;
        for (int i = 0; i < 20000 && restartsSeen < 2; ++i) {
            rig.run(1);
            restartsSeen += d.phase < last ? 1 : 0;
            last = d.phase;
        }
        ASSERT_EQ(restartsSeen, 2) << c.what;
        // The rig runs on to the cycle's 20th pulse, then retimes the clock so that the next
        // pulse, which restarts the cycle, comes on time, late or early.
        while (d.pulseCount < 20)
            rig.run(1);
        rig.clock(1, 44100.0, c.tempoAfter);
        int wait = 0;
        float peak = d.phase;
        // The loop counts samples whose phase equals the one before and keeps the last phase
        // before the fall. Half the tempo moves the next pulse from 91.875 to 183.75 samples away,
        // about 92 samples of waiting at 1, while four times the tempo restarts the phase below 1.
        for (int i = 0; i < 1000; ++i) {
            const float before = d.phase;
            rig.run(1);
            if (d.phase < before)
                break;
            wait += d.phase == before ? 1 : 0;
            peak = d.phase;
        }
        // The pulse that restarts the cycle is counted as its first.
        EXPECT_EQ(d.pulseCount, 1) << c.what << ": the cycle restarted";
        EXPECT_GE(wait, c.waitLow) << c.what;
        EXPECT_LE(wait, c.waitHigh) << c.what;
        EXPECT_GE(peak, c.peakLow) << c.what;
        EXPECT_LE(peak, c.peakHigh) << c.what;
    }
}

TEST(JwSyncChorusClock, AConstantClockAboveTheThresholdGivesOneEdgeAndThePhaseHoldsAtOne)
{
    ChorusRig rig;
    rig.send(4, 24.0f);
    rig.clock(1, 44100.0, 120.0);
    JwSyncChorusData& d = rig.data();
    rig.render(4000);
    // The loop waits until eight pulses of the new cycle are counted and the square clock is low,
    // so the held level gives exactly one rise.
    while (!(d.pulseCount == 8 && rig.squareClock.level == 0.0f))
        rig.run(1);
    // With the square clock's port set to 0 and input 1 held at 0.7, above the threshold, only one
    // further pulse is counted.
    rig.squareClock.port = 0;
    rig.hold(1, 0.7f);
    const std::vector<float> phases = rig.phases(20000);
    EXPECT_EQ(d.pulseCount, 9);
    EXPECT_NEAR(phases.back(), 1.0f, 1e-3f);
    // The last 5000 phases are identical and no restart occurs in 20000 samples: the phase waits
    // at 1 for a pulse that never comes.
    EXPECT_TRUE(std::all_of(phases.end() - 5000, phases.end(), [&](float p) { return p == phases.back(); }));
    EXPECT_EQ(restarts(phases).size(), 0u);
}

// ---- gain and modulation ----

TEST(JwSyncChorusGain, EqualPowerCompensationAndMixModulation)
{
    // 2760, the mix companion, whose kMessageValue offset is added to the mix before the result is
    // held to 0..1.
    const int mixCompanion = 17 + kModulationOffset;
    // Worked cases: mix 0.5 with compensation gives 0.5 × √2 ≈ 0.7071 on both paths. Mix 0 with an
    // offset of 0.25 gives 0.75 dry and 0.25 wet, and offsets of ±3 pin the mix to 1 or 0.
    struct Case {
        const char* what;
        float mixPosition;
        int compensation;
        float mixOffset;
        float dry, wet; // the impulse's height straight through and out of the tap
    } cases[] = {
        {"mix 0.5, compensated: sqrt 2", 64.0f, 1, 0.0f, 0.5f * 1.4142135f, 0.5f * 1.4142135f},
        {"mix 0.5, plain", 64.0f, 0, 0.0f, 0.5f, 0.5f},
        {"mix 0, compensated: 1", 0.0f, 1, 0.0f, 1.0f, 0.0f},
        {"mix 1, compensated: 1", 127.0f, 1, 0.0f, 0.0f, 1.0f},
        {"mix 0 modulated by 0.25", 0.0f, 0, 0.25f, 0.75f, 0.25f},
        {"a modulated mix is held to 1", 64.0f, 0, 3.0f, 0.0f, 1.0f},
        {"and to 0", 64.0f, 0, -3.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        ChorusRig rig;
        holdStill(rig, "delay 0.01 mode 2");
        rig.send(17, c.mixPosition);
        rig.send(22, static_cast<float>(c.compensation), kMessagePosition);
        rig.send(mixCompanion, c.mixOffset, kMessageValue);
        EXPECT_EQ(rig.panelValue(22), c.compensation);
        rig.reset(); // glides land at the next block
        const ChorusRig::Pair out = rig.play(445, {{0, 1.0f}});
        // Sample 0 is the dry path. Sample 442 = int(44100 × 0.01) + 1 is the variant-2 tap's
        // latency, the same on both outputs.
        EXPECT_NEAR(out.left[0], c.dry, 1e-6f) << c.what;
        EXPECT_NEAR(out.left[442], c.wet, 1e-6f) << c.what;
        EXPECT_NEAR(out.right[442], c.wet, 1e-6f) << c.what;
    }
}

// A message glides over int(rate * 0.05) samples; the long delay keeps the wet signal out meanwhile.
TEST(JwSyncChorusGain, SettingsGlideOverFiftyMilliseconds)
{
    for (double rate : {44100.0, 96000.0}) {
        ChorusRig rig(rate);
        holdStill(rig, "delay 0.15 mode 2");
        rig.render(1);
        rig.send(17, 127.0f);
        rig.fill(2, 1.0f);
        // n is 2205 at 44.1 kHz and 4800 at 96 kHz. The 0.15 s delay, 6615 or 14400 samples, keeps
        // the wet input out of all n + 10 samples read.
        const int n = static_cast<int>(rate * 0.05);
        const std::vector<float> out = rig.render(n + 10);
        // The dry level falls linearly from 1 to 0. At n / 2 it is about 0.5, within 1e-4 during
        // the glide and exactly 0 from n on.
        for (int i : {0, 1, n / 2, n - 1, n, n + 9})
            EXPECT_NEAR(out[i], 1.0 - std::min(i, n) / static_cast<double>(n), i < n ? 1e-4 : 0.0)
                << rate << " Hz, sample " << i;
    }
}

// ---- outside input ----

TEST(JwSyncChorusState, HostileStateLinesRunWithoutFault)
{
    // clockRuns false marks the own-clock cases with a tempo of 0 or below, where no pulse may be
    // counted. Every other case also gets an outside clock at 200 beats per minute.
    struct Case {
        const char* lines;
        bool clockRuns;
    } cases[] = {
        {"steps_param 0 tempo_coarse_param 0", false},
        {"steps_param 0 tempo_coarse_param -40", false},
        {"steps_param 0 tempo_coarse_param 99999999999", true},
        {"delay -1 mode 0", true},
        {"delay nan mode 1", true},
        {"delay 1e30 mode 2", true},
        {"delay inf mode 0", true},
        {"depth 1e9 feedback 1e9 mode 2", true},
        {"mix nan spread -4 depth -5 feedback nan mode 0", true},
        {"mode 99 steps_param 2147483647", true},
        {"steps_param", true},
        {"mode -2147483648 steps_param -2147483648", true},
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (const Case& c : cases) {
        ChorusRig rig;
        rig.load(c.lines);
        if (c.clockRuns)
            rig.clock(1, 44100.0, 200.0);
        const int pulsesBefore = rig.data().pulseCount;
        bool finite = true;
        float largest = 0.0f;
        for (int block = 0; block < 200; ++block) {
            for (int k = 2; k <= 3; ++k)
                for (int i = 0; i < ChorusRig::kBlock; ++i)
                    rig.in(k)[i] = noise(random);
            rig.run(ChorusRig::kBlock);
            for (int k = 1; k <= 2; ++k)
                for (int i = 0; i < ChorusRig::kBlock; ++i) {
                    finite = finite && std::isfinite(rig.out(k)[i]);
                    largest = std::max(largest, std::fabs(rig.out(k)[i]));
                }
        }
        EXPECT_TRUE(finite) << c.lines;
        // Besides staying finite, the output must stay below 2000 in magnitude over 200 blocks of
        // noise, even with depth and feedback of 1e9.
        EXPECT_LT(largest, 2000.0f) << c.lines;
        if (!c.clockRuns) {
            EXPECT_EQ(rig.data().pulseCount, pulsesBefore) << c.lines << ": the own clock should stop";
        }
    }
    // Any mode other than 0 and 2 runs the two-voice chorus.
    ChorusRig one, other;
    one.load("mode 1");
    other.load("mode 99");
    one.fill(2, 0.5f);
    other.fill(2, 0.5f);
    // Variants 1 and 99 give sample-identical 3000-sample renders of the same input.
    EXPECT_EQ(one.render(3000), other.render(3000));
}

TEST(JwSyncChorusState, FactoryRefusesLinesItCannotRun)
{
    // The refused lines are a zero, negative or 2 MHz rate, a line without a name and an empty
    // line. Each failure must leave a diagnostic naming the module.
    for (const char* line : {"0 1024 chorus", "-44100 1024 chorus", "44100 1024", "", "2000000 1024 chorus"}) {
        clearEngineDiagnostic();
        EXPECT_EQ(create_jw_sync_chorus(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()).find("jw_sync_chorus"), std::string::npos) << line;
    }
    // Rings grow past 156 kHz only.
    EXPECT_EQ(jwSyncChorusRingLength(156000.0f), 32768u);
    EXPECT_EQ(jwSyncChorusRingLength(157000.0f), 65536u);
    EXPECT_EQ(jwSyncChorusRingLength(768000.0f), 262144u);
}

} // namespace
} // namespace qel
