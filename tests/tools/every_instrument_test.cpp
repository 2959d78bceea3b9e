// Every instrument-like module type played through the built plug-in as a script author plays it:
// the smallest graph that sounds it (fixtures/every_instrument), notes A2 and A4 and a held
// A3-C#4-E4 chord, at 44.1 kHz as the plug-in opens, at 48 kHz after the host switches, and at
// 44.1 kHz again after it switches back (a row may ask for 96 kHz and back as well), where each
// phrase sounds as it did at first (each switch saves, rebuilds and reloads the graph).
#include "every_instrument.h"
#include "plugin_test.h"
#include "platform/calendar_clock.h"
#include "support/render_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qel::tools {
namespace {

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
    // Whether the host also switches to 96 kHz and back after the round trip through 48 kHz.
    bool through96k = false;
    // Single notes played besides A2, A4 and the chord.
    std::vector<int> moreNotes = {};
    // How often each phrase is struck, kHold apart: a type whose every strike draws new noise is
    // compared band by band over many, where what the draws add up to no longer depends on them.
    int strikes = 1;
    // Seeded by the calendar clock, in seconds, whenever the graph is built: the test stands one
    // second in for the clock, so that the fresh graph and every rebuilt one draw the same noise
    // however long the round trip takes.
    bool calendarSeeded = false;
};

void PrintTo(const Instrument& instrument, std::ostream* out) { *out << instrument.type; }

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
    // Tone, tine and the noise resonator, which does not follow the key: no one fundamental. Its
    // fresh tine and partial start at the shares that a load gives them (a rate change loads the
    // graph), so every band comes back exactly, through 48 and 96 kHz, from A1 to C6.
    {"fork", 0.0, true, 1.0, 0.05, true, {33, 60, 84}},
    {"plectre", 10.0, true, 1.0},      // on a string
    // On a marimba bar; its strike carries a share of noise, drawn anew by the rebuilt graph. Over
    // 16 strikes its bands moved at most 1.25 dB, measured over twelve sets of seeds: those drawn
    // with 0 to 11 other instances of this graph opened first in the process. A test process opens
    // none: the first set (1.04 dB).
    {.type = "noise_mallet", .cents = 0.0, .lowNote = true, .tail = 1.0, .bands = 1.5, .strikes = 16},
    {"hv_resonator", 0.0, true, 1.0, 1.5},
    {"hv_reso_col", 0.0, true, 1.0, 1.5},
    {"qel_resonator", 0.0, true, 2.0, 1.5},
    // Frets only raise a string from its open C4.
    {"guitar_string", 20.0, false, 1.0},
    {"electric_guitar_string", 20.0, false, 1.0},
    {"tonbrel_3_resonator", 0.0, true, 2.0, 1.5},
    {"klashen_noise_source", 0.0, true, 1.0, 3.0},
    {.type = "mallet_noise_source", .cents = 0.0, .lowNote = true, .tail = 1.0, .calendarSeeded = true},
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

double noteHz(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

// The fundamental of x[from, from + window) by the cumulative mean normalised difference of YIN:
// the first lag whose difference falls below 0.15, at its local minimum, between 40 and 2500 Hz.
double fundamental(const Take& take, double from, double to)
{
    const std::size_t a = take.at(from);
    const std::size_t lagMin = static_cast<std::size_t>(take.rate / 2500.0);
    const std::size_t lagMax = static_cast<std::size_t>(take.rate / 40.0);
    const std::size_t window = take.at(to) - a - lagMax - 2;
    const float* x = take.left().data() + a;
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

class EveryInstrument : public PluginTest<testing::TestWithParam<Instrument>> {
protected:
    EveryInstrument() : PluginTest("every_instrument") {}

    void SetUp() override
    {
        PluginTest::SetUp();
        setVariable("KORVEX_TEST_INSTRUMENT", GetParam().type);
        if (GetParam().calendarSeeded)
            setVariable(kTestCalendarSecondsVariable, "1765000000");
    }

    // The notes held from 0 to kHold, then the tail. Struck again every kHold, each strike but the
    // last is held for most of it.
    Take play(const std::vector<int>& notes)
    {
        const int strikes = GetParam().strikes;
        std::vector<TimedMidi> midi;
        for (int k = 0; k < strikes; ++k) {
            const double on = k * kHold, off = on + (k + 1 < strikes ? 0.8 : 1.0) * kHold;
            for (int note : notes)
                midi.push_back({frame(on), 0x90, static_cast<uint8_t>(note), 100});
            for (int note : notes)
                midi.push_back({frame(off), 0x80, static_cast<uint8_t>(note), 64});
        }
        return PluginTest::play(strikes * kHold + GetParam().tail, midi);
    }
};

// Every render goes through the plug-in's process entry, which flushes subnormal numbers to zero,
// so none can reach the output here; the module tests, run without flushing, look for them.
TEST_P(EveryInstrument, SoundsInTuneAndFallsSilentAtEveryRate)
{
    const Instrument& type = GetParam();
    ASSERT_NO_FATAL_FAILURE(open());
    struct Phrase {
        std::string name;
        std::vector<int> notes;
    };
    std::vector<Phrase> phrases{{"A2", {45}}, {"A4", {69}}, {"chord", {57, 61, 64}}};
    for (int note : type.moreNotes)
        phrases.push_back({"note " + std::to_string(note), {note}});
    std::vector<double> freshLevels(phrases.size());
    std::vector<Take> fresh(phrases.size());
    std::vector<double> rates{44100.0, 48000.0, 44100.0};
    if (type.through96k)
        rates.insert(rates.end(), {96000.0, 44100.0});
    for (std::size_t r = 0; r < rates.size(); ++r) {
        switchTo(rates[r]);
        for (std::size_t p = 0; p < phrases.size(); ++p) {
            const int note = phrases[p].notes.front();
            if (note == 45 && !type.lowNote)
                continue;
            SCOPED_TRACE(phrases[p].name + " at " + std::to_string(static_cast<int>(rates[r])) +
                         (r == 0 ? " (fresh)" : " (after " + std::to_string(r) + " rate changes)"));
            const Take take = play(phrases[p].notes);
            const std::vector<float>& x = take.left();
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_TRUE(std::isfinite(x[i])) << "sample " << i;
            const double level = test::rms(x, 0, take.at(kHold));
            EXPECT_GT(level, 1e-4);
            EXPECT_LT(test::acLevel(x, x.size() - take.at(0.05), x.size()), std::max(1e-6, level * 1e-3));
            // A rate change keeps the level of every phrase.
            if (r == 0)
                freshLevels[p] = level;
            else
                EXPECT_NEAR(20.0 * std::log10(level / freshLevels[p]), 0.0, 6.0);
            // Back at the first rate, the rebuilt graph sounds as the fresh one did, band by band.
            if (r == 0) {
                fresh[p] = take;
            } else if (rates[r] == rates[0]) {
                const std::size_t frames = x.size();
                EXPECT_EQ(test::bandLevelDifferences(test::octaveBandLevels(fresh[p].left(), take.rate, 0, frames),
                                                     test::octaveBandLevels(x, take.rate, 0, frames), type.bands),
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

bool everyInstrumentPlays(std::string_view type)
{
    return std::any_of(std::begin(kInstruments), std::end(kInstruments),
                       [type](const Instrument& row) { return type == row.type; });
}

} // namespace qel::tools
