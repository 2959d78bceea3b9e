#include "modules/oscillators/vco.h"

#include "modular/diagnostic.h"
#include "modular/midi_input_state.h"
#include "modular/simple_synth.h"
#include "dsp/fast_pow2.h"
#include "platform/rand15.h"
#include "support/record_rig.h"
#include "support/spectrum.h"
#include "support/realtime_watch.h"
#include "voices/poly_keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qel::create_vco;
using qel::test::RecordRig;

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
enum Wave { kSine = 0, kPulse = 1, kSaw = 2, kNoise = 3, kImpulses = 4 };

// The coarse control's mapping, x 0..127 to log2 Hz.
double coarseOctaves(double x) { return 0.156984993 * x - 0.0004921093398 * x * x; }

// Positions (fractional samples) where x rises through level.
std::vector<double> risingCrossings(const std::vector<float>& x, float level, std::size_t from = 0)
{
    std::vector<double> at;
    for (std::size_t i = from + 1; i < x.size(); ++i)
        if (x[i - 1] < level && x[i] >= level)
            at.push_back(static_cast<double>(i - 1) + (level - x[i - 1]) / (x[i] - x[i - 1]));
    return at;
}

std::vector<double> fallingCrossings(const std::vector<float>& x, float level, std::size_t from = 0)
{
    std::vector<float> negated(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        negated[i] = -x[i];
    return risingCrossings(negated, -level, from);
}

// Rising and falling crossings of a pulse through its local midline: the leaky integrator lets
// the whole wave drift slowly, so the midline is taken per stretch of 1024 samples.
struct PulseEdges {
    std::vector<double> up, down;
};
PulseEdges pulseEdges(const std::vector<float>& x, std::size_t from)
{
    PulseEdges e;
    for (std::size_t start = from; start + 1024 <= x.size(); start += 1024) {
        const auto [lo, hi] = std::minmax_element(x.begin() + start, x.begin() + start + 1024);
        const float mid = 0.5f * (*lo + *hi);
        const std::vector<float> part(x.begin() + start, x.begin() + start + 1024);
        for (double u : risingCrossings(part, mid))
            e.up.push_back(u + static_cast<double>(start));
        for (double d : fallingCrossings(part, mid))
            e.down.push_back(d + static_cast<double>(start));
    }
    return e;
}

// A fresh oscillator at 44.1 kHz in a rig; the tests below set it up by messages.
struct Osc {
    RecordRig rig{create_vco, "44100 1024 osc"};
};

TEST(VcoTable, IsTheWindowedSincAtThirtyTwoPointsPerSample)
{
    const float* t = qel::vcoImpulseTable();
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < qel::kVcoImpulsePoints; ++i) {
        const double g = i / 32.0 - 6.0;
        const double expected =
            g == 0.0 ? 1.0 : (0.5 * std::cos(kPi / 6.5 * g) + 0.5) * std::sin(kPi * g) / (kPi * g);
        EXPECT_NEAR(t[i], expected, 2e-6) << "entry " << i;
    }
    EXPECT_EQ(t[192], 1.0f); // the peak, exactly
    // Whole-sample positions other than the peak are zeros of the sinc: an impulse that falls on
    // a sample is that one sample.
    for (int i = 0; i < qel::kVcoImpulsePoints; i += 32) {
        if (i != 192) {
            EXPECT_NEAR(t[i], 0.0f, 1e-6f) << "entry " << i;
        }
    }
    // A second factory call leaves the shared table as it was.
    const std::vector<float> before(t, t + qel::kVcoImpulsePoints);
    Osc another;
    EXPECT_EQ(std::vector<float>(t, t + qel::kVcoImpulsePoints), before);
}

TEST(VcoFactory, ReadsRateAndNameAndRefusesALineWithoutRate)
{
    RecordRig rig(create_vco, "48000 1024 lead_osc");
    ASSERT_NE(rig.module, nullptr);
    EXPECT_STREQ(rig.module->typeName, "vco");
    EXPECT_STREQ(rig.module->instanceName, "lead_osc");
    EXPECT_EQ(rig.module->inputCount, 3);
    EXPECT_EQ(rig.module->outputCount, 1);

    for (const char* bad : {"", "osc", "  ", "0 1024 osc", "-44100 1024 osc", "nan 1024 osc"}) {
        qel::clearEngineDiagnostic();
        EXPECT_EQ(create_vco(bad), nullptr) << bad;
        EXPECT_NE(std::string(qel::engineDiagnostic()).find("vco"), std::string::npos);
    }
    EXPECT_EQ(create_vco(nullptr), nullptr);
}

// Pitch = coarse + fine + range + gain 1 * input 1 + gain 2 * input 2 octaves above 1 Hz.
TEST(VcoPitch, FollowsControlsAndModulationInputs)
{
    struct Case {
        int wave;
        float coarse, fine, range; // control positions, -1 for "leave"
        float gain1, in1, gain2, in2;
        bool oneSample;
        double octaves; // log2 of the expected frequency in Hz
    };
    const double middleC = 8.031329;
    const Case cases[] = {
        {kPulse, -1, -1, -1, 0, 0, 0, 0, false, middleC}, // construction pitch
        {kSaw, -1, -1, -1, 0, 0, 0, 0, false, middleC},
        {kSine, -1, -1, -1, 0, 0, 0, 0, false, middleC},
        {kPulse, 80, -1, -1, 0, 0, 0, 0, false, coarseOctaves(80)},
        {kSaw, 100, 96, -1, 0, 0, 0, 0, false, coarseOctaves(100) + 0.0625},
        {kSine, 64, 32, 1, 0, 0, 0, 0, false, coarseOctaves(64) - 0.0625 - 1.0},
        {kSaw, 64, -1, 4, 0, 0, 0, 0, false, coarseOctaves(64) + 2.0},
        {kPulse, 64, -1, -1, 64, 1.5f, 0, 0, false, coarseOctaves(64) + 1.5},
        {kSaw, 64, -1, -1, 32, 2.0f, 128, -0.75f, false, coarseOctaves(64) + 1.0 - 1.5},
        {kSine, 40, -1, -1, 0, 0, 64, 0.25f, false, coarseOctaves(40) + 0.25},
        {kPulse, 90, -1, -1, 64, -1.0f, 0, 0, true, coarseOctaves(90) - 1.0},
        {kSaw, 70, -1, -1, 0, 0, 0, 0, true, coarseOctaves(70)},
        {kSine, 80, -1, -1, 0, 0, 0, 0, true, coarseOctaves(80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wave " << c.wave << " coarse " << c.coarse << " octaves " << c.octaves
                                        << (c.oneSample ? " one-sample" : " block"));
        Osc o;
        RecordRig& rig = o.rig;
        rig.send(4, static_cast<float>(c.wave));
        if (c.coarse >= 0)
            rig.send(1, c.coarse);
        if (c.fine >= 0)
            rig.send(2, c.fine);
        if (c.range >= 0)
            rig.send(3, c.range);
        rig.send(5, c.gain1);
        rig.send(6, c.gain2);
        const auto inputs = [&](int) { return std::vector<float>{c.in1, c.in2, 0.0f}; };
        rig.hold(1, c.in1);
        rig.hold(2, c.in2);
        // The glide to a new pitch lasts 100 control steps of 21 samples.
        std::vector<float> x;
        if (c.oneSample) {
            rig.tick(4096, inputs);
            x = rig.tick(32768, inputs);
        } else {
            rig.render(4096);
            x = rig.render(32768);
        }
        const double f = qel::test::strongestPeak(qel::test::powerSpectrum(x), kRate).frequency;
        // The polynomial power of two stays within 0.08 % of 2^x, once for the pitch and once for
        // the modulation.
        EXPECT_NEAR(f / std::exp2(c.octaves), 1.0, 0.0017) << "measured " << f;
    }
}

TEST(VcoPitch, AnOctaveOfModulationDoublesTheFrequencyExactly)
{
    for (int wave : {kPulse, kSaw, kSine}) {
        double f[2];
        for (int k = 0; k < 2; ++k) {
            Osc o;
            o.rig.send(4, static_cast<float>(wave));
            o.rig.send(5, 64);
            o.rig.hold(1, static_cast<float>(k));
            o.rig.render(512);
            f[k] = qel::test::strongestPeak(qel::test::powerSpectrum(o.rig.render(65536)), kRate).frequency;
        }
        EXPECT_NEAR(f[1] / f[0], 2.0, 1e-4) << "wave " << wave;
    }
}

// The strongest component between the harmonics, below 16 kHz, relative to the fundamental:
// the band-limited edges keep it below -50 dB where the naive wave of the same pitch reaches
// -13 dB to -40 dB; aliases of partials just above Nyquist fold to the top octave and are not
// counted.
TEST(VcoAliasing, FarBelowTheNaiveWaveAtTheSamePitch)
{
    constexpr double kLimitDb = -50.0;
    constexpr double kMarginDb = 25.0;
    struct Case {
        int wave;
        float octaves; // above middle C, by modulation input 1 at gain 1
        bool oneSample;
    };
    const Case cases[] = {
        {kPulse, 0.0f, false}, {kPulse, 2.0f, false}, {kPulse, 3.04f, false}, {kPulse, 3.5f, false},
        {kSaw, 0.0f, false},   {kSaw, 2.0f, false},   {kSaw, 3.04f, false},   {kSaw, 3.5f, false},
        {kPulse, 2.5f, true},  {kSaw, 2.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wave " << c.wave << " +" << c.octaves << " octaves"
                                        << (c.oneSample ? " one-sample" : " block"));
        Osc o;
        o.rig.send(4, static_cast<float>(c.wave));
        o.rig.send(5, 64);
        o.rig.hold(1, c.octaves);
        const auto inputs = [&](int) { return std::vector<float>{c.octaves, 0.0f, 0.0f}; };
        std::vector<float> x;
        if (c.oneSample) {
            o.rig.tick(8192, inputs);
            x = o.rig.tick(65536, inputs);
        } else {
            o.rig.render(8192);
            x = o.rig.render(65536);
        }
        const auto power = qel::test::powerSpectrum(x);
        const double f0 = qel::test::strongestPeak(power, kRate).frequency;

        // The naive wave: a phase ramp sampled as it is, with the module's duty for the pulse.
        std::vector<float> naive(x.size());
        double phase = 0.3;
        for (float& v : naive) {
            phase += f0 / kRate;
            phase -= std::floor(phase);
            v = c.wave == kSaw ? static_cast<float>(1.0 - 2.0 * phase) : (phase < 0.8 ? 1.0f : 0.0f);
        }
        const double ours = qel::test::strongestInharmonic(power, kRate, f0, 16000.0);
        const double theirs = qel::test::strongestInharmonic(qel::test::powerSpectrum(naive), kRate, f0, 16000.0);
        EXPECT_LT(ours, kLimitDb) << "naive " << theirs;
        EXPECT_GT(theirs - ours, kMarginDb) << "ours " << ours << " naive " << theirs;
    }
}

// A fresh module: the block pulse's first edge is a whole-sample impulse that peaks 7 samples
// in; from the first control step on, the high part lasts 0.8 of the period and the steps are 1.
TEST(VcoWaveforms, FreshPulseHasItsLevelsPhaseAndWidth)
{
    // Inputs unconnected: they read the pool's silence.
    qel::test::TestGraph graph;
    qel::CModule* record = create_vco("44100 1024 osc");
    qel::appendChildModule(graph.root, record);
    qel::BufferPool* pool = qel::createBufferPool(512);
    qel::assignPortBuffers(pool, graph.root);
    std::vector<float> x;
    for (int done = 0; done < 44100; done += 441) {
        record->processBlock(record, 441);
        x.insert(x.end(), qel::getOutputSamples(record, 1), qel::getOutputSamples(record, 1) + 441);
    }
    qel::destroyBufferPool(pool);
    EXPECT_NEAR(x[6], 0.0f, 1e-5f);
    EXPECT_NEAR(x[7], 1.0f, 1e-4f);

    const double period = kRate / 261.62;
    const auto [up, down] = pulseEdges(x, 2048);
    ASSERT_GT(up.size(), 100u);
    ASSERT_GT(down.size(), 100u);
    const double measuredPeriod = (up.back() - up.front()) / static_cast<double>(up.size() - 1);
    EXPECT_NEAR(measuredPeriod / period, 1.0, 0.001);
    std::size_t d = 0;
    while (down[d] < up[0])
        ++d;
    for (std::size_t k = 0; k + 1 < up.size() && d + k < down.size(); ++k)
        EXPECT_NEAR(down[d + k] - up[k], 0.8 * measuredPeriod, 0.6) << "cycle " << k;
    // Level of the high and the low part, away from the edges' ringing, after the leak settled
    // the first cycles: a step of 1.
    const std::size_t high = static_cast<std::size_t>(up[50] + 0.4 * measuredPeriod);
    const std::size_t low = static_cast<std::size_t>(down[d + 50] + 0.1 * measuredPeriod);
    EXPECT_NEAR(x[high] - x[low], 1.0f, 0.01f);
}

// The sawtooth jumps by 1 once per period and falls by 1/P per sample between; the leak
// centres it on 0.
TEST(VcoWaveforms, SawtoothFallsOneUnitPerPeriodAroundZero)
{
    Osc o;
    o.rig.send(4, kSaw);
    o.rig.render(22050);
    const std::vector<float> x = o.rig.render(8192);
    const double period = kRate / 261.62;
    double mean = 0.0;
    for (float v : x)
        mean += v;
    mean /= static_cast<double>(x.size());
    EXPECT_NEAR(mean, 0.0, 0.02);
    // Mid-cycle slope: the jumps are where the output rises.
    const auto jumps = risingCrossings(x, 0.0f);
    ASSERT_GT(jumps.size(), 10u);
    for (std::size_t k = 2; k < 8; ++k) {
        const std::size_t mid = static_cast<std::size_t>(jumps[k] + 0.5 * period);
        EXPECT_NEAR(x[mid + 1] - x[mid], -1.0 / period, 0.05 / period) << "cycle " << k;
        EXPECT_NEAR(x[mid - 30] - x[mid + 30], 60.0 / period, 0.05);
    }
}

TEST(VcoWaveforms, SineStartsAtPhaseZeroWithUnitAmplitude)
{
    for (bool oneSample : {false, true}) {
        Osc o;
        o.rig.send(1, 70);
        o.rig.render(4096); // the glide to the new pitch
        o.rig.send(4, kSine); // phase 0, and a control step on the next sample
        const std::vector<float> x =
            oneSample ? o.rig.tick(2000, [](int) { return std::vector<float>(3, 0.0f); }) : o.rig.render(2000);
        // The period as the module computes it (the polynomial power of two is 0.08 % off 2^x,
        // enough to shift the phase by more than the sine's own error over a few cycles).
        const float log2Rate = std::log(44100.0f) * 1.442695f;
        const double increment = 1.0f / qel::fastPow2(log2Rate - static_cast<float>(coarseOctaves(70)));
        for (int i = 0; i < 2000; ++i)
            EXPECT_NEAR(x[i], std::sin(2.0 * kPi * increment * (i + 1)), 0.017) << "sample " << i;
        EXPECT_NEAR(*std::max_element(x.begin(), x.end()), 1.0f, 0.005f);
        EXPECT_NEAR(*std::min_element(x.begin(), x.end()), -1.0f, 0.005f);
    }
}

TEST(VcoWaveforms, NoiseIsTheGeneratorScaledToPlusMinusPointNine)
{
    qel::Rand15::resetInstanceSeeds(77);
    Osc o;
    qel::Rand15 reference(77);
    o.rig.send(4, kNoise);
    const std::vector<float> x = o.rig.render(4096);
    double mean = 0.0;
    for (float v : x) {
        EXPECT_EQ(v, 0.9f - 5.4933316e-05f * static_cast<float>(reference.next()));
        EXPECT_LE(std::abs(v), 0.9f);
        mean += v;
    }
    EXPECT_NEAR(mean / 4096.0, 0.0, 0.03);
    // Voice copies draw different values.
    Osc other;
    other.rig.send(4, kNoise);
    EXPECT_NE(other.rig.render(16), std::vector<float>(x.begin(), x.begin() + 16));
}

// Wave 4 sounds the edges as they are: one positive impulse per period after the sawtooth,
// alternating signs after the pulse.
TEST(VcoWaveforms, ImpulseTrainKeepsThePreviousWavesAmplitudes)
{
    struct Case {
        int before;
        int block; // 1: block callback, 0: one-sample callback
        std::vector<int> signs;
    };
    const Case cases[] = {
        {kSaw, 1, {1, 1, 1, 1, 1, 1}},
        {kPulse, 1, {1, -1, 1, -1, 1, -1}},
        {kSaw, 0, {1, 1, 1, 1, 1, 1}},
        {kPulse, 0, {1, -1, 1, -1, 1, -1}},
    };
    for (const Case& c : cases) {
        Osc o;
        o.rig.send(1, 40); // 46 Hz: impulses far apart
        o.rig.send(4, static_cast<float>(c.before));
        o.rig.render(4096);
        o.rig.send(4, kImpulses);
        const auto zero = [](int) { return std::vector<float>(3, 0.0f); };
        const std::vector<float> x = c.block ? o.rig.render(8192) : o.rig.tick(8192, zero);
        std::vector<int> signs;
        for (std::size_t i = 1; i + 1 < x.size() && signs.size() < c.signs.size(); ++i) {
            if (std::abs(x[i]) > 0.5f && std::abs(x[i]) >= std::abs(x[i - 1]) && std::abs(x[i]) > std::abs(x[i + 1]))
                signs.push_back(x[i] > 0 ? 1 : -1);
        }
        EXPECT_EQ(signs, c.signs) << "after wave " << c.before;
    }
}

// With a period below 8 samples the block pulse's width is held to [4, P - 4], the upper bound
// taking precedence: a width of P / 2 becomes P - 4, so the high part (the period less the width)
// is 4 samples. The second partial tells the duty up to a mirror, the skew which part is longer.
TEST(VcoWaveforms, ShortPeriodsHoldTheBlockPulseWidth)
{
    struct Case {
        float octaves;    // above middle C
        float width;      // control position
        bool highIsFour;  // else the low part is 4 samples (the width's floor); a square at long periods
    };
    const Case cases[] = {
        {4.6f, 127, true},   // P 6.95: width 3.47 is above P - 4 and below 4
        {4.75f, 127, true},  // P 6.26
        {4.6f, 30, false},   // width 1.0 rises to 4
        {1.0f, 127, false},  // P 84: width P / 2 as asked
    };
    for (const Case& c : cases) {
        Osc o;
        o.rig.send(7, c.width);
        o.rig.send(5, 64);
        o.rig.hold(1, c.octaves);
        o.rig.render(8192);
        const std::vector<float> x = o.rig.render(65536);
        const auto power = qel::test::powerSpectrum(x);
        const auto fundamental = qel::test::strongestPeak(power, kRate);
        const double period = kRate / fundamental.frequency;
        const std::size_t bin = static_cast<std::size_t>(std::lround(2.0 * fundamental.frequency / (kRate / 65536.0)));
        double second = 0.0;
        for (std::size_t k = bin - 3; k <= bin + 3; ++k)
            second = std::max(second, power[k]);
        const double measured = qel::test::decibels(second / fundamental.power);
        double mean = 0.0, m2 = 0.0, m3 = 0.0;
        for (float v : x)
            mean += v;
        mean /= static_cast<double>(x.size());
        for (float v : x) {
            m2 += (v - mean) * (v - mean);
            m3 += (v - mean) * (v - mean) * (v - mean);
        }
        const double skew = (m3 / static_cast<double>(x.size())) / std::pow(m2 / static_cast<double>(x.size()), 1.5);
        SCOPED_TRACE(testing::Message() << "period " << period << " width " << c.width << ": second partial "
                                        << measured << " dB, skew " << skew);
        if (period < 8.0) {
            const double duty = 4.0 / period; // or its mirror: the same partials
            const double expected =
                qel::test::decibels(std::pow(std::sin(2.0 * kPi * duty) / (2.0 * std::sin(kPi * duty)), 2.0));
            EXPECT_NEAR(measured, expected, 1.5);
            if (c.highIsFour) {
                EXPECT_LT(skew, -0.1); // mostly high, short dips
            } else {
                EXPECT_GT(skew, 0.1);
            }
        } else {
            EXPECT_LT(measured, -60.0); // a square: no even partials
            EXPECT_NEAR(skew, 0.0, 0.05);
        }
    }
}

struct ControlCase {
    int id;
    float x;
    int panel; // the panel value read back
};

TEST(VcoControls, PanelValuesReadBackThePositions)
{
    const ControlCase cases[] = {
        {1, 0, 0},   {1, 64, 64},   {1, 127, 127}, {1, 31, 31}, {2, 64, 64},  {2, 0, 0},   {2, 96, 96},
        {2, 17, 17}, {2, 127, 127}, {3, 0, 0},     {3, 3, 3},   {3, 5, 4},    {3, -1, 0},
        {4, 2, 2},   {4, 7, 7},     {5, 64, 64},   {5, 13, 13}, {6, 127, 127}, {7, 0, 0},   {7, 64, 64},
        {7, 127, 127}, {8, 100, 100}, {8, 0, 0},
    };
    for (const ControlCase& c : cases) {
        for (int kind : {qel::kMessagePosition, qel::kMessagePositionFloat}) {
            Osc o;
            o.rig.send(c.id, c.x, kind);
            const auto [value, answer] = o.rig.panel(c.id);
            EXPECT_EQ(value, c.panel) << "id " << c.id << " x " << c.x << " kind " << kind;
            EXPECT_EQ(answer, 0);
        }
    }
    // Range takes the position unrounded: 2.5 is half an octave up.
    Osc o;
    o.rig.send(3, 2.5f);
    EXPECT_EQ(o.rig.panel(3).first, 3);
    EXPECT_EQ(o.rig.panel(9).first, 370); // the power of two is a little above 2^x here
    o.rig.send(3, 2);
    EXPECT_EQ(o.rig.panel(9).first, 261); // the frequency in Hz
    o.rig.send(3, 3);
    EXPECT_EQ(o.rig.panel(9).first, 523);
    // Ids the module does not have change nothing, and their panel value is 0 (answered).
    const std::string before = o.rig.saveText();
    for (int id : {0, 9, 10, 42, -3})
        o.rig.send(id, 50);
    EXPECT_EQ(o.rig.saveText(), before);
    EXPECT_EQ(o.rig.panel(42), std::make_pair(0, 0));
    EXPECT_EQ(o.rig.panel(-3), std::make_pair(0, 0));
    // A message that carries no position sets the control to position 0.
    o.rig.send(5, 50, qel::kMessageValue);
    o.rig.send(1, 50, qel::kMessageText);
    EXPECT_EQ(o.rig.panel(5).first, 0);
    EXPECT_EQ(o.rig.panel(1).first, 0);
}

TEST(VcoControls, AWaveTypeOutsideTheFiveKeepsTheRunningWaveform)
{
    Osc o;
    o.rig.send(4, kSaw);
    const auto block = o.rig.module->processBlock;
    const auto tick = o.rig.module->tick;
    for (float x : {7.0f, -1.0f, 5.0f, 1e12f}) {
        o.rig.send(4, x);
        EXPECT_EQ(o.rig.module->processBlock, block);
        EXPECT_EQ(o.rig.module->tick, tick);
    }
    o.rig.send(4, 7);
    EXPECT_EQ(o.rig.panel(4).first, 7);
    EXPECT_NE(o.rig.saveText().find(" wave_type        7\n"), std::string::npos);
}

TEST(VcoControls, RetuningReportsTheFrequencyOfASavedModule)
{
    Osc o;
    o.rig.takeReports();
    o.rig.send(1, 70);
    o.rig.send(2, 80);
    o.rig.send(3, 1);
    o.rig.send(5, 10);
    o.rig.send(7, 10);
    EXPECT_EQ(o.rig.takeReports(), (std::vector<int>{9, 9, 9}));
    o.rig.module->saved = 0;
    o.rig.send(1, 71);
    EXPECT_TRUE(o.rig.takeReports().empty());
}

// Rising zero crossings of the sine, as periods in samples.
std::vector<double> sinePeriods(const std::vector<float>& x)
{
    const auto at = risingCrossings(x, 0.0f);
    std::vector<double> periods;
    for (std::size_t k = 1; k < at.size(); ++k)
        periods.push_back(at[k] - at[k - 1]);
    return periods;
}

// A new pitch, by control or by loading, glides in over 100 control steps (2100 samples).
TEST(VcoGlide, PitchReachesANewValueAfterAHundredControlSteps)
{
    for (bool byLoading : {false, true}) {
        SCOPED_TRACE(byLoading ? "load" : "control");
        Osc o;
        o.rig.send(4, kSine);
        o.rig.send(1, 80);
        o.rig.render(4096);
        const double from = kRate / std::exp2(coarseOctaves(80));
        const double to = kRate / std::exp2(coarseOctaves(90));
        if (byLoading)
            o.rig.load("coarse " + std::to_string(coarseOctaves(90)) + " wave_type 0");
        else
            o.rig.send(1, 90);
        // The load restarts the sine's phase, the control does not: both glide the same way.
        const std::vector<float> x = o.rig.render(6000);
        const auto periods = sinePeriods(x);
        const auto at = risingCrossings(x, 0.0f);
        ASSERT_GT(periods.size(), 20u);
        EXPECT_GT(periods.front(), from - 0.1 * (from - to)); // barely moved in the first cycle
        for (std::size_t k = 1; k < at.size(); ++k) {
            if (at[k - 1] > 2100.0) {
                EXPECT_NEAR(periods[k - 1], to, 0.05) << "cycle at " << at[k - 1];
            } else if (at[k] < 1900.0) {
                EXPECT_GT(periods[k - 1], to + 0.05 * (from - to)) << "cycle at " << at[k - 1];
            }
        }
    }
}

// The block pulse's high part is the period less the width; the width moves from 0.2 to 0.5 in
// 100 equal control steps, the first on sample 20.
TEST(VcoGlide, PulseWidthGlidesLikePitch)
{
    Osc o;
    o.rig.send(7, 127);
    const std::vector<float> x = o.rig.render(6144);
    const auto [up, down] = pulseEdges(x, 1024); // past the first cycle's start-up
    const double period = kRate / 261.62;
    const auto width = [](double t) {
        const double steps = t < 20.0 ? 0.0 : std::min(100.0, std::floor((t - 20.0) / 21.0) + 1.0);
        return 0.2 + 0.3 * steps / 100.0;
    };
    int checked = 0;
    for (double u : up) {
        const auto d = std::upper_bound(down.begin(), down.end(), u);
        if (d == down.end())
            break;
        // The fall is timed by the width at the moment it is placed.
        EXPECT_NEAR(*d - u, (1.0 - width(*d)) * period, 1.0) << "cycle at " << u;
        ++checked;
    }
    EXPECT_GT(checked, 25);
}

TEST(VcoSampleRate, PitchKeepsTheConstructionRatesPeriod)
{
    Osc o;
    o.rig.send(4, kSine);
    o.rig.module->setSampleRate(o.rig.module, 96000);
    o.rig.send(1, 80);
    o.rig.render(4096);
    const double f = qel::test::strongestPeak(qel::test::powerSpectrum(o.rig.render(32768)), kRate).frequency;
    EXPECT_NEAR(f / std::exp2(coarseOctaves(80)), 1.0, 0.0017);
}

TEST(VcoState, SavesEightLinesAndLoadsThemBack)
{
    Osc o;
    o.rig.send(1, 64);
    o.rig.send(2, 96);
    o.rig.send(3, 3);
    o.rig.send(4, kSaw);
    o.rig.send(5, 32);
    o.rig.send(6, 16);
    o.rig.send(7, 64);
    o.rig.send(8, 127);
    const std::string text = o.rig.saveText();
    EXPECT_EQ(text, "   coarse           8.03136\n"
                    "   fine             0.0625\n"
                    "   range            1\n"
                    "   wave_type        2\n"
                    "   freq_mod1        0.5\n"
                    "   freq_mod2        0.25\n"
                    "   pulse_width      0.270073\n"
                    "   pulse_width_mod  1\n");

    Osc copy;
    copy.rig.takeReports();
    copy.rig.load(text);
    EXPECT_EQ(copy.rig.saveText(), text);
    EXPECT_EQ(copy.rig.takeReports(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (int id = 1; id <= 9; ++id)
        EXPECT_EQ(copy.rig.panel(id), o.rig.panel(id)) << "id " << id;
    // The loaded wave type installed its waveform.
    Osc fresh;
    EXPECT_NE(fresh.rig.module->processBlock, o.rig.module->processBlock);
    EXPECT_EQ(copy.rig.module->processBlock, o.rig.module->processBlock);
    EXPECT_EQ(copy.rig.module->tick, o.rig.module->tick);
}

// Through the engine's module state text: header, braces and the module's own lines.
TEST(VcoState, ModuleStateTextRoundTrip)
{
    Osc o;
    o.rig.send(1, 100);
    o.rig.send(4, kSine);
    o.rig.send(8, 90);
    std::ostringstream out;
    qel::writeModuleState(o.rig.module, out, "");
    EXPECT_EQ(out.str().substr(0, 22), "vco osc version 1\n{\n  ");
    Osc copy;
    std::istringstream in(out.str());
    qel::readModuleState(copy.rig.module, in, false);
    EXPECT_EQ(copy.rig.saveText(), o.rig.saveText());
    EXPECT_EQ(copy.rig.module->processBlock, o.rig.module->processBlock);
}

TEST(VcoState, RangeLoadsAsWholeOctavesAndUnknownNamesAreSkipped)
{
    struct Case {
        std::string lines;
        std::string range, waveType, fmGain; // as saved afterwards
    };
    const Case cases[] = {
        {"range 1.7 freq_mod1 0.5", "1", "1", "0.5"},
        {"range -1.7 wave_type 2 freq_mod1 0.25", "-1", "2", "0.25"},
        {"colour 3 range 2 tuning 4.5 freq_mod1 0.75", "2", "1", "0.75"},
        {"Range 2 freq_mod1 1", "0", "1", "1"}, // names match exactly
        {"wave_type 3.9 freq_mod1 0.125", "0", "3", "0.125"},
        {"freq_mod1", "0", "1", "0"}, // a name without value ends the block
    };
    for (const Case& c : cases) {
        Osc o;
        o.rig.load(c.lines);
        const std::string text = o.rig.saveText();
        EXPECT_NE(text.find(" range            " + c.range + "\n"), std::string::npos) << c.lines << "\n" << text;
        EXPECT_NE(text.find(" wave_type        " + c.waveType + "\n"), std::string::npos) << c.lines;
        EXPECT_NE(text.find(" freq_mod1        " + c.fmGain + "\n"), std::string::npos) << c.lines;
    }
}

TEST(VcoState, ANonReportingModuleLoadsSilently)
{
    Osc o;
    o.rig.module->saved = 0;
    o.rig.takeReports();
    o.rig.load("coarse 9 pulse_width 0.3");
    EXPECT_TRUE(o.rig.takeReports().empty());
}

// A writer that stores nothing: reports cost no allocation.
struct CountingWriter : qel::QelGuiQueueWriter {
    int count = 0;
    int write(qel::GuiValueMessage*) override
    {
        ++count;
        return 0;
    }
};

TEST(VcoRealTime, BlocksMessagesAndPanelValuesAllocateNothing)
{
    Osc o;
    CountingWriter writer;
    o.rig.module->hostWriter = &writer;
    o.rig.hold(1, 0.3f);
    o.rig.hold(3, 0.5f);
    qel::test::RealtimeWatch watch;
    for (int wave = 0; wave <= 4; ++wave) {
        o.rig.send(4, static_cast<float>(wave));
        for (int id = 1; id <= 8; ++id)
            if (id != 4)
                o.rig.send(id, 50);
        for (int id = 0; id <= 10; ++id)
            o.rig.panel(id);
        o.rig.module->processBlock(o.rig.module, 512);
        o.rig.module->tick(o.rig.module);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
    EXPECT_GT(writer.count, 0);
}

// A voice's listener: keeps its input 1 (the oscillator) and input 2 (the gate), sample by sample.
struct Listened {
    std::vector<float> signal, gate;
};
Listened& listened()
{
    static Listened heard;
    return heard;
}

qel::CModule* createListener(const char*)
{
    qel::CModule* record = qel::allocateModuleRecord(0);
    qel::initModule(record, 2, 0);
    record->processBlock = [](qel::CModule* r, int n) {
        const float* signal = qel::getInputSamples(r, 1);
        const float* gate = qel::getInputSamples(r, 2);
        listened().signal.insert(listened().signal.end(), signal, signal + n);
        listened().gate.insert(listened().gate.end(), gate, gate + n);
    };
    qel::setModuleTypeName(record, "listener");
    return record;
}

// The instrument's road to an oscillator: a keyboard's voice wakes its "vco" with a note, the
// wave is chosen by a control message before the note, and the key's pitch comes on input 1 at
// one octave per unit. A listener records the voice's output and gate.
class KeyedOscillatorSynth : public qel::SimpleSynth {
public:
    bool createGraph() override
    {
        setPolyphony(1); // every note on the same voice: what it played before stays in its oscillator
        if (!addModule("kbd", qel::create_poly_keyboard, true, "0.166667 0 1"))
            return false;
        setPolySectionOpen(true);
        const bool added = addPolyModule("osc", create_vco, true, nullptr) != nullptr &&
                           addPolyModule("voice", createListener, true, nullptr) != nullptr;
        setPolySectionOpen(false);
        if (!added)
            return false;
        connectMonoToPoly("kbd", 2, 4, "osc", 1);
        connectMonoToPoly("kbd", 1, 4, "voice", 2);
        connectByName("osc", 1, "voice", 1, false);
        attachPolyTimeSaver("kbd");
        return true;
    }
};

struct KeyedOscillator {
    KeyedOscillator()
    {
        listened() = {};
        midi = qel::createMidiInputState();
        built = synth.init(nullptr, nullptr, &writer, nullptr, 44100, midi, nullptr, 0, 1);
    }
    ~KeyedOscillator()
    {
        synth.teardown();
        qel::destroyMidiInputState(midi);
    }
    void control(int id, float x) { synth.setParameterPosition(synth.moduleByName("osc")->id, id, x); }
    // A state text of the voice's oscillator, as a saved instrument brings it back.
    void load(const std::string& lines)
    {
        qel::CModule* osc = qel::moduleVoice(synth.moduleByName("osc"), 0);
        std::istringstream text(lines + "\n}\n");
        osc->loadState(osc, text);
    }
    // Processes `n` samples in blocks of 256, a note-on for `note` at the first when asked.
    void run(int n, int note = -1)
    {
        for (int done = 0; done < n; done += 256) {
            midi->reset();
            if (note >= 0 && done == 0)
                midi->dispatchEvent(0, 0x90, static_cast<uint8_t>(note), 100, nullptr);
            synth.process(midi, nullptr, 256, nullptr, qel::kOutputModeDefault);
        }
    }
    // What the voice's oscillator played over [from, to) of the samples the voice was awake, while
    // its gate was open.
    std::vector<float> voiceOutput(std::size_t from, std::size_t to)
    {
        const Listened& heard = listened();
        if (heard.signal.size() < to || heard.gate[to - 1] < 0.5f)
            return {};
        return std::vector<float>(heard.signal.begin() + static_cast<long>(from),
                                  heard.signal.begin() + static_cast<long>(to));
    }

    KeyedOscillatorSynth synth;
    qel::test::RecordingWriter writer;
    qel::MidiInputState* midi = nullptr;
    bool built = false;
};

// Where the output climbs fastest, by more than 0.3 in a sample: one place per sawtooth edge.
std::vector<std::size_t> sawJumps(const std::vector<float>& x)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 2; i + 1 < x.size(); ++i) {
        const float rise = x[i] - x[i - 1];
        if (rise > 0.3f && rise >= x[i - 1] - x[i - 2] && rise > x[i + 1] - x[i])
            at.push_back(i);
    }
    return at;
}

// The first note of a voice after a wave is chosen has one edge per period from its first
// cycle on, whatever the voice played before. The sawtooth peaks about one step above its start
// (the leak centres it over the next 50 ms): twice its centred level, not six to eight times.
// A loaded wave waits up to a control interval for its first slope: a little higher. The pulse,
// whose leak takes seconds to move it, keeps its levels from its first period on.
TEST(VcoStart, TheFirstNoteHasOneEdgePerPeriod)
{
    constexpr int kNone = -1; // the wave the oscillator was built with, never chosen
    struct Case {
        const char* name;
        int wave;
        std::vector<int> wavesBefore; // each played for one note before the wave is chosen
        int note;
        bool byLoading; // the wave comes with a loaded state instead of the wave control
        int width = 45; // the pulse width control, which glides: a wave before the pulse lets it settle
    };
    const Case cases[] = {
        {"saw, fresh", kSaw, {}, 60, false},
        {"saw, fresh, high", kSaw, {}, 84, false},
        {"saw, fresh, low", kSaw, {}, 36, false},
        {"saw after the pulse", kSaw, {kPulse}, 60, false},
        {"saw after the sine", kSaw, {kSine}, 60, false},
        {"saw after the noise", kSaw, {kNoise}, 60, false},
        {"saw after the impulse train", kSaw, {kImpulses}, 60, false},
        {"saw chosen again", kSaw, {kSaw}, 60, false},
        {"saw after pulse then impulse train", kSaw, {kPulse, kImpulses}, 67, false},
        {"saw, fresh, loaded", kSaw, {}, 60, true},
        {"saw after the pulse, loaded", kSaw, {kPulse}, 72, true},
        {"pulse never chosen", kNone, {}, 60, false},
        {"pulse, fresh", kPulse, {}, 60, false},
        {"pulse, fresh, high", kPulse, {}, 84, false},
        {"pulse, fresh, low", kPulse, {}, 36, false},
        {"pulse after the sawtooth", kPulse, {kSaw}, 60, false},
        {"pulse after the sine", kPulse, {kSine}, 60, false},
        {"pulse after the noise", kPulse, {kNoise}, 60, false},
        {"pulse after the impulse train", kPulse, {kImpulses}, 60, false},
        {"pulse chosen again", kPulse, {kPulse}, 60, false},
        {"pulse chosen again, wide", kPulse, {kPulse}, 60, false, 110},
        {"pulse chosen again, narrow", kPulse, {kPulse}, 60, false, 5},
        {"pulse after sawtooth then impulse train", kPulse, {kSaw, kImpulses}, 67, false},
        {"pulse, fresh, loaded", kPulse, {}, 60, true},
        {"pulse after the sawtooth, loaded", kPulse, {kSaw}, 72, true},
        {"pulse after pulse then sine, loaded, wide", kPulse, {kPulse, kSine}, 48, true, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedOscillator k;
        ASSERT_TRUE(k.built);
        k.control(5, 64);
        k.control(7, static_cast<float>(c.width));
        for (int wave : c.wavesBefore) {
            k.control(4, static_cast<float>(wave));
            k.run(2048, c.note);
            k.midi->reset();
            k.midi->dispatchEvent(0, 0x80, static_cast<uint8_t>(c.note), 0, nullptr);
            k.run(256);
        }
        if (c.byLoading)
            k.load("wave_type " + std::to_string(c.wave) + " freq_mod1 1");
        else if (c.wave != kNone)
            k.control(4, static_cast<float>(c.wave));
        const std::size_t start = listened().signal.size();
        k.run(32768, c.note);
        const std::vector<float> x = k.voiceOutput(start, start + 32768);
        ASSERT_EQ(x.size(), 32768u);
        const double period = kRate / std::exp2(8.031329 + (c.note - 60) / 12.0);

        if (c.wave == kSaw) {
            const auto jumps = sawJumps(x);
            ASSERT_GT(jumps.size(), 4u);
            for (std::size_t j = 1; j < 4; ++j)
                EXPECT_NEAR(static_cast<double>(jumps[j] - jumps[j - 1]), period, 1.5) << "edge " << j;

            const float steady = *std::max_element(x.end() - 4096, x.end());
            const float first = *std::max_element(x.begin(), x.begin() + 4096);
            EXPECT_GT(steady, 0.45f);
            EXPECT_LT(steady, 0.65f);
            EXPECT_LT(first, 1.2f) << "steady peak " << steady;
            continue;
        }

        // From a start at 0 the pulse steps to 1 and back, one rising and one falling edge per
        // period: each of the first periods averages its duty (high for the period less the
        // width), with no step carried over to shift it for seconds.
        const auto whole = static_cast<std::size_t>(period);
        // Four periods and a half: five rising edges and four falling ones.
        const std::vector<float> opening(x.begin(), x.begin() + static_cast<long>(4 * whole + whole / 2));
        EXPECT_EQ(risingCrossings(opening, 0.5f).size(), 5u);
        EXPECT_EQ(fallingCrossings(opening, 0.5f).size(), 4u);
        const double width = std::max(0.003649635 * c.width + 0.036496349, 4.0 / period);
        for (std::size_t cycle = 0; cycle < 3; ++cycle) {
            double mean = 0.0;
            for (std::size_t i = 6 + cycle * whole; i < 6 + (cycle + 1) * whole; ++i)
                mean += x[i];
            mean /= static_cast<double>(whole);
            EXPECT_NEAR(mean, 1.0 - width, 0.04) << "period " << cycle;
        }
        EXPECT_GT(*std::min_element(opening.begin(), opening.end()), -0.15f);
        EXPECT_LT(*std::max_element(opening.begin(), opening.end()), 1.15f);
    }
}

} // namespace

// Within a block the pulse and the sawtooth skip the control work whose inputs did not move: a
// block gives, bit for bit, what the same samples one call at a time give, through held
// modulation, steps in it, a restart of the wave and glides of pitch and width.
TEST(VcoBlocks, ABlockGivesWhatOneSampleCallsGive)
{
    constexpr int n = qel::test::ModuleRig::kBlock;
    for (int wave : {kPulse, kSaw}) {
        SCOPED_TRACE(wave == kPulse ? "pulse" : "saw");
        Osc whole, single;
        for (Osc* o : {&whole, &single}) {
            o->rig.send(4, static_cast<float>(wave));
            o->rig.send(5, 64);
            o->rig.send(8, 90);
        }
        for (int block = 0; block < 4; ++block) {
            for (Osc* o : {&whole, &single}) {
                if (block == 1)
                    o->rig.send(1, 90); // a pitch glide
                if (block == 2)
                    o->rig.send(7, 100); // a width glide
                if (block == 3)
                    o->rig.send(4, static_cast<float>(wave)); // the wave starts again
            }
            std::vector<float> inputs[3];
            for (int i = 0; i < n; ++i) {
                inputs[0].push_back(i < 200 ? 0.0f : 0.25f); // held, then a step
                inputs[1].push_back(0.0f);
                inputs[2].push_back(i < 333 ? 0.5f : -0.5f);
            }
            for (int port = 1; port <= 3; ++port)
                std::copy(inputs[port - 1].begin(), inputs[port - 1].end(), whole.rig.input(port));
            whole.rig.module->processBlock(whole.rig.module, n);
            for (int i = 0; i < n; ++i) {
                for (int port = 1; port <= 3; ++port)
                    single.rig.input(port)[0] = inputs[port - 1][i];
                single.rig.module->processBlock(single.rig.module, 1);
                ASSERT_EQ(std::memcmp(&whole.rig.output()[i], &single.rig.output()[0], sizeof(float)), 0)
                    << "block " << block << " sample " << i;
            }
        }
    }
}
