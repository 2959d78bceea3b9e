// The Klashen control modules and the mallet pitch modulator through their creators: pan law and
// ramp stepping, the pitch envelope, sample-accurate MIDI fills, the block-wise volume, and the two
// pitch sets with their clamps.
#include "modules/instruments/klashen_midi_modulation_source.h"
#include "modules/instruments/klashen_pitch_module.h"
#include "modules/instruments/klashen_stereo_amp.h"
#include "modules/instruments/klashen_stereo_volume.h"
#include "modules/instruments/mallet_pitch_modulator.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

TEST(KlashenStereoAmp, PanLawAndTargetsTakenOnlyAfterARampEnds)
{
    struct Case {
        float pan;
        float gain;
        float left;
        float right;
    };
    const Case cases[] = {
        {0.5f, 1.0f, 0.5f, 1.0f}, {-1.0f, 1.0f, 1.0f, 0.0f}, {0.0f, 2.0f, 2.0f, 2.0f}, {-0.25f, 0.5f, 0.5f, 0.375f},
    };
    for (const Case& c : cases) {
        ModuleRig rig(create_klashen_stereo_amp, "44100 1024 amp");
        ASSERT_NE(rig.module, nullptr);
        rig.fill(1, 1.0f);
        rig.fill(2, 1.0f);
        rig.fill(3, 0.0f);
        rig.send(2, c.pan);
        rig.send(1, c.gain);
        const auto out = rig.collectAll(512);
        // 88 samples per ramp at 44100 Hz; the gain message arrived while the pan ramp ran, so
        // it is taken once that ramp has ended, and both are reached within two ramps.
        EXPECT_FLOAT_EQ(out[0][300], c.left) << c.pan;
        EXPECT_FLOAT_EQ(out[1][300], c.right) << c.pan;
    }
    // A pan input that changes every sample is sampled once per ramp length.
    ModuleRig rig(create_klashen_stereo_amp, "44100 1024 amp");
    rig.fill(1, 1.0f);
    rig.fill(2, 1.0f);
    for (int i = 0; i < 512; ++i)
        rig.in(3)[i] = (i % 2 == 0) ? -0.5f : 0.5f;
    const auto out = rig.collectAll(512);
    // Sample 0 takes pan -0.5: right falls to 0.5 over 88 samples. Sample 88 takes -0.5 again
    // (nothing to move), sample 89 takes +0.5 and the gains cross over the next 88 samples; the
    // samples in between are never looked at.
    EXPECT_NEAR(out[1][44], 0.75f, 1e-5f);
    EXPECT_FLOAT_EQ(out[0][88], 1.0f);
    EXPECT_FLOAT_EQ(out[1][88], 0.5f);
    EXPECT_NEAR(out[0][133], 0.75f, 1e-5f);
    EXPECT_NEAR(out[1][133], 0.75f, 1e-5f);
    EXPECT_FLOAT_EQ(out[0][177], 0.5f);
    EXPECT_FLOAT_EQ(out[1][177], 1.0f);
}

TEST(KlashenPitchModule, EnvelopeOfTheAmountDecaysOverItsTime)
{
    struct Case {
        float amount;
        float transpose;
        float fine;
    };
    for (const Case c : {Case{-1.0f, 0.0f, 0.0f}, Case{0.5f, 12.0f, 0.0f}, Case{0.0f, -7.0f, 0.5f}}) {
        ModuleRig rig(create_klashen_pitch_module, "44100 1024 pm");
        ASSERT_NE(rig.module, nullptr);
        rig.send(1, c.amount);
        rig.send(5, c.transpose);
        rig.send(4, c.fine);
        rig.fill(1, 0.0f);
        rig.fill(2, 0.25f);
        rig.fill(3, 0.5f);
        rig.fill(4, 0.0f);
        rig.run(64);
        rig.fill(1, 1.0f); // gate rises
        const std::vector<float> out = rig.collect(1, 44100, 441);
        const float sum = 0.75f + (c.transpose + c.fine) / 12.0f;
        EXPECT_NEAR(out[0], sum + c.amount, 1e-5f) << c.amount;
        if (c.amount == 0.0f) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](float v) { return std::fabs(v - sum) < 1e-6f; }));
            continue;
        }
        // Half a second later the exponential approach has come close to the plain sum.
        EXPECT_LT(std::fabs(out[22050] - sum), 0.05f * std::fabs(c.amount));
        EXPECT_LT(std::fabs(out[2205] - sum), std::fabs(out[0] - sum));
        EXPECT_GT(std::fabs(out[2205] - sum), std::fabs(out[22050] - sum));
    }
}

TEST(KlashenMidiModulationSource, FillsAreSampleAccurate)
{
    ModuleRig rig(create_klashen_midi_modulation_source, "44100 1024 mm", 1);
    ASSERT_NE(rig.module, nullptr);
    EXPECT_TRUE(rig.module->inputs[0]->carriesEvents);
    auto push = [&](uint32_t time, uint8_t status, uint8_t d1, uint8_t d2) {
        MidiEventList* list = rig.events(1);
        MidiEvent e{};
        e.time = time;
        e.status = status;
        e.data1 = d1;
        e.data2 = d2;
        list->events[list->count++] = e;
    };
    push(100, 0xE3, 0, 0);   // bend fully down on any channel
    push(200, 0xB0, 1, 127); // modulation wheel
    push(300, 0xD0, 64, 0);  // pressure
    rig.run(512);
    const float* bend = rig.out(1);
    EXPECT_TRUE(std::all_of(bend, bend + 100, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(bend + 100, bend + 512, [](float v) { return v == -1.0f; }));
    EXPECT_EQ(rig.out(2)[199], 0.0f);
    EXPECT_FLOAT_EQ(rig.out(2)[200], 1.0f);
    EXPECT_EQ(rig.out(3)[299], 0.0f);
    EXPECT_FLOAT_EQ(rig.out(3)[300], 64.0f / 127.0f);
    // The next block is filled completely with the new values; the top bend is exactly +1.
    rig.events(1)->count = 0;
    push(10, 0xE0, 127, 127);
    rig.run(512);
    EXPECT_EQ(rig.out(1)[9], -1.0f);
    EXPECT_EQ(rig.out(1)[10], 1.0f);
    EXPECT_FLOAT_EQ(rig.out(2)[0], 1.0f);
    EXPECT_FLOAT_EQ(rig.out(3)[511], 64.0f / 127.0f);
    rig.events(1)->count = 0;
    rig.run(512);
    EXPECT_TRUE(std::all_of(rig.out(1), rig.out(1) + 512, [](float v) { return v == 1.0f; }));
}

TEST(KlashenStereoVolume, GainStepsOncePerBlock)
{
    ModuleRig rig(create_klashen_stereo_volume, "44100 1024 vol");
    ASSERT_NE(rig.module, nullptr);
    rig.fill(1, 1.0f);
    rig.fill(2, -1.0f);
    rig.run(16);
    EXPECT_EQ(rig.out(1)[0], 1.0f);
    rig.send(1, 0.0f); // glides over 44 samples
    std::vector<float> firsts;
    for (int block = 0; block < 5; ++block) {
        rig.run(16);
        EXPECT_TRUE(std::all_of(rig.out(1), rig.out(1) + 16, [&](float v) { return v == rig.out(1)[0]; }));
        EXPECT_EQ(rig.out(2)[15], -rig.out(1)[15]);
        firsts.push_back(rig.out(1)[0]);
    }
    EXPECT_EQ(firsts[0], 1.0f);
    EXPECT_NEAR(firsts[1], 1.0f - 16.0f / 44.0f, 1e-5f);
    EXPECT_NEAR(firsts[2], 1.0f - 32.0f / 44.0f, 1e-5f);
    EXPECT_EQ(firsts[3], 0.0f);
}

struct PitchRun {
    std::vector<std::vector<float>> out;
};

PitchRun playPitch(ModuleRig& rig, float key, float offset, float velocity, float lfo, int samples)
{
    rig.fill(1, 1.0f);
    rig.fill(2, key);
    rig.fill(3, offset);
    rig.fill(4, velocity);
    rig.fill(5, lfo);
    return {rig.collectAll(samples)};
}

TEST(MalletPitchModulator, DefaultsPassKeyAndOffset)
{
    ModuleRig rig(create_mallet_pitch_modulator, "44100 1024 mpm");
    ASSERT_NE(rig.module, nullptr);
    const PitchRun r = playPitch(rig, 0.3f, -0.2f, 1.0f, 0.7f, 512);
    for (int i : {0, 100, 511}) {
        EXPECT_EQ(r.out[0][i], 0.3f);
        EXPECT_EQ(r.out[2][i], 0.3f);
        EXPECT_EQ(r.out[1][i], -0.2f);
        EXPECT_EQ(r.out[3][i], -0.2f);
    }
}

TEST(MalletPitchModulator, EnvelopeStartsAtTheScaledAmountAndEndsOnTime)
{
    ModuleRig rig(create_mallet_pitch_modulator, "44100 1024 mpm");
    rig.send(4, 0.5f); // PitchEnvAmountA
    rig.send(6, 1.0f); // PitchEnvVelModA
    rig.send(5, 0.1f); // PitchEnvTimeA
    rig.send(10, 0.5f);
    rig.send(12, 1.0f);
    rig.send(11, 0.1f);
    rig.fill(1, 0.0f);
    rig.run(32);
    const PitchRun r = playPitch(rig, 0.0f, 0.0f, 1.0f, 0.0f, 5000);
    for (int set : {1, 3}) {
        const std::vector<float>& out = r.out[static_cast<std::size_t>(set)];
        EXPECT_FLOAT_EQ(out[0], 1.0f) << set;
        EXPECT_NEAR(out[2205], 0.5f, 1e-3f) << set;
        EXPECT_GT(out[4409], 0.0f) << set;
        EXPECT_LT(out[4410], 1e-4f) << set; // 0 after 4410 steps of 1/4410, up to their rounding
        EXPECT_EQ(out[4412], 0.0f) << set;
        EXPECT_EQ(out[4999], 0.0f) << set;
    }
}

TEST(MalletPitchModulator, SetAIsClampedAndSetBIsNot)
{
    struct Case {
        int idA;
        int idB;
        float value;
        float velocity;
        float lfo;
        float expectedA; // out2 at note-on
        float expectedB; // out4 at note-on
    };
    const Case cases[] = {
        {3, 9, 0.5f, 0.0f, 1.0f, 1.0f / 6.0f, 0.5f},  // LFO amounts
        {4, 10, 3.0f, 0.0f, 0.0f, 1.0f, 3.0f},        // envelope amounts
        {4, 10, 0.5f, 3.0f, 0.0f, 0.5f, 0.5f},        // velocity used as 1 (velocity mods 0)
    };
    for (const Case& c : cases) {
        ModuleRig rig(create_mallet_pitch_modulator, "44100 1024 mpm");
        rig.send(c.idA, c.value);
        rig.send(c.idB, c.value);
        rig.send(5, 1.0f);
        rig.send(11, 1.0f);
        const PitchRun r = playPitch(rig, 0.0f, 0.0f, c.velocity, c.lfo, 16);
        EXPECT_FLOAT_EQ(r.out[1][0], c.expectedA) << c.idA;
        EXPECT_FLOAT_EQ(r.out[3][0], c.expectedB) << c.idB;
    }
    // Velocity 3 is used as 1: with full velocity modulation the start doubles.
    ModuleRig rig(create_mallet_pitch_modulator, "44100 1024 mpm");
    rig.send(4, 0.25f);
    rig.send(6, 1.0f);
    rig.send(10, 0.25f);
    rig.send(12, 1.0f);
    rig.send(5, 1.0f);
    rig.send(11, 1.0f);
    const PitchRun r = playPitch(rig, 0.0f, 0.0f, 3.0f, 0.0f, 16);
    EXPECT_FLOAT_EQ(r.out[1][0], 0.5f);
    EXPECT_FLOAT_EQ(r.out[3][0], 0.5f);
    // The companion of "PitchEnvAmountA" adds before the clamp.
    ModuleRig mod(create_mallet_pitch_modulator, "44100 1024 mpm");
    mod.send(4, 0.75f);
    mod.send(4 + 2743, 0.75f);
    mod.send(5, 1.0f);
    const PitchRun m = playPitch(mod, 0.0f, 0.0f, 0.0f, 0.0f, 16);
    EXPECT_FLOAT_EQ(m.out[1][0], 1.0f);
}

TEST(MalletPitchModulator, LfoIsSampledOncePerCallAndHeldNotesDoNotRestart)
{
    ModuleRig rig(create_mallet_pitch_modulator, "44100 1024 mpm");
    rig.send(9, 1.0f);
    rig.send(10, 1.0f);
    rig.send(11, 0.001f);
    rig.fill(1, 1.0f);
    rig.fill(2, 0.0f);
    rig.fill(3, 0.0f);
    rig.fill(4, 0.0f);
    for (int i = 0; i < 512; ++i)
        rig.in(5)[i] = static_cast<float>(i);
    rig.run(512);
    // The envelope of 0.001 s ends within 45 samples; after that out4 is the held LFO value 0.
    EXPECT_EQ(rig.out(4)[100], 0.0f);
    EXPECT_EQ(rig.out(4)[511], 0.0f);
    rig.fill(5, 0.0f);
    rig.run(512);
    EXPECT_EQ(rig.out(4)[0], 0.0f); // no new note-on while the gate stays on
}

TEST(KlashenControls, BlocksAllocateNothing)
{
    ModuleRig amp(create_klashen_stereo_amp, "44100 1024 amp");
    ModuleRig pitch(create_klashen_pitch_module, "44100 1024 pm");
    ModuleRig midi(create_klashen_midi_modulation_source, "44100 1024 mm", 1);
    ModuleRig volume(create_klashen_stereo_volume, "44100 1024 vol");
    ModuleRig modulator(create_mallet_pitch_modulator, "44100 1024 mpm");
    pitch.send(1, 0.5f);
    for (ModuleRig* rig : {&amp, &pitch, &midi, &volume, &modulator})
        rig->fill(1, 1.0f);
    test::RealtimeWatch watch;
    amp.send(2, 0.3f);
    volume.send(1, 0.5f);
    modulator.send(4, 0.5f);
    for (int block = 0; block < 3; ++block)
        for (ModuleRig* rig : {&amp, &pitch, &midi, &volume, &modulator})
            rig->run(512);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
