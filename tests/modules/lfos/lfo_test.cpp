// The "lfo" module: its four waves, the frequency scale, panel values, state text and the
// phase and rate it takes from the host's transport.
#include "modular/sync_input_port.h"
#include "modular/tempo_sync.h"
#include "modules/lfos/lfo.h"
#include "support/record_rig.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

// Sample rate used to turn hertz into per-sample phase increments; it matches the rate in the
// rig's creation text, so computed increments agree with the module's own.
constexpr float kRate = 44100.0f;

// Each rig builds a fresh lfo module. setFrequency loads a one-key state text, so it sets the rate
// in hertz directly rather than through the control scale of id 1.
struct LfoRig : RecordRig {
    LfoRig() : RecordRig(create_lfo, "44100 512 lfo1") {}
    LfoData& data() { return *lfoData(module); }
    void setFrequency(float hz) { load(" frequency " + std::to_string(hz)); }
};

// What each wave's recurrence gives from phase 0 and value 1 at a fixed increment.
std::vector<float> expectedWave(int wave, float inc, int n)
{
    // The loop adds the increment before computing each value, so the first output already sits
    // one step into the cycle. Wrapping differs by wave: the triangle and square wrap once x
    // reaches 1, but the cubic only once x exceeds 1.
    std::vector<float> y;
    float x = 0.0f;
    float v = 1.0f;
    for (int i = 0; i < n; ++i) {
        x += inc;
        if (wave == 0) {
            // Triangle: it falls by 4·inc per sample over the first half and rises over the
            // second. At the wrap it jumps back to 1 instead of continuing the ramp.
            if (x < 0.5f)
                v -= 4.0f * inc;
            else if (x < 1.0f)
                v += 4.0f * inc;
            else {
                x -= 1.0f;
                v = 1.0f;
            }
        } else if (wave == 1) {
            if (x >= 1.0f)
                x -= 1.0f;
            v = x >= 0.5f ? -1.0f : 1.0f;
        } else {
            if (x > 1.0f)
                x -= 1.0f;
            // The constant scales x(x−0.5)(x−1), whose extremes lie near x≈0.211 and 0.789 with
            // magnitude 1/(12√3)≈0.048, so the peaks reach ±1.
            v = 20.785267f * x * (x - 0.5f) * (x - 1.0f);
        }
        y.push_back(v);
    }
    return y;
}

TEST(LfoWaves, EachWaveFollowsItsRecurrenceAndShape)
{
    struct Case {
        int wave;
        float atQuarter, atHalf; // value a quarter and half a cycle in
    };
    // Worked values at inc = 0.001. At y[249], x = 0.25: the triangle gives 1−4·0.25 = 0 and the
    // cubic gives 20.785·0.25·(−0.25)·(−0.75) ≈ 0.974. At y[502], x = 0.503: the triangle has
    // risen 0.003·4 from −1, giving −0.988.
    const Case cases[] = {{0, 0.0f, -0.988f}, {1, 1.0f, -1.0f}, {2, 0.974f, -0.0156f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        LfoRig rig;
        rig.send(2, static_cast<float>(c.wave));
        rig.setFrequency(44.1f); // 1000 samples per cycle
        const float inc = 44.1f / kRate;
        const std::vector<float> y = rig.render(3000, 300);
        const std::vector<float> expected = expectedWave(c.wave, inc, 3000);
        for (int i = 0; i < 3000; ++i)
            ASSERT_NEAR(y[i], expected[i], 1e-5f) << i;
        EXPECT_NEAR(y[249], c.atQuarter, 0.02f);
        EXPECT_NEAR(y[502], c.atHalf, 0.01f);
    }
    // The cubic's peaks: about +1 near 0.211 and -1 near 0.789 of the cycle.
    LfoRig cubic;
    cubic.setFrequency(44.1f);
    const std::vector<float> y = cubic.render(1000);
    EXPECT_NEAR(y[210], 1.0f, 0.01f);
    EXPECT_NEAR(y[788], -1.0f, 0.01f);
}

TEST(LfoWaves, ConstructionRunsTheCubicItReportsAndOtherWaveNumbersSelectTheTriangle)
{
    LfoRig rig;
    // panel returns (value, answer): a fresh module reports wave 2, the cubic, with answer 0.
    EXPECT_EQ(rig.panel(2), std::make_pair(2, 0));
    rig.setFrequency(44.1f);
    EXPECT_NEAR(rig.render(1)[0], 20.785267f * 0.001f * (0.001f - 0.5f) * (0.001f - 1.0f), 1e-6f);
    for (float w : {7.0f, -1.0f}) {
        LfoRig other;
        other.send(2, w);
        other.setFrequency(44.1f);
        EXPECT_EQ(other.panel(2).first, 0);
        // An out-of-range wave number reports 0 and renders the triangle's first step, 1 − 4·inc.
        EXPECT_FLOAT_EQ(other.render(1)[0], 1.0f - 4.0f * (44.1f / kRate));
    }
}

TEST(LfoWaves, RandomStepsOnlyWhenThePhaseExceedsOne)
{
    LfoRig rig;
    rig.send(2, 3.0f);
    // 11025/44100 is exactly 0.25, so the phase reaches exactly 1.0 on the fourth sample. Because
    // the draw needs the phase to exceed one, each value lasts four samples.
    rig.setFrequency(11025.0f); // a quarter cycle per sample: the phase meets 1 exactly
    const std::vector<float> y = rig.render(17);
    // Phases 0.25 0.5 0.75 1.0 hold the first value; 1.25 draws.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(y[i], 1.0f);
    for (int start : {4, 8, 12}) {
        for (int i = start; i < start + 4; ++i)
            EXPECT_EQ(y[i], y[start]);
        EXPECT_GE(y[start], -1.0f);
        EXPECT_LE(y[start], 1.0f);
    }
    // Consecutive draws differ, so a value is really drawn at each wrap rather than repeated.
    EXPECT_NE(y[4], y[8]);
    // Another instance draws other values.
    LfoRig second;
    second.send(2, 3.0f);
    second.setFrequency(11025.0f);
    // A second module's first draw differs from the first module's, so the random sequence is not
    // shared between instances.
    EXPECT_NE(second.render(5)[4], y[4]);
}

TEST(LfoFrequency, ControlEndsGiveTheirFrequenciesMeasuredByNumpy)
{
    struct Case {
        float position, hz;
        int samples;
    };
    // The slow end gets 30 seconds, about 4.5 cycles at 0.15 Hz, so the measurement spans several
    // periods. Both cases must land within 0.2 %.
    const Case cases[] = {{0.0f, 0.15f, 44100 * 30}, {127.0f, 19.17f, 44100 * 2}};
    for (const Case& c : cases) {
        LfoRig rig;
        rig.send(1, c.position);
        const std::vector<float> y = rig.render(c.samples);
        const std::string path = ::testing::TempDir() + "lfo_wave.txt";
        {
            std::ofstream file(path);
            for (float v : y)
                file << v << '\n';
        }
        // The Python script reads the written samples and the sample rate and prints one
        // frequency, which stod parses.
        const auto run = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                                          "/lfo_reference.py " + path + " 44100");
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_NEAR(std::stod(run.output), c.hz, c.hz * 0.002) << c.position;
        std::remove(path.c_str());
    }
}

TEST(LfoPanel, ValuesFollowTheirFormulasAndUnknownIdsAnswerOne)
{
    LfoRig rig;
    rig.send(1, 64.0f);
    // Control scale: hz = 0.15·e^(0.0382·position). Position 127 gives 0.15·e^4.85 ≈ 19.17 Hz, and
    // position 64 gives about 1.73 Hz.
    const float hz = 0.15f * std::exp(0.03819241f * 64.0f);
    struct Case {
        int id, value, answer;
    };
    // Id 1 inverts the scale (6.67 ≈ 1/0.15, 26.18 ≈ 1/0.0382), truncated by the int cast. Id 5 is
    // hz·15 truncated, so 1.73 Hz reads 25. Ids 3, 4 and 6 answer 1.
    const Case cases[] = {
        {1, static_cast<int>(std::log(hz * 6.6666665f) * 26.18321f), 0},
        {2, 2, 0},
        {5, static_cast<int>(hz * 15.0f), 0},
        {7, 0, 0},
        {8, nearestSyncDivision(1.0f), 0},
        {3, 0, 1},
        {4, 0, 1},
        {6, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rig.panel(c.id), std::make_pair(c.value, c.answer)) << c.id;
}

TEST(LfoLeds, HalvesOfTheCycleAreLitAboutEvery2502Samples)
{
    LfoRig rig;
    rig.module->saved = 0; // the lamps do not depend on it
    // A cycle is 4000 samples. At sample 2501 the phase is about 0.625, in the second half, and at
    // 5003 it has wrapped to about 0.25.
    rig.setFrequency(kRate / 4000.0f);
    rig.render(5000);
    // Lamp 3 goes off and lamp 4 on when the second half is reached, and the reverse at the
    // return.
    ASSERT_EQ(rig.writer.messages.size(), 2u); // at sample 2501 the phase is past one half
    EXPECT_EQ(rig.writer.messages[0].parameterId, 3);
    EXPECT_EQ(rig.writer.messages[0].value.i, 0);
    EXPECT_EQ(rig.writer.messages[1].parameterId, 4);
    EXPECT_EQ(rig.writer.messages[1].value.i, 1);
    rig.render(1000);
    ASSERT_EQ(rig.writer.messages.size(), 4u); // 5003: in the first half again
    EXPECT_EQ(rig.writer.messages[2].value.i, 1);
    EXPECT_EQ(rig.writer.messages[3].value.i, 0);
}

// The host-linked port must be attached before control 7 turns sync on, since sync is refused
// without one.
struct SyncedLfo : LfoRig {
    QelSyncInputPort port;
    SyncedLfo(int wave = 2)
    {
        send(2, static_cast<float>(wave));
        EXPECT_EQ(module->acceptsService(module, kServiceTransport), 1);
        EXPECT_EQ(module->attachService(module, kServiceTransport, static_cast<CSyncInputPort*>(&port)), 1);
        send(7, 1.0f);
    }
    // A zero-length block reads the transport without advancing the phase, so the tests see only
    // what the transport set.
    void block() { module->processBlock(module, 0); }
};

// Python's math.fmod gives an independent reference. %.17g passes each double to Python without
// rounding loss, and repr prints the result at full precision.
double pythonFmod(double a, double b)
{
    char line[200];
    std::snprintf(line, sizeof line, "%s -c \"import math; print(repr(math.fmod(%.17g, %.17g)))\"",
                  test::systemPython(), a, b);
    const auto run = test::runCommand(line);
    EXPECT_EQ(run.exitCode, 0);
    return std::stod(run.output);
}

TEST(LfoSync, TransportStartSetsThePhaseFromTheSongPosition)
{
    struct Case {
        double position;
        float controlPosition; // selects the sync length
        int wave;
    };
    // With sync on, control 1 runs opposite to the division scale, so 127 −
    // positionFromSyncDivision(k) selects division k.
    const Case cases[] = {{13.3, 127.0f - positionFromSyncDivision(10), 0},
                          {1234.567, 127.0f - positionFromSyncDivision(13), 1},
                          {7.77, 127.0f - positionFromSyncDivision(2), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        SyncedLfo rig(c.wave);
        rig.send(1, c.controlPosition);
        const float length = rig.data().syncLength;
        rig.port.current = {true, 140.0f, c.position};
        rig.block();
        // The phase is the song position's remainder within one sync length, expressed in cycles.
        const float expected = static_cast<float>(pythonFmod(c.position, length)) / length;
        EXPECT_FLOAT_EQ(rig.data().phase, expected);
        // Beats per sample divided by beats per cycle. At 140 bpm and a one-beat length this is
        // 140/(60·44100) ≈ 5.29e-5.
        EXPECT_FLOAT_EQ(rig.data().increment, 140.0f / (60.0f * kRate * length));
        if (c.wave == 0) {
            // The triangle and square values are set straight from the new phase. The cubic value
            // is not checked here.
            EXPECT_FLOAT_EQ(rig.data().value, expected >= 0.5f ? 4.0f * expected - 1.0f : 1.0f - 4.0f * expected);
        } else if (c.wave == 1) {
            EXPECT_EQ(rig.data().value, expected < 0.5f ? 1.0f : -1.0f);
        }
    }
}

TEST(LfoSync, TempoChangeWhileStoppedRetunesAndStopKeepsRunning)
{
    SyncedLfo rig;
    rig.port.current = {true, 120.0f, 0.5};
    rig.block();
    rig.render(100);
    const float runningInc = rig.data().increment;
    // The default sync length is one beat, so 120 bpm gives 120/(60·44100) per sample.
    EXPECT_FLOAT_EQ(runningInc, 120.0f / (60.0f * kRate));
    // Stop: the oscillator runs on at the synced increment.
    rig.port.current = {false, 120.0f, 3.0};
    const float before = rig.data().phase;
    rig.render(100);
    EXPECT_FLOAT_EQ(rig.data().increment, runningInc);
    EXPECT_NEAR(rig.data().phase, before + 100 * runningInc, 1e-5f);
    // A tempo change while stopped retunes without moving the phase.
    rig.port.current = {false, 90.0f, 3.0};
    const float held = rig.data().phase;
    rig.block();
    EXPECT_EQ(rig.data().phase, held);
    EXPECT_FLOAT_EQ(rig.data().increment, 90.0f / (60.0f * kRate));
    // Starting again takes the song position.
    rig.port.current = {true, 90.0f, 0.25};
    rig.block();
    EXPECT_FLOAT_EQ(rig.data().phase, 0.25f);
}

TEST(LfoSync, ControlOneWithSyncChangesOnlyTheLengthAndSwitchingOffRestoresTheFrequency)
{
    SyncedLfo rig;
    rig.send(1, 127.0f - positionFromSyncDivision(16));
    EXPECT_EQ(rig.data().syncLength, syncDivisionBeats(16));
    EXPECT_EQ(rig.data().frequency, 1.0f);
    EXPECT_EQ(rig.panel(8).first, 16);
    EXPECT_EQ(rig.panel(1).first, 127 - static_cast<int>(positionFromSyncDivision(16)));
    rig.takeReports();
    rig.send(7, 0.0f);
    // Switching sync off reports ids 1, 5 and 8, and the increment goes back to frequency/rate,
    // here 1 Hz.
    EXPECT_EQ(rig.takeReports(), (std::vector<int>{1, 5, 8}));
    EXPECT_FLOAT_EQ(rig.data().increment, 1.0f / kRate);
}

TEST(LfoSync, WithoutAHostLinkedPortSyncStaysOffAndReportsSeven)
{
    struct Case {
        bool attach, hostLinked, saved;
        std::vector<int> reports;
    };
    // A missing or plain port refuses sync and reports id 7. Ids 1, 5 and 8 follow only while
    // saved is set. Only a host-linked port keeps id 7 at 1.
    const Case cases[] = {
        {false, false, true, {7, 1, 5, 8}},
        {true, false, true, {7, 1, 5, 8}},
        {true, false, false, {7}},
        {true, true, true, {1, 5, 8}},
    };
    for (const Case& c : cases) {
        LfoRig rig;
        CSyncInputPort plain;
        QelSyncInputPort linked;
        if (c.attach)
            rig.module->attachService(rig.module, kServiceTransport,
                                      c.hostLinked ? static_cast<CSyncInputPort*>(&linked) : &plain);
        rig.module->saved = c.saved ? 1 : 0;
        rig.send(7, 1.0f);
        EXPECT_EQ(rig.takeReports(), c.reports);
        EXPECT_EQ(rig.panel(7).first, c.hostLinked ? 1 : 0);
    }
}

TEST(LfoState, SavedTextRoundTripsAndReportsInOrder)
{
    SyncedLfo rig(3);
    rig.send(1, 30.0f);
    rig.send(7, 0.0f);
    rig.send(1, 90.0f);
    rig.send(7, 1.0f);
    const std::string text = rig.saveText();
    EXPECT_EQ(text.substr(0, 15), "   frequency   ");
    EXPECT_EQ(test::savedValue(text, "wave_type"), "3");
    EXPECT_EQ(test::savedValue(text, "sync_on_off"), "1");

    SyncedLfo copy(0);
    copy.send(7, 0.0f);
    copy.takeReports();
    // The unknown key is skipped, and the load reports ids 1, 2, 5, 7 and 8 in that order.
    copy.load(text + " unknown 5");
    EXPECT_EQ(copy.takeReports(), (std::vector<int>{1, 2, 5, 7, 8}));
    EXPECT_EQ(copy.saveText(), text);
    EXPECT_EQ(copy.data().waveType, 3);
    // Loading with sync on leaves a resync pending, so the next block takes the phase from the
    // transport.
    EXPECT_TRUE(copy.data().resyncPending);
    // Without a host-linked port the loaded sync stays off.
    LfoRig plain;
    plain.load(text);
    EXPECT_EQ(plain.panel(7).first, 0);
}

TEST(LfoRealtime, BlocksAndMessagesAllocateNothingAndAHugeRateStaysBounded)
{
    SyncedLfo rig(0);
    test::CountingWriter quiet; // the reports themselves must not allocate either
    rig.module->hostWriter = &quiet;
    // A tempo of 1e30 bpm makes the increment enormous; the phase must still stay finite and below
    // 2.
    rig.port.current = {true, 1e30f, 5.0};
    ParameterMessage message;
    message.kind = kMessagePositionFloat;
    message.parameterId = 1;
    message.value.f = 10.0f;
    // The watch counts allocations and locks from here until counts() is read, so only the blocks
    // and the message are measured.
    test::RealtimeWatch watch;
    for (int k = 0; k < 4; ++k)
        rig.module->processBlock(rig.module, 512);
    rig.module->handleMessage(rig.module, &message);
    const test::RealtimeCounts counts = watch.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_TRUE(std::isfinite(rig.data().phase));
    EXPECT_LT(rig.data().phase, 2.0f);
}

} // namespace
} // namespace qel
