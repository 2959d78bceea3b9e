// "jw_multimode_filter": cookbook responses, vowel formants, the faded redesign on modulation
// jumps to the sample, control-point spacing, drive curves, the master link, reset and bypass.
#include "support/module_rig.h"

#include "modules/filters/eq_band.h"
#include "modules/filters/jw_multimode_filter.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

// Message ids used here; kCutoff and kResonance also accept positions when sent with
// kMessagePosition.
enum Id { kCutoff = 2, kResonance = 3, kEnvCutoff = 8, kEnvQ = 14, kType = 16, kResp = 17, kDrive = 18, kSlave = 19 };
// Input numbers: audio, and the two modulation inputs whose amounts kEnvCutoff and kEnvQ set.
enum Input { kAudio = 1, kEnvCutoffIn = 4, kEnvQIn = 7 };

// The filter's state, so tests can read ramps, sections, the input fade and the control-point
// history.
JwMultimodeFilterData& data(ModuleRig& rig) { return *jwMultimodeFilterData(rig.module); }

std::string line(int rate, const char* name) { return std::to_string(rate) + " 1024 " + name; }

// Zeroes every input, so modulation inputs add nothing until a test writes them.
void silenceInputs(ModuleRig& rig) { rig.fillAll(0.0f); }

// Lets the value ramps and the input fade settle, then gathers the impulse response.
std::vector<float> impulseResponse(ModuleRig& rig, int length)
{
    // 8192 silent samples let value ramps and the input fade finish; at 44100 the fade-in alone
    // takes 147 samples.
    silenceInputs(rig);
    rig.collect(1, 8192);
    std::vector<float> response;
    // Whole blocks, with the unit impulse only in the first sample.
    for (int done = 0; done < length; done += ModuleRig::kBlock) {
        rig.fill(kAudio, 0.0f);
        if (done == 0)
            rig.in(kAudio)[0] = 1.0f;
        rig.run(ModuleRig::kBlock);
        response.insert(response.end(), rig.out(1), rig.out(1) + ModuleRig::kBlock);
    }
    return response;
}

// Linear magnitude of the finite Fourier sum of h at one frequency; magnitudeDb turns it into
// decibels with a -600 dB floor.
double magnitude(const std::vector<float>& h, double frequency, int rate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * M_PI * frequency / rate;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return std::abs(sum);
}

double magnitudeDb(const std::vector<float>& h, double frequency, int rate)
{
    return 20.0 * std::log10(std::max(magnitude(h, frequency, rate), 1e-30));
}

// Four types by two responses at 1200 Hz and Q 4 give 8 cases; four more add a low corner at
// 48000, a narrow band at 96000, a gentle Q and a cutoff of 22000 Hz.
TEST(JwMultimodeFilter, CookbookTypesMatchTheirDesignsAtBothResponses)
{
    struct Case {
        int type, resp;
        float cutoff, q;
        int rate;
    };
    std::vector<Case> cases;
    for (int type = 0; type < 4; ++type)
        for (int resp = 0; resp < 2; ++resp)
            cases.push_back({type, resp, 1200.0f, 4.0f, 44100});
    cases.push_back({0, 1, 150.0f, 0.5f, 48000});
    cases.push_back({3, 0, 8000.0f, 20.0f, 96000});
    cases.push_back({1, 1, 3000.0f, 0.7f, 44100});
    cases.push_back({0, 0, 22000.0f, 1.0f, 44100}); // past the highest designable frequency

    std::vector<double> probes;
    // 16 probes spaced logarithmically from 25 Hz to 25 × 800 = 20000 Hz.
    for (int k = 0; k < 16; ++k)
        probes.push_back(25.0 * std::pow(800.0, k / 15.0));
    // The process id keeps test processes running at the same time from sharing one list file.
    const std::string listPath = ::testing::TempDir() + "/jw_filter_cases_" + std::to_string(getpid()) + ".txt";
    std::vector<std::vector<double>> measured;
    {
        std::ofstream list(listPath);
        for (const Case& c : cases) {
            // Each line: type, response, cutoff, Q and rate, followed by the probes as actually
            // measured.
            list << c.type << ' ' << c.resp << ' ' << c.cutoff << ' ' << c.q << ' ' << c.rate;
            std::vector<double> row;
            ModuleRig rig(create_jw_multimode_filter, line(c.rate, "filter").c_str());
            // A missing module ends the test here, before the script runs.
            ASSERT_NE(rig.module, nullptr);
            rig.send(kType, static_cast<float>(c.type));
            rig.send(kResp, static_cast<float>(c.resp));
            rig.send(kCutoff, c.cutoff);
            rig.send(kResonance, c.q);
            const std::vector<float> h = impulseResponse(rig, 1 << 15);
            for (double f : probes) {
                // Probes are capped at 0.45 of the rate, so at 44100 the 20000 Hz probe becomes
                // 19845 Hz, and the capped value is both written and measured.
                const double at = std::min(f, 0.45 * c.rate);
                list << ' ' << at;
                row.push_back(magnitudeDb(h, at, c.rate));
            }
            list << '\n';
            measured.push_back(row);
        }
    }
    const std::string script = std::string(KORVEX_TEST_DIR) + "/jw_filter_reference.py";
    const test::CommandResult result =
        test::runCommand(std::string(test::systemPython()) + " " + script + " " + listPath);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream answers(result.output);
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (std::size_t k = 0; k < probes.size(); ++k) {
            double expected = 0.0;
            ASSERT_TRUE(answers >> expected);
            // Below -60 dB the answer only needs to be under -50 dB, as single precision leaves a
            // floor there; elsewhere the tolerance 0.02 + 0.002 × |expected| applies.
            if (expected < -60.0) {
                EXPECT_LT(measured[i][k], -50.0) << "type " << cases[i].type << " resp " << cases[i].resp;
                continue;
            }
            EXPECT_NEAR(measured[i][k], expected, 0.02 + 0.002 * std::abs(expected))
                << "type " << cases[i].type << " resp " << cases[i].resp << " cutoff " << cases[i].cutoff << " at "
                << probes[k] << " Hz";
        }
}

TEST(JwMultimodeFilter, VowelTypesPeakNearTheAnchorFormants)
{
    // Anchor rows and their first two formants; the cutoff at position 64 raises them by 2^(0.5/63.5).
    struct Row {
        int row;
        double f1, f2;
    } rows[] = {{15, 390, 1990}, {43, 650, 1720}, {57, 660, 1090}, {85, 440, 1020}, {113, 640, 1190}};
    const double ratio = std::pow(2.0, 0.5 / 63.5);
    for (int type : {4, 5})
        for (const Row& row : rows) {
            ModuleRig rig(create_jw_multimode_filter, line(44100, "vowel").c_str());
            rig.send(kType, static_cast<float>(type));
            // Cutoff and resonance go as positions; the resonance position picks the anchor row
            // under test.
            rig.send(kCutoff, 64.0f, kMessagePosition);
            rig.send(kResonance, static_cast<float>(row.row), kMessagePosition);
            const std::vector<float> h = impulseResponse(rig, 1 << 14);
            for (double formant : {row.f1, row.f2}) {
                const double centre = formant * ratio;
                double best = 0.0, bestAt = 0.0;
                // Scans ±10% around the raised formant in steps of 0.2% of it, keeping the
                // frequency with the largest magnitude.
                for (double f = 0.9 * centre; f <= 1.1 * centre; f += 0.002 * centre) {
                    const double m = magnitude(h, f, 44100);
                    if (m > best) {
                        best = m;
                        bestAt = f;
                    }
                }
                // The peak must lie within 2% of the formant and stand 1.5 times above the
                // magnitude at 0.8 and 1.25 of it, so it is a real peak and not a slope.
                EXPECT_NEAR(bestAt / centre, 1.0, 0.02) << "type " << type << " row " << row.row << " formant " << formant;
                EXPECT_GT(best, 1.5 * magnitude(h, 0.8 * centre, 44100)) << row.row << " " << formant;
                EXPECT_GT(best, 1.5 * magnitude(h, 1.25 * centre, 44100)) << row.row << " " << formant;
            }
        }
}

TEST(JwMultimodeFilter, VowelTablesFollowTheAnchors)
{
    struct Row {
        int t, k;
        float frequency, level;
    } rows[] = {
        {0, 0, 270, 0.63f},      {1, 2, 3010, 0.05f},   {8, 0, 330, 0.67f},        {113, 1, 1190, 0.89f},
        {126, 2, 1636, 0.096071f}, {127, 2, 1636, 0.096071f}, {127, 0, 497, 0.583571f}, {57, 1, 1090, 0.56f},
    };
    // Rows give table row t and formant k; rows 126 and 127 read the same values.
    for (const Row& row : rows) {
        EXPECT_NEAR(vowelFormantFrequency(row.k, row.t), row.frequency, 1e-3f) << row.t << " " << row.k;
        EXPECT_NEAR(vowelFormantLevel(row.k, row.t), row.level, 1e-6f) << row.t << " " << row.k;
    }
    // Row 120 lies on the straight path from row 113 to row 126.
    EXPECT_NEAR(vowelFormantFrequency(0, 120), 640.0f + (497.0f - 640.0f) * 7.0f / 13.0f, 1e-3f);
}

// Runs one sample and notes the input fade and the first section's b0.
struct Trace {
    // Per-sample records of the input fade and of the first section's current and target b0.
    std::vector<float> fade, b0, b0Target;
};

// Audio is held at 0.5 and the envelope input set per sample, one sample per run, so each entry is
// the state right after that sample.
Trace stepThrough(ModuleRig& rig, const std::vector<float>& envelope)
{
    Trace trace;
    for (float e : envelope) {
        rig.fill(kAudio, 0.5f);
        rig.in(kEnvCutoffIn)[0] = e;
        rig.run(1);
        trace.fade.push_back(data(rig).inputFade.current);
        trace.b0.push_back(data(rig).sections[0].b0.current);
        trace.b0Target.push_back(data(rig).sections[0].b0.target);
    }
    return trace;
}

TEST(JwMultimodeFilter, ModulationJumpFadesWaitsRedesignsAndFadesInToTheSample)
{
    for (int rate : {44100, 48000, 96000}) {
        // At 44100, 48000 and 96000 the fade-out is 44, 48 and 96 samples, the wait three times
        // that, and the fade-in rate / 300: 147, 160 and 320.
        const int fadeOut = static_cast<int>(rate * 0.001f);
        const int wait = 3 * fadeOut;
        const int fadeIn = static_cast<int>(rate / 300.0f);
        for (bool secondJump : {false, true}) {
            ModuleRig rig(create_jw_multimode_filter, line(rate, "filter").c_str());
            silenceInputs(rig);
            rig.send(kEnvCutoff, 1.0f); // one octave per unit of the envelope input
            rig.collect(1, 2048);
            // The jump comes at sample 10; the second, back to 0, at 10 + fadeOut + 20, which is
            // 74 at 44100.
            const int jump = 10, second = jump + fadeOut + 20; // after the fade-out has ended
            std::vector<float> envelope(jump + wait + fadeIn + 200, 1.0f);
            std::fill(envelope.begin(), envelope.begin() + jump, 0.0f);
            if (secondJump)
                std::fill(envelope.begin() + second, envelope.end(), 0.0f);
            const Trace t = stepThrough(rig, envelope);
            const int lastJump = secondJump ? second : jump;
            // The redesign lands one sample after the last jump's wait: 10 + 132 + 1 = 143 at
            // 44100, or 74 + 132 + 1 = 207 with a second jump, which restarts the wait.
            const int control = lastJump + wait + 1;
            EXPECT_EQ(t.fade[jump - 1], 1.0f);
            EXPECT_GT(t.fade[jump + fadeOut - 2], 0.0f) << rate;
            // The fade reaches 0 exactly fadeOut samples after the jump, at sample 53 for 44100.
            EXPECT_EQ(t.fade[jump + fadeOut - 1], 0.0f) << rate;
            // No redesign until the wait is over, then the new design lands at once.
            EXPECT_EQ(t.b0[control - 1], t.b0[jump - 1]) << rate << " " << secondJump;
            EXPECT_EQ(t.fade[control - 1], 0.0f);
            // At control, b0 already equals its target: the new design is taken without a glide.
            EXPECT_EQ(t.b0[control], t.b0Target[control]) << rate;
            if (!secondJump)
                EXPECT_NE(t.b0[control], t.b0[jump - 1]) << rate;
            else
                EXPECT_EQ(t.b0[control], t.b0[jump - 1]) << rate; // back at the first design, no glide
            // The fade-in starts at 1 / fadeIn at control and reaches 1 exactly fadeIn samples
            // later.
            EXPECT_FLOAT_EQ(t.fade[control], 1.0f / static_cast<float>(fadeIn)) << rate;
            EXPECT_LT(t.fade[control + fadeIn - 2], 1.0f);
            EXPECT_EQ(t.fade[control + fadeIn - 1], 1.0f) << rate;
        }
    }
}

TEST(JwMultimodeFilter, ControlPointsComeEvery31SamplesAndTheFirstAppliesAtOnce)
{
    ModuleRig rig(create_jw_multimode_filter, line(44100, "filter").c_str());
    silenceInputs(rig);
    rig.fill(kAudio, 1.0f);
    rig.run(1);
    JwMultimodeFilterData& d = data(rig);
    // historyIndex counts control points in the latest run: 1 for the first one-sample run, whose
    // point applies at once.
    EXPECT_EQ(d.historyIndex, 1);
    EXPECT_EQ(d.sections[0].b0.current, d.sections[0].b0.target);
    EXPECT_NE(d.sections[0].b0.current, 0.0f);
    // After one sample the fade is 1/147, the first step of the 147-sample fade-in at 44100.
    EXPECT_FLOAT_EQ(d.inputFade.current, 1.0f / 147.0f);
    rig.run(511); // samples 1..511 hold control points at 31, 62, ..., 496
    // Samples 1 to 511 hold 16 points, since 31 × 16 = 496.
    EXPECT_EQ(d.historyIndex, 16);
    rig.run(512); // the count carries over: 527, 558, ..., 1023
    // The points fall at 527 = 31 × 17 through 1023 = 31 × 33, which is 17 points.
    EXPECT_EQ(d.historyIndex, 17);

    // A first sample whose modulation already jumps waits, silent, for the redesign.
    ModuleRig jumping(create_jw_multimode_filter, line(44100, "jumping").c_str());
    silenceInputs(jumping);
    jumping.send(kEnvCutoff, 1.0f);
    jumping.fill(kAudio, 1.0f);
    jumping.fill(kEnvCutoffIn, 1.0f);
    const std::vector<float> out = jumping.collect(1, 512);
    // Samples 0 through 132 must be silent, covering the 3 × 44-sample wait at 44100; by sample
    // 300 the fade-in has brought sound back.
    for (int i = 0; i <= 132; ++i)
        ASSERT_LT(std::abs(out[i]), 1e-12f) << i;
    EXPECT_GT(std::abs(out[300]), 1e-3f);
}

TEST(JwMultimodeFilter, ResetReturnsToTheConstructionCondition)
{
    // Eight blocks of noise with the envelope input at 0 for two blocks and 0.5 after, so every
    // run contains a modulation jump; seed is a copy, so equal seeds give equal input.
    auto noise = [](ModuleRig& rig, unsigned seed) {
        std::vector<float> out;
        for (int block = 0; block < 8; ++block) {
            for (int i = 0; i < ModuleRig::kBlock; ++i) {
                seed = seed * 1664525u + 1013904223u;
                rig.in(kAudio)[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
                rig.in(kEnvCutoffIn)[i] = block < 2 ? 0.0f : 0.5f;
            }
            rig.run(ModuleRig::kBlock);
            out.insert(out.end(), rig.out(1), rig.out(1) + ModuleRig::kBlock);
        }
        return out;
    };
    // Every type from 0 to 5 is compared against a freshly built filter.
    for (int type = 0; type < 6; ++type) {
        ModuleRig used(create_jw_multimode_filter, line(44100, "used").c_str());
        ModuleRig fresh(create_jw_multimode_filter, line(44100, "fresh").c_str());
        silenceInputs(used);
        silenceInputs(fresh);
        for (ModuleRig* rig : {&used, &fresh}) {
            rig->send(kType, static_cast<float>(type));
            rig->send(kEnvCutoff, 2.0f);
        }
        noise(used, 3);
        // Reset must drop the noise history and the jump's fade and redesign state.
        used.module->reset(used.module);
        // The fresh filter's glides from registration have nothing left to do either.
        fresh.module->reset(fresh.module);
        std::vector<float> a = noise(used, 9), b = noise(fresh, 9);
        // The vowel sections' output gains are taken up at the second control point, and the
        // emphasis high-pass forgets what came before within a few hundred samples: from there on
        // a used filter must not be told from a new one.
        const std::ptrdiff_t from = type == 5 ? 400 : (type == 4 ? 31 : 0);
        EXPECT_EQ(std::vector<float>(a.begin() + from, a.end()), std::vector<float>(b.begin() + from, b.end())) << type;
    }
}

TEST(JwMultimodeFilter, DriveCurvesAreLinearToTheKneeAndSmoothBeyond)
{
    struct Row {
        int curve;
        float gain, positive, negative;
    } rows[] = {{1, 1.0f, 8.0f, 8.0f},        {2, 1.4142135f, 4.0f, 4.0f}, {3, 2.0f, 2.0f, 2.0f},
                {4, 1.0f, 4.0f, 8.0f},        {5, 1.4142135f, 2.0f, 8.0f}, {6, 2.0f, 1.3f, 8.0f}};
    for (const Row& row : rows) {
        // Each curve is linear with slope gain up to a knee at 1 / gain, where it reaches ±1; the
        // √2 curve has its knee at about 0.7071.
        const float knee = 1.0f / row.gain;
        for (float x : {0.0f, 0.3f * knee, -0.7f * knee, knee, -knee})
            EXPECT_EQ(jwFilterDrive(row.curve, x), row.gain * x) << row.curve << " " << x;
        for (float sign : {1.0f, -1.0f}) {
            // A central difference across the knee with h = knee / 1000: the value just past it
            // must be ±(1 + gain × h) and the slope gain, so the curve has no step or corner
            // there.
            const double h = 1e-3 * knee;
            const double k = sign * knee;
            const double inside = jwFilterDrive(row.curve, static_cast<float>(k - sign * h));
            const double outside = jwFilterDrive(row.curve, static_cast<float>(k + sign * h));
            EXPECT_NEAR(outside, sign * 1.0 + sign * row.gain * h, 1e-4) << row.curve << " value past the knee";
            EXPECT_NEAR((outside - inside) / (2 * h * sign), row.gain, 5e-3) << row.curve << " slope at the knee";
        }
        // At ±1e6 each curve approaches its limits, which may differ by side: curve 4 reaches 4
        // above and -8 below.
        EXPECT_NEAR(jwFilterDrive(row.curve, 1e6f), row.positive, 1e-3f) << row.curve;
        EXPECT_NEAR(jwFilterDrive(row.curve, -1e6f), -row.negative, 1e-3f) << row.curve;
        float previous = -1e9f;
        // Steps of 0.01 over [-50, 50] must never decrease and never exceed the positive limit.
        for (float x = -50.0f; x <= 50.0f; x += 0.01f) {
            const float y = jwFilterDrive(row.curve, x);
            ASSERT_GE(y, previous) << row.curve << " " << x;
            ASSERT_LE(y, row.positive) << row.curve;
            previous = y;
        }
    }
    // Curves 0 and 7 pass the value through unchanged.
    EXPECT_EQ(jwFilterDrive(0, 5.0f), 5.0f);
    EXPECT_EQ(jwFilterDrive(7, 5.0f), 5.0f);
}

TEST(JwMultimodeFilter, OffPassesTheInputUntouchedWithoutDrive)
{
    ModuleRig rig(create_jw_multimode_filter, line(44100, "filter").c_str());
    silenceInputs(rig);
    rig.send(kDrive, 6.0f);
    rig.send(65535, 0.0f);
    for (int i = 0; i < ModuleRig::kBlock; ++i)
        rig.in(kAudio)[i] = 3.0f * std::sin(0.02f * static_cast<float>(i));
    const std::vector<float> in(rig.in(kAudio), rig.in(kAudio) + ModuleRig::kBlock);
    rig.run(ModuleRig::kBlock);
    EXPECT_EQ(std::vector<float>(rig.out(1), rig.out(1) + ModuleRig::kBlock), in);
}

TEST(JwMultimodeFilter, SlaveFollowsItsMasterAtTheCutoffOffset)
{
    // Slave cutoff position and the offset in octaves it must add to the master's modulation.
    struct Row {
        int position;
        float offsetOctaves;
    } rows[] = {{64, 0.0f}, {127, 2.0f}, {96, 1.0f}, {32, -1.0f}, {0, -2.0f}};
    for (const Row& row : rows) {
        ModuleRig master(create_jw_multimode_filter, line(44100, "master").c_str());
        ModuleRig slave(create_jw_multimode_filter, line(44100, "slave").c_str());
        for (ModuleRig* rig : {&master, &slave})
            silenceInputs(*rig);
        master.send(kCutoff, 700.0f);
        master.send(kEnvCutoff, 1.0f);
        // Only service 10 is accepted; service 3 is refused.
        EXPECT_EQ(slave.module->acceptsService(slave.module, 10), 1);
        EXPECT_EQ(slave.module->acceptsService(slave.module, 3), 0);
        // With the master's data attached through service 10 and kSlave set, the slave's control
        // points must follow the master's.
        slave.module->attachService(slave.module, 10, moduleData(master.module));
        slave.send(kSlave, 1.0f);
        slave.send(kCutoff, static_cast<float>(row.position), kMessagePosition);
        // The master's envelope sweeps slowly, so neither filter sees a jump.
        int sample = 0;
        for (int block = 0; block < 6; ++block) {
            for (int i = 0; i < ModuleRig::kBlock; ++i, ++sample) {
                master.in(kAudio)[i] = slave.in(kAudio)[i] = std::sin(0.05f * static_cast<float>(sample));
                // The master's envelope input rises 0.0002 per sample.
                master.in(kEnvCutoffIn)[i] = 0.0002f * static_cast<float>(sample);
            }
            master.run(ModuleRig::kBlock);
            slave.run(ModuleRig::kBlock);
            const JwMultimodeFilterData& m = data(master);
            const JwMultimodeFilterData& s = data(slave);
            // Both hold the same number of points per block; each slave point has the master's
            // omega and its modulation plus the offset.
            ASSERT_EQ(s.historyIndex, m.historyIndex);
            for (int k = 0; k < s.historyIndex; ++k) {
                EXPECT_EQ(s.omegaHistory[k], m.omegaHistory[k]) << row.position;
                EXPECT_EQ(s.modulationHistory[k], m.modulationHistory[k] + row.offsetOctaves) << row.position;
            }
        }
        // The slave's last design is the master's, moved by the offset.
        const JwMultimodeFilterData& m = data(master);
        // Rebuilds the design from the master's last point shifted by the offset, using the square
        // root of the slave's current resonance ramp value; its targets must match the slave's bit
        // for bit.
        RampedBiquad expected = data(slave).sections[0];
        const int last = m.historyIndex - 1;
        expected.setLowpass(m.omegaHistory[last], m.modulationHistory[last] + row.offsetOctaves,
                            std::sqrt(data(slave).resonanceValueRamp.current), 0.0f);
        EXPECT_EQ(data(slave).sections[0].b0.target, expected.b0.target) << row.position;
        EXPECT_EQ(data(slave).sections[0].a1.target, expected.a1.target) << row.position;
    }
}

TEST(JwMultimodeFilter, SlaveHandedAnotherTypeStaysUnlinked)
{
    ModuleRig other(create_eq_band, line(44100, "band").c_str());
    ModuleRig slave(create_jw_multimode_filter, line(44100, "slave").c_str());
    ModuleRig alone(create_jw_multimode_filter, line(44100, "alone").c_str());
    // eq_band data, the slave's own data and a wrong service id are handed over in turn; none of
    // them links.
    slave.module->attachService(slave.module, 10, moduleData(other.module));
    slave.module->attachService(slave.module, 10, moduleData(slave.module));
    slave.module->attachService(slave.module, 3, moduleData(other.module));
    EXPECT_EQ(data(slave).masterHistory, nullptr);
    slave.send(kSlave, 1.0f);
    silenceInputs(slave);
    silenceInputs(alone);
    slave.fill(kAudio, 0.25f);
    alone.fill(kAudio, 0.25f);
    // Unlinked, the slave gives exactly what a filter that was never handed anything gives.
    EXPECT_EQ(slave.collect(1, 2048), alone.collect(1, 2048));
}

TEST(JwMultimodeFilter, NotANumberOnTheQInputNeverIndexesTheVowelTable)
{
    ModuleRig rig(create_jw_multimode_filter, line(44100, "vowel").c_str());
    silenceInputs(rig);
    rig.send(kType, 4.0f);
    rig.send(kEnvQ, 2.0f);
    rig.fill(kAudio, 0.1f);
    // With a vowel type and the Q input at 2 units, each block feeds NaN, +1e30 or -1e30; the test
    // checks no values and passes by completing all three blocks.
    for (float value : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f}) {
        rig.fill(kEnvQIn, value);
        rig.run(ModuleRig::kBlock);
    }
    SUCCEED();
}

TEST(JwMultimodeFilter, BlocksAndMessagesNeitherAllocateNorLock)
{
    ModuleRig rig(create_jw_multimode_filter, line(44100, "filter").c_str());
    silenceInputs(rig);
    rig.fill(kAudio, 0.5f);
    rig.run(ModuleRig::kBlock);
    // The watch starts after a first block, so only the later messages and blocks are counted.
    test::RealtimeWatch watch;
    for (int type = 0; type < 6; ++type) {
        rig.send(kType, static_cast<float>(type));
        rig.send(kCutoff, 300.0f * static_cast<float>(type + 1));
        rig.send(kDrive, static_cast<float>(type));
        // The envelope input alternates between 0 and 0.3 from block to block, so jumps, fades and
        // redesigns happen while the watch counts.
        rig.fill(kEnvCutoffIn, 0.3f * static_cast<float>(type % 2));
        rig.run(ModuleRig::kBlock);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
