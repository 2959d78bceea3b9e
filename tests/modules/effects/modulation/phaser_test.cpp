// The phaser family: its response against an outside reference, the coefficient law and its
// update grid, the LFO sweep, feedback and compensation, the on/off fade and the state rules.
#include "modules/effects/modulation/phaser.h"

#include "dsp/fast_pow2.h"
#include "modular/module_state.h"
#include "support/record_rig.h"
#include "support/signals.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;
using test::uniformNoise;

std::string phaserLine(int rate, float frequency, float feedback, float modulation, float depth)
{
    std::ostringstream line;
    line << rate << " 512 " << frequency << " " << feedback << " " << modulation << " " << depth << " phase";
    return line.str();
}

struct PhaserRig : RecordRig {
    PhaserRig(int rate, float frequency, float feedback, float modulation, float depth)
        : RecordRig(create_phaser, phaserLine(rate, frequency, feedback, modulation, depth).c_str())
    {
    }
    explicit PhaserRig(CModule* (*factory)(const char*), const char* line) : RecordRig(factory, line) {}
    PhaserData& data() { return *phaserData(module); }
};

float allPass(float g) { return (1.0f - g) / (1.0f + g); }

TEST(Phaser, AStillLfoGivesTheFourAllPassResponseWithFeedback)
{
    struct Case {
        int rate;
        float frequency, feedback, depth;
    } cases[] = {
        {44100, 550.0f, 0.0f, 0.5f}, {44100, 1000.0f, 0.5f, 0.25f}, {44100, 200.0f, 0.9f, 1.0f},
        {96000, 3000.0f, 0.3f, 0.75f}, {48000, 4096.0f, 0.7f, 0.5f},
    };
    const double frequencies[] = {0.001, 0.01, 0.05, 0.1, 0.3, 0.7, 1.5, 2.5, 3.1};
    const std::string dir = testing::TempDir();
    const std::string listPath = dir + "phaser_cases.txt";
    std::vector<std::vector<std::complex<double>>> measured;
    {
        std::ofstream list(listPath);
        list.precision(17);
        for (const Case& c : cases) {
            // "external_lfo" is 1 at creation and the LFO input is silent: g = k.
            PhaserRig rig(c.rate, c.frequency, c.feedback, 2.0f, c.depth);
            ASSERT_NE(rig.module, nullptr);
            EXPECT_EQ(rig.data().externalLfo.getValue(), 1.0f);
            const float k = static_cast<float>(c.rate) / (8.0f * c.frequency);
            const float a = allPass(k);
            EXPECT_EQ(rig.data().a, a);
            const std::vector<float> h = rig.play(test::impulse(1 << 15));
            EXPECT_EQ(rig.data().a, a); // the law gives the same coefficient on every update
            std::vector<std::complex<double>> values;
            for (double w : frequencies) {
                std::complex<double> sum = 0.0;
                for (std::size_t n = 0; n < h.size(); ++n)
                    sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
                values.push_back(sum);
            }
            measured.push_back(values);
            list << static_cast<double>(a) << " " << static_cast<double>(c.feedback) << " "
                 << static_cast<double>(c.depth);
            for (double w : frequencies)
                list << " " << w;
            list << "\n";
        }
    }
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " +
                                                        KORVEX_TEST_DIR + "/phaser_response.py " + listPath);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream answers(result.output);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (std::size_t j = 0; j < std::size(frequencies); ++j) {
            double re = 0.0, im = 0.0;
            ASSERT_TRUE(answers >> re >> im);
            EXPECT_LT(std::abs(measured[i][j] - std::complex<double>(re, im)), 2e-4 * std::max(1.0, std::hypot(re, im)))
                << "case " << i << " at " << frequencies[j] << ": " << measured[i][j] << " against " << re << " "
                << im;
        }
    }
}

TEST(Phaser, TheCoefficientFollowsTheLfoEveryTenthSampleAfterAReset)
{
    // A constant external LFO of 1 with modulation 1: g = k 2^-1, or k 2^1 with the inverter on.
    for (const bool inverted : {false, true}) {
        PhaserRig rig(44100, 1000.0f, 0.0f, 1.0f, 0.5f);
        // Message 6 with 1 turns the inverter on, which flips the sign of the exponent: with LFO 1
        // and modulation 1, k is doubled instead of halved.
        if (inverted)
            rig.send(6, 1.0f, kMessageValue);
        // Input 1 carries silent audio and input 2 is held at 1 as the external LFO, so only the
        // coefficient law is exercised.
        rig.hold(1, 0.0f);
        rig.hold(2, 1.0f);
        // Running 300 samples first moves the coefficient away from the bare k, so the checks
        // after reset() show that reset puts it back to allPass(k) and restarts the update count.
        rig.render(300);
        rig.reset();
        const float k = rig.data().base.current;
        // 44100 / 8000 = 5.5125, and allPass(5.5125) = -4.5125 / 6.5125, about -0.693.
        EXPECT_EQ(k, 44100.0f / 8000.0f);
        EXPECT_EQ(rig.data().a, allPass(k));
        // For nine single samples after the reset the coefficient must not move; any earlier
        // update breaks the exact ASSERT_EQ.
        for (int i = 1; i <= 9; ++i) {
            rig.run(1);
            ASSERT_EQ(rig.data().a, allPass(k)) << i;
        }
        rig.run(1);
        // On the tenth sample the update lands: 5.5125 * 0.5 = 2.75625 gives about -0.468, while
        // the inverted case gives 11.025.
        EXPECT_EQ(rig.data().a, allPass(k * (inverted ? 2.0f : 0.5f)));
    }
}

TEST(Phaser, TheInternalLfoSweepsATriangleAtTheSpeed)
{
    for (const bool inverted : {false, true}) {
        PhaserRig rig(44100, 800.0f, 0.0f, 2.0f, 0.5f);
        // Message 9 with 0 clears external_lfo so the built-in clock drives the sweep.
        rig.send(9, 0.0f, kMessageValue); // internal LFO
        if (inverted)
            rig.send(6, 1.0f, kMessageValue);
        EXPECT_EQ(rig.data().clock.tempo, 60.0f); // 1 Hz
        rig.hold(1, 0.0f);
        const float k = rig.data().base.current;
        // The clock starts at phase 0 and advances 1/44100 per sample.
        BeatClock clock;
        clock.init(44100.0f);
        clock.setTempo(60.0f);
        LfoWaveform triangle;
        triangle.init(LfoWaveform::kTriangle);
        triangle.setWidth(0.5f);
        for (int i = 1; i <= 44100; ++i) {
            const float l = advanceClockedPhase(clock, triangle, 0.0f, 0.0f, 1.0f);
            rig.run(1);
            // Only every tenth sample is checked, because the coefficient changes only on that
            // grid.
            if (i % 10 == 0) {
                // Modulation 2 makes the exponent -2l, or +2l when inverted. The value goes
                // through fastPow2 because the comparison is exact.
                const float e = inverted ? 2.0f * l : -(2.0f * l);
                ASSERT_EQ(rig.data().a, allPass(k * fastPow2(e))) << i;
            }
        }
    }
}

TEST(Phaser, FeedbackAboveTheLimitIsHeldThere)
{
    // Settled, then reset: the same noise gives the same output for every way past the limit.
    std::vector<std::vector<float>> outputs;
    struct Case {
        float feedback, modulator;
    } cases[] = {{0.9921875f, 0.0f}, {0.9f, 0.5f}, {2.0f, 0.0f}, {0.5f, 1e30f}};
    const std::vector<float> x = uniformNoise(4096, 3);
    for (const Case& c : cases) {
        PhaserRig rig(44100, 700.0f, c.feedback, 1.0f, 0.5f);
        if (c.modulator != 0.0f)
            rig.send(2745, c.modulator, kMessageValue);
        // Settling for 2000 samples and then resetting gives every case the same filter state.
        // Bit-identical output then shows that the clamped feedback is the same value in all
        // cases.
        rig.render(2000);
        rig.reset();
        outputs.push_back(rig.play(x));
    }
    for (std::size_t i = 1; i < outputs.size(); ++i)
        EXPECT_EQ(outputs[i], outputs[0]) << "case " << i;
}

TEST(Phaser, CompensationMakesUpForTheMix)
{
    struct Case {
        float depth, gain;
    } cases[] = {{0.0f, 1.0f}, {0.5f, 1.4142135f}, {1.0f, 1.0f}, {0.25f, 1.3065630f}};
    for (const Case& c : cases) {
        PhaserRig rig(44100, 1000.0f, 0.0f, 1.0f, c.depth);
        // Message 10 with 1 turns volume compensation on.
        rig.send(10, 1.0f, kMessageValue);
        rig.hold(1, 0.0f);
        rig.run(1);
        // Created with the snap flag: the first block takes the gain at once.
        EXPECT_NEAR(rig.data().compensation.current, c.gain, 2e-7f) << c.depth;
        // At depth 0 the gain is 1, so a held input of 0.3 must come out unchanged.
        if (c.depth == 0.0f) {
            rig.hold(1, 0.3f);
            rig.run(1);
            EXPECT_FLOAT_EQ(rig.out(1)[0], 0.3f);
        }
    }
    // Off: the ramp heads back to 1 over 0.05 s.
    PhaserRig rig(44100, 1000.0f, 0.0f, 1.0f, 0.5f);
    rig.send(10, 1.0f, kMessageValue);
    rig.run(1);
    rig.send(10, 0.0f, kMessageValue);
    rig.run(1);
    // 0.05 s at 44100 Hz is 2205 samples. 2204 remain once the one-sample block has run, and
    // rendering exactly those lands on 1.
    EXPECT_EQ(rig.data().compensation.remaining, 2204);
    rig.render(2204);
    EXPECT_EQ(rig.data().compensation.current, 1.0f);
}

TEST(Phaser, SwitchingOffFadesToTheDryInputWhileALoadedSwitchActsAtOnce)
{
    const std::vector<float> x = uniformNoise(6000, 11);
    PhaserRig on(44100, 900.0f, 0.4f, 1.0f, 0.7f);
    PhaserRig off(44100, 900.0f, 0.4f, 1.0f, 0.7f);
    // Message 65535 sent as a position switches the effect off through the fade path rather than
    // at once.
    off.send(65535, 0.0f, kMessagePosition);
    EXPECT_TRUE(off.data().fading);
    const std::vector<float> wet = on.play(x);
    const std::vector<float> faded = off.play(x);
    // The fade is rebuilt with the same LinearRamp type: 4410 samples (0.1 s) from 1 down to 0.
    // Each faded sample must equal dry plus (wet - dry) times the ramp, exactly.
    LinearRamp ramp;
    ramp.length = 4410;
    ramp.jumpTo(1.0f);
    ramp.setTarget(0.0f);
    for (int i = 0; i < 4410; ++i) {
        ASSERT_EQ(faded[i], x[i] + (wet[i] - x[i]) * ramp.current) << i;
        ramp.advance();
    }
    // After the fade the output is the dry input bit for bit, and the fading flag has cleared.
    for (int i = 4410; i < 6000; ++i)
        ASSERT_EQ(faded[i], x[i]) << i;
    EXPECT_FALSE(off.data().fading);

    PhaserRig loaded(44100, 900.0f, 0.4f, 1.0f, 0.7f);
    // A state load of "on_off 0" acts at once, with no fade, so the whole block is dry.
    loaded.load("on_off 0");
    const std::vector<float> dry = loaded.play(x);
    EXPECT_EQ(dry, x);
    // Its filters stood still at their start, so switched on by a load it plays as the first one did.
    loaded.load("on_off 1");
    EXPECT_FALSE(loaded.data().fading);
    EXPECT_EQ(loaded.play(x), wet);
}

TEST(Phaser, OldStatesWithoutTheSwitchTakeTheExternalLfo)
{
    struct Case {
        CModule* (*factory)(const char*);
        const char* line;
        const char* state;
        float externalLfo;
        // The count is how many times id 9 shows up in the reports taken during the load alone.
        long reportsOfTheSwitch; // the rule's own report, then the load's list of every parameter
    } cases[] = {
        {create_phaser, "44100 512 550 0.5 1 0.5 p", "frequency 800", 1.0f, 2},
        {create_phaser, "44100 512 550 0.5 1 0.5 p", "frequency 800\nexternal_lfo 0", 0.0f, 2},
        {create_phaser, "44100 512 550 0.5 1 0.5 p", "depth 0.3", 0.0f, 1},
        {create_sync_phaser, "44100 512 p", "frequency 800", 0.0f, 1},
    };
    for (const Case& c : cases) {
        PhaserRig rig(c.factory, c.line);
        // external_lfo is cleared first, so a load that sets it back to 1 can be seen.
        // takeReports() then drains what this send reported.
        rig.send(9, 0.0f, kMessageValue);
        rig.takeReports();
        rig.load(c.state);
        EXPECT_EQ(rig.data().externalLfo.getValue(), c.externalLfo) << c.state;
        // In the cases shown, external_lfo becomes 1 only for the plain phaser loading a state
        // that has frequency but no external_lfo. The sync phaser and a depth-only state leave it
        // at 0.
        const std::vector<int> reports = rig.takeReports();
        EXPECT_EQ(std::count(reports.begin(), reports.end(), 9), c.reportsOfTheSwitch) << c.state;
    }
    // A frequency change reports the whole hertz under id 5.
    PhaserRig rig(44100, 550.0f, 0.5f, 1.0f, 0.5f);
    rig.takeReports();
    rig.send(1, 1234.9f, kMessageValue);
    EXPECT_EQ(rig.takeReports(), std::vector<int>{5});
    // The panel shows 1234, the whole hertz truncated from 1234.9 rather than rounded.
    EXPECT_EQ(rig.panel(5), std::make_pair(1234, 0));
    // The new centre is 44100 / 9879.2, about 4.464.
    EXPECT_FLOAT_EQ(rig.data().base.target, 44100.0f / (8.0f * 1234.9f));
}

TEST(Phaser, ThreeFactoriesOneRecordType)
{
    struct Case {
        CModule* (*factory)(const char*);
        const char* line;
        int inputs;
        int version;
        float frequency, feedback, modulation, depth;
    } cases[] = {
        {create_phaser, "44100 512 550.0 0.5 0.0 0.0 a", 2, 1, 550.0f, 0.5f, 0.0f, 0.0f},
        {create_sync_phaser, "44100 512 b", 4, 2, 1000.0f, 0.5f, 1.0f, 0.25f},
        {createMultiEffectPhaser, "48000 512 550.0 0.5 0.0 0.0 c", 4, 2, 550.0f, 0.5f, 0.0f, 0.0f},
        // Construction values outside the ranges are held to them.
        {create_phaser, "44100 512 10 3 9 -1 d", 2, 1, 32.0f, 0.9921875f, 4.0f, 0.0f},
    };
    for (const Case& c : cases) {
        PhaserRig rig(c.factory, c.line);
        ASSERT_NE(rig.module, nullptr) << c.line;
        EXPECT_STREQ(rig.module->typeName, "phaser");
        EXPECT_EQ(rig.module->inputCount, c.inputs);
        EXPECT_EQ(rig.module->outputCount, 1);
        EXPECT_EQ(rig.module->version, c.version);
        EXPECT_EQ(rig.data().frequency.getValue(), c.frequency) << c.line;
        EXPECT_EQ(rig.data().feedback.getValue(), c.feedback) << c.line;
        EXPECT_EQ(rig.data().modulation.getValue(), c.modulation) << c.line;
        EXPECT_EQ(rig.data().depth.getValue(), c.depth) << c.line;
    }
    PhaserRig rig(create_sync_phaser, "44100 512 b");
    std::vector<std::string> names;
    // The parameter list is walked as linked, so the expected names also fix their order.
    for (ParameterEntry* e = rig.module->parameters->first; e; e = e->next)
        names.emplace_back(e->parameter->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"on_off", "modulation", "modulation_auto_modulator", "depth",
                                               "depth_auto_modulator", "inverter", "feedback",
                                               "feedback_auto_modulator", "frequency", "frequency_auto_modulator",
                                               "sync_index", "speed", "speed_auto_modulator", "external_lfo",
                                               "has_volume_compensation"}));
    // Divisions 1 to 24 follow the clock input at a quarter of their beats; 0 runs free again.
    rig.send(7, 20.0f, kMessageValue);
    EXPECT_TRUE(rig.data().clock.synced);
    EXPECT_EQ(rig.data().clock.divisionLength, 0.25f);
    // A speed of 120 sent while synced is kept, and it becomes the free-running tempo once
    // division 0 unsyncs.
    rig.send(8, 120.0f, kMessageValue);
    rig.send(7, 0.0f, kMessageValue);
    EXPECT_FALSE(rig.data().clock.synced);
    EXPECT_EQ(rig.data().clock.tempo, 120.0f);
    // The three lines are one field short, a zero rate, and no parameters at all. Each is refused
    // with a diagnostic that names the phaser.
    for (const char* line : {"44100 512 550 0.5 0 a", "0 512 550 0.5 0 0 a", "44100 512"}) {
        EXPECT_EQ(create_phaser(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()).find("phaser"), std::string::npos) << line;
    }
    EXPECT_EQ(create_sync_phaser("-1 512 b"), nullptr);
}


TEST(Phaser, ARateChangeRetunesTheSweepCentreOverAHundredUpdates)
{
    PhaserRig rig(44100, 1000.0f, 0.0f, 1.0f, 0.5f);
    // With message 2744 at 1, the target becomes 44100 / 16000 = 2.75625, half of 5.5125.
    rig.send(2744, 1.0f, kMessageValue); // an octave up: k halves
    EXPECT_FLOAT_EQ(rig.data().base.target, 44100.0f / 16000.0f);
    rig.render(1000);
    // The new rate's k comes without the frequency's modulation, until the frequency moves again.
    rig.module->setSampleRate(rig.module, 96000);
    EXPECT_EQ(rig.data().base.target, 96000.0f / 8000.0f);
    // The base glides toward the target in 100 updates of 10 samples each. After 990 samples it
    // has not arrived; after 1000 it sits exactly on 12.
    rig.render(990);
    EXPECT_NE(rig.data().base.current, rig.data().base.target);
    rig.render(10);
    EXPECT_EQ(rig.data().base.current, 96000.0f / 8000.0f);
    // Moving the frequency brings the octave back: 96000 / (8 * 2000 * 2) = 3.
    rig.send(1, 2000.0f, kMessageValue);
    EXPECT_FLOAT_EQ(rig.data().base.target, 96000.0f / 32000.0f);
}

} // namespace
} // namespace qel
