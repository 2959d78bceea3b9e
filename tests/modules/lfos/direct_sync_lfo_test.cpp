// The "direct_sync_lfo" module: free and clock-locked rates measured on rendered output, the
// rate modulation and its limit, the waveform table, phase offset, gate restart and the On fade.
#include "modules/lfos/direct_sync_lfo.h"

#include "modular/adapters.h"
#include "dsp/lfo_sine.h"
#include "support/module_rig.h"
#include "dsp/sync_division.h"
#include "support/realtime_watch.h"
#include "modules/lfos/tempo_lfo_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

// Builds the module at the given sample rate through its creation text. lfo() reaches the adapted
// DirectSyncLFO so tests can read its clock phase and increment directly, set() sends value
// messages, and render() collects output 1 over n samples in chunks.
struct DirectSyncLfoRig : ModuleRig {
    explicit DirectSyncLfoRig(int rate = 48000)
        : ModuleRig(create_direct_sync_lfo, (std::to_string(rate) + " 1024 dslfo1").c_str())
    {
    }
    DirectSyncLFO& lfo() { return *static_cast<DirectSyncLFO*>(adaptedModule(module)); }
    void set(int id, float v) { send(id, v, kMessageValue); }
    std::vector<float> render(int n, int chunk = kBlock) { return collect(1, n, chunk); }
};

// The division whose sync length (beats / 4) is `bars`.
int divisionOfBars(float bars)
{
    // The search starts at 1, so division 0 is never returned, and it gives -1 when nothing
    // matches. The comparison is exact, which holds for beat counts like 4, since 4 · 0.25 is
    // exactly 1 bar.
    for (int k = 1; k < kSyncDivisionCount; ++k)
        if (getSyncDivisionBeats()[k] * 0.25f == bars)
            return k;
    return -1;
}

TEST(DirectSyncLfoRate, FreeRatesAndModulationMeasuredOnTheOutput)
{
    struct Case {
        int rate;
        float lfoRate;    // cycles per minute; 0 keeps the default
        float modulation; // octaves
        double hz;
    };
    // Expected rates: the default is 2 Hz; LfoRate 60 cycles per minute gives 1 Hz, and one octave
    // up doubles that to 2 Hz. 300 per minute is 5 Hz, and one octave down halves it to 2.5 Hz.
    // Both sample rates must give the same result.
    const Case cases[] = {
        {48000, 0.0f, 0.0f, 2.0},  {44100, 0.0f, 0.0f, 2.0}, {48000, 60.0f, 0.0f, 1.0},
        {44100, 60.0f, 0.0f, 1.0}, {48000, 60.0f, 1.0f, 2.0}, {44100, 60.0f, 1.0f, 2.0},
        {44100, 300.0f, -1.0f, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, LfoRate " << c.lfoRate << ", modulation " << c.modulation);
        DirectSyncLfoRig rig(c.rate);
        if (c.lfoRate > 0.0f)
            rig.set(DirectSyncLFO::kLfoRate, c.lfoRate);
        if (c.modulation != 0.0f)
            rig.set(DirectSyncLFO::kLfoRate + 2743, c.modulation);
        // Four seconds are rendered, so the zero-crossing estimate must land within 0.2% and the
        // spectral estimate within 1%.
        const std::vector<float> y = rig.render(c.rate * 4);
        const test::MeasuredLfoRate measured = test::measureTempoLfoRate(y, c.rate);
        EXPECT_NEAR(measured.crossings, c.hz, c.hz * 0.002);
        EXPECT_NEAR(measured.spectrum, c.hz, c.hz * 0.01);
    }
}

TEST(DirectSyncLfoRate, DefaultsStartASineAtPhaseZero)
{
    DirectSyncLfoRig rig;
    // No step is taken before the first sample, so it shows phase 0. The next two show inc and inc
    // + inc, which is the same single-precision sum the module builds.
    const std::vector<float> y = rig.render(3);
    const float inc = 2.0f / 48000.0f;
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], lfoSine(inc));
    EXPECT_EQ(y[2], lfoSine(inc + inc));
}

TEST(DirectSyncLfoRate, TheStepNeverExceedsTheLimit)
{
    struct Case {
        float lfoRate, modulation;
    };
    // Half the sample rate per second is the free rate's own ceiling; the modulation multiplies
    // past it, and the step still stops at 0.49999.
    const Case cases[] = {{1.0e30f, 0.0f}, {1.0e30f, 3.0f}, {60.0f, 40.0f}, {60.0f, 1.0e30f}};
    // Each case pushes the rate past its limit, either through a huge LfoRate, a huge or large
    // modulation, or both. The step is the phase difference across one sample, with 1 added back
    // when the phase wrapped.
    for (const Case& c : cases) {
        DirectSyncLfoRig rig;
        rig.set(DirectSyncLFO::kLfoRate, c.lfoRate);
        rig.set(DirectSyncLFO::kLfoRate + 2743, c.modulation);
        rig.render(1);
        const float before = rig.lfo().clock.phase;
        rig.render(1);
        float step = rig.lfo().clock.phase - before;
        if (step < 0.0f)
            step += 1.0f;
        EXPECT_LE(step, 0.49999f + 1e-6f) << c.lfoRate << " " << c.modulation;
        // A NaN step would fail this comparison as well as the upper bound.
        EXPECT_GT(step, 0.0f);
    }
}

TEST(DirectSyncLfoSync, ClockEdgesSetTheIncrementFromTheSecondEdgeOn)
{
    // A one-bar division is 4 beats. With one clock edge every 200 samples it should span 240
    // periods, which is 48000 samples, so the increment becomes 1/48000.
    const int bar = divisionOfBars(1.0f);
    ASSERT_GT(bar, 0);
    DirectSyncLfoRig rig;
    rig.set(DirectSyncLFO::kLfoSync, static_cast<float>(bar));
    const float freeIncrement = rig.lfo().clock.increment;
    EXPECT_EQ(freeIncrement, 2.0f / 48000.0f);
    // Rising edges at samples 100, 300, 500, ...
    std::vector<float> clock(2000);
    for (int i = 0; i < 2000; ++i)
        clock[i] = (i + 100) % 200 < 100 ? 1.0f : 0.0f;
    // Copies the slice into input 1 and runs it in chunks of at most 512 samples, so edges fall at
    // arbitrary points inside blocks.
    auto play = [&](int from, int to) {
        for (int start = from; start < to; start += 512) {
            const int n = std::min(512, to - start);
            std::copy_n(clock.begin() + start, n, rig.in(1));
            rig.run(n);
        }
    };
    play(0, 101); // the first edge only starts the count
    EXPECT_EQ(rig.lfo().clock.increment, freeIncrement);
    play(101, 301);
    EXPECT_EQ(rig.lfo().clock.increment, 1.0f / 48000.0f);
    // From sample 301 to 401 the phase should advance by exactly 100 steps of the measured
    // increment.
    const float phase = rig.lfo().clock.phase;
    play(301, 401);
    EXPECT_NEAR(rig.lfo().clock.phase - phase, 100.0f / 48000.0f, 1e-6f);

    // Switching sync off and on again measures afresh: one cycle lasts 240 clock periods.
    rig.set(DirectSyncLFO::kLfoSync, 0.0f);
    // A quarter bar spans 240 · 0.25 = 60 clock periods, which is 12000 samples. After sync is
    // switched on again, the edge at 500 only restarts the count, and later edges set the
    // increment.
    rig.set(DirectSyncLFO::kLfoSync, static_cast<float>(divisionOfBars(0.25f)));
    play(401, 1000);
    play(1000, 1901);
    EXPECT_EQ(rig.lfo().clock.increment, 1.0f / (200.0f * 240.0f * 0.25f));
}

TEST(DirectSyncLfoWaveform, TwoSlopeTriangleOvershootsBeforeTheWrap)
{
    DirectSyncLfoRig rig;
    rig.set(DirectSyncLFO::kWaveshape, 5.0f);
    rig.set(DirectSyncLFO::kLfoRate, 60.0f);
    const std::vector<float> y = rig.render(48000);
    // Shape 5 at 1 Hz starts at +1 and falls to -1 at half a cycle. It then climbs at 2/0.45 per
    // cycle to +1 near phase 0.95. Continuing that slope to phase 1.0 adds 0.05 · 2/0.45 ≈ 0.2222,
    // which is the peak checked below.
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_NEAR(y[24000], -1.0f, 1e-3f);
    // The phase sums single-precision steps and drifts by a few samples over the cycle.
    EXPECT_NEAR(y[45600], 1.0f, 0.01f); // phase 0.95
    EXPECT_NEAR(*std::max_element(y.begin(), y.end()), 1.2222f, 2e-3f);
}

TEST(DirectSyncLfoWaveform, ShapeTableAndItsEdgeCases)
{
    // Each case sets its messages in order, then renders one 1 Hz cycle and looks at the values
    // at phases 0.1 and 0.6.
    struct Message {
        int id;
        float value;
    };
    struct Case {
        const char* what;
        std::vector<Message> messages;
        float at01, at06;
    };
    // At 48000 Hz and 1 Hz, sample 4800 is phase 0.1 and sample 28800 is phase 0.6.
    const float sine01 = lfoSine(0.1f), sine06 = lfoSine(0.6f);
    // Message order matters. A message 9 value only takes effect the next time message 3 changes
    // the shape. A shape of 6 leaves the previous shape in place, and 1.4 rounds down to shape 1.
    const std::vector<Case> cases = {
        {"square, low first", {{3, 2.0f}}, -1.0f, 1.0f},
        {"square, KX1 high first at width 0.25", {{9, 1.0f}, {4, 0.25f}, {3, 2.0f}}, 1.0f, -1.0f},
        {"KX1 set after the shape changes nothing", {{3, 2.0f}, {9, 1.0f}}, -1.0f, 1.0f},
        {"KX1 applies when the shape changes again", {{3, 2.0f}, {9, 1.0f}, {3, 0.0f}, {3, 2.0f}}, 1.0f, -1.0f},
        {"triangle at width 0.5", {{3, 1.0f}}, -0.6f, 0.6f},
        {"shape 6 keeps the triangle", {{3, 1.0f}, {3, 6.0f}}, -0.6f, 0.6f},
        {"shape 6 keeps the sine", {{3, 6.0f}}, sine01, sine06},
        {"1.4 rounds to the triangle", {{3, 1.4f}}, -0.6f, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirectSyncLfoRig rig;
        rig.set(DirectSyncLFO::kLfoRate, 60.0f);
        for (const Message& m : c.messages)
            rig.set(m.id, m.value);
        const std::vector<float> y = rig.render(48000);
        EXPECT_NEAR(y[4800], c.at01, 1e-3f);
        EXPECT_NEAR(y[28800], c.at06, 1e-3f);
    }
}

TEST(DirectSyncLfoWaveform, RandomShapesDrawAtTheWrapOnly)
{
    DirectSyncLfoRig rig;
    rig.set(DirectSyncLFO::kWaveshape, 3.0f);
    rig.set(DirectSyncLFO::kLfoRate, 600.0f); // ten cycles per second
    // At ten cycles a second, the held value only changes at a wrap, so one second gives at most
    // ten changes. Every value stays within [-1, 1).
    const std::vector<float> y = rig.render(48000);
    int changes = 0;
    for (std::size_t i = 1; i < y.size(); ++i)
        changes += y[i] != y[i - 1];
    EXPECT_GE(changes, 8);
    EXPECT_LE(changes, 10);
    for (float v : y)
        ASSERT_TRUE(v >= -1.0f && v < 1.0f);
}

TEST(DirectSyncLfoPhase, DephaseShiftsAtOnceAndGatesRestartThere)
{
    DirectSyncLfoRig rig;
    rig.set(DirectSyncLFO::kLfoRate, 60.0f);
    rig.render(4800);
    const float phase = rig.lfo().clock.phase;
    // The offset moves the running phase by its difference from the previous offset straight away,
    // without waiting for a block.
    rig.set(DirectSyncLFO::kDephase, 0.25f);
    EXPECT_NEAR(rig.lfo().clock.phase, phase + 0.25f, 1e-6f);
    rig.set(DirectSyncLFO::kDephase, 0.0f); // and back
    EXPECT_NEAR(rig.lfo().clock.phase, phase, 1e-6f);

    rig.set(DirectSyncLFO::kDephase, 0.25f);
    rig.set(DirectSyncLFO::kResetOnGate, 1.0f);
    // Each strike renders a different length first, so the gate arrives at a different phase each
    // time. The restart must still land on phase 0.25 at sample 200. The block then ends 311
    // increments past it.
    for (int strike = 0; strike < 3; ++strike) {
        rig.fill(3, 0.0f);
        rig.render(1000 + 333 * strike);
        // The gate rises in mid-block: the split starts a segment there.
        std::fill_n(rig.in(3), 512, 0.0f);
        std::fill(rig.in(3) + 200, rig.in(3) + 512, 1.0f);
        const std::vector<float> y = rig.render(512);
        EXPECT_EQ(y[200], lfoSine(0.25f)) << strike;
        EXPECT_NEAR(rig.lfo().clock.phase, 0.25f + 311.0f / 48000.0f, 1e-6f);
    }
    // A gate that stays high does not restart again.
    rig.fill(3, 1.0f);
    const std::vector<float> held = rig.render(512);
    EXPECT_NEAR(rig.lfo().clock.phase, 0.25f + 823.0f / 48000.0f, 1e-5f);
    EXPECT_NE(held[0], lfoSine(0.25f));
}

TEST(DirectSyncLfoLevel, OnFadesOutOverFiftyMillisecondsWhileThePhaseRuns)
{
    struct Case {
        int rate;
        int fade;
    };
    // The fade lasts 50 ms, which is 2400 samples at 48 kHz and 2205 at 44.1 kHz. It is linear, so
    // the halfway sample is 0.5. It reaches exactly 0 at the fade length and stays there while the
    // phase keeps running.
    for (const Case& c : {Case{48000, 2400}, Case{44100, 2205}}) {
        DirectSyncLfoRig rig(c.rate);
        rig.set(DirectSyncLFO::kWaveshape, 2.0f);
        // Shape 2 with pulse width 0 outputs +1 throughout, so each sample equals the level
        // factor.
        rig.set(DirectSyncLFO::kPulseWidth, 0.0f); // +1 all the way: the factor shows directly
        rig.render(10);
        rig.set(DirectSyncLFO::kOn, 0.0f);
        const std::vector<float> y = rig.render(c.fade + 1000);
        EXPECT_EQ(y[0], 1.0f);
        EXPECT_NEAR(y[c.fade / 2], 0.5f, 1e-3f);
        EXPECT_GT(y[c.fade - 1], 0.0f);
        EXPECT_EQ(y[c.fade], 0.0f);
        EXPECT_EQ(*std::max_element(y.begin() + c.fade, y.end()), 0.0f);
        const float phase = rig.lfo().clock.phase;
        rig.render(100);
        EXPECT_NE(rig.lfo().clock.phase, phase);
        // Gain multiplies too, and restart lands both on their targets.
        rig.set(DirectSyncLFO::kOn, 1.0f);
        rig.set(DirectSyncLFO::kGain, 0.5f);
        // restart() brings the On level and the gain to their targets at once, so the very next
        // sample is 1 × 0.5.
        rig.lfo().restart();
        EXPECT_EQ(rig.render(1)[0], 0.5f);
    }
}

TEST(DirectSyncLfoRealtime, BlocksAndMessagesAllocateNothing)
{
    DirectSyncLfoRig rig;
    rig.set(DirectSyncLFO::kLfoSync, 5.0f);
    // The watch counts allocations and locks from here on. Sync is set beforehand, and the loop
    // then steps through all seven shapes while toggling On.
    test::RealtimeWatch watch;
    for (int k = 0; k < 20; ++k) {
        rig.set(DirectSyncLFO::kWaveshape, static_cast<float>(k % 7));
        rig.set(DirectSyncLFO::kOn, static_cast<float>(k % 2));
        rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
