// The qel chorus and flanger family: control ramps, the voices' fixed delays at depth 0, two and four
// voices, the spread and the equal-power mix of each form, the delay report and the flanger's comb.
#include "modules/effects/modulation/qel_chorus.h"
#include "modules/effects/modulation/qel_flanger.h"
#include "modules/effects/modulation/qel_stereo_chorus.h"
#include "modules/effects/modulation/qel_stst_chorus.h"
#include "modules/effects/modulation/qel_stst_chorus_unity_gain.h"

#include "modular/diagnostic.h"
#include "support/realtime_watch.h"
#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;
using Source = std::function<float(int port, int sample)>;
using Outputs = std::vector<std::vector<float>>;

// Builds the factory's creation line of rate, block size and instance name; line(44100) gives
// "44100 512 fx", and the bad-line test shows a zero or negative rate or a missing name makes the
// factory return null.
std::string line(int rate, const char* name = "fx") { return std::to_string(rate) + " 512 " + name; }

// n samples of every output; input `port` reads source(port, i) at sample i.
Outputs play(RecordRig& rig, int n, const Source& source, int chunk = RecordRig::kBlock)
{
    // One vector per output, each growing by m samples per pass, so each holds exactly n samples
    // when the loop ends.
    Outputs out(static_cast<std::size_t>(rig.module->outputCount));
    for (int done = 0; done < n;) {
        // The last pass may be short: n = 250 with chunk 100 runs 100, 100, then 50 samples.
        const int m = std::min(chunk, n - done);
        // Ports count from 1, and the source gets the absolute sample index done + i, so it sees
        // one continuous signal across chunks.
        for (int k = 1; k <= rig.module->inputCount; ++k)
            for (int i = 0; i < m; ++i)
                rig.in(k)[i] = source(k, done + i);
        rig.run(m);
        for (int k = 1; k <= rig.module->outputCount; ++k)
            out[static_cast<std::size_t>(k - 1)].insert(out[static_cast<std::size_t>(k - 1)].end(), rig.out(k),
                                                        rig.out(k) + m);
        done += m;
    }
    return out;
}

Source silence() { return [](int, int) { return 0.0f; }; }

// An impulse at sample 0 on the audio inputs in `ports`, a sine on the modulation input `modulationPort`.
Source impulseOn(std::vector<int> ports, int modulationPort)
{
    // The port list is captured by value, because the parameter vector is gone once impulseOn
    // returns.
    return [ports, modulationPort](int port, int i) {
        // The modulation port is tested first, so it always gets the sine, even if it is also
        // listed in ports.
        if (port == modulationPort)
            return static_cast<float>(std::sin(0.01 * i));
        return i == 0 && std::find(ports.begin(), ports.end(), port) != ports.end() ? 1.0f : 0.0f;
    };
}

// Builds 200000 uniform values once from a fixed seed, so every run and every copy of the returned
// Source reads the same noise.
Source noiseOn(int modulationPort, unsigned seed = 9)
{
    // A shared_ptr keeps the table alive in each copy of the lambda, such as the one captured by
    // `swung` below.
    auto values = std::make_shared<std::vector<float>>();
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 200000; ++i)
        values->push_back(u(random));
    return [values, modulationPort](int port, int i) {
        // Index i * 3 + port wraps at the table size, so ports read interleaved, different
        // streams: port 1 at sample 2 reads values[7]. The modulation port reads 0.
        return port == modulationPort ? 0.0f : (*values)[static_cast<std::size_t>(i * 3 + port) % values->size()];
    };
}

// The sum and the centre (in samples) of the response inside [from, to].
struct Cluster {
    double sum = 0.0, centre = 0.0;
};
// Clips the window to the response, and takes the centre as the first moment over the sum. With
// h[10] = 0.25, h[11] = 0.5 and h[12] = 0.25, the sum is 1 and the centre is 11. A sum of exactly
// zero gives centre -1, which fails any centre check.
Cluster clusterOf(const std::vector<float>& h, int from, int to)
{
    Cluster c;
    double moment = 0.0;
    for (int n = std::max(from, 0); n <= to && n < static_cast<int>(h.size()); ++n) {
        c.sum += h[static_cast<std::size_t>(n)];
        moment += static_cast<double>(n) * h[static_cast<std::size_t>(n)];
    }
    c.centre = c.sum != 0.0 ? moment / c.sum : -1.0;
    return c;
}

// Multiples of the base position for voices 0 to 3, indexed by voice number in expectVoices.
constexpr double kFactors[4] = {1.0, 1.3, 1.7, 2.2};

// The base position the module computes for a delay in ms.
float basePosition(int rate, float delay) { return static_cast<float>(rate) * 0.001f * delay - 0.5f; }

// Checks that h holds, for each voice in `voices`, a three-tap cluster summing to `sum` centred on
// k P + 0.5 (within the 1/64-sample steps), and nothing else after sample 0.
void expectVoices(const std::vector<float>& h, float position, std::vector<int> voices, double sum,
                  const std::string& what)
{
    // Marks the samples that belong to some voice's window; only samples outside every window must
    // be silent.
    std::vector<bool> inside(h.size(), false);
    for (int v : voices) {
        // At 44100 Hz and 7 ms, position = 308.7 - 0.5 = 308.2, so voice 1 is centred on 1.3 *
        // 308.2 + 0.5 = 401.16.
        const double centre = kFactors[v] * position + 0.5;
        // A six-sample window around the centre, 399 to 404 in the example above, holds the three
        // taps wherever the fraction falls.
        const int from = static_cast<int>(centre) - 2, to = static_cast<int>(centre) + 3;
        const Cluster c = clusterOf(h, from, to);
        // The tolerance is relative to the expected sum, so a voice's gain must hold to 2e-5 of
        // itself.
        EXPECT_NEAR(c.sum, sum, 2e-5 * std::abs(sum)) << what << " voice " << v;
        // The centre may miss by one 1/64-sample step plus a little slack.
        EXPECT_NEAR(c.centre, centre, 1.0 / 64.0 + 1e-3) << what << " voice " << v;
        for (int n = from; n <= to; ++n)
            inside[static_cast<std::size_t>(n)] = true;
    }
    // Starts at 1, so sample 0, where the input impulse itself sits, is never checked.
    for (std::size_t n = 1; n < h.size(); ++n) {
        if (!inside[n]) {
            // ASSERT rather than EXPECT, so one stray sample ends the check instead of flooding
            // the log.
            ASSERT_LT(std::abs(h[n]), 1e-6f) << what << " at " << n;
        }
    }
}

// One row per family member: its factory, the type name its record carries, its port counts, its
// modulation input, and the ids of its mix and of its delay report.
struct Member {
    const char* id;
    test::Factory factory;
    const char* recordType;
    int inputs, outputs, modulationPort, mixId, reportId;
};

// Both stst forms carry the record type "qel_stereo_chorus". The stereo forms take mix on id 5 and
// report on id 10; the flanger and mono chorus use 4 and 5.
const Member kMembers[] = {
    {"qel_flanger", create_qel_flanger, "qel_flanger", 2, 1, 2, 4, 5},
    {"qel_chorus", create_qel_chorus, "qel_chorus", 2, 1, 2, 4, 5},
    {"qel_stereo_chorus", create_qel_stereo_chorus, "qel_stereo_chorus", 2, 2, 2, 5, 10},
    {"qel_stst_chorus", create_qel_stst_chorus, "qel_stereo_chorus", 3, 2, 3, 5, 10},
    {"qel_stst_chorus_unity_gain", create_qel_stst_chorus_unity_gain, "qel_stereo_chorus", 3, 2, 3, 5, 10},
};

// The flanger keeps its ramps in QelFlangerData, while every chorus form uses QelChorusData, so
// the accessor is chosen by factory.
LinearRamp& mixRamp(const Member& m, CModule* record)
{
    if (m.factory == create_qel_flanger)
        return qelFlangerData(record)->ramps[QelFlangerData::kMixValue];
    return qelChorusData(record)->ramps[QelChorusData::kMixValue];
}

TEST(QelChorusFamily, AMessageReachesItsValueAfter4000SamplesAndALoadedValueAtTheNextBlock)
{
    for (const Member& m : kMembers) {
        RecordRig rig(m.factory, line(44100).c_str());
        ASSERT_NE(rig.module, nullptr) << m.id;
        // A reference to the live ramp, so each check sees its progress.
        LinearRamp& mix = mixRamp(m, rig.module);
        rig.render(25); // ticks at samples 0, 10 and 20
        rig.send(m.mixId, 1.0f, kMessageValue);
        rig.render(5);
        // Five samples after the send the ramp has not moved: a message starts gliding only at a
        // later tick.
        EXPECT_EQ(mix.current, 0.0f) << m.id;
        rig.render(2000);
        // About 2000 samples into a linear 4000-sample glide, the ramp is halfway from 0 to 1.
        EXPECT_NEAR(mix.current, 0.5f, 1e-5f) << m.id;
        // A message to another value leaves a ramp that already heads to its value alone.
        rig.send(3, 0.5f, kMessageValue);
        rig.render(1990);
        // Checks that the ramp has not yet reached its value.
        EXPECT_LT(mix.current, 1.0f) << m.id;
        rig.render(1);
        // The ramp lands exactly on 1.0, with no overshoot and no rounding short of it.
        EXPECT_EQ(mix.current, 1.0f) << m.id;
        // A loaded value skips the ramp and holds from the next run, even a zero-length one.
        rig.load("mix 0.25");
        rig.run(0);
        EXPECT_EQ(mix.current, 0.25f) << m.id;
    }
    // The flanger holds each modulated value within its parameter's bounds.
    RecordRig flanger(create_qel_flanger, line(44100).c_str());
    // Feedback 0.9 plus a modulator of 0.5 goes over the bound and is held at 0.95. Mix starts at
    // 0, and a modulator of -2 is held at 0.
    flanger.load("feedback 0.9\nfeedback_auto_modulator 0.5\nmix_auto_modulator -2");
    // One sample is enough for the modulated values to be computed.
    flanger.run(1);
    EXPECT_EQ(qelFlangerData(flanger.module)->feedbackNow, 0.95f);
    EXPECT_EQ(mixRamp(kMembers[0], flanger.module).current, 0.0f);
}

TEST(QelChorusFamily, AtDepthZeroEachVoiceIsAFixedDelayOfItsMultipleOfTheBaseDelay)
{
    struct Case {
        int rate;
        float delay;
        // twoFour 1 selects four voices, 0 two voices.
        int twoFour;
    } cases[] = {{44100, 7.0f, 1}, {48000, 10.0f, 0}, {48000, 30.0f, 1}, {96000, 12.5f, 1}};
    for (const Case& c : cases) {
        RecordRig rig(create_qel_chorus, line(c.rate).c_str());
        std::ostringstream state;
        // Mix 1 leaves only the voices, and depth 0 holds them still.
        state << "delay " << c.delay << "\ntwo_four " << c.twoFour << "\nmix 1\ndepth 0";
        rig.load(state.str());
        play(rig, 6000, silence()); // the taps glide from their start to their targets
        // The modulation input carries a sine here, which at depth 0 must not move any tap.
        const std::vector<float> h = play(rig, 7000, impulseOn({1}, 2))[0];
        const std::string what = std::to_string(c.rate) + " Hz, " + std::to_string(c.delay) + " ms";
        // At mix 1 the wet gain is sin(pi/2), so each voice's cluster sums to 0.5.
        expectVoices(h, basePosition(c.rate, c.delay), c.twoFour ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 1},
                     0.5 * std::sin(1.5707964f), what);
    }
}

TEST(QelChorusFamily, SpreadSeparatesTheRingsOrSharesAllVoicesAndEachFormHasItsGains)
{
    struct Case {
        test::Factory factory;
        const char* name;
        int twoFour;
        float spread;
        double wetPerVoice; // ring gain times output gain of one voice at mix 1
    } cases[] = {
        {create_qel_stst_chorus, "stst", 1, 1.0f, 1.4 * 0.4},
        {create_qel_stst_chorus, "stst", 0, 1.0f, 1.4 * 0.5},
        {create_qel_stst_chorus_unity_gain, "unity", 1, 1.0f, 1.4 * 0.5714286},
        {create_qel_stst_chorus_unity_gain, "unity", 0, 1.0f, 1.4 * 0.7142857},
        {create_qel_stst_chorus, "stst", 1, 0.0f, 1.4 * 0.4},
        {create_qel_stst_chorus_unity_gain, "unity", 0, 0.0f, 1.4 * 0.7142857},
    };
    const int rate = 48000;
    // 48000 Hz and 10 ms give a base position of 479.5 samples.
    const float position = basePosition(rate, 10.0f);
    for (const Case& c : cases) {
        // Drives each input alone, so each ring's voices are seen separately.
        for (int side : {1, 2}) {
            RecordRig rig(c.factory, line(rate).c_str());
            std::ostringstream state;
            state << "two_four " << c.twoFour << "\nmix 1\nspread " << c.spread;
            rig.load(state.str());
            play(rig, 4000, silence());
            const Outputs y = play(rig, 4000, impulseOn({side}, 3));
            // The left ring feeds voices 0 and 2, the right ring voices 1 and 3.
            std::vector<int> voices = side == 1 ? std::vector<int>{0, 2} : std::vector<int>{1, 3};
            // With two voices, pop_back leaves voice 0 for the left ring or voice 1 for the right.
            if (!c.twoFour)
                voices.pop_back();
            const std::string what = std::string(c.name) + " two_four " + std::to_string(c.twoFour) + " spread " +
                                     std::to_string(c.spread) + " input " + std::to_string(side);
            // At spread 1 a ring's voices reach only their own side. The other side gets an empty
            // voice list, so every sample after 0 there must be silent.
            if (c.spread == 1.0f) {
                expectVoices(y[static_cast<std::size_t>(side - 1)], position, voices, c.wetPerVoice, what + " own side");
                expectVoices(y[static_cast<std::size_t>(2 - side)], position, {}, 0.0, what + " other side");
            } else {
                // At spread 0 both outputs carry the same voices, each scaled by 0.70710677, which
                // is 1/sqrt(2).
                for (const std::vector<float>& out : y)
                    expectVoices(out, position, voices, c.wetPerVoice * 0.70710677, what);
            }
        }
    }
    // The mono-to-stereo form reads every voice from its one ring at spread 0.
    RecordRig stereo(create_qel_stereo_chorus, line(rate).c_str());
    stereo.load("two_four 1\nmix 1");
    play(stereo, 4000, silence());
    for (const std::vector<float>& out : play(stereo, 4000, impulseOn({1}, 2)))
        expectVoices(out, position, {0, 1, 2, 3}, 0.4 * 0.70710677, "qel_stereo_chorus");
}

TEST(QelChorusFamily, MixZeroGivesTheDrySignalAtEachFormsDryGain)
{
    const struct {
        test::Factory factory;
        float dryGain;
    } cases[] = {{create_qel_flanger, 1.0f},        {create_qel_chorus, 1.0f},
                 {create_qel_stereo_chorus, 0.7f}, {create_qel_stst_chorus, 0.7f},
                 {create_qel_stst_chorus_unity_gain, 1.0f}};
    for (const auto& c : cases) {
        RecordRig rig(c.factory, line(44100).c_str());
        // Mix is not loaded and stays at its starting value of 0, while depth, feedback and spread
        // are set away from neutral to show they do not reach the dry path.
        rig.load("depth 1\ntwo_four 1\nfeedback 0.5\nspread 0.3");
        // The modulation input is the last port for every member: 2 for the flanger and mono
        // forms, 3 for the stst forms.
        const int modulationPort = rig.module->inputCount;
        const Source source = noiseOn(modulationPort);
        // Chunks of 100 samples put block edges at points other than the rig's own block size.
        const Outputs y = play(rig, 3000, source, 100);
        for (std::size_t k = 0; k < y.size(); ++k) {
            // The mono-to-stereo form gives both outputs the one input.
            const int port = rig.module->inputCount == 3 ? static_cast<int>(k) + 1 : 1;
            for (int i = 0; i < 3000; ++i)
                ASSERT_EQ(y[k][static_cast<std::size_t>(i)], source(port, i) * c.dryGain)
                    << rig.module->typeName << " output " << k << " at " << i;
        }
    }
}

TEST(QelChorusFamily, FourVoicesRestartWithAnEmptyHistoryAtTheirIntegerDelays)
{
    const int rate = 44100;
    RecordRig rig(create_qel_chorus, line(rate).c_str());
    // 8 ms at 44100 Hz puts the base position at 352.3 samples.
    rig.load("two_four 1\nmix 1\ndelay 8");
    // Noise on input 1; the modulation input, port 2, stays at zero.
    const Source noise = noiseOn(2);
    play(rig, 5000, noise);
    // Id 2 (two_four) set to 0 drops the chorus to two voices.
    rig.send(2, 0.0f, kMessageValue);
    // Two voices while the ring empties; voices 2 and 3 keep the history they last read.
    play(rig, 9000, silence());
    // Voice 2's h0 is still nonzero after the silence.
    EXPECT_NE(qelChorusData(rig.module)->taps[2].h0, 0.0f);
    // Back to four voices: the silence that follows must be exactly zero, so voices 2 and 3 may
    // not replay what they kept.
    rig.send(2, 1.0f, kMessageValue);
    const std::vector<float> after = play(rig, 500, silence())[0];
    for (float v : after)
        ASSERT_EQ(v, 0.0f);
    // The impulse then shows all four voices at their multiples of 8 ms.
    expectVoices(play(rig, 2000, impulseOn({1}, 2))[0], basePosition(rate, 8.0f), {0, 1, 2, 3},
                 0.5 * std::sin(1.5707964f), "after the restart");
}

TEST(QelChorusFamily, TheDelayIsReportedOnlyWhenItsIntegerChanges)
{
    for (const Member& m : kMembers) {
        RecordRig rig(m.factory, line(48000).c_str());
        rig.render(3000);
        // The flanger reports tenths of a millisecond: its 1 ms start reports 10, as do the choruses' 10 ms.
        EXPECT_EQ(rig.takeReports(), std::vector<int>{m.reportId}) << m.id;
        // Flanger 2.5 ms is reported as 25 tenths; the choruses' 20 ms is reported as 20.
        rig.send(1, m.factory == create_qel_flanger ? 2.5f : 20.0f, kMessageValue);
        rig.render(4000);
        std::vector<int> values;
        // Every message must be a position report on the member's report id, and its value is
        // collected.
        for (const GuiValueMessage& r : rig.writer.messages) {
            EXPECT_EQ(r.type, kGuiPosition) << m.id;
            EXPECT_EQ(r.parameterId, m.reportId) << m.id;
            values.push_back(r.value.i);
        }
        ASSERT_FALSE(values.empty()) << m.id;
        EXPECT_EQ(values.back(), m.factory == create_qel_flanger ? 25 : 20) << m.id;
        // As the delay glides upward, each reported integer must be larger than the one before, so
        // no value repeats.
        for (std::size_t i = 1; i < values.size(); ++i)
            EXPECT_GT(values[i], values[i - 1]) << m.id;
        // Once the delay has settled, 2000 more samples send nothing.
        rig.writer.messages.clear();
        rig.render(2000);
        EXPECT_TRUE(rig.writer.messages.empty()) << m.id;
    }
    RecordRig first(create_qel_flanger, line(48000).c_str());
    // The first report comes from the very first sample, at the flanger's starting 10.
    first.render(1);
    ASSERT_EQ(first.writer.messages.size(), 1u);
    EXPECT_EQ(first.writer.messages[0].value.i, 10);
}

// Runs the outside comb_reference.py script and parses its standard output as numbers separated by
// whitespace; a failing script is flagged, and a short list fails the caller's size check.
std::vector<double> combReference(int delay, double feedback, double dry, double wet, int n)
{
    std::ostringstream command;
    // Seventeen significant digits, so feedback, dry and wet reach the script as the same doubles.
    command.precision(17);
    command << test::systemPython() << " " << KORVEX_TEST_DIR << "/comb_reference.py " << delay << " " << feedback
            << " " << dry << " " << wet << " " << n;
    const test::CommandResult result = test::runCommand(command.str());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream in(result.output);
    std::vector<double> values;
    double v = 0.0;
    while (in >> v)
        values.push_back(v);
    return values;
}

TEST(QelChorusFamily, TheFlangerAtDepthZeroIsTheCombFilterOfItsFeedbackAndMix)
{
    struct Case {
        int rate;
        float delay; // ms: a whole number of samples
        int samples;
        float feedback, mix;
    } cases[] = {{48000, 1.0f, 48, 0.95f, 0.5f}, {48000, 1.0f, 48, 0.95f, 0.2f}, {32000, 2.5f, 80, 0.6f, 1.0f},
                 {32000, 1.0f, 32, 0.0f, 0.7f}};
    const int n = 3000;
    for (const Case& c : cases) {
        const double mix = static_cast<double>(c.mix);
        const std::vector<double> expected =
            combReference(c.samples, c.feedback, std::cos(mix * M_PI / 2.0), std::sin(mix * M_PI / 2.0), n);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(n));
        RecordRig rig(create_qel_flanger, line(c.rate).c_str());
        std::ostringstream state;
        state << "delay " << c.delay << "\nfeedback " << c.feedback << "\nmix " << c.mix << "\ndepth 0";
        rig.load(state.str());
        play(rig, 1000, silence());
        // Step 32 of a whole delay D - 1 weighs (0, 1, 0): the ring is read D samples back.
        EXPECT_EQ(qelFlangerData(rig.module)->tap.delay, c.samples - 1);
        EXPECT_EQ(qelFlangerData(rig.module)->tap.step, 32);
        // The modulation input has no say at depth 0.
        const std::vector<float> h = play(rig, n, impulseOn({1}, 2))[0];
        // The tolerance is 2e-5 absolute below magnitude 1 and relative above it, where feedback
        // 0.95 builds large peaks.
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(h[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)],
                        2e-5 * std::max(1.0, std::abs(expected[static_cast<std::size_t>(i)])))
                << c.rate << " Hz, mix " << c.mix << " at " << i;
    }
}

TEST(QelChorusFamily, ResetEmptiesTheRingsAndModulationSwingsTheVoices)
{
    for (const Member& m : kMembers) {
        RecordRig rig(m.factory, line(44100).c_str());
        rig.load("mix 1\ndepth 1\nfeedback 0.8\ntwo_four 1");
        // Port 0 is no input, so every real input reads noise; `swung` then puts a sine on the
        // modulation port. Its period is 2 pi / 0.003, about 2094 samples.
        const Source noise = noiseOn(0);
        const Source swung = [&noise, &m](int port, int i) {
            return port == m.modulationPort ? static_cast<float>(std::sin(0.003 * i)) : noise(port, i);
        };
        // 20000 samples at feedback 0.8 and full depth must stay finite on every output.
        const Outputs y = play(rig, 20000, swung);
        for (const std::vector<float>& out : y)
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v)) << m.id;
        // After reset, silence must come out as exact zeros, so no ring or feedback state may keep
        // any signal.
        rig.reset();
        for (const std::vector<float>& out : play(rig, 3000, silence()))
            for (float v : out)
                ASSERT_EQ(v, 0.0f) << m.id;
    }
}

TEST(QelChorusFamily, FactoriesRefuseBadLinesAndListTheirParametersInOrder)
{
    // Saved names per member, in kMembers order: eight for the flanger, four for the mono chorus,
    // five for the stereo form and eight for each stst form.
    const std::vector<std::vector<std::string>> names = {
        {"delay", "delay_auto_modulator", "feedback", "feedback_auto_modulator", "depth", "depth_auto_modulator", "mix",
         "mix_auto_modulator"},
        {"delay", "two_four", "depth", "mix"},
        {"delay", "two_four", "depth", "spread", "mix"},
        {"delay", "two_four", "depth", "depth_auto_modulator", "spread", "spread_auto_modulator", "mix",
         "mix_auto_modulator"},
        {"delay", "two_four", "depth", "depth_auto_modulator", "spread", "spread_auto_modulator", "mix",
         "mix_auto_modulator"},
    };
    for (std::size_t k = 0; k < std::size(kMembers); ++k) {
        const Member& m = kMembers[k];
        // A zero rate, a negative rate, a line with no name, and an empty line.
        for (const char* bad : {"0 512 fx", "-44100 512 fx", "44100 512", ""}) {
            // Cleared each time, so the check finds this call's message, which must name the
            // member's id.
            clearEngineDiagnostic();
            EXPECT_EQ(m.factory(bad), nullptr) << m.id << " " << bad;
            EXPECT_NE(std::string(engineDiagnostic()).find(m.id), std::string::npos) << m.id << " " << bad;
        }
        RecordRig rig(m.factory, line(44100, "probe").c_str());
        ASSERT_NE(rig.module, nullptr) << m.id;
        EXPECT_STREQ(rig.module->typeName, m.recordType);
        EXPECT_STREQ(rig.module->instanceName, "probe");
        EXPECT_EQ(rig.module->inputCount, m.inputs) << m.id;
        EXPECT_EQ(rig.module->outputCount, m.outputs) << m.id;
        // Reads the saved text as name and value pairs and keeps only the names, so the order is
        // checked as well as the set.
        std::istringstream saved(rig.saveText());
        std::vector<std::string> listed;
        std::string name, value;
        while (saved >> name >> value)
            listed.push_back(name);
        EXPECT_EQ(listed, names[k]) << m.id;
    }
}

// A rate whose start delay lies beyond the ring (from 405 kHz for the choruses, 6.8 MHz for the
// flanger), up to an infinite one, starts the taps at the ring's far end; the voices then run on
// targets held on the ring.
TEST(QelChorusFamily, ARateTooHighForTheRingStartsTheTapsOnIt)
{
    struct Case {
        const char* line;
        int32_t chorusStart, flangerStart; // the taps' integer delay at creation
    } cases[] = {
        {"384000 512 fx", 7756, 460},
        {"500000 512 fx", 8189, 599},
        {"10000000 512 fx", 8189, 8189},
        {"3e38 512 fx", 8189, 8189},
        {"inf 512 fx", 8189, 8189},
    };
    // A fixed seed, so the noise and any failure repeat from run to run.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (const Case& c : cases) {
        for (const Member& m : kMembers) {
            SCOPED_TRACE(std::string(m.id) + " from \"" + c.line + "\"");
            RecordRig rig(m.factory, c.line);
            ASSERT_NE(rig.module, nullptr);
            const bool flanger = m.factory == create_qel_flanger;
            if (flanger) {
                const QelFlangerData& d = *qelFlangerData(rig.module);
                EXPECT_EQ(d.tap.delay, c.flangerStart);
                // The flanger's write index starts at the same number as its tap's integer delay.
                EXPECT_EQ(d.write, c.flangerStart);
            } else {
                for (const t_slewed_tap& tap : qelChorusData(rig.module)->taps) {
                    EXPECT_EQ(tap.delay, c.chorusStart);
                    // Each chorus tap's read index is its delay counted back from the ring mask,
                    // wrapped by the mask.
                    EXPECT_EQ(tap.read, (kFracRingMask - c.chorusStart) & kFracRingMask);
                }
            }
            // Full depth, half wet, four voices (the flanger: half feedback), swung by a full-scale
            // modulation input.
            rig.send(2, flanger ? 0.5f : 1.0f, kMessageValue);
            rig.send(3, 1.0f, kMessageValue);
            rig.send(m.mixId, 0.5f, kMessageValue);
            bool finite = true;
            // 40 blocks of noise with a full-scale sine on the modulation input; every output
            // sample must stay finite and below 10 in size.
            for (int block = 0; block < 40; ++block) {
                for (int k = 1; k <= rig.module->inputCount; ++k)
                    for (int i = 0; i < RecordRig::kBlock; ++i) {
                        const float t = static_cast<float>(block * RecordRig::kBlock + i);
                        rig.in(k)[i] = k == m.modulationPort ? std::sin(0.003f * t) : noise(random);
                    }
                rig.run(RecordRig::kBlock);
                for (int k = 1; k <= rig.module->outputCount; ++k)
                    for (int i = 0; i < RecordRig::kBlock; ++i)
                        finite = finite && std::isfinite(rig.out(k)[i]) && std::fabs(rig.out(k)[i]) < 10.0f;
            }
            EXPECT_TRUE(finite);
        }
    }
}

TEST(QelChorusFamily, BlocksMessagesModulationAndResetsNeitherAllocateNorLock)
{
    for (const Member& m : kMembers) {
        RecordRig rig(m.factory, line(48000).c_str());
        test::CountingWriter writer;
        // Reports during the measured blocks go to a CountingWriter instead of the rig's writer.
        rig.module->hostWriter = &writer;
        for (int k = 1; k <= rig.module->inputCount; ++k)
            for (int i = 0; i < RecordRig::kBlock; ++i)
                rig.in(k)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * k));
        // One block runs before the watch starts, so the module's first block is not measured.
        rig.run(RecordRig::kBlock);
        test::RealtimeWatch watch;
        for (int block = 0; block < 40; ++block) {
            // At blocks 3, 11, 19, 27 and 35, sends every listed id a value of 0, 0.4 or 0.8,
            // chosen by block % 3.
            if (block % 8 == 3)
                for (int id : {1, 2, 3, 4, 5, 3 + 2743, 4 + 2743, 5 + 2743})
                    rig.send(id, static_cast<float>(block % 3) * 0.4f, kMessageValue);
            // A reset in the middle of the measured blocks counts as well.
            if (block == 30)
                rig.reset();
            rig.run(RecordRig::kBlock);
        }
        const test::RealtimeCounts counts = watch.counts();
        EXPECT_EQ(counts.allocations, 0) << m.id;
        EXPECT_EQ(counts.locks, 0) << m.id;
    }
}

} // namespace
} // namespace qel
