// The multi-effect: each of its effects against a standalone module of the same type set up the
// same way, the messages its knobs, Sync and Effect send, and its frame (labels, saved state,
// buffers, bypass). The unit in a graph is in multi_effect_graph_test.cpp.
#include "modules/effects/multi_effect.h"

#include "modular/audio_in_source.h"
#include "modular/module_state.h"
#include "modular/wires.h"
#include "modules/distortion/dist_waveshaper_with_tone.h"
#include "modules/effects/wahs_distortions/auto_wah.h"
#include "modules/effects/wahs_distortions/auto_wah_minus_20_db.h"
#include "modules/effects/wahs_distortions/distortion.h"
#include "modules/effects/equalisers/effect_eq_3.h"
#include "modules/effects/modulation/jw_sync_chorus.h"
#include "modules/effects/modulation/phaser.h"
#include "modules/effects/reverbs/reverberator.h"
#include "modules/effects/delays/sync_ping_pong_delay.h"
#include "modules/effects/modulation/tremolo_with_wave_mix.h"
#include "modules/effects/wahs_distortions/wah.h"
#include "support/realtime_watch.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

// How the unit wires an effect: clock and restart pulse, and whether it runs as two voices.
enum class Ports { kClockLR, kClockResetVoice, kVoice, kClockResetLR, kLR };

// The effects as the unit's documentation gives them, written out here independently of the unit.
struct Expected {
    // Display name of the effect, used only in the trace message that tags each failing run.
    const char* name;
    // Factory for the standalone record that Twin builds; several entries share one factory and
    // differ only in the state they load.
    test::Factory factory;
    Ports ports;
    // Text put between the rate prefix and the instance name on the twin's creation line, so
    // Phaser's twin is made from a line such as "44100 1024 550.0 0.5 0.0 0.0 twin"; empty for
    // every other effect.
    const char* values;
    // An id of 0 in the Sync slot means the effect takes no tempo division: Twin::sendSync sends
    // nothing and the big test tries Sync 0 only.
    int ids[4]; // Param1, Param2, Param3, Sync
    // Saved-state text loaded into each twin voice before the empty block; nullptr, as for 3 Band
    // Eq, skips that load.
    const char* state;
};

// The two chorus entries differ only in spread, so the spread is left as a "%s" placeholder that
// withSpread fills in.
const char* const kChorus =
    "jw_sync_chorus Chorus version 1 { clock_source_param 0 tempo_coarse_param 35 tempo_fine_param 0 steps_param 0 "
    "delay 0.00313981 mix 0.5 spread %s depth 0.000554384 feedback 0.0160206 mode 1 }";

// Replaces the first "%s" in kChorus with the given spread text; kChorus holds exactly one
// placeholder.
std::string withSpread(const char* spread)
{
    std::string text = kChorus;
    return text.replace(text.find("%s"), 2, spread);
}

// kEffects keeps c_str() pointers into these two strings, so they must be defined before the
// table, which makes them initialised first within this file.
const std::string kChorusStereo = withSpread("0.826772");
const std::string kChorusMono = withSpread("0.5");

// Indexed by Effect position: entry k is what selecting k must reproduce, and k + 1 is the
// selector input it feeds, as the Auto Wah 2 check below shows.
const Expected kEffects[25] = {
    {"Chorus (Mono)", create_jw_sync_chorus, Ports::kClockLR, "", {17, 20, 10, 4}, kChorusMono.c_str()},
    {"Chorus (Stereo)", create_jw_sync_chorus, Ports::kClockLR, "", {17, 20, 10, 4}, kChorusStereo.c_str()},
    {"Flanger (Mono)", create_jw_sync_chorus, Ports::kClockLR, "", {17, 20, 10, 4},
     "jw_sync_chorus Chorus version 1 { clock_source_param 0 tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 "
     "delay 0.009477 mix 0.5 spread 0.5 depth 0.0140096 feedback 0.646592 mode 2 }"},
    {"Flanger (Stereo)", create_jw_sync_chorus, Ports::kClockLR, "", {17, 20, 10, 4},
     "jw_sync_chorus Chorus version 1 { clock_source_param 0 tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 "
     "delay 0.009477 mix 0.5 spread 0.893701 depth 0.0140096 feedback 0.646592 mode 0 }"},
    {"Vibrato", create_jw_sync_chorus, Ports::kClockLR, "", {17, 20, 10, 4},
     "jw_sync_chorus Chorus version 1 { clock_source_param 0 tempo_coarse_param 160 tempo_fine_param 0 "
     "steps_param 0 delay 0.0054549 mix 1 spread 1 depth 0.000241285 feedback 0.0160206 mode 2 }"},
    {"Ping Pong Delay", create_sync_ping_pong_delay, Ports::kClockLR, "", {10, 6, 5, 1},
     "sync_ping_pong_delay Delay version 1 { steps_param 0 delay 22050 feedback 0.390625 cutoff 3309.29 "
     "angle 0.85 dry 1.0 wet 0.5 sync 0 bypass 0 }"},
    {"Digital Delay", create_sync_ping_pong_delay, Ports::kClockLR, "", {10, 6, 5, 1},
     "sync_ping_pong_delay Delay version 1 { steps_param 0 delay 22050 feedback 0.33 cutoff 13962.1 angle 0.5 "
     "dry 1.0 wet 0.5 sync 0 bypass 0 }"},
    {"Tape Delay", create_sync_ping_pong_delay, Ports::kClockLR, "", {10, 6, 5, 1},
     "sync_ping_pong_delay Delay version 1 { steps_param 0 delay 22050 feedback 0.484375 cutoff 500.0 angle 0.5 "
     "dry 1.0 wet 0.5 sync 0 bypass 0 }"},
    {"Phaser", createMultiEffectPhaser, Ports::kClockResetVoice, "550.0 0.5 0.0 0.0 ", {4, 2, 8, 7},
     "phaser Phaser version 2 { frequency 120 feedback 0.5 modulation 2 inverter 1 depth 0.503937 on_off 1 "
     "sync_index 0 speed 43 external_lfo 0 }"},
    {"Auto Wah", create_auto_wah, Ports::kVoice, "", {1, 3, 4, 0},
     "auto_wah AutoWah version 1 { on_off 1 cutoff 400 resonance 4.21163 depth 4 env_follow_freq 20 "
     "filter_selector 0 }"},
    {"Wah Wah", create_wah, Ports::kClockResetVoice, "", {1, 3, 5, 4},
     "wah WahWah version 1 { on_off 1 cutoff 600 resonance 4.21163 depth 0.6 sync_index 0 speed 120 "
     "filter_selector 0 }"},
    {"Notch Filter", create_wah, Ports::kClockResetVoice, "", {1, 3, 5, 4},
     "wah WahWah version 1 { on_off 1 cutoff 600 resonance 0.5 depth 0.6 sync_index 0 speed 60 filter_selector 4 }"},
    {"Distortion", create_distortion, Ports::kVoice, "", {1, 2, 3, 0},
     "distortion Disto version 1 { on_off 1 drive 2.79574 tone 1 level 0.431645 distortion_type 6 bank 0 }"},
    {"Tremolo (Mono)", create_tremolo_with_wave_mix, Ports::kClockResetLR, "", {4, 2, 9, 10},
     "tremolo MonoTremolo version 3 { on_off 1 speed 240.0 depth 0.5 mono_stereo 0 wave_mix 0.5 }"},
    {"Tremolo (Stereo)", create_tremolo_with_wave_mix, Ports::kClockResetLR, "", {4, 2, 9, 10},
     "tremolo StereoTremolo version 3 { on_off 1 speed 240.0 depth 0.5 mono_stereo 1 wave_mix 0.5 }"},
    {"Auto Wah 2", create_auto_wah_minus_20_db, Ports::kVoice, "", {1, 3, 4, 0},
     "auto_wah AutoWah version 1 { on_off 1 cutoff 972.6 resonance 4.21163 depth 1 env_follow_freq 20 "
     "filter_selector 5 }"},
    {"Wah Wah 2", create_wah, Ports::kClockResetVoice, "", {1, 3, 5, 4},
     "wah WahWah version 1 { on_off 1 cutoff 972.6 resonance 4.21163 depth 0.6 sync_index 0 speed 120 "
     "filter_selector 5 }"},
    {"Auto Wah 3", create_auto_wah_minus_20_db, Ports::kVoice, "", {1, 3, 4, 0},
     "auto_wah AutoWah version 1 { on_off 1 cutoff 972.6 resonance 4.21163 depth 1 env_follow_freq 20 "
     "filter_selector 6 }"},
    {"3 Band Eq", create_effect_eq_3, Ports::kVoice, "", {1, 2, 3, 0}, nullptr},
    {"Distortion 2", create_dist_waveshaper_with_tone, Ports::kVoice, "", {3, 100, 4, 0},
     "dist_waveshaper_with_tone Distortion2 version 1 { shape 7 tone 1 pre_gain 1 post_gain 1 bias 0 "
     "oversampling 3 }"},
    {"Distortion 3", create_dist_waveshaper_with_tone, Ports::kVoice, "", {3, 100, 4, 0},
     "dist_waveshaper_with_tone Distortion3 version 1 { shape 4 tone 1 pre_gain 1 post_gain 1 bias 0 "
     "oversampling 3 }"},
    {"Distortion 4", create_dist_waveshaper_with_tone, Ports::kVoice, "", {3, 100, 4, 0},
     "dist_waveshaper_with_tone Distortion4 version 1 { shape 3 tone 1 pre_gain 1 post_gain 1 bias 0 "
     "oversampling 3 }"},
    {"Club Reverb", create_reverberator, Ports::kLR, "", {6, 2, 4, 0},
     "reverberator ReverbClub version 1 { decay 1.60371 cutoff 0.187834 diffusion -0.390787 size 0.377953 "
     "size_ratio 1 low_freq_cutoff 61.0036 mix 0.346317 bypass 0 }"},
    {"Hall Reverb", create_reverberator, Ports::kLR, "", {6, 2, 4, 0},
     "reverberator ReverbHall version 1 { decay 1.75926 cutoff 0.17789 diffusion -0.512835 size 0.629921 "
     "size_ratio 1.5 low_freq_cutoff 69.2457 mix 0.346317 bypass 0 }"},
    {"Large Hall Reverb", create_reverberator, Ports::kLR, "", {6, 2, 4, 0},
     "reverberator ReverbLargeHall version 1 { decay 2.7948 cutoff 0.135532 diffusion -0.493307 size 0.88189 "
     "size_ratio 2 low_freq_cutoff 74.7162 mix 0.346317 bypass 0 }"},
};

// Two-voice layouts use one record per channel, each with a single output; every other layout uses
// one record with left and right outputs.
bool twoVoices(Ports p) { return p == Ports::kClockResetVoice || p == Ports::kVoice; }

// Valid only for a record made by create_multi_effect, since the adapted module is cast without a
// check.
MultiEffectModuleBase& unitOf(CModule* record) { return *static_cast<MultiEffectModuleBase*>(adaptedModule(record)); }

// A record without voice copies is single-voice, and the nullptr lets callers loop over {first,
// second} and skip the empty slot.
CModule* secondVoice(CModule* record) { return record->voiceCopies ? record->voiceCopies->record : nullptr; }

// Feeds the text to readModuleState through a stream, exactly as a saved file would be read.
void loadText(CModule* record, const std::string& text)
{
    std::istringstream in(text);
    readModuleState(record, in, false);
}

// Answers -1000 when the record rejects the id, a value outside 0 to 127, so a comparison against
// a real position fails visibly; integer answers are widened to float.
float panelPosition(CModule* record, int id)
{
    ParameterMessage answer;
    if (record->getParameterValue(record, id, &answer) != 0)
        return -1000.0f;
    return answer.kind == kMessagePosition ? static_cast<float>(answer.value.i) : answer.value.f;
}

// Calls the record's handler directly with a float position, bypassing any queue, so the effect
// sees the message at once.
void sendFloat(CModule* record, int id, float position)
{
    ParameterMessage m;
    m.kind = kMessagePositionFloat;
    m.parameterId = id;
    m.moduleId = record->id;
    m.value.f = position;
    record->handleMessage(record, &m);
}

// A multi-effect at a rate, driven through its record; messages reach it as the synth delivers them.
struct Unit : RecordRig {
    // The creation line starts with the rate, for example "48000 1024 multi", so each rate builds
    // its own unit.
    explicit Unit(int rate = 44100) : RecordRig(create_multi_effect, (std::to_string(rate) + " 1024 multi").c_str()) {}
    MultiEffectModuleBase& unit() { return unitOf(module); }
    MultiEffectImp& imp() { return *unit().imp(); }
    // Defaults to kMessageValue, the knob-style value; Effect and Sync choices pass
    // kMessagePosition explicitly.
    void set(int id, float value, int kind = kMessageValue) { RecordRig::send(id, value, kind); }
    std::vector<std::string> labels()
    {
        return {unit().label1.value, unit().label2.value, unit().label3.value};
    }
};

// A deterministic stereo test signal: two sines and a little noise, left and right unlike.
struct Signal {
    // Fixed seed and phase, so two Signal objects produce the same samples and every run is
    // repeatable.
    uint32_t seed = 12345;
    double phase = 0.0;
    void fill(float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i) {
            // One linear congruential step per sample; the same noise value goes into both
            // channels, with opposite signs.
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 9) / 8388608.0f - 1.0f;
            phase += 1.0;
            // Different frequencies, amplitudes and a phase offset keep left and right distinct,
            // so a swapped channel would show up as a mismatch.
            left[i] = 0.5f * static_cast<float>(std::sin(phase * 0.031)) + 0.05f * noise;
            right[i] = 0.4f * static_cast<float>(std::sin(phase * 0.0173 + 1.0)) - 0.05f * noise;
        }
    }
};

// The standalone twin of effect k: one or two records made, loaded and set up as the unit does.
struct Twin {
    const Expected& e;
    std::vector<std::unique_ptr<RecordRig>> voices;

    // Builds each voice from the same creation line, so the two voices of a two-voice effect start
    // identical.
    Twin(const Expected& expected, int rate) : e(expected)
    {
        const std::string line = std::to_string(rate) + " 1024 " + e.values + "twin";
        // Two records for kClockResetVoice and kVoice, one otherwise.
        for (int v = 0; v < (twoVoices(e.ports) ? 2 : 1); ++v) {
            voices.push_back(std::make_unique<RecordRig>(e.factory, line.c_str()));
            CModule* r = voices.back()->module;
            if (e.state)
                loadText(r, e.state);
            // The hosted synth republishes every record once it is built: an empty block of its own.
            loadText(r, std::string(r->typeName) + " " + r->instanceName + " version " + std::to_string(r->version) +
                            " {\n}\n");
        }
    }
    // Knob positions as the unit computes them from this twin's own starting positions.
    void sendKnobs(const float (&knobs)[3])
    {
        // The starting positions are read from the first voice only and before any knob is sent,
        // relying on both voices having been loaded the same way.
        float d[3];
        for (int j = 0; j < 3; ++j)
            d[j] = panelPosition(voices[0]->module, e.ids[j]);
        for (int j = 0; j < 3; ++j) {
            // Positive knobs move from d toward 127, negative ones from d toward 0: with d = 64,
            // 0.5 gives 64 + 0.5 * 63 = 95.5, -0.5 gives 32, 1 gives 127 and -1 gives 0.
            const float p = knobs[j] > 0.0f ? d[j] + knobs[j] * (127.0f - d[j]) : d[j] * (1.0f + knobs[j]);
            for (auto& v : voices)
                sendFloat(v->module, e.ids[j], p);
        }
    }
    // Effects whose Sync slot is 0 have no division to send.
    void sendSync(int sync)
    {
        if (e.ids[3] > 0)
            for (auto& v : voices)
                sendFloat(v->module, e.ids[3], static_cast<float>(sync));
    }
    // Goes through each record's reset hook, so a hook swapped in by watchMessages would also see
    // it.
    void reset()
    {
        for (auto& v : voices)
            v->module->reset(v->module);
    }
    // Runs n samples of the given input and clock; answers the left and right output.
    std::pair<const float*, const float*> run(const float* left, const float* right, const float* clock,
                                              const float* restart, int n)
    {
        // Copies n samples into a 1-based input port of the rig, for the run that follows.
        auto feed = [n](RecordRig& rig, int port, const float* from) { std::copy_n(from, n, rig.in(port)); };
        // Mirrors how the unit wires each layout: clock and restart come from the hosted clock,
        // left and right from the unit's inputs.
        switch (e.ports) {
        case Ports::kClockLR:
            feed(*voices[0], 1, clock), feed(*voices[0], 2, left), feed(*voices[0], 3, right);
            break;
        case Ports::kClockResetVoice:
            for (int v = 0; v < 2; ++v)
                feed(*voices[v], 1, clock), feed(*voices[v], 2, restart), feed(*voices[v], 3, v ? right : left);
            break;
        case Ports::kVoice:
            feed(*voices[0], 1, left), feed(*voices[1], 1, right);
            break;
        case Ports::kClockResetLR:
            feed(*voices[0], 1, clock), feed(*voices[0], 2, restart);
            feed(*voices[0], 3, left), feed(*voices[0], 4, right);
            break;
        case Ports::kLR:
            feed(*voices[0], 1, left), feed(*voices[0], 2, right);
            break;
        }
        // All voices run only after every input port holds this block's samples.
        for (auto& v : voices)
            v->run(n);
        // With two voices each channel is output 1 of its own voice; otherwise outputs 1 and 2 of
        // the single record.
        if (voices.size() == 2)
            return {voices[0]->out(1), voices[1]->out(1)};
        return {voices[0]->out(1), voices[0]->out(2)};
    }
};

// The outputs that feed the selector, of every voice of every effect but k.
std::vector<float*> idleOutputs(MultiEffectImp& imp, int k)
{
    // Collects every output buffer of every voice of the 24 unselected effects, so the caller can
    // fill them with a marker and later check that none was written.
    std::vector<float*> buffers;
    for (int j = 0; j < 25; ++j) {
        if (j == k)
            continue;
        // Two-voice effects have one output per voice, the rest two outputs on a single record.
        const int outputs = twoVoices(kEffects[j].ports) ? 1 : 2;
        for (CModule* r : {imp.effect(j), secondVoice(imp.effect(j))})
            if (r)
                for (int o = 1; o <= outputs; ++o)
                    buffers.push_back(getOutputSamples(r, o));
    }
    return buffers;
}

TEST(MultiEffect, EachEffectPlaysAsItsStandaloneTwinAndAloneAtEveryKnobAndSyncSetting)
{
    // Each triple mixes the extremes -1 and 1, rest at 0 and halfway values, and the knob order
    // differs between triples so each knob meets each value.
    const float knobTriples[][3] = {
        {-1.0f, -1.0f, -1.0f}, {-0.5f, 0.5f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.5f, 1.0f, -0.5f}, {1.0f, -0.5f, 0.5f},
    };
    // Block sizes cycled through the run, including 17, so block boundaries fall at uneven places;
    // none exceeds the 512-sample buffers below.
    const int pieces[] = {512, 300, 17, 512, 64};
    // One combination to play: rate, knob triple and Sync position.
    struct Run {
        int rate;
        const float (*knobs)[3];
        int sync;
    };
    for (int k = 0; k < 25; ++k) {
        const Expected& e = kEffects[k];
        std::vector<int> syncs = {0};
        // Effects with a division also try several Sync positions; 0 is always first.
        if (e.ids[3] > 0)
            syncs = {0, 14, 24, 7};
        // Every knob and Sync setting at 44.1 kHz; one of them at 48 kHz.
        std::vector<Run> runs;
        for (const auto& knobs : knobTriples)
            for (int sync : syncs)
                runs.push_back({44100, &knobs, sync});
        // The 48 kHz run reuses triple 3 and the last Sync value, checking that a rebuilt rate
        // still matches.
        runs.push_back({48000, &knobTriples[3], syncs.back()});
        for (const Run& run : runs) {
            const int rate = run.rate;
            const float(&knobs)[3] = *run.knobs;
            const int sync = run.sync;
            // At 44.1 kHz this is 26460 samples, 0.6 s.
            const int total = rate * 3 / 5; // past the delays' half second
            SCOPED_TRACE(std::string(e.name) + " at " + std::to_string(rate) + " knobs " +
                         std::to_string(knobs[0]) + " " + std::to_string(knobs[1]) + " " +
                         std::to_string(knobs[2]) + " sync " + std::to_string(sync));
            // A fresh unit and twin per run, so no state carries over between combinations.
            Unit unit(rate);
            ASSERT_NE(unit.module, nullptr);
            Twin twin(e, rate);
            // The k == 0 twin replays the messages and reset that the fresh unit already sent
            // effect 0 while it was built.
            if (k == 0) {
                // The fresh unit selected effect 0 while it registered Effect, then Sync and
                // the three knobs, all at rest.
                const float rest[3] = {0.0f, 0.0f, 0.0f};
                twin.sendKnobs(rest);
                twin.sendSync(0);
                twin.reset();
                twin.sendSync(0);
                twin.sendKnobs(rest);
            }
            // Knobs and Sync are set while another effect is selected; selecting k sends them.
            unit.set(MultiEffectModuleBase::kEffectId, static_cast<float>((k + 1) % 25));
            unit.set(MultiEffectModuleBase::kParam1Id, knobs[0]);
            unit.set(MultiEffectModuleBase::kParam2Id, knobs[1]);
            unit.set(MultiEffectModuleBase::kParam3Id, knobs[2]);
            unit.set(MultiEffectModuleBase::kSyncId, static_cast<float>(sync));
            unit.set(MultiEffectModuleBase::kEffectId, static_cast<float>(k));
            // The twin follows the order the unit uses on selection: knobs, then Sync, then reset.
            twin.sendKnobs(knobs);
            twin.sendSync(sync);
            twin.reset();

            MultiEffectImp& imp = unit.imp();
            // Selector position 1 carries the effect index itself.
            EXPECT_EQ(panelPosition(imp.selector(), 1), static_cast<float>(k));
            const std::vector<float*> idle = idleOutputs(imp, k);
            // 0.125 acts as a marker; 512 covers the largest block, so any write by an idle effect
            // would overwrite some of it.
            for (float* b : idle)
                std::fill_n(b, 512, 0.125f);
            Signal signal;
            float left[512], right[512];
            int mismatches = 0;
            // piece counts blocks and selects the size from pieces in turn, the last block being
            // cut to what remains of total.
            for (int done = 0, piece = 0; done < total; ++piece) {
                const int n = std::min(pieces[piece % 5], total - done);
                signal.fill(left, right, n);
                std::copy_n(left, n, unit.in(1));
                std::copy_n(right, n, unit.in(2));
                unit.run(n);
                // The twin is fed the unit's own hosted clock outputs 1 and 3 after the unit has
                // run, so both see the same clock and restart for this block.
                const auto [l, r] = twin.run(left, right, getOutputSamples(imp.clock(), 1),
                                             getOutputSamples(imp.clock(), 3), n);
                for (int i = 0; i < n && mismatches < 5; ++i) {
                    // Tolerance is 1e-6 relative for samples above 1 in magnitude and 1e-6
                    // absolute below that.
                    if (std::fabs(unit.out(1)[i] - l[i]) > 1e-6f * std::max(1.0f, std::fabs(l[i])) ||
                        std::fabs(unit.out(2)[i] - r[i]) > 1e-6f * std::max(1.0f, std::fabs(r[i]))) {
                        ADD_FAILURE() << "sample " << done + i << ": " << unit.out(1)[i] << " " << unit.out(2)[i]
                                      << " against " << l[i] << " " << r[i];
                        // At most five failures are reported per run, keeping a broken effect's
                        // report short.
                        ++mismatches;
                    }
                }
                done += n;
            }
            // The other 24 effects never ran: their outputs still hold what was put there.
            for (float* b : idle)
                ASSERT_TRUE(std::all_of(b, b + 512, [](float v) { return v == 0.125f; }));
        }
    }
}

// Every message and reset that reaches the hosted effects and the selector, in order.
struct Event {
    // The record that got the message or reset.
    CModule* record;
    int id; // -1 for a reset
    float position;
    // Defaulted equality compares record, id and position, so whole event lists can be checked
    // with EXPECT_EQ.
    bool operator==(const Event&) const = default;
};
// Shared by the logging hooks below; watchMessages clears it, and tests clear it again before the
// step they check.
std::vector<Event> gEvents;
// Original handlers and reset hooks, keyed by record, so the logging wrappers can forward to them.
std::map<CModule*, MessageCallback> gHandlers;
std::map<CModule*, HookCallback> gResets;

// Checks that every message to a watched record is a float position addressed to that record, logs
// it, then lets the original handler act on it.
int loggingHandler(CModule* record, ParameterMessage* m)
{
    EXPECT_EQ(m->kind, kMessagePositionFloat);
    EXPECT_EQ(m->moduleId, record->id);
    gEvents.push_back({record, m->parameterId, m->value.f});
    return gHandlers[record](record, m);
}

// Logs a reset as id -1 at position 0 before calling the record's own reset.
void loggingReset(CModule* record)
{
    gEvents.push_back({record, -1, 0.0f});
    gResets[record](record);
}

// Must be called after the hosted synth is built and before the step to be watched; it swaps the
// function pointers of the selector voices and of every voice of all 25 effects.
void watchMessages(MultiEffectImp& imp)
{
    gEvents.clear();
    std::vector<CModule*> records = {imp.selector(), secondVoice(imp.selector())};
    for (int k = 0; k < 25; ++k)
        for (CModule* r : {imp.effect(k), secondVoice(imp.effect(k))})
            if (r)
                records.push_back(r);
    // Originals are saved before the hooks are replaced, since the wrappers look them up by
    // record.
    for (CModule* r : records) {
        gHandlers[r] = r->handleMessage;
        r->handleMessage = loggingHandler;
        gResets[r] = r->reset;
        r->reset = loggingReset;
    }
}

TEST(MultiEffect, AFreshUnitRunsTheMonoChorusWithItsLabels)
{
    // A default Unit runs at 44.1 kHz.
    Unit unit;
    MultiEffectImp& imp = unit.imp();
    // Effect 0 is the mono chorus, selected on both selector voices.
    EXPECT_EQ(unit.unit().selectedEffect(), 0);
    EXPECT_EQ(panelPosition(imp.selector(), 1), 0.0f);
    EXPECT_EQ(panelPosition(secondVoice(imp.selector()), 1), 0.0f);
    EXPECT_EQ(unit.labels(), (std::vector<std::string>{"mix", "depth", "rate"}));
    EXPECT_STREQ(imp.effect(0)->instanceName, "ChorusMono");
    // The initial positions are those of the loaded state: mix 0.5 sits at the middle.
    EXPECT_EQ(imp.initialPosition(0, 0), 64.0f);
    // initialPosition takes the knob index first and the effect index second, and it matches what
    // the chorus reports for its mix parameter, id 17.
    EXPECT_EQ(imp.initialPosition(0, 0), panelPosition(imp.effect(0), 17));
    // The Effect and Sync choices carry the names of the table and of the tempo divisions.
    EXPECT_EQ(unit.unit().effect.labels.size(), 25u);
    EXPECT_EQ(unit.unit().effect.labels[15], "Auto Wah 2");
    EXPECT_EQ(unit.unit().effect.labels[24], "Large Hall Reverb");
    // Sync offers 25 choices, position 0 meaning no division.
    EXPECT_EQ(unit.unit().sync.labels.size(), 25u);
    EXPECT_EQ(unit.unit().sync.labels[0], "Off");
}

TEST(MultiEffect, KnobsSteerTheirTargetAroundItsInitialPosition)
{
    Unit unit;
    MultiEffectImp& imp = unit.imp();
    CModule* chorus = imp.effect(0);
    watchMessages(imp);
    // The knob-1 rest position of effect 0, 64 by the check in the previous test.
    const float d = imp.initialPosition(0, 0);
    const struct {
        float knob;
        float position;
    } cases[] = {{1.0f, 127.0f}, {-1.0f, 0.0f}, {0.0f, d}, {0.5f, d + 0.5f * (127.0f - d)}, {-0.5f, 0.5f * d}};
    for (const auto& c : cases) {
        gEvents.clear();
        unit.set(MultiEffectModuleBase::kParam1Id, c.knob);
        // Exactly one message per knob change, to the mono chorus only.
        EXPECT_EQ(gEvents, (std::vector<Event>{{chorus, 17, c.position}})) << c.knob;
        // The chorus answers its panel with the whole position.
        EXPECT_EQ(panelPosition(chorus, 17), std::trunc(c.position)) << c.knob;
    }
    // Values beyond the knob's range, as a load may bring them, stay within 0 to 127.
    unit.load("Param1 3");
    EXPECT_EQ(panelPosition(chorus, 17), 127.0f);
    // Param2 and Param3 drive depth and rate; a two-voice effect gets each message on both voices.
    unit.set(MultiEffectModuleBase::kEffectId, 8); // Phaser
    CModule* phaser = imp.effect(8);
    gEvents.clear();
    unit.set(MultiEffectModuleBase::kParam3Id, -1.0f);
    // Phaser's Param3 target is id 8; -1 takes it to 0, first on the first voice, then on its
    // copy.
    EXPECT_EQ(gEvents, (std::vector<Event>{{phaser, 8, 0.0f}, {secondVoice(phaser), 8, 0.0f}}));
}

TEST(MultiEffect, SelectingAnEffectSendsTheSelectorTheKnobsSyncAndAReset)
{
    Unit unit;
    MultiEffectImp& imp = unit.imp();
    // Knob and Sync values are set before watching, so only the selection's own messages are
    // logged.
    unit.set(MultiEffectModuleBase::kParam1Id, 1.0f);
    unit.set(MultiEffectModuleBase::kParam2Id, -1.0f);
    unit.set(MultiEffectModuleBase::kSyncId, 14, kMessagePosition);
    watchMessages(imp);
    unit.set(MultiEffectModuleBase::kEffectId, 10, kMessagePosition); // Wah Wah
    CModule* s1 = imp.selector();
    CModule* s2 = secondVoice(s1);
    CModule* w1 = imp.effect(10);
    CModule* w2 = secondVoice(w1);
    // Param3 was never moved, so Wah Wah's third target gets its own rest position.
    const float d3 = imp.initialPosition(2, 10);
    // Order: both selector voices, then Param1, Param2 and Param3 with values 1, -1 and 0, then
    // Sync 14, then both resets, each step reaching voice 1 before voice 2.
    EXPECT_EQ(gEvents, (std::vector<Event>{{s1, 1, 10.0f},
                                           {s2, 1, 10.0f},
                                           {w1, 1, 127.0f},
                                           {w2, 1, 127.0f},
                                           {w1, 3, 0.0f},
                                           {w2, 3, 0.0f},
                                           {w1, 5, d3},
                                           {w2, 5, d3},
                                           {w1, 4, 14.0f},
                                           {w2, 4, 14.0f},
                                           {w1, -1, 0.0f},
                                           {w2, -1, 0.0f}}));
    EXPECT_EQ(unit.labels(), (std::vector<std::string>{"freq", "depth", "rate"}));
    // Sync reaches the selected effect's division; an effect without one gets nothing.
    gEvents.clear();
    unit.set(MultiEffectModuleBase::kSyncId, 24, kMessagePosition);
    EXPECT_EQ(gEvents, (std::vector<Event>{{w1, 4, 24.0f}, {w2, 4, 24.0f}}));
    // Distortion's Sync slot is 0, so a Sync change reaches no record.
    unit.set(MultiEffectModuleBase::kEffectId, 12, kMessagePosition); // Distortion
    gEvents.clear();
    unit.set(MultiEffectModuleBase::kSyncId, 3, kMessagePosition);
    EXPECT_TRUE(gEvents.empty());
    // "Auto Wah 2" is the AutoWah2 instance behind Selector input 16.
    unit.set(MultiEffectModuleBase::kEffectId, 15, kMessagePosition);
    EXPECT_STREQ(imp.effect(15)->instanceName, "AutoWah2");
    EXPECT_EQ(panelPosition(s1, 1), 15.0f);
    EXPECT_EQ(panelPosition(s2, 1), 15.0f);
    // Input ports are 1-based, so effect 15 feeds selector input 16, and each selector voice reads
    // its own effect voice's output buffer.
    EXPECT_EQ(getInputSamples(s1, 16), getOutputSamples(imp.effect(15), 1));
    EXPECT_EQ(getInputSamples(s2, 16), getOutputSamples(secondVoice(imp.effect(15)), 1));
}

TEST(MultiEffect, LabelsFollowTheEffectAndStayWhereItHasNone)
{
    Unit unit;
    const struct {
        int effect;
        std::vector<std::string> labels;
    } steps[] = {
        {7, {"wet", "feedback", "time"}},      {22, {"wet", "feedback", "time"}}, // Club Reverb keeps them
        {12, {"pre", "tone", "post"}},         {18, {"pre", "tone", "post"}},     // so does the equaliser
        {13, {"unused", "depth", "rate"}},     {19, {"pre", "tone", "post"}},
        {20, {"pre", "tone", "post"}},         {9, {"freq", "depth", "rate"}},
        {8, {"mix", "depth", "rate"}},         {24, {"mix", "depth", "rate"}},
    };
    for (const auto& s : steps) {
        // Each step starts from the labels left by the step before it.
        unit.set(MultiEffectModuleBase::kEffectId, static_cast<float>(s.effect), kMessagePosition);
        EXPECT_EQ(unit.labels(), s.labels) << s.effect;
    }
    // The labels are read as parameters 6 to 8; they are neither saved, loaded nor set by messages.
    for (int id : {6, 7, 8}) {
        // Ids 6, 7 and 8 map to label1, label2 and label3 in turn.
        ParameterEntry* entry = findParameterEntry(unit.module, id);
        ASSERT_NE(entry, nullptr) << id;
        EXPECT_EQ(entry->flags, 0x15u) << id;
        EXPECT_EQ(entry->parameter->getDisplayText(), unit.labels()[id - 6]);
    }
}

TEST(MultiEffect, TheSavedStateHoldsTheSixParametersAndLoadsThemBack)
{
    Unit unit;
    // Wah Wah 2 at position 16, Sync 14 and Param2 at -0.25 give the save values other than their
    // defaults.
    unit.set(MultiEffectModuleBase::kEffectId, 16, kMessagePosition);
    unit.set(MultiEffectModuleBase::kSyncId, 14, kMessagePosition);
    unit.set(MultiEffectModuleBase::kParam2Id, -0.25f);
    const std::string saved = unit.saveText();
    std::istringstream lines(saved);
    std::vector<std::string> names;
    std::string name, value;
    // The saved text is read as name and value pairs, one per parameter.
    while (lines >> name >> value)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"OnOff", "Effect", "Sync", "Param1", "Param2", "Param3"}));
    EXPECT_EQ(test::savedValue(saved, "Effect"), "16");
    EXPECT_EQ(getModuleVersion(unit.module), 1);

    Unit restored;
    // Hooks go in before loading, so every message the load causes is logged.
    watchMessages(restored.imp());
    restored.load(saved);
    EXPECT_EQ(restored.unit().selectedEffect(), 16);
    EXPECT_EQ(restored.unit().param2.getValue(), -0.25f);
    EXPECT_EQ(panelPosition(restored.imp().selector(), 1), 16.0f);
    // The loaded knob reaches the selected effect last of all.
    CModule* wah = restored.imp().effect(16);
    // Param2 of -0.25 maps to d * (1 - 0.25), the 0.75 * d checked below.
    const float d = restored.imp().initialPosition(1, 16);
    // Keeps the last message to Wah Wah 2's Param2 target, id 3, so earlier ones from loading
    // other parameters do not count.
    Event last{};
    for (const Event& e : gEvents)
        if (e.record == wah && e.id == 3)
            last = e;
    EXPECT_EQ(last, (Event{wah, 3, d * 0.75f}));
}

TEST(MultiEffect, SwitchedOffItPassesItsInputThroughAndTheHostedSynthRestsSampleForSample)
{
    Unit unit;
    // Club Reverb is selected before switching off.
    unit.set(MultiEffectModuleBase::kEffectId, 22, kMessagePosition);
    unit.set(MultiEffectModuleBase::kOnOffId, 0, kMessagePosition);
    Signal signal;
    const float* clock = getOutputSamples(unit.imp().clock(), 1);
    // 0.5 is written into the hosted clock's output as a marker: if the hosted synth ran while
    // off, the clock would overwrite it.
    std::fill_n(getOutputSamples(unit.imp().clock(), 1), 512, 0.5f);
    // Uneven block sizes check the pass-through across different lengths.
    for (int n : {512, 100, 7}) {
        signal.fill(unit.in(1), unit.in(2), n);
        unit.run(n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(unit.out(1)[i], unit.in(1)[i]) << i;
            ASSERT_EQ(unit.out(2)[i], unit.in(2)[i]) << i;
        }
    }
    // clock points into the same buffer the marker was written to.
    EXPECT_EQ(clock[0], 0.5f) << "the hosted clock did not run";
    // Back on, the selected effect plays again.
    unit.set(MultiEffectModuleBase::kOnOffId, 1, kMessagePosition);
    signal.fill(unit.in(1), unit.in(2), 512);
    unit.run(512);
    // Once back on, the hosted clock runs and replaces the marker.
    EXPECT_NE(clock[0], 0.5f);
}

TEST(MultiEffect, TheDelaysShareTwoLinesSizedByTheRate)
{
    const struct {
        int rate;
        int32_t length;
    } cases[] = {{24000, 1 << 20}, {24001, 1 << 21}, {48000, 1 << 21},
                 {48001, 1 << 22}, {96000, 1 << 22}, {96001, 1 << 23}};
    for (const auto& c : cases) {
        Unit unit(c.rate);
        ASSERT_NE(unit.module, nullptr) << c.rate;
        MultiEffectImp& imp = unit.imp();
        EXPECT_EQ(imp.lineLength(), c.length) << c.rate;
        // Effects 5, 6 and 7 are the three delays, and all of them point at the unit's two lines
        // without owning them.
        for (int k : {5, 6, 7}) {
            const SyncPingPongDelayData& d = *syncPingPongDelayData(imp.effect(k));
            EXPECT_EQ(d.length, c.length) << c.rate;
            EXPECT_EQ(d.lineA, imp.lineA()) << c.rate;
            EXPECT_EQ(d.lineB, imp.lineB()) << c.rate;
            EXPECT_FALSE(d.ownsLines);
        }
    }
}

// A hosted synth that gets no memory for the delay lines.
class StarvedImp : public MultiEffectImp {
protected:
    // Every line request fails, which lets the unit's behaviour without delay memory be checked.
    float* allocateLine(int32_t) override { return nullptr; }
};

TEST(MultiEffect, WithoutMemoryForTheLinesTheDelaysPassTheInputThrough)
{
    StarvedImp imp;
    test::RecordingWriter host;
    // Started with no message queue, so the selector is set below by direct messages to both of
    // its voices.
    ASSERT_TRUE(imp.init(nullptr, nullptr, &host, nullptr, 44100, nullptr, nullptr, 0, 1));
    EXPECT_EQ(imp.lineA(), nullptr);
    Signal signal;
    float left[256], right[256], outL[256], outR[256];
    // The three delays, then Vibrato as an effect that was still built.
    for (int k : {5, 6, 7, 4}) {
        sendFloat(imp.selector(), 1, static_cast<float>(k));
        sendFloat(secondVoice(imp.selector()), 1, static_cast<float>(k));
        signal.fill(left, right, 256);
        FloatBufferAudioInSource source;
        float* inputs[2] = {left, right};
        source.set(inputs, 2);
        float* outputs[2] = {outL, outR};
        imp.processDefault(nullptr, outputs, 256, &source);
        // A delay is absent when its lines are missing, while Vibrato is still built.
        EXPECT_EQ(imp.effect(k) == nullptr, k != 4) << k;
        // The output equals the input sample for sample only when the selected effect is absent.
        const bool through = std::equal(left, left + 256, outL) && std::equal(right, right + 256, outR);
        EXPECT_EQ(through, k != 4) << k;
    }
}

TEST(MultiEffect, BlocksSelectionsKnobsAndResetsNeitherAllocateNorLock)
{
    Unit unit(48000);
    test::CountingWriter writer;
    // Swaps in a counting writer so any host writes made while processing go through it.
    unit.module->hostWriter = &writer;
    Signal signal;
    signal.fill(unit.in(1), unit.in(2), 512);
    // One block runs before counting starts, so setup done on the first block is not counted.
    unit.run(512);
    test::RealtimeWatch watch;
    // Each pass changes every knob, Sync and the selection, then plays three blocks.
    for (int k = 0; k < 25; ++k) {
        unit.set(MultiEffectModuleBase::kParam1Id, 0.3f);
        unit.set(MultiEffectModuleBase::kEffectId, static_cast<float>(k), kMessagePosition);
        unit.set(MultiEffectModuleBase::kSyncId, static_cast<float>(k % 25), kMessagePosition);
        unit.set(MultiEffectModuleBase::kParam2Id, -0.7f);
        unit.set(MultiEffectModuleBase::kParam3Id, k % 2 ? 1.0f : -1.0f);
        for (int b = 0; b < 3; ++b) {
            signal.fill(unit.in(1), unit.in(2), 512);
            unit.run(512);
        }
        // A reset after k = 7, 15 and 23 also goes under the count.
        if (k % 8 == 7)
            unit.reset();
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
