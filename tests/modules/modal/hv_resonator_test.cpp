// The object resonator "hv_resonator": mode tables, rendered modal and tube notes measured by
// numpy (frequencies, decay rates, the tube's loop resonance), the update timing, the listening
// glide, messages, radio buttons, on/off, panel values and the saved lines.
#include "modules/modal/hv_resonator.h"
#include "modules/modal/hv_reso_col.h"

#include "support/record_rig.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qel::test {
namespace {

// Wraps the six-input resonator. A third line field of 1 swaps which listening point ids 30 and 32
// move, as the inverted case shows, and 0 keeps them as named.
struct ObjectResonatorRig : RecordRig {
    explicit ObjectResonatorRig(const char* line = "44100 1024 0 reso1") : RecordRig(create_hv_resonator, line) {}
    HvResonatorData& data() { return *hvResonatorData(module); }
    void control(int id, int p) { send(id, static_cast<float>(p), kMessagePosition); }
    // Renders n samples of both outputs with a unit force impulse and a gate rise at sample 0
    // and the damper open (the object rings with "decay").
    std::vector<std::vector<float>> strike(int n)
    {
        // Input 1 at 1 opens the damper and input 2 carries one unit of force at sample 0. Input 6
        // is set to 1 over the whole block, so the gate rises at sample 0 and stays high for every
        // block of the strike.
        fill(1, 1.0f);
        std::fill_n(in(2), kBlock, 0.0f);
        in(2)[0] = 1.0f;
        std::fill_n(in(6), kBlock, 0.0f);
        std::fill(in(6), in(6) + kBlock, 1.0f);
        std::vector<std::vector<float>> y(2);
        // Runs in blocks of at most kBlock. The outputs are copied after each run because the next
        // run overwrites them, and the force sample is cleared after the first block so that only
        // sample 0 is struck.
        for (int done = 0; done < n; done += kBlock) {
            const int m = std::min(kBlock, n - done);
            run(m);
            for (int k = 0; k < 2; ++k)
                y[k].insert(y[k].end(), out(k + 1), out(k + 1) + m);
            in(2)[0] = 0.0f;
        }
        return y;
    }
};

// Writes raw floats in machine order to the test temp directory; the pid and tag keep apart the
// files of parallel runs and of the two measures. The caller removes the file.
std::string writeSamples(const std::vector<float>& x, const char* tag)
{
    const std::string path = testing::TempDir() + "hv_resonator_" + std::to_string(getpid()) + "_" + tag + ".f32";
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
    return path;
}

// Runs the Python reference script and parses every whitespace-separated number it prints. A
// non-zero exit fails the test, but the parsed numbers are still returned.
std::vector<double> reference(const std::string& arguments)
{
    const CommandResult run =
        runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR + "/hv_resonator_reference.py " + arguments);
    EXPECT_EQ(run.exitCode, 0) << arguments;
    std::vector<double> values;
    std::istringstream in(run.output);
    double v = 0.0;
    while (in >> v)
        values.push_back(v);
    return values;
}

std::vector<double> measuredPeaks(const std::vector<float>& x, double rate, const std::vector<double>& hz)
{
    const std::string path = writeSamples(x, "peaks");
    std::string arguments = "peaks " + std::to_string(rate) + " " + path;
    for (double h : hz)
        arguments += " " + std::to_string(h);
    std::vector<double> result = reference(arguments);
    std::remove(path.c_str());
    // Trimmed or padded to one value per frequency asked for. A short answer then yields zeros
    // that fail the comparisons rather than an out-of-range read.
    result.resize(hz.size());
    return result;
}

// Same round trip for the decay fit: the script gets the rate, the file, the start and end of the
// fitted stretch and the frequencies, and answers one value per frequency.
std::vector<double> measuredDecays(const std::vector<float>& x, double rate, double from, double to,
                                   const std::vector<double>& hz)
{
    const std::string path = writeSamples(x, "decay");
    std::string arguments = "decay " + std::to_string(rate) + " " + path + " " + std::to_string(from) + " " +
                            std::to_string(to);
    for (double h : hz)
        arguments += " " + std::to_string(h);
    std::vector<double> result = reference(arguments);
    std::remove(path.c_str());
    result.resize(hz.size());
    return result;
}

// Quality picks 4, 16, 30 or 70 modes, and any other value falls back to 30. 1-D tables take two
// more grid points than modes, and the 2-D types one more in the cases shown.
TEST(HvResonatorTables, ModeCountsAndRatiosOfEachType)
{
    struct Case {
        const char* text; // loaded state lines
        int modes;
        int grid;
        std::vector<float> ratios; // the first ones
    };
    // For the membrane at ratio 1, the pairs (1,1), (1,2), (2,1) and (2,2) give sqrt(j² + k²) /
    // sqrt(2) = 1, 1.5811, 1.5811, 2. The plate uses (j² + k²) / 2 instead, giving 1, 2.5, 2.5, 4.
    // Type 8 sorts its manual ratios 3, 1, 2, 5 into 1, 2, 3, 5 and keeps four modes whatever the
    // quality.
    const std::vector<Case> cases = {
        {"quality 0", 4, 6, {1, 2, 3, 4}},
        {"quality 1", 16, 18, {1, 2, 3}},
        {"quality 2", 30, 32, {1, 2}},
        {"quality 3", 70, 72, {1, 2}},
        {"quality 7", 30, 32, {1}},
        {"quality -1", 30, 32, {1}},
        {"quality 1\ntype 1", 16, 18, {1.0f, 2.7564f, 5.4044f, 8.9332f}},
        {"quality 1\ntype 2", 16, 18, {1.0f, 3.9604f, 10.669f, 19.170f, 27.005f}},
        {"quality 1\ntype 3", 16, 18, {1, 2, 3, 4}},
        {"quality 0\ntype 4\nratio 1", 4, 5, {1.0f, 1.5811388f, 1.5811388f, 2.0f}},
        {"quality 0\ntype 5\nratio 1", 4, 5, {1.0f, 2.5f, 2.5f, 4.0f}},
        {"quality 3\ntype 8\nmanual_f1 3\nmanual_f2 1\nmanual_f3 2\nmanual_f4 5", 4, 6, {1, 2, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ObjectResonatorRig rig;
        rig.load(c.text);
        EXPECT_EQ(rig.data().modeCount, c.modes);
        EXPECT_EQ(rig.data().gridPoints, c.grid);
        for (std::size_t k = 0; k < c.ratios.size(); ++k)
            EXPECT_NEAR(rig.data().ratios[k], c.ratios[k], 2e-4f * c.ratios[k]) << k;
    }
    // The beam's ratios follow ((k + 1.5) pi / 4.73)^2 from the fourth on; the bar's roots
    // 4.44284 k + 6.6642604 from the sixth.
    ObjectResonatorRig beam;
    beam.load("quality 2\ntype 1");
    // At k = 3, (4.5 π / 4.73)² = 8.933, which is the fourth ratio listed for type 1 above.
    for (int k = 3; k < 30; ++k)
        EXPECT_NEAR(beam.data().ratios[k], std::pow((k + 1.5) * M_PI / 4.73, 2.0), 1e-4 * beam.data().ratios[k]);
    ObjectResonatorRig bar;
    bar.load("quality 2\ntype 2");
    for (int k = 5; k < 30; ++k)
        EXPECT_NEAR(bar.data().ratios[k], std::pow((4.44284 * k + 6.6642604) / 4.73, 2.0), 1e-4 * bar.data().ratios[k]);

    // Type 3 builds exactly the type 0 table.
    ObjectResonatorRig string;
    // string keeps the default type 0 and quality 2, so both tables hold 30 ratios on a 30 × 32
    // grid.
    ObjectResonatorRig circle;
    circle.load("type 3");
    EXPECT_TRUE(std::equal(string.data().grid, string.data().grid + 30 * 32, circle.data().grid));
    EXPECT_TRUE(std::equal(string.data().ratios, string.data().ratios + 30, circle.data().ratios));
}

// The shape value of mode i at x (and y on 2-D tables) from the sampled sines, interpolated here
// with doubles.
double referenceGain(const HvResonatorData& d, int i, double x, bool plate, double b)
{
    // The grid spans g - 1 steps. At quality 1 (g = 18), x = 0.23 gives px = 3.91, so p = 3 and f
    // = 0.91, and the 1-D gain blends the sampled sines at 3 and 4, halved.
    const int g = d.gridPoints;
    const double px = x * (g - 1);
    const int p = static_cast<int>(px);
    const double f = px - p;
    if (!d.twoDimensional) {
        // The denominator modeCount + 1 equals g - 1 because the 1-D tables have two more points
        // than modes.
        auto s = [&](int j) { return std::sin(M_PI * j * (i + 1) / (d.modeCount + 1)); };
        return 0.5 * (s(p) + f * (s(p + 1) - s(p)));
    }
    // The pair of mode i: recomputed by sorting the candidates as the Part lays them out.
    std::vector<std::pair<double, std::pair<int, int>>> candidates;
    const int n = d.modeCount;
    const int rows = static_cast<int>(std::sqrt(b * n)) + 1, columns = static_cast<int>(std::sqrt(n / b)) + 1;
    for (int j = 1; j <= rows; ++j)
        for (int k = 1; k <= columns; ++k) {
            const double q = j * j + (k * b) * (k * b);
            candidates.push_back({plate ? q / (1 + b * b) : std::sqrt(q) / std::sqrt(1 + b * b), {j, k}});
        }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    const auto [j, k] = candidates[i].second;
    auto s = [&](int u, int v) { return std::sin(M_PI * j * u / (g - 1)) * std::sin(M_PI * k * v / (g - 1)); };
    // The reference samples y at 0.44375 of the grid for all three gains and interpolates
    // bilinearly from the four neighbouring products.
    const double py = 0.44375 * (g - 1);
    const int q = static_cast<int>(py);
    const double e = py - q;
    const double lower = 0.5 * (s(p, q) * (1 - f) + s(p + 1, q) * f);
    const double upper = 0.5 * (s(p, q + 1) * (1 - f) + s(p + 1, q + 1) * f);
    return lower + (upper - lower) * e;
}

// Each gain the strike computes must agree within 2e-6 with double interpolation of the same
// shapes at the loaded point.
TEST(HvResonatorTables, ListeningAndExcitationGainsInterpolateTheShapes)
{
    struct Case {
        const char* text;
        bool plate;
        double b;
    };
    const Case cases[] = {
        {"quality 1\nlist_l_x 0.23\nlist_r_x 0.71\nexci_x 0.37", false, 0.0},
        {"quality 2\ntype 4\nratio 1.5\nlist_l_x 0.23\nlist_r_x 0.71\nexci_x 0.37", false, 1.5},
        {"quality 3\ntype 5\nratio 1.3\nlist_l_x 0.13\nlist_r_x 0.61\nexci_x 0.37", true, 1.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ObjectResonatorRig rig;
        rig.load(c.text);
        rig.strike(1); // the strike samples the excitation point ("exci_error" 0: exactly "exci_x")
        const HvResonatorData& d = rig.data();
        for (int i = 0; i < d.modeCount; ++i) {
            EXPECT_NEAR(d.leftGain[i], referenceGain(d, i, d.listLx.getValue(), c.plate, c.b), 2e-6) << i;
            EXPECT_NEAR(d.rightGain[i], referenceGain(d, i, d.listRx.getValue(), c.plate, c.b), 2e-6) << i;
            EXPECT_NEAR(d.exciteGain[i], referenceGain(d, i, d.exciX.getValue(), c.plate, c.b), 2e-6) << i;
        }
    }
}

// One second of the left output is struck. Each expected peak is 261.62 · 2^frequency · ratio and
// must lie within 0.5 %; for type 4 at ratio 1.5 the pair (2,1) gives sqrt(4 + 2.25) / sqrt(3.25)
// = 1.38675.
TEST(HvResonatorModal, StruckModesRingAtTheirRatios)
{
    struct Case {
        const char* text;
        std::vector<double> ratios; // the modes to find
    };
    // Excitation and listening points off the nodes of the modes looked for.
    const std::string points = "\nexci_x 0.31\nlist_l_x 0.23\nlist_r_x 0.67\nmono_stereo 1\n";
    const std::vector<Case> cases = {
        {"frequency 0\nquality 1", {1, 2, 3, 4, 5}},
        {"frequency 0.5\nquality 1\ntype 1", {1.0, 2.7564, 5.4044, 8.9330}},
        {"frequency -0.25\nquality 1\ntype 2", {1.0, 3.9604, 10.669}},
        {"frequency 0\nquality 1\ntype 3", {1, 2, 3}},
        {"frequency 0\nquality 1\ntype 4\nratio 1.5", {1.0, 1.3867505, 1.7541160, 2.0}},
        {"frequency 0\nquality 1\ntype 5\nratio 1.5", {1.0, 1.9230769, 3.0769231}},
        {"frequency 0.25\ntype 8\nmanual_f1 1.3\nmanual_f2 2.2\nmanual_f3 3.7\nmanual_f4 5.1", {1.3, 2.2, 3.7, 5.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ObjectResonatorRig rig;
        rig.load(std::string(c.text) + points);
        // Read back from the parameter, so the expected peaks use the value the module holds after
        // loading.
        const double pitch = rig.data().frequency.getValue();
        const std::vector<float> y = rig.strike(44100)[0];
        std::vector<double> expected;
        for (double r : c.ratios)
            expected.push_back(261.62 * std::pow(2.0, pitch) * r);
        const std::vector<double> peaks = measuredPeaks(y, 44100, expected);
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR(peaks[k], expected[k], expected[k] * 0.005) << k;
    }
}

// Only harmonics under 1 kHz are fitted, which at 261.62 Hz means r = 1, 2, 3. The expected value
// is 8 · 2^e / decay. With gamma 0.3, decay0 2 and r = 2, e = (5 - 1) · 0.3 = 1.2, giving 9.19;
// input 3 at 0.4 with decay_mod 0.5 lowers e to 1.0, giving 8.
TEST(HvResonatorModal, ModesBelowAKilohertzDecayAtTheirRates)
{
    struct Case {
        const char* text;
        float tone, decay;
        float pitchIn; // input 3, with "decay_mod" 0.5
    };
    const Case cases[] = {
        {"gamma 0\ndecay0 1", 0.0f, 1.0f, 0.0f},
        {"gamma 0.3\ndecay0 2", 0.3f, 2.0f, 0.0f},
        {"gamma -0.5\ndecay0 0.5", -0.5f, 0.5f, 0.0f},
        {"gamma 0.3\ndecay0 2", 0.3f, 2.0f, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << ", input 3 " << c.pitchIn);
        ObjectResonatorRig rig;
        rig.load(std::string(c.text) + "\nexci_x 0.31\nlist_l_x 0.23\ndecay0_mod 0.5\nquality 1\n");
        rig.fill(3, c.pitchIn);
        const std::vector<float> y = rig.strike(44100)[0];
        std::vector<double> modes;
        std::vector<double> expected;
        for (int r = 1; 261.62 * r < 1000.0; ++r) {
            const double L = std::log2(r);
            // A positive tone scales (5 - L) and a negative one scales L, each capped at 1.
            // Positive tone therefore raises e most for the lowest modes, and negative tone most
            // for the highest.
            const double e = c.tone >= 0 ? (5 - L) * std::min(c.tone, 1.0f) - c.pitchIn * 0.5
                                         : L * std::min(-c.tone, 1.0f) - c.pitchIn * 0.5;
            modes.push_back(261.62 * r);
            expected.push_back(8.0 * std::pow(2.0, e) / c.decay);
        }
        // Fitted where every mode is still well above the rounding floor.
        const double to = std::min(0.9, 5.0 / *std::max_element(expected.begin(), expected.end()));
        // In the first case the largest expected value is 8, so the window ends at 5 / 8 = 0.625.
        const std::vector<double> measured = measuredDecays(y, 44100, 0.03, to, modes);
        for (std::size_t k = 0; k < modes.size(); ++k)
            EXPECT_NEAR(measured[k], expected[k], expected[k] * 0.05) << modes[k] << " Hz";
    }
}

// A steady force with damper and gate at 0 leaves the first 200 samples exactly zero. The update
// at sample 200 enables all 30 modes and the residual section, and the output moves at that
// sample.
TEST(HvResonatorModal, TheFirstUpdateComesOnTheTwoHundredAndFirstSample)
{
    ObjectResonatorRig rig;
    rig.fill(2, 1.0f); // a steady force, damper and gate left at 0
    const std::vector<float> y = rig.render(400);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(y[i], 0.0f) << i;
    EXPECT_NE(y[200], 0.0f);
    EXPECT_EQ(rig.data().activeModes, 30);
    EXPECT_TRUE(rig.data().residualActive);
}

TEST(HvResonatorModal, ModesAboveFiveTwelfthsOfTheRateAreDropped)
{
    ObjectResonatorRig rig;
    rig.load("quality 3\nfrequency 2");
    rig.strike(10);
    // 1643.807 · 4 · r stops at 2.6179938 · 44100: ratios 1 to 17 fit.
    EXPECT_EQ(rig.data().activeModes, 17);
    EXPECT_FALSE(rig.data().residualActive);
    rig.control(1, 0); // "frequency" -2: all 70 fit again and the residual section is back
    rig.strike(300);
    EXPECT_EQ(rig.data().activeModes, 70);
    EXPECT_TRUE(rig.data().residualActive);
}

// Stereo is switched on before the strike, so with both points at 0.5 the outputs match sample for
// sample.
TEST(HvResonatorModal, StereoListeningPointsGlideOverFourThousandSamples)
{
    ObjectResonatorRig rig;
    rig.control(40, 1);
    const auto first = rig.strike(2000);
    EXPECT_EQ(first[0], first[1]); // both points at 0.5
    rig.control(30, 20);
    const float target = rig.data().listLx.getValue();
    EXPECT_EQ(rig.data().listenLeft.target, target);
    // Listening ticks every 20 samples, the first at sample 2000: 199 of them by sample 5969.
    rig.strike(3970);
    EXPECT_NE(rig.data().listenLeft.current, target);
    // The margin is one tick's step, (0.5 - target) / 200, because one tick is still to come.
    EXPECT_NEAR(rig.data().listenLeft.current, target, (0.5f - target) / 200.0f + 1e-6f);
    // The last tick falls within these 100 samples; after it the left point sits exactly on target
    // and the two outputs part.
    const auto after = rig.strike(100);
    EXPECT_EQ(rig.data().listenLeft.current, target);
    EXPECT_NE(after[0], after[1]);

    // Mono: both outputs carry the left sum whatever the right point.
    ObjectResonatorRig mono;
    // In mono the right point moves to position 100, yet both outputs stay equal.
    mono.control(32, 100);
    const auto both = mono.strike(6000);
    EXPECT_EQ(both[0], both[1]);
}

// Both outputs of a passage played in blocks of `block` samples (a divisor of 6144, where the
// listening points, tone, decay and pitch move): strikes, damper changes, a gliding pitch and
// force, inharmonicity and excitation offsets on every input.
std::vector<float> playPassage(Factory factory, const char* line, int quality, bool stereo, int block)
{
    // Quality, stereo and decay (id 20) are set before any sample. At 6144 the listening points
    // (30, 32), id 22, decay and frequency change between two blocks, at the same sample for every
    // block size.
    ModuleRig rig(factory, line);
    auto control = [&](int id, int p) { rig.send(id, static_cast<float>(p), kMessagePosition); };
    control(45, quality);
    control(40, stereo ? 1 : 0);
    control(20, 70);
    std::vector<float> out;
    for (long done = 0; done < 12288; done += block) {
        if (done == 6144) {
            control(30, 15);
            control(32, 110);
            control(22, 80);
            control(20, 50);
            control(1, 70);
        }
        // Every input the module declares is filled, so the column's extra inputs get the slow
        // sine too.
        for (int k = 1; k <= rig.module->inputCount; ++k)
            for (int i = 0; i < block; ++i) {
                const long s = done + i;
                const float slow = 0.2f * std::sin(0.0011f * static_cast<float>(s));
                float v = 0.0f;
                switch (k) {
                // Damper open except in every third 2500-sample stretch.
                case 1: v = (s / 2500) % 3 == 2 ? 0.0f : 1.0f; break;
                // A unit force at sample 3 of each 1900, and a faint sliding force between 900 and
                // 980.
                case 2: v = s % 1900 == 3 ? 1.0f : (s % 1900 > 900 && s % 1900 < 980 ? 0.03f * slow : 0.0f); break;
                // The pitch input glides only in odd 1000-sample stretches.
                case 3: v = (s / 1000) % 2 ? slow : 0.0f; break;
                // Gate high for 5 samples every 1900 and for one sample every 2300.
                case 6: v = s % 1900 < 5 || s % 2300 == 7 ? 1.0f : 0.0f; break;
                default: v = slow; break;
                }
                rig.in(k)[i] = v;
            }
        rig.run(block);
        for (int i = 0; i < block; ++i) {
            // Left and right are interleaved, so one vector compares both outputs.
            out.push_back(rig.out(1)[i]);
            out.push_back(rig.out(2)[i]);
        }
    }
    return out;
}

TEST(HvResonatorModal, StretchesBetweenControlStepsMatchSampleBySampleRendering)
{
    // The bank runs mode after mode over the samples between two control steps that change
    // what it uses. One-sample blocks make every stretch one sample long, the plain sample loop:
    // longer blocks must agree with it to the bit, in mono and stereo, with and without the
    // residual section, in both builds.
    struct Case {
        Factory factory;
        const char* line;
        int quality;
        bool stereo;
    };
    const Case cases[] = {
        {create_hv_resonator, "44100 1024 0 reso1", 3, true},  {create_hv_resonator, "48000 1024 0 reso1", 2, false},
        {create_hv_resonator, "96000 1024 1 reso1", 0, true},  {create_hv_reso_col, "44100 1024 0 reso1", 3, true},
        {create_hv_reso_col, "96000 1024 0 reso1", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " quality " + std::to_string(c.quality) + (c.stereo ? " stereo" : " mono") +
                     (c.factory == create_hv_reso_col ? " column" : ""));
        const std::vector<float> plain = playPassage(c.factory, c.line, c.quality, c.stereo, 1);
        // The passage must sound, or the exact equality below would prove nothing.
        ASSERT_TRUE(std::any_of(plain.begin(), plain.end(), [](float v) { return std::fabs(v) > 1e-3f; }));
        // Compared bit for bit with the one-sample rendering.
        EXPECT_EQ(playPassage(c.factory, c.line, c.quality, c.stereo, 512), plain);
        EXPECT_EQ(playPassage(c.factory, c.line, c.quality, c.stereo, 96), plain);
    }
}

// ---- tube ----

TEST(HvResonatorTube, PartialsAndTheLoopResonance)
{
    // Each tube rings with decay0 20 for two seconds at its own rate.
    struct Case {
        int type;
        float pitch; // "frequency"
        int rate;
    };
    const Case cases[] = {{7, 0.0f, 44100}, {6, 0.0f, 44100}, {7, 1.0f, 48000}, {6, -1.5f, 48000}, {7, -0.7f, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " pitch " << c.pitch << " at " << c.rate);
        const std::string line = std::to_string(c.rate) + " 1024 0 tube1";
        ObjectResonatorRig rig(line.c_str());
        rig.load("type " + std::to_string(c.type) + "\nfrequency " + std::to_string(c.pitch) + "\ndecay0 20");
        const std::vector<float> y = rig.strike(c.rate * 2)[0];
        const bool open = c.type == 7;
        char arguments[200];
        // The loop model gets the rate, pitch, open flag, radius 0.02, opening 1 and the module's
        // loop gain, and returns the fundamental and the loop delay. %.9g carries each float
        // without loss.
        std::snprintf(arguments, sizeof arguments, "loop %d %.9g %d %.9g %.9g %.9g", c.rate, c.pitch, open ? 1 : 0,
                      0.02, 1.0, rig.data().loopGain);
        const std::vector<double> loop = reference(arguments);
        ASSERT_EQ(loop.size(), 2u);
        const double f0 = loop[0];
        // The loop's extra delay puts the fundamental below the nominal 261.62 · 2^pitch.
        EXPECT_LT(f0, 261.62 * std::pow(2.0, c.pitch));
        // An open tube is checked at harmonics 2 and 3, a closed one at the odd harmonics 3 and 5.
        const std::vector<double> peaks = measuredPeaks(y, c.rate, {f0, (open ? 2 : 3) * f0, (open ? 3 : 5) * f0});
        EXPECT_NEAR(peaks[0], f0, f0 * 0.005);
        EXPECT_NEAR(peaks[1] / peaks[0], open ? 2.0 : 3.0, 0.01 * (open ? 2.0 : 3.0));
        EXPECT_NEAR(peaks[2] / peaks[0], open ? 3.0 : 5.0, 0.01 * (open ? 3.0 : 5.0));
        if (c.type == 7 && c.pitch == 0.0f && c.rate == 44100) {
            EXPECT_NEAR(loop[1], 83.533, 5e-4);
            // The gap is taken modulo 2048 through the 2047 mask: 83 whole taps of the 83.533
            // delay.
            EXPECT_EQ((rig.data().forwardWrite - rig.data().forwardRead) & 2047, 83);
        }
    }
}

// frequency_mod 2 with input 3 at pitch / 2 puts the pitch at the case value.
TEST(HvResonatorTube, DelayWeightsAndLimits)
{
    struct Case {
        float pitch;
        int taps;
        float f;
    };
    // 44100 / (2^p 523.24) - 0.75: at p 0 83.533; the highest pitch gives a delay below 2.
    const Case cases[] = {{0.0f, 83, 0.533f}, {5.583333f, 2, 0.0f}, {-5.0f, 2046, 0.0f}};
    for (const Case& c : cases) {
        ObjectResonatorRig rig;
        rig.load("type 7\nfrequency_mod 2");
        rig.fill(3, c.pitch / 2.0f);
        rig.strike(20);
        const HvResonatorData& d = rig.data();
        EXPECT_EQ((d.forwardWrite - d.forwardRead) & 2047, c.taps) << c.pitch;
        // The five weights are Lagrange interpolation at t = f + 1.5 over nodes 0 to 4; at pitch
        // 0, t = 2.033.
        const double t = c.f + 1.5;
        const double expected[5] = {(t - 1) * (t - 2) * (t - 3) * (t - 4) / 24, -t * (t - 2) * (t - 3) * (t - 4) / 6,
                                    t * (t - 1) * (t - 3) * (t - 4) / 4, -t * (t - 1) * (t - 2) * (t - 4) / 6,
                                    t * (t - 1) * (t - 2) * (t - 3) / 24};
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(d.weights[k], expected[k], 2e-3) << c.pitch << " " << k;
    }
    ObjectResonatorRig high;
    // Frequency 2 plus 2 · 2 from input 3 gives pitch 6, above the 5.583333 case, so the weights
    // are the f = 0 set.
    high.load("type 6\nfrequency 2\nfrequency_mod 2");
    high.fill(3, 2.0f);
    high.strike(20);
    // At f = 0, t = 1.5, and the first weight is 0.5 · (-0.5) · (-1.5) · (-2.5) / 24 = -0.0390625.
    // All five are binary fractions, hence exact comparison.
    const float below2[5] = {-0.0390625f, 0.46875f, 0.703125f, -0.15625f, 0.0234375f};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(high.data().weights[k], below2[k]) << k;

    // Damped with "decay_muted" 0: T = 261.62 · 0.05.
    ObjectResonatorRig damped;
    damped.load("type 7\ndecay0_damped 0");
    // Input 1 at 0 keeps the damper closed, so the damped decay sets the loop gain.
    damped.fill(1, 0.0f);
    damped.run(20);
    EXPECT_FLOAT_EQ(damped.data().loopGain, std::exp(-4.0f / (261.62f * 0.05f)));
}

// A closed tube ignores opening messages. Once the open tube is applied by a strike, the same
// message changes ra.
TEST(HvResonatorTube, OpeningChangesTheFilterOnlyOfAnAppliedOpenTube)
{
    ObjectResonatorRig rig;
    rig.control(56, 1); // closed tube
    rig.strike(20);
    const float closed[3] = {rig.data().ra, rig.data().rb, rig.data().rc};
    rig.control(72, 30);
    EXPECT_EQ(rig.data().ra, closed[0]);
    EXPECT_EQ(rig.data().rb, closed[1]);
    rig.control(57, 1); // open tube: applied at its first update
    rig.strike(20);
    rig.control(72, 30);
    EXPECT_NE(rig.data().ra, closed[0]);
}

// ---- messages, panel, state ----

TEST(HvResonatorMessages, PendingFlagsAndTheInvertedListeningPoints)
{
    struct Case {
        int id;
        bool coefficients, tube, excitation, rebuild, listening;
    };
    const Case cases[] = {
        {1, false, false, false, false, false}, {2, true, false, false, false, false},
        {10, true, true, false, false, false},  {12, true, true, false, false, false},
        {20, true, true, false, false, false},  {21, true, true, false, false, false},
        {22, true, false, false, false, false}, {23, false, false, false, false, false},
        {30, false, false, false, false, true}, {34, false, false, true, false, false},
        {36, false, false, false, false, false}, {45, false, false, false, true, false},
        {81, false, false, false, true, false},  {99, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        ObjectResonatorRig rig;
        rig.fill(1, 1.0f); // damper open
        rig.run(201);      // the first update clears every pending flag
        HvResonatorData& d = rig.data();
        // Cleared by hand so that each case starts from false; the assertion below does not cover
        // this flag.
        d.tubePending = false;
        ASSERT_FALSE(d.coefficientsPending || d.excitationPending || d.rebuildPending);
        // Position 40 for every id; only the flags listed for that id may be raised.
        rig.control(c.id, 40);
        EXPECT_EQ(d.coefficientsPending, c.coefficients) << c.id;
        EXPECT_EQ(d.tubePending, c.tube) << c.id;
        EXPECT_EQ(d.excitationPending, c.excitation) << c.id;
        EXPECT_EQ(d.rebuildPending, c.rebuild) << c.id;
        EXPECT_EQ(d.listeningMoved, c.listening) << c.id;
    }
    // "decay_muted" asks for new coefficients only while damped; "ratio" rebuilds only 2-D tables.
    ObjectResonatorRig damped;
    damped.run(201);
    damped.control(23, 40);
    EXPECT_TRUE(damped.data().coefficientsPending);
    ObjectResonatorRig membrane;
    membrane.control(54, 1);
    membrane.run(201);
    membrane.control(36, 40);
    EXPECT_TRUE(membrane.data().rebuildPending);

    // Inverted: id 30 moves the right point and reports it; 32 the left one.
    ObjectResonatorRig inverted("44100 1024 1 reso2");
    // In the inverted rig, id 30 moves the right point to 20 and starts its 200-tick glide, while
    // the left point keeps its default position 64. Panel ids follow the same swap.
    inverted.control(30, 20);
    EXPECT_EQ(inverted.data().listRx.getPosition(), 20);
    EXPECT_EQ(inverted.data().listLx.getPosition(), 64);
    EXPECT_EQ(inverted.data().listenRight.remaining, 200);
    EXPECT_EQ(inverted.panel(30).first, 20);
    EXPECT_EQ(inverted.panel(32).first, 64);
    inverted.control(32, 100);
    EXPECT_EQ(inverted.data().listLx.getPosition(), 100);

    // Positions beyond the controller range are held to it: no ratio beyond 20, no listening
    // point outside the table, no decay of 0.
    ObjectResonatorRig wild;
    // Type 4 (button 54) comes first, so the ratio acts on a 2-D table.
    wild.control(54, 1);
    for (int id : {36, 30, 32, 20, 34})
        wild.control(id, 100000);
    EXPECT_NEAR(wild.data().ratio.getValue(), 20.0f, 1e-4f);
    EXPECT_NEAR(wild.data().listLx.getValue(), 0.99f, 1e-6f);
    wild.control(20, -100000);
    EXPECT_NEAR(wild.data().decay.getValue(), 0.05f, 1e-6f);
    // Quality 3 with every parameter held at its extreme must still ring to finite samples.
    wild.control(45, 3);
    const auto rung = wild.strike(2000);
    for (float v : rung[0])
        ASSERT_TRUE(std::isfinite(v));
    // A kind-7 message acts as position 0.
    wild.send(1, 1.5f, kMessageValue);
    EXPECT_EQ(wild.data().frequency.getPosition(), 0);
}

// In the cases shown, button 50 + t selects type t. Choosing 53 reports 50 as 0, and the panel
// then answers 53 as 1 and 50 as 0.
TEST(HvResonatorMessages, RadioButtonsReportThePreviousOneAndNeverSwitchOff)
{
    ObjectResonatorRig rig;
    rig.takeReports();
    rig.control(53, 1);
    ASSERT_EQ(rig.writer.messages.size(), 1u);
    EXPECT_EQ(rig.writer.messages[0].parameterId, 50);
    EXPECT_EQ(rig.writer.messages[0].value.i, 0);
    EXPECT_EQ(rig.data().type.getValue(), 3.0f);
    EXPECT_EQ(rig.panel(53).first, 1);
    EXPECT_EQ(rig.panel(50).first, 0);
    rig.writer.messages.clear();
    // A non-zero state shows whether the rebuild clears it.
    rig.data().y1[0] = 0.5f;
    rig.control(53, 0); // cannot be switched off; the table is rebuilt
    ASSERT_EQ(rig.writer.messages.size(), 1u);
    EXPECT_EQ(rig.writer.messages[0].parameterId, 53);
    EXPECT_EQ(rig.writer.messages[0].value.i, 1);
    EXPECT_EQ(rig.data().type.getValue(), 3.0f);
    EXPECT_EQ(rig.data().y1[0], 0.0f);
    rig.writer.messages.clear();
    rig.control(53, 1); // already selected: nothing reported
    EXPECT_TRUE(rig.writer.messages.empty());
    // Message 60 moves "type" without touching the selected button.
    rig.control(60, 5);
    EXPECT_EQ(rig.data().selectedButton, 53);
    EXPECT_TRUE(rig.data().twoDimensional);
}

// Switching off clears all 512 samples of the output buffer, not just the 64 run, and the mode
// state, on the next run only. Switching back on and striking brings sound again.
TEST(HvResonatorMessages, OnOffClearsTheOutputsOnce)
{
    ObjectResonatorRig rig;
    rig.strike(1000);
    rig.control(65535, 0);
    EXPECT_EQ(rig.panel(65535).first, 0);
    float* left = getOutputSamples(rig.module, 1);
    std::fill_n(left, 512, 9.0f);
    rig.run(64);
    EXPECT_EQ(*std::max_element(left, left + 512), 0.0f); // all 512 samples
    EXPECT_EQ(rig.data().y1[0], 0.0f);
    std::fill_n(left, 512, 9.0f);
    rig.run(64);
    EXPECT_EQ(left[0], 9.0f); // once only
    rig.control(65535, 1);
    rig.strike(300);
    EXPECT_NE(*std::max_element(left, left + 300), 9.0f);
}

// The loaded lines must save to exactly the stored fixture. On reload, the extra y lines and the
// unknown key leave the saved text unchanged.
TEST(HvResonatorState, SavedLinesMatchTheFixtureAndReload)
{
    ObjectResonatorRig rig;
    rig.load("frequency 0.5\namp_freq -0.25\ndecay0 3.5\ngamma 0.2\nquality 3\ntype 6\ntube_opening 0.4\n"
             "manual_f3 7.5\nmodule_on_off 0");
    const std::string saved = rig.saveText();
    std::ifstream fixture(KORVEX_TEST_DIR + "/hv_resonator_state.txt");
    ASSERT_TRUE(fixture.good());
    std::stringstream expected;
    expected << fixture.rdbuf();
    EXPECT_EQ(saved, expected.str());

    ObjectResonatorRig loaded;
    loaded.takeReports();
    loaded.load(saved + "  list_l_y 0.3\n  exci_y_mod 1\n  nonsense 4\n");
    EXPECT_EQ(loaded.saveText(), saved);
    // type 6 comes back as button 56 and a closed tube, and module_on_off 0 comes back as off.
    EXPECT_EQ(loaded.data().quality, 3);
    EXPECT_EQ(loaded.data().selectedButton, 56);
    EXPECT_FALSE(loaded.data().openTube);
    EXPECT_FALSE(loaded.data().moduleOn);
    const std::vector<int> reports = loaded.takeReports();
    EXPECT_EQ(reports.size(), 19u + 9u + 8u);
    ObjectResonatorRig modes;
    modes.load("quality 3");
    EXPECT_EQ(modes.data().modeCount, 70);

    // Loaded values are held to each parameter's range; texts that are no number are skipped.
    ObjectResonatorRig clamped;
    clamped.load("ratio 1e6\ndecay0 0\nlist_l_x 7\ntype 42\nfrequency abc");
    EXPECT_EQ(clamped.data().ratio.getValue(), 20.0f);
    EXPECT_EQ(clamped.data().decay.getValue(), 0.05f);
    EXPECT_EQ(clamped.data().listLx.getValue(), 0.99f);
    EXPECT_EQ(clamped.data().type.getValue(), 8.0f);
    EXPECT_EQ(clamped.data().frequency.getValue(), 0.0f);
}

TEST(HvResonatorState, AFreshModuleAndItsPanel)
{
    ObjectResonatorRig rig;
    const HvResonatorData& d = rig.data();
    EXPECT_EQ(d.type.getValue(), 0.0f);
    EXPECT_EQ(d.quality, 2);
    EXPECT_EQ(d.modeCount, 30);
    EXPECT_EQ(d.listLx.getValue(), 0.5f);
    EXPECT_EQ(d.listRx.getValue(), 0.5f);
    EXPECT_EQ(d.exciX.getValue(), 0.5f);
    EXPECT_EQ(d.monoStereo.getValue(), 0.0f);
    EXPECT_EQ(d.decayMod.getValue(), 0.0f);
    struct Case {
        int id, value, answer;
    };
    // A fresh module answers frequency 0 at the middle position 64, quality 2, button 50 selected
    // and 51 not, the module on, and id 60 at 0. Id 999 is no parameter: it returns 1 and leaves
    // the preset 0.
    const Case cases[] = {{1, 64, 0}, {45, 2, 0}, {50, 1, 0}, {51, 0, 0}, {65535, 1, 0}, {60, 0, 0}, {999, 0, 1}};
    for (const Case& c : cases) {
        ParameterMessage reply;
        reply.value.i = 0;
        EXPECT_EQ(rig.module->getParameterValue(rig.module, c.id, &reply), c.answer) << c.id;
        EXPECT_EQ(reply.value.i, c.value) << c.id;
    }
}

// Twenty-four blocks cycle buttons 50 to 58, qualities 0 to 3 and left listening positions 0 to
// 230, with a one-sample gate pulse at sample k of each block, all while the watch is live.
TEST(HvResonatorRealtime, BlocksAndMessagesAllocateNothing)
{
    ObjectResonatorRig rig;
    CountingWriter counting;
    rig.module->hostWriter = &counting;
    rig.fill(1, 1.0f);
    rig.fill(6, 0.0f);
    RealtimeWatch watch;
    for (int k = 0; k < 24; ++k) {
        rig.control(50 + k % 9, 1);
        rig.control(45, k % 4);
        rig.control(30, 10 * k);
        rig.in(6)[k] = 1.0f;
        rig.run(512);
        rig.in(6)[k] = 0.0f;
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
