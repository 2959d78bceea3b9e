// The "jw_sync_lfo" module: tempo and clock arithmetic, the cycle locked to clock edges, gate
// restarts with the delay-and-fade envelope, the "once" coupling, state text and the cases that
// must neither index outside the division list nor hang a block.
#include "modules/lfos/jw_sync_lfo.h"
#include "dsp/sync_division.h"
#include "support/record_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

// The module is created at 44100 Hz. data() exposes its JwSyncLfoData. value() sends float value
// messages, while send() with kMessagePosition sends positions. block() calls processBlock
// directly on whatever the inputs hold, without collecting output.
struct SyncLfoRig : RecordRig {
    SyncLfoRig() : RecordRig(create_jw_sync_lfo, "44100 512 slfo1") {}
    JwSyncLfoData& data() { return *jwSyncLfoData(module); }
    void value(int id, float v) { send(id, v, kMessageValue); }
    void block(int n) { module->processBlock(module, n); }
};

int divisionWithBeats(float beats)
{
    // This match uses a tolerance because divisions such as a third of a beat are not exact in
    // float.
    for (int k = 1; k < kSyncDivisionCount; ++k)
        if (std::fabs(getSyncDivisionBeats()[k] - beats) < 1e-6f)
            return k;
    return -1;
}

TEST(JwSyncLfoTempo, ClockPeriodFreeIncrementAndDivisionEdges)
{
    SyncLfoRig rig;
    // Steps position 0 switches clockSource to 0, and the free increment 4.5351e-5 × 44100 gives
    // about 2 cycles per second. Choosing a division again switches clockSource back to 1.
    EXPECT_EQ(rig.data().ticksPerCycle, 240); // "1" after construction
    EXPECT_EQ(rig.data().clockSource, 1);
    EXPECT_FLOAT_EQ(rig.data().clock.halfPeriod, 45.9375f);
    rig.send(5, 0.0f, kMessagePosition);
    EXPECT_EQ(rig.data().clockSource, 0);
    rig.render(1);
    EXPECT_NEAR(rig.data().increment, 4.5351e-5f, 1e-9f);
    const int eighthTriplet = divisionWithBeats(1.0f / 3.0f);
    ASSERT_GT(eighthTriplet, 0);
    rig.send(5, static_cast<float>(eighthTriplet), kMessagePosition);
    EXPECT_EQ(rig.data().ticksPerCycle, 20);
    EXPECT_EQ(rig.data().clockSource, 1);

    // Coarse tempo is stored one above its position; message 11 splits a tempo into its parts.
    rig.send(3, 119.0f, kMessagePosition);
    EXPECT_EQ(rig.data().tempoCoarse, 120);
    EXPECT_EQ(rig.panel(3).first, 119);
    rig.value(11, 97.35f);
    EXPECT_EQ(rig.data().tempoCoarse, 97);
    EXPECT_EQ(rig.data().tempoFine, 3);
    EXPECT_FLOAT_EQ(rig.data().altTempo.getValue(), 97.3f);
    EXPECT_EQ(rig.panel(4).first, 3);
}

TEST(JwSyncLfoClock, SteadyClockBringsThePhaseToTheCycleEndAtTheLastEdge)
{
    struct Case {
        float phase; // with gate reset on, the offset P itself
        int period;
    };
    const Case cases[] = {{0.0f, 100}, {0.25f, 100}, {0.0f, 37}, {0.6f, 64}};
    const int eighthTriplet = divisionWithBeats(1.0f / 3.0f);
    // Gate reset is on and the offset comes from message 12. The eighth triplet takes 20 ticks a
    // cycle, and x is forced to the offset to start. The first edge is at one full period, because
    // the condition i >= period keeps the opening period low. An odd period such as 37 stays high
    // for 18 samples.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        SyncLfoRig rig;
        rig.send(16, 1.0f, kMessagePosition);
        rig.value(12, c.phase);
        rig.send(5, static_cast<float>(eighthTriplet), kMessagePosition);
        ASSERT_FLOAT_EQ(rig.data().phaseOffset, c.phase);
        rig.data().x = c.phase;
        // Edge k at sample k·period; the cycle's 21st edge is due at 21·period.
        const int n = 21 * c.period;
        std::vector<float> clock(n);
        for (int i = 0; i < n; ++i)
            clock[i] = (i % c.period) < c.period / 2 && i >= c.period ? 1.0f : 0.0f;
        for (int start = 0; start < n; start += 256) {
            const int m = std::min(256, n - start);
            std::copy_n(clock.begin() + start, m, rig.input(1));
            rig.block(m);
        }
        // After edges 1 to 20 the count is 20, and x has climbed exactly one cycle from P. The
        // next edge then restarts at P and steps once, setting the count to 1.
        EXPECT_EQ(rig.data().tickCount, 20);
        EXPECT_NEAR(rig.data().x, c.phase + 1.0f, 2e-5f);
        // The last edge restarts the cycle at P.
        rig.input(1)[0] = 1.0f;
        rig.block(1);
        EXPECT_EQ(rig.data().tickCount, 1);
        EXPECT_NEAR(rig.data().x, c.phase + rig.data().increment, 1e-6f);
    }
}

TEST(JwSyncLfoGate, MidBlockGateRestartsTheCycleAndTheEnvelopeAtThatSample)
{
    SyncLfoRig rig;
    rig.send(16, 1.0f, kMessagePosition);
    // A fade of 0.01 s is 441 samples at 44100 Hz.
    rig.send(5, 0.0f, kMessagePosition); // free running: the sine moves from the start
    rig.value(15, 0.01f);                // 441 samples of fade
    rig.render(300);
    std::fill_n(rig.input(2), 512, 0.0f);
    // The gate rises at sample 37 and stays high to the end of the 100-sample block. From the
    // restart, x advances 63 times, covering samples 37 to 99.
    std::fill(rig.input(2) + 37, rig.input(2) + 100, 1.0f);
    rig.block(100);
    const float* out = rig.output();
    EXPECT_NE(out[36], 0.0f);
    EXPECT_EQ(out[37], 0.0f);
    const float inc = rig.data().increment;
    EXPECT_NEAR(rig.data().x, 63.0f * inc, 1e-6f);
    // Envelope one fade step and phase one increment in at the next sample.
    const float u = inc;
    // This polynomial mirrors the module's sine evaluated at phase u, one increment in. Sample 38
    // is that value scaled by the first fade step, 1/441.
    const float sine = 6.094263f * u + 6.094263f * u * u - 85.31969f * u * u * u + 121.88526f * u * u * u * u -
                       48.754105f * u * u * u * u * u;
    const int fadeLength = static_cast<int>(rig.data().envelope.fadeTime * 44100.0f);
    EXPECT_NEAR(out[38], sine / static_cast<float>(fadeLength), 1e-7f);
    EXPECT_EQ(rig.data().envelope.state, JwSyncLfoEnvelope::kFading);
}

TEST(JwSyncLfoEnvelope, DelayThenFadeAfterARisingGate)
{
    struct Case {
        float delay, fade;
        int zeros;    // samples at 0 from the edge on
        int rampLength;
    };
    // 2^-14 s counts as no delay or fade at all.
    const Case cases[] = {{0.001f, 0.002f, 45, 88}, {6.1035156e-5f, 0.002f, 1, 88}, {0.001f, 6.1035156e-5f, 45, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        SyncLfoRig rig;
        // Pulse width 127 on the square keeps its output constant, so the envelope alone shapes
        // the samples.
        rig.send(6, 2.0f, kMessagePosition); // square: the envelope shows directly
        rig.send(8, 127.0f, kMessagePosition);
        rig.value(14, c.delay);
        rig.value(15, c.fade);
        rig.hold(2, 1.0f);
        const std::vector<float> y = rig.render(200);
        for (int i = 0; i < c.zeros; ++i)
            ASSERT_EQ(y[i], 0.0f) << i;
        if (c.rampLength > 0) {
            EXPECT_NEAR(y[c.zeros], 1.0f / c.rampLength, 1e-6f);
            EXPECT_NEAR(y[c.zeros + c.rampLength - 1], 1.0f, 1e-4f);
        }
        EXPECT_EQ(y[199], 1.0f);
    }
}

TEST(JwSyncLfoControls, OnceAndGateResetSwitchEachOther)
{
    SyncLfoRig rig;
    rig.takeReports();
    // Setting message 17 also sets 16, and only 16 is reported. Clearing 16 clears 17 in turn and
    // reports 17.
    rig.send(17, 1.0f, kMessagePosition);
    EXPECT_EQ(rig.takeReports(), std::vector<int>{16});
    EXPECT_EQ(rig.panel(16).first, 1);
    EXPECT_EQ(rig.panel(17).first, 1);
    rig.send(17, 1.0f, kMessagePosition); // already coupled: nothing more to say
    EXPECT_TRUE(rig.takeReports().empty());
    rig.send(16, 0.0f, kMessagePosition);
    EXPECT_EQ(rig.takeReports(), std::vector<int>{17});
    EXPECT_EQ(rig.panel(17).first, 0);
}

TEST(JwSyncLfoControls, EdgeCases)
{
    SyncLfoRig rig;
    // Pulse width 0: the triangle only rises, from offset up.
    rig.send(6, 1.0f, kMessagePosition);
    rig.send(8, 0.0f, kMessagePosition);
    EXPECT_EQ(rig.data().pw01, 0.0f);
    // With pulse width 0 the triangle has no falling part, so output at x = 0 is offsetUp itself.
    EXPECT_NEAR(rig.data().offsetUp, -1.1052632f, 1e-6f);
    EXPECT_NEAR(rig.render(1)[0], -1.1052632f, 1e-6f); // x = 0 with no clock yet

    struct Case {
        const char* what;
        int id;
        float value;
        int steps, waveType, polarity, clockSource;
    };
    // Each case sets polarity 1 first, which makes sign -1. Steps are clamped: negative gives 0
    // and runs free, while 99 gives 24 and keeps the clock. Unknown wave, polarity and clock
    // values are stored as given, and sign stays -1. Each is rendered for 1000 samples to check
    // the block finishes.
    const Case cases[] = {
        {"negative steps run free", 5, -3.0f, 0, 0, 1, 0},
        {"steps beyond the list", 5, 99.0f, 24, 0, 1, 1},
        {"unknown wave", 6, 9.0f, 14, 9, 1, 1},
        {"unknown polarity", 7, 5.0f, 14, 0, 5, 1},
        {"unknown clock", 2, 7.0f, 14, 0, 1, 7},
    };
    for (const Case& c : cases) {
        SyncLfoRig r;
        r.send(7, 1.0f, kMessagePosition);
        r.send(c.id, c.value, kMessagePosition);
        EXPECT_EQ(r.data().steps, c.steps) << c.what;
        EXPECT_EQ(r.data().waveType, c.waveType) << c.what;
        EXPECT_EQ(r.data().polarity, c.polarity) << c.what;
        EXPECT_EQ(r.data().clockSource, c.clockSource) << c.what;
        EXPECT_EQ(r.data().sign, -1.0f) << c.what;
        r.render(1000);
    }
    SyncLfoRig negative;
    // A loaded negative steps value clamps to 0, yet ticksPerCycle keeps its constructed 240.
    negative.load(" steps_param -5");
    EXPECT_EQ(negative.data().steps, 0);
    EXPECT_EQ(negative.data().ticksPerCycle, 240);

    // Message 10: one restart per arming.
    SyncLfoRig reset;
    reset.data().x = 0.7f;
    // Two arming messages before one block give a single restart. Sending 1 again without a 0 in
    // between does not re-arm, and only 0 followed by 1 re-arms.
    reset.send(10, 1.0f, kMessagePosition);
    reset.send(10, 1.0f, kMessagePosition);
    reset.block(1);
    EXPECT_EQ(reset.data().x, 0.0f);
    reset.data().x = 0.7f;
    reset.send(10, 1.0f, kMessagePosition);
    reset.block(1);
    EXPECT_EQ(reset.data().x, 0.7f);
    reset.send(10, 0.0f, kMessagePosition);
    reset.send(10, 1.0f, kMessagePosition);
    reset.block(1);
    EXPECT_EQ(reset.data().x, 0.0f);

    // Switched off: zeros once, and again when a longer block comes.
    SyncLfoRig off;
    off.send(5, 0.0f, kMessagePosition);
    off.render(300);
    // Position 0 on message 65535 switches the module off. silencedCount remembers how many
    // samples were zeroed. A block no longer than that writes nothing, and a longer one zeros
    // again and raises the count.
    off.send(65535, 0.0f, kMessagePosition);
    off.block(128);
    EXPECT_EQ(off.data().silencedCount, 128);
    float* out = const_cast<float*>(off.output());
    std::fill_n(out, 512, 5.0f);
    off.block(128);
    EXPECT_EQ(out[0], 5.0f); // already zeros: not written again
    off.block(256);
    EXPECT_EQ(off.data().silencedCount, 256);
    EXPECT_EQ(out[255], 0.0f);
}

TEST(JwSyncLfoPanel, ValuesAndUnknownIds)
{
    SyncLfoRig rig;
    rig.send(2, 0.0f, kMessagePosition);
    rig.send(8, 100.0f, kMessagePosition);
    struct Case {
        int id, value, answer;
    };
    // Each pair is the panel value and the answer. The answer is 0 for the ids listed first and 1
    // for ids 9, 13 and 1. Id 3 reports position 119 although 120 is stored, and id 5 shows 14
    // steps after the earlier reset of clock 2.
    const Case cases[] = {{2, 0, 0},  {3, 119, 0}, {4, 0, 0},     {5, 14, 0}, {6, 0, 0},  {7, 0, 0},
                          {8, 100, 0}, {16, 0, 0}, {65535, 1, 0}, {9, 0, 1}, {13, 0, 1}, {1, 0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(rig.panel(c.id), std::make_pair(c.value, c.answer)) << c.id;
}

TEST(JwSyncLfoState, SaveOrderLoadSkipsModulationAndReportsInOrder)
{
    SyncLfoRig rig;
    rig.send(3, 139.0f, kMessagePosition);
    rig.send(6, 3.0f, kMessagePosition);
    rig.send(8, 20.0f, kMessagePosition);
    rig.send(16, 1.0f, kMessagePosition);
    rig.value(12, 0.5f);
    rig.send(18, 90.0f, kMessagePosition);
    const std::string text = rig.saveText();
    std::istringstream lines(text);
    std::vector<std::string> keys;
    std::string line;
    while (std::getline(lines, line)) {
        // Every line is two spaces, a key, spaces and a value. The key ends at the first space
        // after the indent.
        ASSERT_EQ(line.substr(0, 2), "  ");
        keys.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"clock_source_param", "tempo_coarse_param", "tempo_fine_param",
                                              "steps_param", "wave_type_param", "wave_polarity_param",
                                              "pulse_width_param", "phase", "env_delay", "env_fade",
                                              "do_reset_on_gate", "on_off", "once", "rate_mod", "rate_mod_inv",
                                              "amp_mod", "amp_mod_inv"}));
    // The coarse tempo is saved as stored, 140, not as position 139.
    EXPECT_NE(text.find("  tempo_coarse_param   140\n"), std::string::npos);
    EXPECT_NE(text.find("  phase   "), std::string::npos);

    SyncLfoRig copy;
    copy.send(20, 64.0f, kMessagePosition); // kept: the text's amp_mod line is skipped
    const float ampMod = copy.data().ampMod.getValue();
    copy.takeReports();
    copy.load(text);
    // Loading reports these ids in this order. The amp_mod and rate_mod lines are skipped, so
    // ampMod keeps its earlier value and rateMod stays 0.
    EXPECT_EQ(copy.takeReports(),
              (std::vector<int>{65535, 2, 11, 3, 4, 5, 6, 7, 8, 12, 14, 15, 16, 17, 18, 19, 20, 21}));
    EXPECT_EQ(copy.data().ampMod.getValue(), ampMod);
    EXPECT_EQ(copy.data().rateMod.getValue(), 0.0f);
    EXPECT_EQ(copy.data().tempoCoarse, 140);
    EXPECT_EQ(copy.data().waveType, 3);
    EXPECT_TRUE(copy.data().resetOnGate);
    EXPECT_FLOAT_EQ(copy.data().phaseOffset, 0.5f);
    EXPECT_EQ(copy.data().pulseWidth, 20);

    // Without gate reset, a loaded phase becomes a random offset within it.
    for (int k = 0; k < 5; ++k) {
        SyncLfoRig voice;
        voice.load(" phase 0.8");
        EXPECT_GE(voice.data().phaseOffset, 0.0f);
        EXPECT_LE(voice.data().phaseOffset, 0.8f);
        EXPECT_EQ(voice.data().x, voice.data().phaseOffset);
    }
}

TEST(JwSyncLfoRobust, HugeTemposAndInfiniteRatesFinishTheirBlocks)
{
    struct Case {
        const char* what;
        const char* state;
        int clockPeriod; // 0: no clock input
        float rateMod, rateInput;
    };
    // A huge loaded tempo, with or without edges 3000 samples apart on clock source 2, and a rate
    // mod of 8 on input 4 held at 16, must each let 40 blocks finish without NaN output.
    const Case cases[] = {
        {"huge tempo from the state", " steps_param 0 tempo_coarse_param 2000000000", 0, 0.0f, 0.0f},
        {"clock edges far apart", " steps_param 0 tempo_coarse_param 2000000000", 3000, 0.0f, 0.0f},
        {"infinite rate factor", " steps_param 0", 0, 8.0f, 16.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncLfoRig rig;
        rig.load(c.state);
        if (c.clockPeriod > 0)
            rig.send(2, 1.0f, kMessagePosition);
        rig.data().rateMod.setValue(c.rateMod);
        rig.hold(4, c.rateInput);
        for (int k = 0; k < 40; ++k) {
            for (int i = 0; i < 512; ++i)
                rig.input(1)[i] = c.clockPeriod > 0 && (k * 512 + i) % c.clockPeriod == 0 ? 1.0f : 0.0f;
            rig.block(512);
        }
        EXPECT_FALSE(std::isnan(rig.output()[511]));
    }
    SyncLfoRig big;
    ParameterMessage m;
    m.kind = kMessageValue;
    m.parameterId = 11;
    m.value.f = 1e30f;
    // A value of 1e30 on message 11 must still leave a positive coarse tempo.
    big.module->handleMessage(big.module, &m);
    EXPECT_GT(big.data().tempoCoarse, 0);
}

TEST(JwSyncLfoRealtime, BlocksAndMessagesAllocateNothing)
{
    SyncLfoRig rig;
    rig.send(16, 1.0f, kMessagePosition);
    ParameterMessage m;
    m.kind = kMessagePosition;
    m.parameterId = 5;
    m.value.i = 0;
    // Setup runs before the watch. Counted are a steps message, eight blocks, a wave change and
    // one more block.
    test::RealtimeWatch watch;
    rig.module->handleMessage(rig.module, &m);
    for (int k = 0; k < 8; ++k)
        rig.module->processBlock(rig.module, 512);
    m.parameterId = 6;
    m.value.i = 4;
    rig.module->handleMessage(rig.module, &m);
    rig.module->processBlock(rig.module, 512);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
