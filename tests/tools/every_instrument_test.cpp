// Every instrument-like module type played through the built plug-in as a script author plays it:
// the smallest graph that sounds it (fixtures/every_instrument), notes A2 and A4 and a held
// A3-C#4-E4 chord, at 44.1 kHz as the plug-in opens, at 48 kHz after the host switches, and at
// 44.1 kHz again after it switches back, where each phrase sounds as it did at first (each switch
// saves, rebuilds and reloads the graph).
#include "render_measures.h"
#include "vst2_host/vst2_test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace qel::tools {
namespace {

const std::string kPlugin = KORVEX_VST2_PLUGIN;
const std::string kProduct = KORVEX_SOURCE_DIR + "/tests/tools/fixtures/every_instrument";

struct Instrument {
    const char* type;
    // How far the fundamental may lie from the note, in cents; 0 for a type without a pitch.
    double cents;
    // Whether A2 lies in the type's range; outside it, the type is not asked to play it.
    bool lowNote;
    // Seconds after a release by which the type has fallen silent.
    double tail;
    // How far, in dB, an octave band of a phrase may move after a rate change. A rebuilt graph
    // draws new seeds, so the types with noise in their sound get the spread that noise brings.
    double bands = 0.25;
};

const Instrument kInstruments[] = {
    {"vco", 5.0, true, 0.3},
    {"vcs", 5.0, true, 0.3},
    {"noise", 0.0, true, 0.3, 3.0},
    {"tone_wheel", 5.0, true, 0.3, 0.5},
    {"string", 10.0, true, 1.0},
    {"beam", 0.0, true, 1.0},
    {"marimba", 0.0, true, 1.0},
    {"membrane", 0.0, true, 1.0},
    {"plate", 0.0, true, 1.0},
    // Tone, tine and the noise resonator, which does not follow the key: no one fundamental.
    {"fork", 0.0, true, 1.0},
    {"plectre", 10.0, true, 1.0},      // on a string
    {"noise_mallet", 0.0, true, 1.0, 8.0}, // on a marimba bar
    {"hv_resonator", 0.0, true, 1.0, 1.5},
    {"hv_reso_col", 0.0, true, 1.0, 1.5},
    {"qel_resonator", 0.0, true, 2.0, 1.5},
    // Frets only raise a string from its open C4.
    {"guitar_string", 20.0, false, 1.0},
    {"electric_guitar_string", 20.0, false, 1.0},
    {"tonbrel_3_resonator", 0.0, true, 2.0, 1.5},
    {"klashen_noise_source", 0.0, true, 1.0, 3.0},
    {"mallet_noise_source", 0.0, true, 1.0, 3.0}, // seeded by the calendar clock
    {"tube", 0.0, true, 0.5, 3.0},
    {"tube4", 0.0, true, 0.5, 3.0},
    // The bow settles on the mode its force and speed favour, A4's twelfth at the defaults.
    {"bowed_string", 0.0, true, 1.0},
    // The wind models sound where their lips or jets settle on the bore's modes: near the note
    // (brass A4 half a semitone flat at its defaults), never a mode away. The flute starts at C3.
    {"brass", 60.0, true, 0.5},
    {"flute_resonator", 40.0, false, 0.5},
    {"organ", 40.0, true, 1.5},
    {"electric_piano", 15.0, true, 1.0},
    {"electric_piano_zt5_tine", 10.0, true, 1.0},
    {"electric_piano_zt5_reed", 10.0, true, 1.0},
    {"string_machine", 10.0, true, 1.0},
};

constexpr double kHold = 0.6; // seconds a note is held

// One rendering of the left channel at a rate.
struct Take {
    double rate = 0.0;
    std::vector<float> samples;

    std::size_t at(double second) const
    {
        return std::min(samples.size(), static_cast<std::size_t>(second * rate));
    }
    double rms(double from, double to) const { return tools::rms(samples, at(from), at(to)); }
    double acLevel(double from, double to) const { return tools::acLevel(samples, at(from), at(to)); }
};

double noteHz(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

// The fundamental of x[from, from + window) by the cumulative mean normalised difference of YIN:
// the first lag whose difference falls below 0.15, at its local minimum, between 40 and 2500 Hz.
double fundamental(const Take& take, double from, double to)
{
    const std::size_t a = take.at(from);
    const std::size_t lagMin = static_cast<std::size_t>(take.rate / 2500.0);
    const std::size_t lagMax = static_cast<std::size_t>(take.rate / 40.0);
    const std::size_t window = take.at(to) - a - lagMax - 2;
    const float* x = take.samples.data() + a;
    std::vector<double> d(lagMax + 2, 1.0);
    double sum = 0.0;
    for (std::size_t lag = 1; lag <= lagMax + 1; ++lag) {
        double e = 0.0;
        for (std::size_t i = 0; i < window; ++i) {
            const double v = static_cast<double>(x[i]) - x[i + lag];
            e += v * v;
        }
        sum += e;
        d[lag] = sum > 0.0 ? e * static_cast<double>(lag) / sum : 1.0;
    }
    std::size_t best = lagMin;
    for (std::size_t lag = lagMin; lag <= lagMax; ++lag)
        if (d[lag] < d[best])
            best = lag;
    for (std::size_t lag = lagMin; lag <= lagMax; ++lag)
        if (d[lag] < 0.15) {
            while (lag < lagMax && d[lag + 1] < d[lag])
                ++lag;
            best = lag;
            break;
        }
    const double l = d[best - 1], c = d[best], r = d[best + 1];
    const double denominator = l - 2.0 * c + r;
    const double shift = denominator > 0.0 ? 0.5 * (l - r) / denominator : 0.0;
    return take.rate / (static_cast<double>(best) + shift);
}

class EveryInstrument : public testing::TestWithParam<Instrument> {
protected:
    void SetUp() override
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        setenv("KORVEX_PROGRAM_FILES", kProduct.c_str(), 1);
        setenv("KORVEX_TEST_INSTRUMENT", GetParam().type, 1);
    }
    void TearDown() override
    {
        host.close();
        unsetenv("KORVEX_TEST_INSTRUMENT");
        unsetenv("KORVEX_PROGRAM_FILES");
    }

    void switchTo(double rate)
    {
        host.switchRate(rate, 512);
        rate_ = rate;
    }

    // The notes held from 0 to kHold, then the tail.
    Take play(const std::vector<int>& notes)
    {
        Take take{rate_, {}};
        const double seconds = kHold + GetParam().tail;
        const auto frames = static_cast<int64_t>(seconds * rate_);
        std::vector<TimedMidi> midi;
        for (int note : notes)
            midi.push_back({0, 0x90, static_cast<uint8_t>(note), 100});
        for (int note : notes)
            midi.push_back({static_cast<int64_t>(kHold * rate_), 0x80, static_cast<uint8_t>(note), 64});
        take.samples.resize(static_cast<std::size_t>(frames));
        std::vector<float> right(take.samples.size());
        host.render(take.samples.data(), right.data(), frames, 512, midi);
        return take;
    }

    Vst2TestHost host;
    double rate_ = 44100.0;
};

TEST_P(EveryInstrument, SoundsInTuneAndFallsSilentAtEveryRate)
{
    const Instrument& type = GetParam();
    std::string error;
    ASSERT_TRUE(host.load(kPlugin, &error)) << error;
    const struct {
        const char* name;
        std::vector<int> notes;
    } phrases[] = {{"A2", {45}}, {"A4", {69}}, {"chord", {57, 61, 64}}};
    double freshLevels[std::size(phrases)] = {};
    Take fresh[std::size(phrases)];
    const double rates[] = {44100.0, 48000.0, 44100.0};
    for (std::size_t r = 0; r < std::size(rates); ++r) {
        switchTo(rates[r]);
        for (std::size_t p = 0; p < std::size(phrases); ++p) {
            const int note = phrases[p].notes.front();
            if (note == 45 && !type.lowNote)
                continue;
            SCOPED_TRACE(std::string(phrases[p].name) + " at " + std::to_string(static_cast<int>(rates[r])) +
                         (r == 0 ? " (fresh)" : " (after a rate change)"));
            const Take take = play(phrases[p].notes);
            for (std::size_t i = 0; i < take.samples.size(); ++i)
                ASSERT_TRUE(std::isfinite(take.samples[i])) << "sample " << i;
            EXPECT_LT(subnormalRun(take.samples), 16u);
            const double level = take.rms(0.0, kHold);
            EXPECT_GT(level, 1e-4);
            const double end = kHold + type.tail;
            EXPECT_LT(take.acLevel(end - 0.05, end), std::max(1e-6, level * 1e-3));
            // A rate change keeps the level of every phrase.
            if (r == 0)
                freshLevels[p] = level;
            else
                EXPECT_NEAR(20.0 * std::log10(level / freshLevels[p]), 0.0, 6.0);
            // Back at the first rate, the rebuilt graph sounds as the fresh one did, band by band.
            if (r == 0) {
                fresh[p] = take;
            } else if (rates[r] == rates[0]) {
                const std::size_t frames = take.samples.size();
                EXPECT_EQ(bandLevelDifferences(octaveBandLevels(fresh[p].samples, take.rate, 0, frames),
                                               octaveBandLevels(take.samples, take.rate, 0, frames), type.bands),
                          "");
            }
            if (type.cents > 0.0 && phrases[p].notes.size() == 1) {
                const double hz = fundamental(take, 0.1, kHold);
                EXPECT_NEAR(1200.0 * std::log2(hz / noteHz(note)), 0.0, type.cents) << hz << " Hz";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryInstrument, testing::ValuesIn(kInstruments),
                         [](const testing::TestParamInfo<Instrument>& row) { return std::string(row.param.type); });

} // namespace
} // namespace qel::tools
