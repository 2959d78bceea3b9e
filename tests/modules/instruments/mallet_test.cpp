// The mallet: pre-delay, pulse against scipy, trigger laws, the rx4 variant, messages, panel
// positions, state text, sample rate, reset and refusals.
#include "modules/instruments/mallet.h"
#include "modules/instruments/mallet_rx4.h"

#include "support/record_rig.h"
#include "modular/diagnostic.h"
#include "dsp/fast_pow2.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace qel::test {
namespace {

// Reaches the mallet's state through the module's data pointer; tests read it and also write it,
// and such a write (the rx4 test's mod1..mod3) changes what the next block renders.
MalletPulseData& malletOf(RecordRig& rig) { return *static_cast<MalletPulseData*>(moduleData(rig.module)); }

// The first sample whose magnitude shows a strike (the idle stages only carry 1e-22 inputs).
int firstStrike(const std::vector<float>& y)
{
    // The 1e-12 threshold lies far above the idle residue and below any strike, so the first index
    // past it is the onset; -1 means nothing in the buffer crossed it.
    for (std::size_t i = 0; i < y.size(); ++i)
        if (std::abs(y[i]) > 1e-12f)
            return static_cast<int>(i);
    return -1;
}

// n samples; trigger from sample `at` on, the other inputs held.
std::vector<float> strikeAt(RecordRig& rig, int at, int n, float in2, float in3 = 0.0f, float in4 = 0.0f)
{
    // Renders in whole blocks of 512, so y may overshoot n until the final resize; inputs 2 to 4
    // are held again for every block.
    std::vector<float> y;
    for (int done = 0; done < n; done += 512) {
        for (int i = 0; i < 512; ++i)
            rig.input(1)[i] = done + i >= at ? 1.0f : 0.0f;
        rig.hold(2, in2);
        rig.hold(3, in3);
        rig.hold(4, in4);
        rig.run(512);
        y.insert(y.end(), rig.output(), rig.output() + 512);
    }
    y.resize(n);
    return y;
}

// The delays are 111 halved once per unit of input 2, fraction dropped: 1 gives 55, 2 gives 27, 7
// gives 111/128, which is 0, and -1 doubles to 222.
TEST(Mallet, TheStrikeComesAfterAPreDelayThatHalvesPerUnitOfStiffnessModulation)
{
    const struct {
        float in2;
        int delay;
    } cases[] = {{0.0f, 111}, {1.0f, 55}, {2.0f, 27}, {7.0f, 0}, {-1.0f, 222}};
    for (const auto& c : cases) {
        RecordRig rig(create_mallet, "44100 512 500 1 m");
        EXPECT_EQ(firstStrike(strikeAt(rig, 10, 1024, c.in2)), 10 + c.delay) << c.in2;
    }
    // A modulation far below 0 holds the delay to a finite count instead of overflowing it.
    RecordRig far(create_mallet, "44100 512 500 1 m");
    strikeAt(far, 0, 512, -1e30f);
    EXPECT_EQ(malletOf(far).strikePending, 1);
    EXPECT_GT(malletOf(far).countdown, 1000000);
}

// Each rendered pulse, from its first sample on, is checked against a reference script fed the
// mallet's own rate, stiffness, strength, held inputs and depths, so both sides start from the
// same numbers.
TEST(Mallet, ThePulseIsTheImpulseResponseOfItsFourStages)
{
    struct Case {
        const char* line;
        float in2, in3, in4;
        float mod1, mod2, mod3; // positions
    };
    const Case cases[] = {
        {"44100 512 500 1 m", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {"48000 512 2000 0.5 m", 0.5f, 0.25f, -1.0f, 64.0f, 64.0f, 64.0f},
        {"44100 512 60 2 m", 0.0f, 1.0f, 0.5f, 0.0f, 100.0f, 30.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordRig rig(create_mallet, c.line);
        rig.send(4, c.mod1);
        rig.send(5, c.mod2);
        rig.send(6, c.mod3);
        const MalletPulseData& d = malletOf(rig);
        const std::vector<float> y = strikeAt(rig, 0, 2048, c.in2, c.in3, c.in4);
        const int at = firstStrike(y);
        ASSERT_GE(at, 0);
        std::ostringstream arguments;
        // Nine significant digits carry each float to the script without loss.
        arguments.precision(9);
        arguments << d.sampleRate << ' ' << d.stiffness << ' ' << d.strength << ' ' << c.in2 << ' ' << c.in3 << ' '
                  << c.in4 << ' ' << d.mod1 << ' ' << d.mod2 << ' ' << d.mod3 << ' ' << (2048 - at);
        const CommandResult result = runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR +
                                                "/mallet_reference.py " + arguments.str());
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::istringstream values(result.output);
        double peak = 0.0;
        std::vector<double> expected;
        for (double v; values >> v;) {
            expected.push_back(v);
            peak = std::max(peak, std::abs(v));
        }
        // The script must print one value per sample from the strike through sample 2047.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(2048 - at));
        // The bound is 5e-5 of the reference's largest magnitude, one absolute tolerance for the
        // whole pulse, so the quiet tail is not held to a tighter relative test.
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(y[at + i], expected[i], peak * 5e-5) << "sample " << i;
    }
}

TEST(Mallet, TriggersNeedTheInputToFallBelowATenthAndTheTrigMessageArmsOne)
{
    RecordRig rig(create_mallet, "44100 512 500 1 m");
    // Held high: one strike.
    std::vector<float> y = strikeAt(rig, 0, 4096, 7.0f);
    // Counts rises from below to above the threshold; input 2 at 7 leaves no pre-delay, so the
    // single strike may start at sample 0, which the extra term covers.
    int strikes = 0;
    for (std::size_t i = 1; i < y.size(); ++i)
        if (std::abs(y[i - 1]) < 1e-12f && std::abs(y[i]) > 1e-12f)
            ++strikes;
    EXPECT_EQ(strikes + (std::abs(y[0]) > 1e-12f ? 1 : 0), 1);
    // A value of 0 arms nothing; any other value strikes after the pre-delay without a wire.
    RecordRig idle(create_mallet, "44100 512 500 1 m");
    idle.send(3, 0.0f);
    idle.hold(2, 0.0f);
    EXPECT_EQ(firstStrike(idle.render(1024)), -1);
    idle.send(3, 1.0f);
    // 111 is the pre-delay for input 2 at 0, counted from the start of the block after the
    // message.
    EXPECT_EQ(firstStrike(idle.render(1024)), 111);
    // The request is used up, so later blocks do not strike again.
    EXPECT_EQ(malletOf(idle).triggerRequest, 0);
}

TEST(Mallet, Rx4IsTheMalletAtStiffness500AndStrength1WithASquareDepthLaw)
{
    // The rx4 line carries no stiffness or strength, yet it must render like a mallet created with
    // 500 and 1.
    RecordRig rx4(create_mallet_rx4, "44100 1024 rx");
    ASSERT_NE(rx4.module, nullptr);
    EXPECT_STREQ(rx4.module->typeName, "mallet");
    EXPECT_STREQ(rx4.module->instanceName, "rx");
    RecordRig mallet(create_mallet, "44100 1024 500 1 m");
    for (int id : {4, 5, 6}) {
        rx4.send(id, 64.0f);
        mallet.send(id, 64.0f);
    }
    EXPECT_EQ(malletOf(rx4).mod1, 1.0f);
    EXPECT_NEAR(malletOf(mallet).mod1, 1.0f, 1e-6f);
    // Position 64 gives the mallet only about 1, so its depths are forced to exactly 1 to make the
    // two renders equal sample for sample.
    malletOf(mallet).mod1 = malletOf(mallet).mod2 = malletOf(mallet).mod3 = 1.0f;
    EXPECT_EQ(strikeAt(rx4, 5, 2048, 0.5f, 0.3f, 0.2f), strikeAt(mallet, 5, 2048, 0.5f, 0.3f, 0.2f));

    // Depth laws: (position, mallet depth, rx4 depth, mallet panel, rx4 panel)
    const struct {
        float position;
        float depth;
        float rx4Depth;
        int panel;
        int rx4Panel;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0, 0},
        {32.0f, 0.3333333f, 0.2539525f, 32, 32},
        {64.0f, 1.0f, 1.0f, 64, 64},
        {127.0f, 4.8857179f, 4.0000005f, 127, 127},
    };
    for (const auto& c : cases) {
        mallet.send(4, c.position);
        rx4.send(4, c.position);
        EXPECT_NEAR(malletOf(mallet).mod1, c.depth, 1e-5f) << c.position;
        EXPECT_NEAR(malletOf(rx4).mod1, c.rx4Depth, 1e-5f) << c.position;
        // Both modules report back the position that was sent, even where their depths differ.
        EXPECT_EQ(mallet.panel(4).first, c.panel) << c.position;
        EXPECT_EQ(rx4.panel(4).first, c.rx4Panel) << c.position;
    }
}

TEST(Mallet, MessagesPanelPositionsAndStateText)
{
    RecordRig rig(create_mallet, "44100 512 500 1 m");
    const struct {
        int id;
        float position;
        int panel;
    } cases[] = {{1, 64.0f, 64}, {1, 100.0f, 100}, {2, 126.0f, 126}, {2, 0.0f, 0}, {5, 20.0f, 20}, {6, 90.0f, 90}};
    for (const auto& c : cases) {
        rig.send(c.id, c.position);
        EXPECT_EQ(rig.panel(c.id), std::make_pair(c.panel, 0)) << "id " << c.id;
    }
    // Message 3 and id 7 take no position; they report 0 with the second field 1.
    EXPECT_EQ(rig.panel(3), std::make_pair(0, 1));
    EXPECT_EQ(rig.panel(7), std::make_pair(0, 1));
    rig.send(1, 64.0f);
    rig.send(2, 64.0f);
    // At position 64 this is about 283.04, the value the state text lists as cutoff.
    EXPECT_FLOAT_EQ(malletOf(rig).stiffness, 10.0f * fastPow2(64.0f * 0.075342625f));
    EXPECT_EQ(malletOf(rig).strength, 0.515625f);
    const std::string text = rig.saveText();
    // mod1 is 0 because id 4 was never sent; mod2 and mod3 come from positions 20 and 90 in the
    // loop.
    EXPECT_EQ(text, "   cutoff       283.04\n"
                    "   strength     0.515625\n"
                    "   mod1         0\n"
                    "   mod2         0.180737\n"
                    "   mod3         2.00834\n");
    RecordRig other(create_mallet, "44100 512 1000 2 m");
    // Loading replaces the 1000 and 2 from the line and skips the unknown key; each of the five
    // loaded values reports its id.
    other.load(text + " unknown 5");
    EXPECT_EQ(other.saveText(), text);
    EXPECT_EQ(other.takeReports(), (std::vector<int>{1, 2, 4, 5, 6}));
}

TEST(Mallet, SampleRateAndResetRecomputeTheRestingStages)
{
    RecordRig rig(create_mallet, "44100 512 500 1 m");
    // A strike first moves the stages off rest, so the checks below show the rate change and reset
    // recomputing them.
    strikeAt(rig, 0, 1024, 7.0f);
    MalletPulseData& d = malletOf(rig);
    rig.module->setSampleRate(rig.module, 96000);
    const float w = 500.0f * 6.2831855f / 96000.0f;
    EXPECT_FLOAT_EQ(d.log2Rate, std::log2(96000.0f));
    // k0 follows the new rate at once; k2, with seven times the same w, is checked after reset
    // along with the cleared s4, countdown and gate.
    EXPECT_FLOAT_EQ(d.k0, w / (1.0f + w));
    rig.module->reset(rig.module);
    EXPECT_FLOAT_EQ(d.k2, 7.0f * w / (1.0f + 7.0f * w));
    EXPECT_EQ(d.s4, 0.0f);
    EXPECT_EQ(d.countdown, 111);
    EXPECT_EQ(d.gate, 0);
}

TEST(Mallet, RefusesLinesWithoutARateOrAValue)
{
    for (const char* line : {"0 512 500 1 m", "44100 512 500 m", "-2 512 500 1 m", ""}) {
        // Cleared for each line so the diagnostic checked is the one this creation set.
        clearEngineDiagnostic();
        EXPECT_EQ(create_mallet(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()), "") << line;
    }
    for (const char* line : {"0 512 rx", "44100 512"}) {
        EXPECT_EQ(create_mallet_rx4(line), nullptr) << line;
    }
}

TEST(Mallet, BlocksAndMessagesStayRealtime)
{
    RecordRig rig(create_mallet, "44100 512 500 1 m");
    CountingWriter writer;
    // Any output the module writes to the host goes to a counting writer during the watched
    // rounds.
    rig.module->hostWriter = &writer;
    RealtimeWatch watch;
    for (int round = 0; round < 4; ++round) {
        // The gate alternates per round, so rises, falls, messages, parameter reads and resets all
        // run while allocations and locks are counted.
        rig.hold(1, round % 2 ? 0.0f : 1.0f);
        rig.hold(2, 3.0f);
        rig.run(512);
        for (int id : {1, 2, 3, 4, 5, 6}) {
            rig.send(id, 20.0f * round + 1.0f);
            ParameterMessage reply;
            rig.module->getParameterValue(rig.module, id, &reply);
        }
        rig.module->reset(rig.module);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
