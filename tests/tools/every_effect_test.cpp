// Every effect type played through the built plug-in as a script author plays it: a few voices of
// "vco" through the effect (fixtures/every_effect), a short phrase, a held chord, then silence, at
// 44.1 kHz as the plug-in opens, at 96 kHz set by the host before it plays, and at 44.1 kHz again
// after it switches back (each switch saves, rebuilds and reloads the graph). The same graph
// without the effect, played the same way, is the dry reference. The types of the catalogue's
// effect group that are not played are listed with their reasons, and a test holds the two lists
// to the group.
#include "every_instrument.h"
#include "modules/registry/catalogue.h"
#include "modules/registry/module_types.h"
#include "plugin_test.h"
#include "support/render_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qel::tools {
namespace {

using namespace test;

struct Effect {
    // The fixture's key: a type id, or "multi_effect:N" for the multi-effect's effect N.
    const char* key;
    // Whether the effect's two outputs go to the two channels; a mono effect's one output feeds both.
    bool stereo;
    // What the fixture sets so that the effect is heard; null for a type that passes its input
    // unchanged as the fixture plays it.
    const char* wet;
    // Seconds after the chord's release by which the output has fallen silent.
    double tail;
    // How far, in dB, an octave band may move after a rate change (the rebuilt graph loads its
    // values where the first one ramped to them).
    double tolerance;
};

void PrintTo(const Effect& effect, std::ostream* out) { *out << effect.key; }

const Effect kEffects[] = {
    {"multi_effect", true, "its first effect, \"Chorus (Mono)\", mix 0.5", 0.3, 0.25},
    {"sync_ping_pong_delay", true, "its default wet 0.5, synced to the transport", 4.0, 0.25},
    {"delay", false, "switched on; 0.2 s, feedback 0.3", 1.5, 0.25},
    // A debugging aid: idle it passes its input; armed, its captured loop repeats without end.
    {"repeater", true, nullptr, 0.3, 0.25},
    {"micro_delay", false, "its default 2 ms", 0.3, 0.25},
    {"static_delay", false, "time position 30", 0.6, 0.25},
    {"sync_delay", false, "synced to the transport, division \"1\"", 1.0, 0.25},
    {"tremolo", true, "its default depth 1", 0.3, 0.25},
    {"zentora_tremolo", true, "its default depth 1", 0.3, 0.25},
    {"tremolo_with_wave_mix", true, "its default depth 1", 0.3, 0.25},
    {"mpe_tremolo", true, "its default depth 1", 0.3, 0.25},
    {"phaser", false, "depth (mix) 0.5, sweep 1 octave on its own LFO", 0.3, 0.25},
    {"sync_phaser", false, "depth (mix) 0.25 on its own LFO", 0.3, 0.25},
    {"wah", false, "its default depth 1.17", 0.3, 0.25},
    {"auto_wah", false, "its default depth 3", 0.3, 0.25},
    {"auto_wah_minus_20_db", false, "its default depth 3", 0.3, 0.25},
    {"distortion", false, "drive 20", 0.3, 0.25},
    {"fidelon_distortion", false, "drive 20", 0.3, 0.25},
    {"flanger", false, "mix 0.5, feedback 0.5", 0.3, 0.25},
    {"stereo_chorus", true, "mix 0.5, feedback 0.5", 0.3, 0.25},
    {"jw_sync_chorus", true, "mix 0.5 (position 64)", 0.3, 0.25},
    {"qel_flanger", false, "mix 0.5, feedback 0.5", 0.3, 0.25},
    {"qel_chorus", false, "mix 0.5, depth 0.5", 0.3, 0.25},
    {"qel_stereo_chorus", true, "mix 0.5, depth 0.5, spread 0.5", 0.3, 0.25},
    {"qel_stst_chorus", true, "mix 0.5, depth 0.5, spread 0.5", 0.3, 0.25},
    {"qel_stst_chorus_unity_gain", true, "mix 0.5, depth 0.5, spread 0.5", 0.3, 0.25},
    {"shifter", false, "range up an octave", 0.3, 0.25},
    {"qel_big_eq", false, "band 2 on, peak +12 dB", 0.3, 0.25},
    {"qel_compressor", false, "ratio 4, keyed by the source", 0.3, 0.25},
    {"qel_st_compressor", true, "ratio 4, keyed by the source", 0.3, 0.25},
    {"qel_limiter", true, "none: it limits the chord's peaks", 0.3, 0.25},
    {"compressor", false, "unity gains, compressing, threshold position 64, ratio position 80", 0.3, 0.25},
    {"qel_eq_comp", true, "mid 1 +12 dB", 0.3, 0.25},
    {"qel_equalizer", false, "mid 1 +12 dB", 0.3, 0.25},
    {"eq_3band", false, "peak gain 4", 0.3, 0.25},
    {"fidelon_equalizer", false, "mid 1 +12 dB", 0.3, 0.25},
    {"channel_eq", true, "band 1 on, peak +12 dB", 0.3, 0.25},
    {"rx5_eq3", false, "high shelf x4", 0.3, 0.25},
    {"reverb", false, "decay position 80 (the tubes pass nothing at 0)", 2.0, 0.25},
    {"reverberator", true, "its default mix pi/4", 1.5, 0.25},
    {"soundboard", true, "its default mix pi/4", 0.6, 0.25},
    {"object", true, "mix 0.5, decay 0.3 s", 0.6, 0.25},
    {"dist_waveshaper", false, "shape \"American\", pre-gain 10", 0.3, 0.25},
    {"dist_waveshaper_with_tone", false, "shape \"American\", pre-gain 10, tone 3", 0.3, 0.25},
    {"eq_band", false, "peak +12 dB (flat at its default 0 dB)", 0.3, 0.25},
    {"magic_eq", false, "+12 dB (flat at its default 0 dB)", 0.3, 0.25},
    {"tone_stack", false, "its default stack", 0.3, 0.25},
    {"gtr_amp", false, "its default stack and speaker", 0.3, 0.25},
    {"guitar_pickup", false, "its default neck single coil on both waves", 0.3, 0.25},
    {"pick_up", false, "symmetry 0.5 (at 0 a quiet source is heard only as its square)", 0.3, 0.25},
    {"guitar_amplifier", false, "its default clean channel", 0.3, 0.25},
    {"guitar_amplifier_kx3", false, "its default \"Normal\" channel", 0.3, 0.25},
    {"guitar_cabinet", true, "air mix 0.5", 0.3, 0.25},
    {"guitar_cabinet_2", false, "its default open back", 0.3, 0.25},
    {"guitar_soundboard", false, "its default medium body", 0.6, 0.25},
    {"guitar_spring_reverb", false, "mix 0.5 (none at its default 0)", 2.5, 0.25},
    {"panpot", true, "its default middle: each side 1.4 dB down", 0.3, 0.25},
    {"inverter", false, "none: it flips the sign", 0.3, 0.25},
    // On the pitch, between the keyboard and the oscillator.
    {"jw_voltage_vibrato", false, "rate 6 Hz, depth 0.05 octave (nearly none by default)", 0.3, 0.25},
    // The multi-effect's effects of the other kinds beside its chorus, one of each.
    {"multi_effect:5", true, "\"Ping Pong Delay\"", 4.5, 0.25},
    {"multi_effect:8", true, "\"Phaser\"", 0.3, 0.25},
    {"multi_effect:10", true, "\"Wah Wah\"", 0.3, 0.25},
    {"multi_effect:14", true, "\"Tremolo (Stereo)\"", 0.3, 0.25},
    {"multi_effect:18", true, "\"3 Band Eq\", Param1 at 1 (low +20 dB)", 0.3, 0.25},
    {"multi_effect:19", true, "\"Distortion 2\"", 0.3, 0.25},
    {"multi_effect:23", true, "\"Hall Reverb\"", 3.5, 0.25},
};

// The types of the catalogue's effect group that this test does not play, each with its reason.
struct NotPlayed {
    const char* type;
    const char* reason;
    // Played instead by every_instrument_test.cpp, whose table has a row of the type.
    bool instrument = false;
};

const NotPlayed kNotPlayed[] = {
    {"divider", "no factory: no module is ever built from the type"},
    {"hold", "a control-rate sample-and-hold: it holds one value of its signal per trigger"},
    {"holder", "a loop sampler: idle it loops its empty recording with a marker pulse between passes, "
               "and after a trigger it plays the recording without end"},
    {"guitar_string", "an instrument", true},
    {"electric_guitar_string", "an instrument", true},
    // Extra types that effect graphs use beside the effects.
    {"module_reorderer", "it only drives other modules"},
    {"mpe_tremolo_phase_source", "it outputs a phase, not a sound"},
};

// A short phrase A2 A3 A4 E4, then the chord A3 C#4 E4 A4 held until kChordOff.
constexpr double kChordOff = 1.5;
constexpr double kRelease = 0.05; // the source's envelope

std::vector<TimedMidi> phrase(double rate)
{
    std::vector<TimedMidi> midi;
    const auto at = [rate](double second) { return static_cast<int64_t>(second * rate); };
    const int notes[] = {45, 57, 69, 64};
    for (int i = 0; i < 4; ++i) {
        midi.push_back({at(0.2 * i), 0x90, static_cast<uint8_t>(notes[i]), 100});
        midi.push_back({at(0.2 * i + 0.15), 0x80, static_cast<uint8_t>(notes[i]), 64});
    }
    for (int note : {57, 61, 64, 69})
        midi.push_back({at(0.8), 0x90, static_cast<uint8_t>(note), 90});
    for (int note : {57, 61, 64, 69})
        midi.push_back({at(kChordOff), 0x80, static_cast<uint8_t>(note), 64});
    return midi;
}

// The level of what the effect changes, relative to the dry level, while the source plays.
double wetShare(const std::vector<float>& wet, const std::vector<float>& dry, std::size_t end)
{
    double difference = 0.0;
    for (std::size_t i = 0; i < end; ++i) {
        const double d = static_cast<double>(wet[i]) - dry[i];
        difference += d * d;
    }
    const double level = rms(dry, 0, end);
    return level > 0.0 ? std::sqrt(difference / static_cast<double>(end)) / level : 0.0;
}

class EveryEffect : public PluginTest<testing::TestWithParam<Effect>> {
protected:
    EveryEffect() : PluginTest("every_effect") {}

    // The graph of the key played as the plug-in opens at 44.1 kHz; at 96 kHz, set by the host
    // before it plays (as hosts do); and at 44.1 kHz again after that.
    using Takes = std::array<Take, 3>;
    void render(const char* key, Takes& takes)
    {
        setVariable("KORVEX_TEST_EFFECT", key);
        ASSERT_NO_FATAL_FAILURE(open());
        takes[0] = play();
        ASSERT_NO_FATAL_FAILURE(open());
        switchTo(96000.0);
        takes[1] = play();
        switchTo(44100.0);
        takes[2] = play();
    }

    Take play() { return PluginTest::play(kChordOff + GetParam().tail, phrase(rate())); }
};

// The checks every render passes: finite, the effect heard against the dry source while the
// source plays, and silent by the end of the tail.
void checkRender(const Effect& effect, const Take& take, const Take& dry)
{
    const std::size_t playing = take.at(kChordOff + kRelease);
    const std::size_t end = take.channels[0].size();
    for (std::size_t c = 0; c < (effect.stereo ? 2u : 1u); ++c) {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        const std::vector<float>& x = take.channels[c];
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_TRUE(std::isfinite(x[i])) << "sample " << i;
        // No check for subnormal samples: the plug-in's process entry flushes them to zero, so
        // none can reach its output. They show only where a graph runs without flushing, as in
        // the modules' own tests (the wah's).
        if (effect.wet) {
            // What the effect adds or takes away is at least a twentieth of the dry level.
            EXPECT_GT(wetShare(x, dry.channels[c], playing), 0.05) << effect.wet;
        } else {
            EXPECT_EQ(x, dry.channels[c]);
        }
        const double level = rms(x, 0, playing);
        EXPECT_GT(level, 1e-3);
        EXPECT_LT(acLevel(x, end - take.at(0.05), end), std::max(1e-6, level * 1e-3));
    }
}

TEST_P(EveryEffect, SoundsFallsSilentAndKeepsItsSoundThroughARateChange)
{
    const Effect& effect = GetParam();
    Takes dry, wet;
    ASSERT_NO_FATAL_FAILURE(render("dry", dry));
    ASSERT_NO_FATAL_FAILURE(render(effect.key, wet));
    const char* const histories[] = {"44100 Hz as opened", "96000 Hz set before playing", "44100 Hz after 96000 Hz"};
    for (std::size_t i = 0; i < std::size(histories); ++i) {
        SCOPED_TRACE(histories[i]);
        checkRender(effect, wet[i], dry[i]);
    }
    // Back at the rate it opened at, the rebuilt graph sounds as the first one did.
    const Take& direct = wet[0];
    const Take& back = wet[2];
    const std::size_t end = back.channels[0].size();
    for (std::size_t c = 0; c < (effect.stereo ? 2u : 1u); ++c) {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        const auto before = octaveBandLevels(direct.channels[c], direct.rate, 0, end);
        const auto after = octaveBandLevels(back.channels[c], back.rate, 0, end);
        EXPECT_EQ(bandLevelDifferences(before, after, effect.tolerance), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryEffect, testing::ValuesIn(kEffects),
                         [](const testing::TestParamInfo<Effect>& row) {
                             std::string name = row.param.key;
                             std::replace(name.begin(), name.end(), ':', '_');
                             return name;
                         });

// Every type of the catalogue's effect group is played above or listed as not played, so that a
// type added to the group is not missed; every key of the two lists but the multi-effect's own
// effects names a type of the group or an extra type, so that no row outlives its type.
TEST(EveryEffectType, OfTheEffectGroupIsPlayedOrListedWithItsReason)
{
    const auto played = [](std::string_view type) {
        return std::count_if(std::begin(kEffects), std::end(kEffects),
                             [type](const Effect& row) { return type == row.key; });
    };
    const auto notPlayed = [](std::string_view type) {
        return std::count_if(std::begin(kNotPlayed), std::end(kNotPlayed),
                             [type](const NotPlayed& row) { return type == row.type; });
    };
    const CatalogueGroup& group = effectGroup();
    const auto isType = [&group](std::string_view type) {
        const auto named = [type](const CatalogueType& row) { return type == row.typeId; };
        return findExtraModuleType(type) || std::any_of(group.types.begin(), group.types.end(), named);
    };
    for (const CatalogueType& row : group.types)
        EXPECT_EQ(played(row.typeId) + notPlayed(row.typeId), 1)
            << row.typeId << ": one row, in the table or in the list of types not played";
    for (const Effect& row : kEffects)
        EXPECT_TRUE(std::string_view(row.key).starts_with("multi_effect:") || isType(row.key))
            << row.key << " names no type";
    for (const NotPlayed& row : kNotPlayed) {
        EXPECT_TRUE(isType(row.type)) << row.type << " names no type";
        EXPECT_EQ(played(row.type), 0) << row.type << " is played and listed as not played";
        EXPECT_TRUE(!row.instrument || everyInstrumentPlays(row.type))
            << row.type << " has no row in the instrument test's table";
    }
}

} // namespace
} // namespace qel::tools
