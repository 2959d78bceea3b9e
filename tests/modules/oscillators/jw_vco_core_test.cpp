#include "modules/oscillators/jw_vco_core.h"

#include "dsp/lfo_sine.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using qel::JwVcoCore;
using qel::JwVcoEdge;

constexpr double kPi = 3.14159265358979323846;

std::string runReference(const std::string& arguments)
{
    const auto run = qel::test::runCommand(std::string(qel::test::systemPython()) + " " + KORVEX_TEST_DIR +
                                           "/oscillator_spectrum.py " + arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output;
}

std::string writeSamples(const std::vector<float>& samples, const std::string& name)
{
    // The process id keeps runs of other build trees from writing over each other's files.
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        EXPECT_EQ(std::fwrite(samples.data(), sizeof(float), samples.size(), file), samples.size());
        std::fclose(file);
    }
    return path;
}

// Magnitude of the signal's component at f (cycles per sample), averaged over the samples.
double componentAt(const std::vector<float>& x, size_t from, double f)
{
    std::complex<double> sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * std::polar(1.0, -2.0 * kPi * f * double(i));
    return std::abs(sum) / double(x.size() - from);
}

enum class Loop { FreePulse, SyncPulse, FreeSaw, SyncSaw };

// Starts a loop as the oscillator module does when it selects it.
void select(JwVcoCore& core, Loop loop, float period, float subAmount = 0.0f)
{
    core.y = 0.0f;
    core.m = 0.0f;
    core.q = 0.5f;
    core.s = -1.0f / period;
    if (loop == Loop::FreeSaw)
        core.buildSawRing();
    else
        core.buildPulseRing();
    core.setSubWeights(loop == Loop::FreePulse || loop == Loop::FreeSaw ? subAmount : 0.0f);
}

float run(JwVcoCore& core, Loop loop, float period, float pulseLength, float master)
{
    switch (loop) {
    case Loop::FreePulse:
        return core.freePulse(period, pulseLength);
    case Loop::SyncPulse:
        return core.syncPulse(period, pulseLength, master);
    case Loop::FreeSaw:
        return core.freeSaw(period);
    case Loop::SyncSaw:
        return core.syncSaw(period, master);
    }
    return 0.0f;
}

std::vector<float> render(Loop loop, float period, float pulseLength, float master, size_t count,
                          float subAmount = 0.0f)
{
    JwVcoCore core(1u);
    select(core, loop, period, subAmount);
    std::vector<float> out(count);
    for (float& v : out)
        v = run(core, loop, period, pulseLength, master);
    return out;
}

TEST(JwVcoCore, ImpulseTableIsTheWindowedSincFilledOnceForAllInstances)
{
    std::istringstream reference(runReference("impulse_table"));
    const float* table = JwVcoCore::impulseTable();
    for (int i = 0; i < JwVcoCore::kTableSize; ++i) {
        double expected = 0.0;
        ASSERT_TRUE(reference >> expected) << i;
        EXPECT_NEAR(table[i], expected, 2e-7) << i;
    }
    EXPECT_EQ(table[416], 1.0f);
    for (int i = 0; i < JwVcoCore::kTableSize; ++i)
        EXPECT_NEAR(table[i], table[832 - i], 1e-7) << i;

    // Constructing more instances neither moves nor rewrites it.
    const std::vector<float> before(table, table + JwVcoCore::kTableSize);
    JwVcoCore a(1u), b(2u);
    EXPECT_EQ(JwVcoCore::impulseTable(), table);
    EXPECT_EQ(std::vector<float>(table, table + JwVcoCore::kTableSize), before);
}

TEST(JwVcoCore, PlacingAnEdgeSplitsItsTimeIntoTableStepsByFloor)
{
    const struct {
        float t;
        int32_t index;
        float fraction;
    } cases[] = {
        {0.5f, 16, 0.0f},    {0.0f, 0, 0.0f},    {0.99f, 31, 0.68f},      {1.25f, 40, 0.0f},
        {-0.3f, -10, 0.4f},  {-100.0f, -3200, 0.0f}, {-0.03125f, -1, 0.0f}, {-1e12f, -1000000000, 0.0f},
        {NAN, -1000000000, 0.0f}, {INFINITY, 1000000000, 0.0f},
    };
    for (const auto& c : cases) {
        JwVcoEdge e;
        JwVcoCore::placeEdge(e, c.t);
        EXPECT_EQ(e.index, c.index) << c.t;
        EXPECT_NEAR(e.fraction, c.fraction, 1e-5f) << c.t;
        EXPECT_GE(e.fraction, 0.0f);
        EXPECT_LT(e.fraction, 1.0f);
        EXPECT_TRUE(e.active);
    }

    // An edge placed at 0.5 reads the table at 16 + 32 j in its j-th sample: the centre (416)
    // falls 12.5 samples after the placement, and the impulse ends after 26 samples.
    JwVcoCore core(1u);
    JwVcoEdge& edge = core.edges[0];
    JwVcoCore::placeEdge(edge, 0.5f);
    const float* table = JwVcoCore::impulseTable();
    for (int j = 0; j < 26; ++j)
        EXPECT_EQ(core.impulseSum(false), table[16 + 32 * j]) << j;
    EXPECT_TRUE(edge.active);
    EXPECT_EQ(core.impulseSum(false), 0.0f);
    EXPECT_FALSE(edge.active);
}

TEST(JwVcoCore, AnOvershootOfOneSampleOrMoreIsPlacedAt099)
{
    // Each case leaves the last edge's time past its gap by the overshoot; the new edge starts
    // at the overshoot, or at 0.99 from one sample on. After the sample it has advanced by one.
    const struct {
        const char* what;
        Loop loop;
        float overshoot;
        float placed;
    } cases[] = {
        {"free pulse", Loop::FreePulse, 0.4f, 0.4f},   {"free pulse", Loop::FreePulse, 1.0f, 0.99f},
        {"free pulse", Loop::FreePulse, 7.5f, 0.99f},  {"sync pulse", Loop::SyncPulse, 0.25f, 0.25f},
        {"sync pulse", Loop::SyncPulse, 3.0f, 0.99f},  {"free saw", Loop::FreeSaw, 0.6f, 0.6f},
        {"free saw", Loop::FreeSaw, 2.0f, 0.99f},      {"sync saw", Loop::SyncSaw, 0.7f, 0.7f},
        {"sync saw", Loop::SyncSaw, 1.5f, 0.99f},
    };
    const float period = 40.0f, pulseLength = 10.0f, master = 1000.0f;
    for (const auto& c : cases) {
        JwVcoCore core(1u);
        select(core, c.loop, period);
        JwVcoEdge* before = core.cursor;
        if (c.loop == Loop::FreePulse || c.loop == Loop::SyncPulse) {
            before->time = JwVcoCore::gap(*before, period, pulseLength) + c.overshoot;
        } else {
            // t = q/s + 13 with s = -1/period
            core.q = (c.overshoot - 13.0f) * -1.0f / period;
        }
        run(core, c.loop, period, pulseLength, master);
        ASSERT_EQ(core.cursor, before->next) << c.what << " " << c.overshoot;
        EXPECT_NEAR(core.cursor->time, c.placed + 1.0f, 1e-5f) << c.what << " " << c.overshoot;
        EXPECT_EQ(core.cursor->index, static_cast<int32_t>(std::floor(c.placed * 32.0f)) + 32) << c.what;
    }

    // The master's own overshoot restarts the slave at 0.99 too. A falling edge due next is held
    // back by the gap of the level it ends; a rising one starts at the restart. The saw jumps by
    // what brings its position back to 1.
    const struct {
        Loop loop;
        int cursor;
        float restartTime, restartAmplitude, q;
    } restarts[] = {
        {Loop::SyncPulse, 0, 0.99f - 30.0f + 1.0f, -1.0f, 0.5f},
        {Loop::SyncPulse, 1, 0.99f + 1.0f, 1.0f, 0.5f},
        {Loop::SyncPulse, 5, 0.99f + 1.0f, 1.0f, 0.5f},
        {Loop::SyncSaw, 0, 0.99f + 1.0f, 0.80025f, 1.27525f},
    };
    for (const auto& r : restarts) {
        JwVcoCore core(1u);
        select(core, r.loop, period);
        core.cursor = &core.edges[r.cursor];
        core.m = 52.0f;
        run(core, r.loop, period, pulseLength, 50.0f);
        EXPECT_NEAR(core.m, 1.99f, 1e-6f);
        ASSERT_EQ(core.cursor, &core.edges[(r.cursor + 1) % 16]) << r.cursor;
        EXPECT_NEAR(core.cursor->time, r.restartTime, 1e-5f) << r.cursor;
        EXPECT_NEAR(core.cursor->amplitude, r.restartAmplitude, 1e-5f) << r.cursor;
        EXPECT_NEAR(core.q, r.q, 1e-5f) << r.cursor;
    }
}

TEST(JwVcoCore, SubWeightsAddASquareOneOctaveDown)
{
    const struct {
        bool saw;
        float x;
        float rising[4]; // weights of edges 0, 2, 4, 6 (the saw: 0, 1, 2, 3)
        float falling;   // pulse: the odd edges
    } cases[] = {
        {false, 0.0f, {1, 1, 1, 1}, -1},       {false, 0.01f, {1, 1, 1, 1}, -1},
        {false, 0.5f, {1.5f, 0.5f, 1.5f, 0.5f}, -1}, {false, 0.2f, {1.2f, 0.8f, 1.2f, 0.8f}, -1},
        {true, 0.01f, {1, 1, 1, 1}, 0},        {true, 0.5f, {1.5f, 0.5f, 1.5f, 0.5f}, 0},
    };
    for (const auto& c : cases) {
        JwVcoCore core(1u);
        c.saw ? core.buildSawRing() : core.buildPulseRing();
        core.setSubWeights(c.x);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(core.edges[c.saw ? i : 2 * i].weight, c.rising[i]) << c.saw << " " << c.x << " " << i;
        for (int i = 1; i < 16 && !c.saw; i += 2)
            EXPECT_EQ(core.edges[i].weight, c.falling);
        for (const JwVcoEdge& e : core.edges) {
            EXPECT_EQ(e.amplitude, c.saw || (&e - core.edges) % 2 == 0 ? 1.0f : -1.0f);
            EXPECT_FALSE(e.active);
            EXPECT_EQ(e.time, c.saw ? -100.0f : 0.0f);
        }
        EXPECT_EQ(core.cursor, &core.edges[0]);
    }

    // In the sound: a component at half the pitch only with the sub on.
    const struct {
        Loop loop;
        float x;
        bool sub;
    } sounds[] = {{Loop::FreePulse, 0.0f, false}, {Loop::FreePulse, 0.5f, true},
                  {Loop::FreeSaw, 0.01f, false},  {Loop::FreeSaw, 0.5f, true}};
    for (const auto& s : sounds) {
        const std::vector<float> out = render(s.loop, 40.0f, 20.0f, 0.0f, 16000, s.x);
        const double half = componentAt(out, 8000, 1.0 / 80.0);
        const double fundamental = componentAt(out, 8000, 1.0 / 40.0);
        if (s.sub)
            EXPECT_GT(half, 0.1 * fundamental) << s.x;
        else
            EXPECT_LT(half, 1e-3 * fundamental) << s.x;
    }
}

TEST(JwVcoCore, PulseAndSawHaveTheirShapeAndPeriod)
{
    // Free pulse: levels 0 and 1, high for the pulse length of every period.
    {
        const std::vector<float> out = render(Loop::FreePulse, 100.0f, 20.0f, 0.0f, 5000);
        for (size_t start = 2000; start < 4900; start += 100) {
            int high = 0;
            for (size_t i = start; i < start + 100; ++i)
                high += out[i] > 0.5f ? 1 : 0;
            EXPECT_EQ(high, 20) << start;
        }
        // Edges on whole samples: the windowed sinc is 0 at every other whole sample, so the
        // levels come out clean.
        const auto [low, top] = std::minmax_element(out.begin() + 2000, out.end());
        EXPECT_NEAR(*top, 1.0, 0.005);
        EXPECT_NEAR(*low, 0.0, 0.005);
    }
    // Free saw: rises by 1/P per sample and falls by 1 once a period.
    {
        const std::vector<float> out = render(Loop::FreeSaw, 100.0f, 0.0f, 0.0f, 40000);
        std::vector<float> steps;
        for (size_t i = 30000; i < 40000; ++i) {
            EXPECT_NEAR(out[i], out[i - 100], 1e-3) << i;
            steps.push_back(out[i] - out[i - 1]);
        }
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        EXPECT_NEAR(steps[steps.size() / 2], 0.01, 1e-3);
    }
    // Hard sync: whatever the slave period, the wave repeats with the master's.
    const struct {
        Loop loop;
        float slave, length, master;
    } synced[] = {{Loop::SyncPulse, 37.0f, 10.0f, 100.0f}, {Loop::SyncPulse, 23.5f, 6.0f, 100.0f},
                  {Loop::SyncPulse, 100.0f, 50.0f, 100.0f}, {Loop::SyncSaw, 37.0f, 0.0f, 100.0f},
                  {Loop::SyncSaw, 61.3f, 0.0f, 100.0f}};
    for (const auto& c : synced) {
        const std::vector<float> out = render(c.loop, c.slave, c.length, c.master, 20000);
        double swing = 0.0;
        for (size_t i = 10000; i < 20000; ++i) {
            EXPECT_NEAR(out[i], out[i - 100], 2e-3) << c.slave << " " << i;
            swing = std::max(swing, std::abs(double(out[i]) - out[i - 1]));
        }
        EXPECT_GT(swing, 0.2) << c.slave; // it does move
        // The slave's own period is no longer a period of the output.
        double apart = 0.0;
        for (size_t i = 10000; i < 20000; ++i)
            apart = std::max(apart, std::abs(double(out[i]) - out[i - static_cast<size_t>(c.slave)]));
        if (c.slave != c.master) {
            EXPECT_GT(apart, 0.1) << c.slave;
        }
    }
}

TEST(JwVcoCore, PulseAndSawStayBandLimitedAtHighPitch)
{
    // 5 kHz at 48 kHz (9.6 samples per cycle): energy away from the harmonics against a naively
    // sampled wave of the same pitch, over the whole band and up to 20 kHz. The impulse is a sinc
    // cut at the Nyquist frequency, so the harmonic at 25 kHz still folds back to 23 kHz at about
    // -22 dB; below it the aliases of the naive wave are gone.
    const float fs = 48000.0f, f0 = 5000.0f, period = fs / f0;
    const size_t count = 48000 + 9600;
    const struct {
        const char* name;
        Loop loop;
        float pulseLength;
    } cases[] = {
        {"saw", Loop::FreeSaw, 0.0f},
        {"pulse", Loop::FreePulse, 0.5f * period},
        {"narrow pulse", Loop::FreePulse, 0.3f * period},
    };
    const struct {
        double top, margin; // dB below the naive wave, at least
    } bands[] = {{24000.0, 10.0}, {20000.0, 50.0}};
    for (const auto& c : cases) {
        const std::vector<float> ours = render(c.loop, period, c.pulseLength, 0.0f, count);
        std::vector<float> naive(count);
        double phase = 0.0;
        for (float& v : naive) {
            v = c.loop == Loop::FreeSaw ? float(2.0 * phase - 1.0) : (phase < c.pulseLength / period ? 1.0f : 0.0f);
            phase += 1.0 / period;
            phase -= std::floor(phase);
        }
        const std::string oursPath = writeSamples(ours, "jw_vco_ours.f32");
        const std::string naivePath = writeSamples(naive, "jw_vco_naive.f32");
        for (const auto& band : bands) {
            std::ostringstream args;
            args << " " << fs << " " << f0 << " 9600 " << band.top;
            const double oursDb = std::stod(runReference("outside " + oursPath + args.str()));
            const double naiveDb = std::stod(runReference("outside " + naivePath + args.str()));
            EXPECT_LT(oursDb, naiveDb - band.margin)
                << c.name << " up to " << band.top << " Hz: ours " << oursDb << " dB, naive " << naiveDb << " dB";
        }
        std::remove(oursPath.c_str());
        std::remove(naivePath.c_str());
    }
}

TEST(JwVcoCore, ACopyContinuesTheSameWaveOnItsOwnRing)
{
    for (Loop loop : {Loop::FreePulse, Loop::SyncPulse, Loop::FreeSaw, Loop::SyncSaw}) {
        JwVcoCore original(5u);
        select(original, loop, 23.7f, 0.4f);
        for (int i = 0; i < 777; ++i)
            run(original, loop, 23.7f, 7.0f, 61.0f);
        JwVcoCore copy(original);
        JwVcoCore assigned(9u);
        assigned = original;
        for (const JwVcoCore* c : {&copy, &assigned}) {
            EXPECT_EQ(c->cursor - c->edges, original.cursor - original.edges);
            for (const JwVcoEdge& e : c->edges) {
                EXPECT_GE(e.next, c->edges);
                EXPECT_LT(e.next, c->edges + JwVcoCore::kEdgeCount);
                EXPECT_EQ(e.next->previous, &e);
            }
        }
        for (int i = 0; i < 500; ++i) {
            const float expected = run(original, loop, 23.7f, 7.0f, 61.0f);
            ASSERT_EQ(run(copy, loop, 23.7f, 7.0f, 61.0f), expected) << int(loop) << " " << i;
            ASSERT_EQ(run(assigned, loop, 23.7f, 7.0f, 61.0f), expected) << int(loop) << " " << i;
        }
        EXPECT_EQ(copy.noise(), assigned.noise());
    }
}

TEST(JwVcoCore, PeriodAndPulseLengthLimits)
{
    const struct {
        float in, out;
    } frees[] = {{3.0f, 4.0f}, {4.0f, 4.0f}, {100.5f, 100.5f}, {-5.0f, 4.0f}, {0.0f, 4.0f},
                {NAN, 4.0f},  {INFINITY, 1e7f}, {3e7f, 1e7f}};
    for (const auto& c : frees)
        EXPECT_EQ(JwVcoCore::limitFreePeriod(c.in), c.out) << c.in;
    const struct {
        float slave, master, limitedSlave, limitedMaster;
    } synced[] = {
        {3.0f, 100.0f, 4.0f, 100.0f}, {50.0f, 100.0f, 50.0f, 100.0f}, {200.0f, 100.0f, 100.0f, 100.0f},
        {3.0f, 2.0f, 4.0f, 5.0f},     {10.0f, 2.0f, 5.0f, 5.0f},       {NAN, 100.0f, 4.0f, 100.0f},
        {50.0f, NAN, 5.0f, 5.0f},     {INFINITY, INFINITY, 1e7f, 1e7f},
    };
    for (const auto& c : synced) {
        EXPECT_EQ(JwVcoCore::limitSyncSlavePeriod(c.slave, c.master), c.limitedSlave) << c.slave << " " << c.master;
        EXPECT_EQ(JwVcoCore::limitMasterPeriod(c.master), c.limitedMaster) << c.master;
    }
    const struct {
        float length, period, out;
    } pulses[] = {{1.0f, 10.0f, 2.0f}, {5.0f, 10.0f, 5.0f}, {9.0f, 10.0f, 8.0f}, {-3.0f, 10.0f, 2.0f},
                  {NAN, 10.0f, 2.0f},  {3.0f, 4.0f, 2.0f},  {INFINITY, 1e7f, 1e7f - 2.0f}};
    for (const auto& c : pulses)
        EXPECT_EQ(JwVcoCore::limitPulseLength(c.length, c.period), c.out) << c.length << " " << c.period;

    // Over a sweep of raw values the slave period never drops below 4 samples and the pulse
    // length stays within [2, period - 2].
    for (float raw = -10.0f; raw < 300.0f; raw += 0.37f) {
        for (float width : {0.0f, 0.03f, 0.2f, 0.5f, 0.97f, 1.5f}) {
            const float free = JwVcoCore::limitFreePeriod(raw);
            const float slave = JwVcoCore::limitSyncSlavePeriod(raw, 0.5f * raw);
            for (float period : {free, slave}) {
                EXPECT_GE(period, 4.0f);
                const float length = JwVcoCore::limitPulseLength(width * period, period);
                EXPECT_GE(length, 2.0f);
                EXPECT_LE(length, period - 2.0f);
            }
        }
    }
}

TEST(JwVcoCore, LoopsNeverSpinAndStayFiniteOnDegenerateTimings)
{
    // Gaps of zero or less place an edge every sample; the walk still visits at most the ring.
    const struct {
        Loop loop;
        float period, length, master;
    } cases[] = {
        {Loop::FreePulse, 1.0f, 2.0f, 0.0f},   {Loop::FreePulse, 4.0f, 4.0f, 0.0f},
        {Loop::FreePulse, 0.0f, 0.0f, 0.0f},   {Loop::SyncPulse, 1.0f, 2.0f, 0.5f},
        {Loop::SyncPulse, 4.0f, 2.0f, 0.0f},   {Loop::SyncPulse, 1e7f, 2.0f, NAN},
        {Loop::FreeSaw, 4.0f, 0.0f, 0.0f},     {Loop::SyncSaw, 4.0f, 0.0f, 0.25f},
        {Loop::FreePulse, NAN, NAN, 0.0f},     {Loop::FreePulse, INFINITY, 2.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const std::vector<float> out = render(c.loop, c.period, c.length, c.master, 3000);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v)) << int(c.loop) << " " << c.period;
    }
}

TEST(JwVcoCore, SineIsTheSharedPolynomialWithItsSubOctave)
{
    const struct {
        float period, x;
        float p1[3], p2[3]; // phases after each of three samples
    } cases[] = {
        {4.0f, 0.0f, {0.25f, 0.5f, 0.75f}, {0, 0, 0}},
        {1.0f, 0.0f, {0.5f, 0.0f, 0.5f}, {0, 0, 0}},   // below 2 samples: at most half a cycle
        {0.1f, 0.0f, {0.5f, 0.0f, 0.5f}, {0, 0, 0}},
        {0.0f, 0.0f, {0.5f, 0.0f, 0.5f}, {0, 0, 0}},
        {NAN, 0.0f, {0.0f, 0.0f, 0.0f}, {0, 0, 0}},
        {8.0f, 0.5f, {0.125f, 0.25f, 0.375f}, {0.0625f, 0.125f, 0.1875f}},
        {1.0f, 0.5f, {0.5f, 0.0f, 0.5f}, {0.2f, 0.4f, 0.6f}}, // the sub's step stops at 0.2
        {-4.0f, 0.5f, {0.0f, 0.0f, 0.0f}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        JwVcoCore core(1u);
        for (int i = 0; i < 3; ++i) {
            const float out = core.sine(c.period, c.x);
            EXPECT_FLOAT_EQ(core.p1, c.p1[i]) << c.period << " " << c.x << " " << i;
            EXPECT_FLOAT_EQ(core.p2, c.p2[i]) << c.period << " " << c.x << " " << i;
            const float expected =
                c.x > 0.01f ? 0.7f * (qel::lfoSine(core.p1) + c.x * qel::lfoSine(core.p2)) : 0.7f * qel::lfoSine(core.p1);
            EXPECT_EQ(out, expected);
        }
    }
    // Peaks of 0.7 a quarter cycle in; the sub phase follows the main one while the sub is off.
    JwVcoCore core(1u);
    EXPECT_NEAR(core.sine(4.0f, 0.0f), 0.7 * 0.99984, 1e-5);
    EXPECT_NEAR(core.sine(4.0f, 0.0f), 0.0, 1e-5);
    EXPECT_NEAR(core.sine(4.0f, 0.0f), -0.7 * 0.99984, 1e-5);
    core.endSineBlock(0.0f);
    EXPECT_EQ(core.p2, core.p1);
    core.p2 = 0.1f;
    core.endSineBlock(0.5f);
    EXPECT_EQ(core.p2, 0.1f);
}

TEST(JwVcoCore, NoiseDrawsFromItsOwnGenerator)
{
    uint32_t state = 99u;
    JwVcoCore seeded(99u);
    for (int i = 0; i < 1000; ++i) {
        state = state * 214013u + 2531011u;
        const int r = static_cast<int>((state >> 16) & 0x7FFF);
        const float v = seeded.noise();
        EXPECT_EQ(v, 0.9f - 5.4933316e-5f * static_cast<float>(r));
        EXPECT_LE(v, 0.9f);
        EXPECT_GE(v, -0.90001f);
    }
    // Instances made one after the other do not repeat each other.
    JwVcoCore a, b;
    int same = 0;
    for (int i = 0; i < 100; ++i)
        same += a.noise() == b.noise() ? 1 : 0;
    EXPECT_LT(same, 10);
}

} // namespace
