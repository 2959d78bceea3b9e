// The qel compressor family: static curves and envelopes against independent references, the stereo
// detector, on/off and mix, the meters and their reports, the ramps, and the limiter.
#include "modules/effects/dynamics/qel_compressor.h"
#include "modules/effects/dynamics/qel_limiter.h"
#include "modules/effects/dynamics/qel_st_compressor.h"

#include "modular/diagnostic.h"
#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;
using Core = QelCompressorCore;

// Rate, then 512, then the instance name comp.
std::string line(int rate) { return std::to_string(rate) + " 512 comp"; }

struct MonoRig : RecordRig {
    explicit MonoRig(int rate = 44100) : RecordRig(create_qel_compressor, line(rate).c_str()) {}
    // The mono module's shared core, whose envelope, ramps and meter state the tests inspect.
    Core& core() { return qelCompressorData(module)->core; }
};

struct StereoRig : RecordRig {
    explicit StereoRig(int rate = 44100) : RecordRig(create_qel_st_compressor, line(rate).c_str()) {}
    Core& core() { return qelStCompressorData(module)->core; }
    // Both audio inputs and both controls held.
    void hold4(float xL, float xR, float kL, float kR)
    {
        fill(1, xL);
        fill(2, xR);
        fill(3, kL);
        fill(4, kR);
    }
};

// The Part's knee and gain law, in double precision.
double referenceGain(double level, double thresholdDb, double ratio, double sideChainDb, bool soft)
{
    // v is the control scaled by 10, by the side chain gain and by the inverse threshold. Level
    // 0.1 at 0 dB threshold and 0 dB side chain gives v = 1.
    const double v = 10.0 * std::pow(10.0, sideChainDb / 20.0) * level * std::pow(10.0, -thresholdDb / 20.0);
    double x;
    if (!soft)
        x = v > 1.0 ? v : 1.0;
    else if (v <= 0.2)
        x = 1.0;
    else if (v < 1.8)
        x = 1.0 + 0.8 * (0.625 * v - 0.125) * (0.625 * v - 0.125);
    else
        x = v;
    // Only x above 1 reduces; the gain is x^(1/ratio − 1).
    return x > 1.0 ? std::pow(x, 1.0 / ratio - 1.0) : 1.0;
}

std::string stateOf(double threshold, double ratio, double sideChain, bool soft, double outputGain)
{
    std::ostringstream s;
    s << "threshold " << threshold << "\nratio " << ratio << "\nside_chain_gain " << sideChain << "\nsoft_knee_on "
      << (soft ? 1 : 0) << "\noutput_gain " << outputGain;
    return s.str();
}

TEST(QelCompressors, BothCompressorsSettleOnTheStaticCurveOverASweepOfLevelsThresholdsAndRatios)
{
    const float x = 0.03f;
    int cases = 0;
    for (double level : {0.004, 0.02, 0.1, 0.2, 0.6})
        for (double threshold : {-12.0, 0.0, 7.5})
            for (double ratio : {1.0, 2.0, 16.0})
                for (bool soft : {false, true}) {
                    // The side chain gain cycles −6, 0, 9 dB and the output gain alternates 0 and
                    // −4 dB by case count. The sweep mixes them without more nested loops.
                    const double sideChain = (cases % 3 == 0) ? -6.0 : (cases % 3 == 1 ? 0.0 : 9.0);
                    const double outputGain = (cases % 2 == 0) ? 0.0 : -4.0;
                    ++cases;
                    const double expected = referenceGain(level, threshold, ratio, sideChain, soft) *
                                            std::pow(10.0, outputGain / 20.0);
                    const std::string state = stateOf(threshold, ratio, sideChain, soft, outputGain);
                    MonoRig mono;
                    mono.load(state);
                    mono.hold(1, x);
                    mono.hold(2, static_cast<float>(level));
                    const float monoOut = mono.render(12000).back();
                    // The stereo detector takes the larger control, either side, sign kept.
                    StereoRig stereo;
                    stereo.load(state);
                    const bool rightLouder = cases % 2 == 0;
                    const float c = static_cast<float>(level);
                    // The louder control is always −c on one side and the other side is smaller,
                    // so the expected level is |c| from whichever side is louder. The right audio
                    // at −2x checks that one gain is applied to both channels.
                    stereo.hold4(x, -2.0f * x, rightLouder ? 0.5f * c : -c, rightLouder ? -c : 0.25f * c);
                    const std::vector<std::vector<float>> out = stereo.collectAll(12000);
                    const std::string where = state + " level " + std::to_string(level);
                    EXPECT_NEAR(monoOut / x, expected, 2e-4 * expected) << where;
                    EXPECT_NEAR(out[0].back() / x, expected, 2e-4 * expected) << where;
                    EXPECT_NEAR(out[1].back() / (-2.0f * x), expected, 2e-4 * expected) << where;
                }
}

TEST(QelCompressors, RatioOneIsAnExactUnityGainAndTheKneePointsOfThePartHold)
{
    // Ratio 1: the gain is exactly 1 whatever the level; the output is the input up to rounding.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    StereoRig stereo;
    std::vector<float> gains;
    for (int block = 0; block < 20; ++block) {
        for (int i = 0; i < RecordRig::kBlock; ++i) {
            stereo.in(1)[i] = u(random);
            stereo.in(2)[i] = u(random);
            // Controls up to ±3 drive the envelope well above 1, yet with the default ratio 1 the
            // output must still match the input.
            stereo.in(3)[i] = 3.0f * u(random);
            stereo.in(4)[i] = 3.0f * u(random);
        }
        stereo.run(RecordRig::kBlock);
        for (int i = 0; i < RecordRig::kBlock; ++i)
            for (int k = 1; k <= 2; ++k)
                ASSERT_NEAR(stereo.out(k)[i], stereo.in(k)[i], 3e-7f) << block << " " << i;
    }
    EXPECT_GT(stereo.core().envelope.X, 1.0f);

    // Control 0.2, threshold 0 dB, hard knee, ratio 2: v = 2, X settles at 2, g at 2^-0.5.
    MonoRig hard;
    // Only the ratio is loaded; threshold, side chain and knee keep their defaults, which the
    // trace below takes as 0 dB and hard.
    hard.load("ratio 2");
    hard.hold(1, 0.1f);
    hard.hold(2, 0.2f);
    const std::vector<float> y = hard.render(8000);
    EXPECT_NEAR(hard.core().envelope.X, 2.0f, 1e-4f); // the float one-pole's DC gain is off by 1e-5
    // g = 2^(1/2 − 1) = 2^(−0.5), so 0.1 × 0.7071.
    EXPECT_NEAR(y.back(), 0.1f * std::sqrt(0.5f), 1e-6f);

    // The soft knee: X 1.2 at v = 1; no reduction for v <= 0.2, either sign.
    MonoRig soft;
    soft.load("ratio 4\nsoft_knee_on 1");
    soft.hold(1, 0.1f);
    soft.hold(2, 0.1f);
    soft.render(8000);
    // v = 1 lands in the knee: (0.625 − 0.125)² = 0.25, and 1 + 0.8 × 0.25 = 1.2.
    EXPECT_NEAR(soft.core().envelope.X, 1.2f, 1e-4f);
    MonoRig quiet;
    quiet.load("ratio 16\nsoft_knee_on 1");
    quiet.hold(1, 0.1f);
    // All three controls give |v| ≤ 0.2: 0.199, 0.15 and 0. Each must pass 0.1 through to within
    // 1e-7.
    for (float control : {0.0199f, -0.015f, 0.0f}) {
        quiet.hold(2, control);
        for (float v : quiet.render(3000))
            ASSERT_NEAR(v, 0.1f, 1e-7f) << control;
    }
    // The lowest gain seen stays within 1e-7 of 1, so no reduction ever began.
    EXPECT_LE(quiet.core().gainMin, 1.0f);
    EXPECT_GT(quiet.core().gainMin, 0.9999999f);
}

// The coefficient sets of the envelope, a1, b0 and k1, as scipy gives them for a corner at f Hz.
std::vector<QelCompressorEnvelope> scipyEnvelopes(const std::vector<std::pair<double, double>>& cornersAndRates)
{
    std::ostringstream command;
    command.precision(17);
    // The script prints b0, b1 and a1 for each corner and rate pair, in the order given.
    command << test::systemPython() << " " << KORVEX_TEST_DIR << "/compressor_reference.py bilinear";
    for (auto [f, rate] : cornersAndRates)
        command << " " << f << " " << rate;
    const test::CommandResult result = test::runCommand(command.str());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream in(result.output);
    std::vector<QelCompressorEnvelope> sets;
    for (std::size_t i = 0; i < cornersAndRates.size(); ++i) {
        double b0 = 0.0, b1 = 0.0, a1 = 0.0;
        in >> b0 >> b1 >> a1;
        // Stored in the struct's order a1, b0, k1, where k1 is derived as b1 − b0·a1.
        sets.push_back({static_cast<float>(a1), static_cast<float>(b0), static_cast<float>(b1 - b0 * a1)});
    }
    EXPECT_TRUE(in) << result.output;
    return sets;
}

TEST(QelCompressors, AttackAndReleaseSetsAreTheBilinearOnePolesAt45OverAttackAnd216OverRelease)
{
    struct Case {
        int rate;
        float attack, release;
    } cases[] = {{44100, 1.0f, 100.0f}, {48000, 0.1f, 1.0f}, {96000, 200.0f, 2000.0f}, {22050, 7.5f, 333.0f}};
    std::vector<std::pair<double, double>> corners;
    std::vector<Core> cores;
    for (const Case& c : cases) {
        StereoRig rig(c.rate);
        rig.load("attack " + std::to_string(c.attack) + "\nrelease " + std::to_string(c.release));
        rig.run(1);
        cores.push_back(rig.core());
        // Each case adds two corners: 45/attack and 216/release. For example, attack 1 at 44100
        // gives a 45 Hz corner.
        corners.push_back({45.0 / c.attack, c.rate});
        corners.push_back({216.0 / c.release, c.rate});
    }
    const std::vector<QelCompressorEnvelope> reference = scipyEnvelopes(corners);
    ASSERT_EQ(reference.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        for (int which = 0; which < 2; ++which) {
            const QelCompressorEnvelope& got = which == 0 ? cores[i].attack : cores[i].release;
            const QelCompressorEnvelope& want = reference[2 * i + static_cast<std::size_t>(which)];
            EXPECT_NEAR(got.a1, want.a1, 2e-6f) << i << " " << which;
            EXPECT_NEAR(got.b0, want.b0, 1e-6f + 2e-6f * want.b0) << i << " " << which;
            EXPECT_NEAR(got.k1, want.k1, 1e-6f + 2e-6f * want.k1) << i << " " << which;
        }
    // Attack and release modulated or loaded past their ranges are held there before the tangent.
    StereoRig held(44100);
    // Modulators push attack and release past their ranges. The held coefficients must equal those
    // of attack 0.1 and release 1 loaded plainly.
    held.load("attack 0.1\nattack_auto_modulator -12\nrelease 1\nrelease_auto_modulator -8");
    held.run(1);
    StereoRig plain(44100);
    plain.load("attack 0.1\nrelease 1");
    plain.run(1);
    EXPECT_EQ(held.core().attack.a1, plain.core().attack.a1);
    EXPECT_EQ(held.core().release.a1, plain.core().release.a1);
    // Full-scale audio and controls of 3 through the held coefficients must stay finite for 4000
    // samples.
    held.hold4(0.5f, 0.5f, 3.0f, 3.0f);
    for (float v : held.collect(1, 4000))
        ASSERT_TRUE(std::isfinite(v));
}

TEST(QelCompressors, AControlStepFollowsTheSwitchedEnvelopeRecurrence)
{
    const int rate = 48000;
    const double attack = 5.0, release = 50.0, ratio = 4.0;
    const std::vector<QelCompressorEnvelope> sets = scipyEnvelopes({{45.0 / attack, rate}, {216.0 / release, rate}});
    ASSERT_EQ(sets.size(), 2u);
    MonoRig rig(rate);
    rig.load("attack 5\nrelease 50\nratio 4\nthreshold -3");
    const float x = 0.02f;
    rig.hold(1, x);
    // The −3 dB threshold multiplies v by 10^(3/20) ≈ 1.413.
    const double r = std::pow(10.0, 3.0 / 20.0);
    // Steps up, down past the threshold and up again, each held across block boundaries.
    const struct {
        float control;
        int samples;
    } steps[] = {{0.0f, 100}, {0.5f, 1500}, {0.05f, 6000}, {0.3f, 2000}, {0.0f, 9000}};
    // The reference's state: u and w start at 0 and the envelope at 1, its resting value.
    double u = 0.0, w = 0.0, envelope = 1.0;
    int at = 0;
    for (const auto& step : steps) {
        rig.hold(2, step.control);
        const std::vector<float> y = rig.render(step.samples, 300);
        for (int i = 0; i < step.samples; ++i, ++at) {
            // v is floored at 1. For example, a control of 0.5 gives v = 10 × 0.5 × 1.413 ≈ 7.06,
            // and a control of 0 gives 1.
            const double v = std::max(10.0 * step.control * r, 1.0);
            // The attack set is used while v is above the envelope, the release set otherwise,
            // chosen anew every sample.
            const QelCompressorEnvelope& e = v > envelope ? sets[0] : sets[1];
            // u is rescaled by the ratio of the previous and current pole terms, so switching sets
            // mid-flight keeps the state continuous. w holds the previous a1 for this.
            const double scaled = u * (1.0 + w) / (1.0 + e.a1);
            envelope = e.k1 * scaled + e.b0 * v;
            u = v - e.a1 * scaled;
            w = e.a1;
            const double g = envelope > 1.0 ? std::pow(envelope, 1.0 / ratio - 1.0) : 1.0;
            ASSERT_NEAR(y[static_cast<std::size_t>(i)], x * g, 2e-4 * x * g) << "sample " << at;
        }
    }
}

TEST(QelCompressors, TheStereoCompressorsOnOffFadesToTheExactInputAndItsMixBlendsTheDrySignal)
{
    StereoRig rig;
    rig.load("ratio 8\nthreshold -6");
    // Left audio 0.2, right −0.1; left control 0.3, right 0, so the left control drives the shared
    // detector.
    rig.hold4(0.2f, -0.1f, 0.3f, 0.0f);
    rig.render(3000);
    EXPECT_LT(rig.out(1)[0], 0.15f);
    rig.takeReports();
    // Value 0 on on_off (65535) starts the fade out of compression.
    rig.send(65535, 0.0f, kMessageValue);
    // 4100 samples in steps of 100: still reduced halfway, exactly the input from sample 3990 on.
    const std::vector<std::vector<float>> out = rig.collectAll(4100, 100);
    EXPECT_LT(out[0][2000], 0.19f);
    for (std::size_t i = 3990; i < out[0].size(); ++i) {
        ASSERT_EQ(out[0][i], 0.2f) << i;
        ASSERT_EQ(out[1][i], -0.1f) << i;
    }
    // The floor values once the ramp reaches 0 are the last dB reports, and none follows while it stays there.
    std::vector<std::pair<int, float>> floats;
    for (const GuiValueMessage& m : rig.writer.messages)
        if (m.parameterId == 40 || m.parameterId == 42 || m.parameterId == 44)
            floats.push_back({m.parameterId, m.value.f});
    // When the fade reaches 0, the last dB reports are −100000 for ids 40 and 44 and 0 for id 42.
    const std::vector<std::pair<int, float>> floor = {{40, -100000.0f}, {42, 0.0f}, {44, -100000.0f}};
    ASSERT_GE(floats.size(), 3u);
    const std::vector<std::pair<int, float>> lastThree(floats.end() - 3, floats.end());
    EXPECT_EQ(lastThree, floor);
    // The envelope state is cleared once off, and no further reports follow for 10000 samples.
    EXPECT_EQ(rig.core().envelope.u, 0.0f);
    rig.takeReports();
    rig.render(10000);
    EXPECT_TRUE(rig.takeReports().empty());

    // Mix 0.5 with the compressor on: half the compressed signal and half the dry input.
    StereoRig dry;
    dry.load("ratio 8\nthreshold -6\nmix 0.5");
    dry.hold4(0.2f, -0.1f, 0.3f, 0.0f);
    StereoRig wet;
    wet.load("ratio 8\nthreshold -6");
    wet.hold4(0.2f, -0.1f, 0.3f, 0.0f);
    const std::vector<std::vector<float>> mixed = dry.collectAll(3000);
    const std::vector<std::vector<float>> full = wet.collectAll(3000);
    for (std::size_t i = 0; i < 3000; i += 97) {
        // Mix 0.5 adds half the dry input: 0.1 is half of 0.2 and −0.05 half of −0.1.
        ASSERT_NEAR(mixed[0][i], 0.5f * full[0][i] + 0.1f, 1e-6f) << i;
        ASSERT_NEAR(mixed[1][i], 0.5f * full[1][i] - 0.05f, 1e-6f) << i;
    }
    // A message glides the mix over 0.01 s of samples.
    wet.send(32, 0.0f, kMessageValue);
    const std::vector<std::vector<float>> gliding = wet.collectAll(1000);
    EXPECT_LT(gliding[0][0], 0.19f);
    EXPECT_NEAR(gliding[0][220], 0.5f * full[0][2999] + 0.1f, 0.01f);
    EXPECT_EQ(gliding[0][999], 0.2f);
}

TEST(QelCompressors, AMessageGlidesOver4000SamplesALoadedValueJumpsAndAnEmptyBlockOnlyRetargets)
{
    for (bool loaded : {false, true}) {
        MonoRig rig;
        rig.hold(1, 0.1f);
        rig.render(25); // ticks at 0, 10, 20
        if (loaded)
            rig.load("output_gain 6");
        else
            rig.send(30, 6.0f, kMessageValue);
        const int meterCountdown = rig.core().meterCountdown;
        const int countdown = rig.core().countdown;
        // An empty block must leave the meter countdown alone. It also keeps the ramp countdown,
        // except after a load, which zeroes it so the jump takes effect at once.
        rig.run(0);
        EXPECT_EQ(rig.core().meterCountdown, meterCountdown);
        EXPECT_EQ(rig.core().countdown, loaded ? 0 : countdown);
        EXPECT_EQ(rig.core().ramps[Core::kOutputGain].target, 6.0f);
        // 4100 samples in steps of 333, so the glide crosses block edges.
        const std::vector<float> y = rig.render(4100, 333);
        const float full = 0.1f * std::pow(10.0f, 6.0f / 20.0f);
        if (loaded) {
            EXPECT_NEAR(y[0], full, 1e-6f);
        } else {
            EXPECT_NEAR(y[4], 0.1f, 1e-7f); // the tick falls on the sixth sample
            // The glide is 400 steps, one per 10-sample tick, across 4000 samples. The first step
            // adds 6/400 = 0.015 dB.
            EXPECT_NEAR(y[5], 0.1f * std::pow(10.0f, 6.0f / 400.0f / 20.0f), 1e-6f);
            // Halfway through, at sample 2000, the gain is about 3 dB; at sample 4000 it has
            // reached the full 6 dB.
            EXPECT_NEAR(20.0f * std::log10(y[2000] / 0.1f), 3.0f, 0.05f);
            EXPECT_LT(y[3980], full * 0.9999f);
            EXPECT_NEAR(y[4000], full, 1e-6f);
        }
    }
}

struct Report {
    // at is the first sample of the block; i and f carry the integer and float payloads of the
    // report.
    int at; // the first sample of the block that wrote it
    int id;
    float f;
    int i;
};

// Runs the mono compressor on control levels that step once per meter period and keeps the reports.
std::vector<Report> meterRun(int chunk, const std::vector<float>& levels)
{
    MonoRig rig;
    // A 12 dB threshold, so only the 3.0 control in the levels crosses it.
    rig.load("threshold 12");
    rig.takeReports(); // the loaded values
    rig.hold(1, 0.05f);
    std::vector<float> control;
    for (float level : levels)
        control.insert(control.end(), 2001, level);
    std::vector<Report> reports;
    for (int done = 0; done < static_cast<int>(control.size());) {
        // The last chunk is shortened to what is left of the control.
        const int n = std::min(chunk, static_cast<int>(control.size()) - done);
        std::copy_n(control.begin() + done, n, rig.in(2));
        rig.run(n);
        for (const GuiValueMessage& m : rig.writer.messages)
            reports.push_back({done, m.parameterId, m.value.f, m.value.i});
        rig.writer.messages.clear();
        done += n;
    }
    return reports;
}

TEST(QelCompressors, MetersUpdateEvery2001SamplesAcrossBlocksAndReportMovesAbove03Db)
{
    // Control levels per meter period (0 dB and LED 7 at 0.1, 3 dB per LED): a repeat, a 0.17 dB
    // move, one level above the 12 dB threshold, then silence.
    const std::vector<float> levels = {0.07f, 0.2f, 0.2f, 0.204f, 3.0f, 0.0f, 0.0f, 0.0f};
    // Chunk 1, an odd 7 and a whole 512, so the period must hold whatever the block size.
    for (int chunk : {1, 7, 512}) {
        const std::vector<Report> reports = meterRun(chunk, levels);
        std::vector<std::pair<int, float>> level;
        std::vector<std::pair<int, int>> led, reductionLed, outputLed;
        std::vector<float> output;
        for (const Report& r : reports) {
            if (r.id == 40)
                level.push_back({r.at, r.f});
            else if (r.id == 15)
                led.push_back({r.at, r.i});
            else if (r.id == 20)
                reductionLed.push_back({r.at, r.i});
            else if (r.id == 44)
                output.push_back(r.f);
            else if (r.id == 31)
                outputLed.push_back({r.at, r.i});
            else
                ADD_FAILURE() << "report " << r.id << " with ratio 1";
        }
        // The meter updates at samples 2000 + 2001 k; a dB value is written by the next block.
        const auto firstBlockAfter = [chunk](int sample) { return (sample / chunk + 1) * chunk; };
        const auto blockOf = [chunk](int sample) { return sample / chunk * chunk; };
        const int update[] = {2000, 4001, 6002, 8003, 10004, 12005};
        ASSERT_EQ(level.size(), 4u) << chunk;
        EXPECT_EQ(level[0].first, firstBlockAfter(update[0])) << chunk;
        // The level meter reads 10 × control: 0.07 gives 20·log10(0.7) ≈ −3.1 dB.
        EXPECT_NEAR(level[0].second, 20.0f * std::log10(0.7f), 1e-4f);
        EXPECT_EQ(level[1].first, firstBlockAfter(update[1])) << chunk;
        EXPECT_NEAR(level[1].second, 20.0f * std::log10(2.0f), 1e-4f);
        EXPECT_EQ(level[2].first, firstBlockAfter(update[4])) << chunk; // the small move is not written
        EXPECT_NEAR(level[2].second, 20.0f * std::log10(30.0f), 1e-4f);
        EXPECT_EQ(level[3].first, firstBlockAfter(update[5])) << chunk; // silence once, as minus infinity
        EXPECT_EQ(level[3].second, -std::numeric_limits<float>::infinity());
        const std::vector<std::pair<int, int>> leds = {
            {blockOf(update[0]), 5}, {blockOf(update[1]), 9}, {blockOf(update[4]), 11}, {blockOf(update[5]), 0}};
        EXPECT_EQ(led, leds) << chunk;
        // Ratio 1 reduces nothing; the first reduction LED still tells the level is over the threshold.
        const std::vector<std::pair<int, int>> reduction = {{blockOf(update[4]), 1}, {blockOf(update[5]), 0}};
        EXPECT_EQ(reductionLed, reduction) << chunk;
        // 10 x 0.05 throughout: -6 dB and LED 4 once.
        EXPECT_EQ(outputLed, (std::vector<std::pair<int, int>>{{blockOf(update[0]), 4}})) << chunk;
        ASSERT_EQ(output.size(), 1u) << chunk;
        EXPECT_NEAR(output[0], 20.0f * std::log10(0.5f), 1e-4f);
    }
}

TEST(QelCompressors, TheReductionMeterReadsTwoDbPerLedAndItsFirstLedTheThreshold)
{
    struct Case {
        float control;
        const char* state;
        int led;
    } cases[] = {
        {0.02f, "ratio 16", 0},  // below the threshold
        {0.105f, "ratio 16", 1}, // 0.4 dB over: under 2 dB of reduction, lit
        {0.5f, "ratio 2", 4},    // 14 dB over at 2:1: 7 dB
        {10.0f, "ratio 16", 11}, // held at 11
    };
    for (const Case& c : cases) {
        MonoRig rig;
        rig.load(c.state);
        rig.hold(1, 0.05f);
        rig.hold(2, c.control);
        // Three meter periods, so the reduction LED has been written if it will be.
        rig.render(2001 * 3);
        int last = -1;
        for (const GuiValueMessage& m : rig.writer.messages)
            if (m.parameterId == 20)
                last = m.value.i;
        EXPECT_EQ(last, c.led == 0 ? -1 : c.led) << c.state; // LED 0 is never written: it starts there
        // The reduction in dB measured from the first output sample of the last block against the
        // 0.05 input, compared with the core's dB[1].
        const float reduction = -20.0f * std::log10(rig.out(1)[0] / 0.05f);
        EXPECT_NEAR(rig.core().dB[1], reduction, 0.05f) << c.state;
    }
}

TEST(QelCompressors, TheLimiterDelaysByOneSampleSettlesBelowOneAndNeverExceedsIt)
{
    RecordRig rig(create_qel_limiter, "44100 512 lim");
    ASSERT_NE(rig.module, nullptr);
    rig.fill(1, 1.0f);
    rig.fill(2, 1.0f);
    std::vector<std::vector<float>> out = rig.collectAll(44100 * 3);
    // The limiter delays by one sample: the first output is 0 on both sides.
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_EQ(out[1][0], 0.0f);
    EXPECT_NEAR(out[0].back(), std::pow(1.4f, -0.984375f), 2e-5f);
    EXPECT_NEAR(out[0].back(), 0.71805f, 1e-4f);
    // Reset clears the delayed sample, so the first output after it is 0 again.
    rig.reset();
    rig.fill(1, 0.3f);
    out = rig.collectAll(2);
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_EQ(out[0][1], 0.3f); // 0.42 < 1 gives gain 1: the previous sample unchanged

    // Loud noise with bursts: never beyond 1; the LEDs change at most once per 2001 samples.
    RecordRig loud(create_qel_limiter, "48000 512 lim");
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<int> ledChanges;
    bool clipped = false;
    for (int i = 0; i < 48000; ++i) {
        // Bursts switch every 3000 samples between ±8 and ±0.2.
        const float burst = (i / 3000) % 2 == 0 ? 8.0f : 0.2f;
        loud.in(1)[0] = burst * u(random);
        loud.in(2)[0] = burst * u(random);
        loud.run(1);
        ASSERT_LE(std::fabs(loud.out(1)[0]), 1.0f) << i;
        ASSERT_LE(std::fabs(loud.out(2)[0]), 1.0f) << i;
        for (const GuiValueMessage& m : loud.writer.messages) {
            EXPECT_TRUE(m.parameterId == 10 || m.parameterId == 20) << m.parameterId;
            // LED writes fall only on samples 2000 + 2001k.
            EXPECT_EQ((i - 2000) % 2001, 0) << i;
            // The LED 20 at value 1 must light at least once during the loud bursts.
            clipped = clipped || (m.parameterId == 20 && m.value.i == 1);
            ledChanges.push_back(i);
        }
        loud.writer.messages.clear();
    }
    EXPECT_TRUE(clipped);
    EXPECT_GE(ledChanges.size(), 2u);
}

TEST(QelCompressors, FactoriesRefuseBadLinesAndRegisterTheirParameters)
{
    struct Case {
        test::Factory factory;
        const char* type;
        int inputs, outputs;
        std::vector<std::pair<int, const char*>> parameters; // in registration order, companions included
    } cases[] = {
        {create_qel_compressor, "qel_compressor", 2, 1,
         {{10, "side_chain_gain"}, {11, "threshold"}, {12, "ratio"}, {13, "attack"}, {14, "release"},
          {30, "output_gain"}, {22, "rms_on"}, {24, "soft_knee_on"}}},
        {create_qel_st_compressor, "qel_st_compressor", 4, 2,
         {{10, "side_chain_gain"}, {2753, "side_chain_gain_auto_modulator"}, {11, "threshold"},
          {2754, "threshold_auto_modulator"}, {12, "ratio"}, {2755, "ratio_auto_modulator"}, {13, "attack"},
          {2756, "attack_auto_modulator"}, {14, "release"}, {2757, "release_auto_modulator"}, {30, "output_gain"},
          {2773, "output_gain_auto_modulator"}, {22, "rms_on"}, {24, "soft_knee_on"}, {32, "mix"},
          {65535, "on_off"}}},
        {create_qel_limiter, "qel_limiter", 2, 2, {}},
    };
    for (const Case& c : cases) {
        // A negative rate is refused just as a zero rate is, along with a missing name and an
        // empty line.
        for (const char* bad : {"0 512 c", "-48000 512 c", "48000 512", ""}) {
            clearEngineDiagnostic();
            EXPECT_EQ(c.factory(bad), nullptr) << c.type << " " << bad;
            EXPECT_NE(std::string(engineDiagnostic()).find(c.type), std::string::npos) << bad;
        }
        RecordRig rig(c.factory, "48000 512 name");
        ASSERT_NE(rig.module, nullptr);
        EXPECT_STREQ(rig.module->typeName, c.type);
        EXPECT_STREQ(rig.module->instanceName, "name");
        EXPECT_EQ(rig.module->inputCount, c.inputs);
        EXPECT_EQ(rig.module->outputCount, c.outputs);
        std::vector<std::pair<int, std::string>> got;
        // The parameter list is walked in registration order, so the order of the expected pairs
        // matters.
        for (const ParameterEntry* e = rig.module->parameters->first; e; e = e->next)
            got.push_back({e->parameter->getIndex(), e->parameter->getName()});
        std::vector<std::pair<int, std::string>> want;
        for (auto [id, name] : c.parameters)
            want.push_back({id, name});
        EXPECT_EQ(got, want) << c.type;
    }
}

} // namespace
} // namespace qel
