// The "static_delay" and "sync_delay" modules: their targets, the glide against a single-precision
// reference, clock measurement and its five-second cap, messages, loads and state text.
#include "modules/effects/delays/static_delay.h"
#include "modules/effects/delays/sync_delay.h"

#include "modular/diagnostic.h"
#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

// The static delay has one input and the sync delay two (clock and signal), so the input count
// picks which record's line to read.
GlidingDelay& lineOf(RecordRig& rig)
{
    return rig.module->inputCount == 1 ? staticDelayData(rig.module)->line : syncDelayData(rig.module)->line;
}

// The reference's input: exact in single precision.
float fixtureInput(int n) { return static_cast<float>((37 * n) % 101 - 50) / 64.0f; }

// The target grows with the square of the position and reaches 5 s (220500 samples at 44100 Hz) at
// 127, e.g. (64/127)^2·220500 ≈ 55996. Negative positions give the target of their magnitude,
// positions above 127 stay at the cap, and the panel shows the position clamped to 0..127.
TEST(StaticDelay, TargetsFollowTheSquareLawUpToFiveSeconds)
{
    const struct {
        int position;
        float target;
    } cases[] = {{0, 0.0f}, {1, 13.0f}, {64, 55996.0f}, {127, 220500.0f}, {-64, 55996.0f}, {1000, 220500.0f}};
    for (const auto& c : cases) {
        RecordRig rig(create_static_delay, "44100 512 s");
        rig.send(1, static_cast<float>(c.position), kMessagePosition);
        EXPECT_EQ(lineOf(rig).target, c.target) << c.position;
        // Each new target starts a one-second glide, 44100 samples here.
        EXPECT_EQ(lineOf(rig).glideCount, 44100) << c.position;
        EXPECT_EQ(rig.panel(1).first, std::clamp(c.position, 0, 127));
    }
    // The free function gives the same targets without needing a record.
    EXPECT_EQ(staticDelayTarget(127, 44100.0f), 220500.0f);
    EXPECT_EQ(staticDelayTarget(64, 44100.0f), 55996.0f);
}

TEST(StaticDelay, GlideMatchesTheSinglePrecisionReference)
{
    constexpr int kSamples = 47000;
    constexpr int kChangeAt = 1000;
    // The reference runs at 44100 Hz with a ring of 2^18 samples, the size the static delay uses
    // at that rate. It runs for 47000 samples and moves to position 20 at sample 1000.
    const test::CommandResult reference =
        test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                         "/gliding_delay_reference.py 44100 262144 " + std::to_string(kSamples) + " " +
                         std::to_string(kChangeAt) + " 20");
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    std::istringstream expected(reference.output);

    RecordRig rig(create_static_delay, "44100 512 s");
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(lineOf(rig).glideCount, 44100); // the one-second glide from 0 to 0
    int mismatches = 0;
    for (int n = 0; n < kSamples; ++n) {
        if (n == kChangeAt)
            rig.send(1, 20.0f, kMessagePosition);
        // One sample per run, so the message takes effect at exactly the sample where the
        // reference changes.
        rig.in(1)[0] = fixtureInput(n);
        rig.run(1);
        double y = 0.0;
        double c = 0.0;
        // Each reference line holds the output sample and the glide position after it.
        ASSERT_TRUE(expected >> y >> c) << "sample " << n;
        // The positions agree to the bit; the reads to the rounding of a three-term sum.
        if (lineOf(rig).current != static_cast<float>(c) || std::abs(rig.out(1)[0] - y) > 2e-6)
            ++mismatches;
        // Stops at the first mismatch and prints the module's and the reference's values.
        ASSERT_LT(mismatches, 1) << "sample " << n << ": " << rig.out(1)[0] << " " << lineOf(rig).current
                                 << " expected " << y << " " << c;
    }
    // Position 20 gives (20/127)^2·220500 ≈ 5468, reached because the one-second glide has ended
    // 46000 samples after the change.
    EXPECT_EQ(lineOf(rig).current, 5468.0f);
}

TEST(StaticDelay, SameValueByMessageKeepsTheGlideByLoadRestartsIt)
{
    RecordRig rig(create_static_delay, "44100 512 s");
    rig.send(1, 64.0f, kMessagePositionFloat);
    rig.render(100);
    // 100 samples of the 44100-sample glide have run.
    EXPECT_EQ(lineOf(rig).glideCount, 44000);
    rig.send(1, 64.9f, kMessagePositionFloat);
    // 64.9 gives the same position as 64, so the target is unchanged and the glide keeps counting
    // instead of restarting.
    EXPECT_EQ(lineOf(rig).glideCount, 44000);
    rig.takeReports();
    rig.load("time_param 64");
    // Loading the same value restarts the full glide and reports parameter 1 once.
    EXPECT_EQ(lineOf(rig).glideCount, 44100);
    EXPECT_EQ(rig.takeReports(), std::vector<int>{1});
    EXPECT_EQ(rig.saveText(), "  time_param   64\n");
    // The older positional form holds the value alone.
    rig.load("12");
    EXPECT_EQ(staticDelayData(rig.module)->timeParam, 12);
    EXPECT_EQ(lineOf(rig).target, staticDelayTarget(12, 44100.0f));
    for (const char* wild : {"nan", "1e30", "-1e30"}) {
        rig.load(std::string("time_param ") + wild);
        // Non-finite and huge loaded values keep the target at or below the five-second cap, and
        // the line still renders.
        EXPECT_LE(lineOf(rig).target, 220500.0f) << wild;
        rig.render(600);
    }
}

// Ring sizes are powers of two that rise with the rate, each at least 5 s long (2^18 = 262144 ≥
// 220500 at 44100 Hz). Above 192000 Hz, at rate 0 or without a name, no record is made and the
// diagnostic names static_delay.
TEST(StaticDelay, RingByRateAndNoRecordAbove192kHz)
{
    const struct {
        const char* line;
        int length;
    } cases[] = {{"24000 512 s", 1 << 17}, {"44100 512 s", 1 << 18}, {"96000 512 s", 1 << 19},
                 {"192000 512 s", 1 << 20}, {"192001 512 s", 0},      {"0 512 s", 0},
                 {"44100 512", 0}};
    for (const auto& c : cases) {
        clearEngineDiagnostic();
        CModule* record = create_static_delay(c.line);
        if (c.length == 0) {
            EXPECT_EQ(record, nullptr) << c.line;
            EXPECT_NE(std::string(engineDiagnostic()).find("static_delay"), std::string::npos) << c.line;
            continue;
        }
        ASSERT_NE(record, nullptr) << c.line;
        EXPECT_EQ(staticDelayData(record)->line.length, c.length);
        // Records made directly by the factory are freed here, since no rig owns them.
        freeModuleRecord(record);
    }
}

struct SyncDelayRig : RecordRig {
    explicit SyncDelayRig(const char* line = "44100 512 sd") : RecordRig(create_sync_delay, line) {}
    SyncDelayData& data() { return *syncDelayData(module); }
    // Counts samples across play calls, so the clock phase and the fixture input carry on from one
    // call to the next.
    int sample = 0;
    // A clock of 1000 samples per cycle, rising at every multiple of 1000 after creation.
    void play(int n)
    {
        for (int done = 0; done < n;) {
            const int m = std::min(kBlock, n - done);
            for (int i = 0; i < m; ++i, ++sample) {
                // High for the first 500 samples of each 1000-sample cycle from sample 1000 on, so
                // rising edges fall at 1000, 2000 and so on.
                in(1)[i] = sample >= 1000 && sample % 1000 < 500 ? 1.0f : 0.0f;
                in(2)[i] = fixtureInput(sample);
            }
            run(m);
            done += m;
        }
    }
    // The fits values reported, and forgets them.
    std::vector<int> fitsReports()
    {
        std::vector<int> values;
        for (const GuiValueMessage& m : writer.messages) {
            // The only GUI report expected here is fits, parameter 2.
            EXPECT_EQ(m.parameterId, 2);
            values.push_back(m.value.i);
        }
        writer.messages.clear();
        return values;
    }
};

// The 62nd rising edge, at sample 62000, sets the target to the 62-cycle span times the division
// length: 62000 samples for one beat, 124000 for two.
TEST(SyncDelay, The62ndEdgeMeasuresTheClock)
{
    SyncDelayRig rig;
    rig.send(1, 20.0f, kMessagePosition); // a division of one beat
    rig.play(62000);
    EXPECT_EQ(rig.data().line.target, 0.0f);
    // Before that edge nothing has been measured, so there is no target and no glide.
    EXPECT_EQ(rig.data().line.glideCount, 0);
    rig.play(1);
    EXPECT_EQ(rig.data().line.target, 62000.0f);
    // 44099 because the measuring sample already took one step of the 44100-sample glide.
    EXPECT_EQ(rig.data().line.glideCount, 44099);
    EXPECT_EQ(rig.data().fits, 1);
    // The next measurement counts the 62 cycles since.
    rig.send(1, 17.0f, kMessagePosition); // two beats
    // The next measurement comes 62 cycles later, at sample 124000, and only then does the new
    // division apply.
    rig.play(61999);
    EXPECT_EQ(rig.data().line.target, 62000.0f);
    rig.play(1);
    EXPECT_EQ(rig.data().line.target, 124000.0f);
    // A glide ends within 0.2 % of its step and the read then keeps that distance.
    rig.play(44100);
    EXPECT_EQ(rig.data().line.glideCount, 0);
    EXPECT_NEAR(rig.data().line.current, 124000.0f, 0.002 * 62000);
    // The distance between the write and read indices, wrapped by the ring mask.
    const int distance = (rig.data().line.writeIndex - rig.data().line.readIndex) & rig.data().line.mask;
    EXPECT_NEAR(distance, 124000, 0.002 * 62000);
    rig.play(1);
    // The newest output sample is the input from distance samples before it; sample − 1 is the
    // index of that newest sample.
    EXPECT_EQ(rig.out(1)[0], fixtureInput(rig.sample - 1 - distance));
}

TEST(SyncDelay, LengthsBeyondFiveSecondsAreCappedAndReportedPerBlock)
{
    // 24·62000 = 1488000 exceeds 220500, so the target is capped and fits is 0.
    SyncDelayRig rig; // steps 7: 24 beats, 1488000 samples
    rig.takeReports();
    rig.play(62001);
    EXPECT_EQ(rig.data().line.target, 220500.0f);
    EXPECT_EQ(rig.data().fits, 0);
    std::vector<int> reports = rig.fitsReports();
    // Fits is reported once per block: 62001 samples in 512-sample blocks make 122 blocks.
    EXPECT_EQ(reports.size(), static_cast<std::size_t>((62001 + 511) / 512));
    rig.send(1, 20.0f, kMessagePosition);
    rig.play(62000);
    reports = rig.fitsReports();
    EXPECT_EQ(reports.back(), 1);
    // The span starts with reports of 0 and ends with 1 once the next measurement fits.
    EXPECT_EQ(reports.front(), 0);
    // Above 192 kHz the ring of 2^20 samples bounds the delay.
    SyncDelayRig fast("384000 512 fast");
    ASSERT_NE(fast.module, nullptr);
    // At 384000 Hz five seconds would need 1920000 samples, more than the 2^20-sample ring holds,
    // so the ring sets the longest delay.
    EXPECT_EQ(fast.data().line.longestDelay(), static_cast<float>((1 << 20) - 3));
}

// Steps are clamped to 0..24, float positions are truncated, and non-position kinds count as 0.
// Step 20 is one beat, 24 a third of a beat, 7 twenty-four beats and 0 four beats.
TEST(SyncDelay, StepsStayOnTheDivisionTable)
{
    const struct {
        float sent;
        int kind;
        int steps;
        float length;
    } cases[] = {{20.0f, kMessagePosition, 20, 1.0f}, {30.0f, kMessagePosition, 24, 1.0f / 3.0f},
                 {-3.0f, kMessagePositionFloat, 0, 4.0f}, {7.9f, kMessagePositionFloat, 7, 24.0f},
                 {5.0f, kMessageValue, 0, 4.0f}};
    for (const auto& c : cases) {
        SyncDelayRig rig;
        // Starting from step 12 makes every case a change from a known step.
        rig.send(1, 12.0f, kMessagePosition);
        rig.send(1, c.sent, c.kind);
        EXPECT_EQ(rig.data().steps, c.steps) << c.sent;
        EXPECT_EQ(rig.data().divisionLength, c.length) << c.sent;
        EXPECT_EQ(rig.panel(1).first, c.steps);
    }
    SyncDelayRig rig;
    // The default is step 7.
    EXPECT_EQ(rig.saveText(), "  steps_param 7\n");
    rig.takeReports();
    // Loads clamp the same way and nan gives 0. A bare number is the older positional form, and of
    // two numbers the second is kept. Each load reports parameter 1 once.
    for (const auto& [text, steps] : std::vector<std::pair<std::string, int>>{
             {"steps_param 99", 24}, {"steps_param -1", 0}, {"steps_param nan", 0}, {"15", 15}, {"3 9", 9}}) {
        rig.load(text);
        EXPECT_EQ(rig.data().steps, steps) << text;
        EXPECT_EQ(rig.takeReports(), std::vector<int>{1}) << text;
    }
}

} // namespace
} // namespace qel
