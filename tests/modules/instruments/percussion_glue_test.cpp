// The percussion glue modules: post-polyphony mixers, scaler, power-of-two gains, side-chain
// volume, impulse echoes, the one-sample pitch wheel and the block-start pulse.
#include "modules/instruments/impulse_delay.h"
#include "modules/instruments/lumenic_mallet_post_polyphony_mixer.h"
#include "modules/instruments/mallet_post_polyphony_mixer.h"
#include "modules/instruments/one_sample_pitch_wheel_source.h"
#include "modules/instruments/repeating_gate_signal.h"
#include "modules/instruments/res_2_input_mod.h"
#include "modules/instruments/res_mixer.h"
#include "modules/instruments/scaler_module.h"
#include "modules/instruments/stereo_volume_with_side_chain.h"
#include "modules/instruments/tonbrel_post_polyphony_mixer.h"

#include "support/module_rig.h"
#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qel::test {
namespace {

// Added to a parameter id to address the value paired with it: the mixers' mallet and noise
// modulations and the volume's gain offset are all sent this way.
constexpr int kCompanion = 2743;

// Inputs 1..4 of a mixer held at 0.5, -0.25, 0.8 (mallet) and 0.4 (noise); outputs after the ramps.
std::vector<float> mixedPair(Factory factory, float mallet, float malletMod, float noise, float noiseMod)
{
    ModuleRig rig(factory, "44100 1024 mix1");
    rig.fill(1, 0.5f);
    rig.fill(2, -0.25f);
    rig.fill(3, 0.8f);
    rig.fill(4, 0.4f);
    rig.send(2, mallet);
    rig.send(2 + kCompanion, malletMod);
    rig.send(3, noise);
    rig.send(3 + kCompanion, noiseMod);
    const auto y = rig.collectAll(1000);
    return {y[0][999], y[1][999], y[0][0], y[1][0]};
}

TEST(PostPolyphonyMixers, GainLawsOfTheThreeVariants)
{
    struct Case {
        const char* what;
        Factory factory;
        float mallet, malletMod, noise, noiseMod;
        float malletFactor, noiseFactor;
    };
    // The factors are what each law should give. For the plain mixer a modulation m multiplies by
    // 2^m: 0.5 with +1 gives 1, and 0.6 with -1 gives 0.3. For the other two the factors are
    // consistent with the modulation being added and the sum held between 0 and 1: 0.8 + 0.5 gives
    // 1, and 0.8 - 1 gives 0.
    const Case cases[] = {
        {"start values", create_mallet_post_polyphony_mixer, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {"power of two, -1 halves", create_mallet_post_polyphony_mixer, 0.5f, 1.0f, 0.6f, -1.0f, 1.0f, 0.3f},
        {"power of two, +1 doubles", create_mallet_post_polyphony_mixer, 0.5f, -1.0f, 0.6f, 1.0f, 0.25f, 1.2f},
        {"lumenic 0.8 + 0.5 gives 1", create_lumenic_mallet_post_polyphony_mixer, 0.5f, 0.0f, 0.8f, 0.5f, 0.5f, 1.0f},
        {"lumenic -1 silences", create_lumenic_mallet_post_polyphony_mixer, 0.5f, 0.0f, 0.8f, -1.0f, 0.5f, 0.0f},
        {"tonbrel 0.8 + 0.5 gives 1", create_tonbrel_post_polyphony_mixer, 0.5f, 1.0f, 0.8f, 0.5f, 1.0f, 1.0f},
        {"tonbrel -1 silences", create_tonbrel_post_polyphony_mixer, 0.0f, 0.0f, 0.8f, -1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> y = mixedPair(c.factory, c.mallet, c.malletMod, c.noise, c.noiseMod);
        // Both outputs carry the same mallet and noise contribution on top of their own input. For
        // example, the halving case gives 0.8·1 + 0.4·0.3 = 0.92, so output 1 reads 1.42 and
        // output 2 reads 0.67.
        const float centre = 0.8f * c.malletFactor + 0.4f * c.noiseFactor;
        EXPECT_NEAR(y[0], 0.5f + centre, 1e-5f);
        EXPECT_NEAR(y[1], -0.25f + centre, 1e-5f);
    }
    // The gains glide over 10 ms: the first sample still has the start values.
    const std::vector<float> y = mixedPair(create_mallet_post_polyphony_mixer, 1.0f, 0.0f, 0.0f, 0.0f);
    // Exact equality holds because the start gains are 0, so only inputs 1 and 2 reach the
    // outputs.
    EXPECT_EQ(y[2], 0.5f);
    EXPECT_EQ(y[3], -0.25f);
}

TEST(PercussionUtilities, ScalerReadsItsOffsetAndFactor)
{
    struct Case {
        const char* line;
        float expected; // for input 1.5
        const char* name;
    };
    // The offset is added before the factor: (1.5 + 0.5)·2 = 4 and (1.5 - 1)·-3 = -1.5. A line
    // missing the factor, or both numbers, still makes a module, but it outputs 0 and has an empty
    // name.
    const Case cases[] = {{"44100 1024 0.5 2 sc1", 4.0f, "sc1"}, {"44100 1024 sc1", 0.0f, ""},
                          {"44100 1024 0.5 sc1", 0.0f, ""}, {"44100 1024 -1 -3 sc2", -1.5f, "sc2"}};
    for (const Case& c : cases) {
        ModuleRig rig(create_scaler_module, c.line);
        ASSERT_NE(rig.module, nullptr) << c.line;
        // A null instance name is compared as the empty string.
        EXPECT_STREQ(rig.module->instanceName ? rig.module->instanceName : "", c.name) << c.line;
        rig.fill(1, 1.5f);
        EXPECT_EQ(rig.collect(1, 64).back(), c.expected) << c.line;
    }
}

TEST(PercussionUtilities, PowerOfTwoGainsAndTheSideChainVolume)
{
    ModuleRig mod(create_res_2_input_mod, "44100 1024 r2");
    mod.fill(1, 0.6f);
    // Output 1 is input 1 times 2 to the power of input 2. Sample 7 of an 8-sample block is read
    // for each exponent.
    for (const auto& [exponent, factor] : {std::pair{-1.0f, 0.5f}, {0.0f, 1.0f}, {2.0f, 4.0f}}) {
        mod.fill(2, exponent);
        EXPECT_FLOAT_EQ(mod.collect(1, 8)[7], 0.6f * factor) << exponent;
    }
    // The exponent moving within a block takes effect at that sample.
    std::fill_n(mod.in(2), 512, 0.0f);
    // Input 2 is 0 up to sample 9 and -1 from sample 10 on, so the gain changes from 1 to 0.5
    // exactly between y[9] and y[10].
    std::fill(mod.in(2) + 10, mod.in(2) + 512, -1.0f);
    const std::vector<float> y = mod.collect(1, 20);
    EXPECT_EQ(y[9], 0.6f);
    EXPECT_EQ(y[10], 0.3f);

    ModuleRig mixer(create_res_mixer, "44100 1024 rm");
    const float inputs[5] = {0.1f, 0.2f, 0.3f, 0.4f, -1.0f};
    for (int k = 0; k < 5; ++k)
        mixer.fill(k + 1, inputs[k]);
    const auto pair = mixer.collectAll(4);
    // Input 5 at -1 goes with a scale of 0.5. The left output pairs inputs 1 and 3, and the right
    // output pairs inputs 2 and 4.
    EXPECT_FLOAT_EQ(pair[0][3], (0.3f + 0.1f) * 0.5f);
    EXPECT_FLOAT_EQ(pair[1][3], (0.4f + 0.2f) * 0.5f);

    ModuleRig volume(create_stereo_volume_with_side_chain, "44100 1024 sv");
    const float levels[4] = {0.2f, 0.4f, 1.0f, -1.0f};
    for (int k = 0; k < 4; ++k)
        volume.fill(k + 1, levels[k]);
    volume.send(1, 0.5f);
    volume.send(2, 0.25f);
    auto out = volume.collectAll(1000);
    // Parameter 1 (0.5) scales the sum, and parameter 2 (0.25) weights the side chain on inputs 3
    // and 4. This gives (0.25·1 + 0.2)·0.5 = 0.225 left and (0.25·-1 + 0.4)·0.5 = 0.075 right.
    EXPECT_FLOAT_EQ(out[0][999], (0.25f * 1.0f + 0.2f) * 0.5f);
    EXPECT_FLOAT_EQ(out[1][999], (0.25f * -1.0f + 0.4f) * 0.5f);
    volume.send(1 + kCompanion, -1.0f); // Gain 0.5 - 1 floors at 0
    out = volume.collectAll(1000);
    EXPECT_EQ(out[0][999], 0.0f);
    EXPECT_EQ(out[1][999], 0.0f);
}

TEST(PercussionUtilities, ImpulseDelayEchoesAtFullLevelAcrossTheRingsWrap)
{
    struct Case {
        int count;
        int start; // where the ring's write position stands when the impulse comes
        std::vector<int> echoes;
    };
    // Echoes fall every 441 samples, 10 ms at 44100 Hz, with the delay left at its registered
    // value. Starting at 65035 puts the second echo at 65917, past 65535, so it is read across the
    // wrap. A count of 0 gives no echoes, and the dry impulse still passes.
    const Case cases[] = {{2, 0, {441, 882}}, {2, 65535 - 500, {441, 882}}, {3, 100, {441, 882, 1323}},
                          {0, 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " taps from " << c.start);
        ModuleRig rig(create_impulse_delay, "44100 1024 echo");
        auto& delay = *static_cast<ImpulseDelay*>(adaptedModule(rig.module));
        rig.send(1, static_cast<float>(c.count));
        // Set after the count message and before the first block, so the impulse is written at
        // exactly this position.
        delay.writePosition = c.start;
        std::fill_n(rig.in(1), 512, 0.0f);
        rig.in(1)[0] = 1.0f;
        std::vector<float> y;
        for (int block = 0; block < 4; ++block) {
            rig.run(512);
            y.insert(y.end(), rig.out(1), rig.out(1) + 512);
            rig.in(1)[0] = 0.0f;
        }
        std::vector<int> heard;
        for (int i = 1; i < static_cast<int>(y.size()); ++i)
            if (y[i] != 0.0f) {
                heard.push_back(i);
                EXPECT_EQ(y[i], 1.0f) << i;
            }
        EXPECT_EQ(heard, c.echoes);
        EXPECT_EQ(y[0], 1.0f);
    }
    // Three taps truncated one by one: d = 44100 · 0.0101 = 445.41 gives 445, 890, 1336.
    ModuleRig three(create_impulse_delay, "44100 1024 echo3");
    auto& d3 = *static_cast<ImpulseDelay*>(adaptedModule(three.module));
    three.send(1, 3.0f);
    three.send(2, 0.0101f);
    const float d = 44100.0f * d3.delay.value;
    // Each tap's position is truncated from k·d, not built as k times the truncated d. Three times
    // 445 would give 1335, but 3·445.41 = 1336.23 gives 1336.
    EXPECT_EQ(static_cast<int>(d * 3.0f), 1336);
    // A delay far beyond the ring, and one beyond the integer range, finish their blocks.
    three.send(2, 1.0e30f);
    three.fill(1, 1.0f);
    for (float v : three.collect(1, 2048))
        ASSERT_TRUE(std::isfinite(v));
}

TEST(PercussionUtilities, OneSamplePitchWheelAndTheBlockStartPulse)
{
    ModuleRig rig(create_one_sample_pitch_wheel_source, "44100 1024 pw", 1);
    // The bend range is given in semitones, and the output is in octaves, so full range reads
    // ±2/12.
    rig.send(1, 2.0f); // two semitones
    MidiEventList* events = rig.events(1);
    // Replaces the event list with a single pitch-bend event. data1 is the low seven bits and
    // data2 the high seven bits, as in MIDI.
    auto bend = [&](uint32_t time, uint8_t d1, uint8_t d2) {
        events->count = 0;
        MidiEvent e{};
        e.time = time;
        e.status = 0xE0;
        e.data1 = d1;
        e.data2 = d2;
        events->events[events->count++] = e;
    };
    bend(0, 0x7F, 0x7F); // full up: +2 semitones = 1/6 octave at once
    rig.run(256);
    // An event at time 0 already shows on sample 0 of its own block.
    EXPECT_FLOAT_EQ(rig.out(1)[0], 2.0f / 12.0f);
    bend(100, 0, 0); // full down, later in the block: the next block shows it
    rig.run(256);
    // Only sample 0 is read, and an event at time 100 comes after it. The block still starts at
    // the old value, and the next block starts at full down.
    EXPECT_FLOAT_EQ(rig.out(1)[0], 2.0f / 12.0f);
    events->count = 0;
    rig.run(256);
    // Full down (0, 0) maps to exactly -range, just as 0x7F 0x7F maps to +range.
    EXPECT_FLOAT_EQ(rig.out(1)[0], -2.0f / 12.0f);
    // 0x40 in data2 is the centre position. At time 300 it lies past this 256-sample block, so the
    // output stays at full down.
    bend(300, 0x00, 0x40); // beyond this block's length: not read
    rig.run(256);
    EXPECT_FLOAT_EQ(rig.out(1)[0], -2.0f / 12.0f);

    ModuleRig gate(create_repeating_gate_signal, "44100 1024 gate");
    // The output buffer pointer is taken once and reused across blocks of every length.
    float* out = getOutputSamples(gate.module, 1);
    for (int n : {512, 17, 1, 300, 512}) {
        std::fill_n(out, 512, 0.0f);
        if (n == 300)
            std::fill_n(out, 512, 1.0f); // a buffer someone else wrote
        gate.run(n);
        EXPECT_EQ(out[0], 1.0f) << n;
        // Each block, even one sample long, holds exactly one 1.0, at its first sample.
        EXPECT_EQ(std::count(out, out + n, 1.0f), 1) << n;
    }
}

TEST(PercussionUtilities, BlocksAndMessagesAllocateNothing)
{
    ModuleRig mixer(create_tonbrel_post_polyphony_mixer, "44100 1024 m");
    ModuleRig delay(create_impulse_delay, "44100 1024 d");
    ModuleRig volume(create_stereo_volume_with_side_chain, "44100 1024 v");
    ModuleRig wheel(create_one_sample_pitch_wheel_source, "44100 1024 w", 1);
    // Created after the rigs, so construction is not counted; only the messages and blocks in the
    // loop are.
    RealtimeWatch watch;
    for (int k = 0; k < 10; ++k) {
        mixer.send(3, 0.1f * k);
        // The tap count cycles through 0 to 3, so message handling is measured at every count,
        // including none.
        delay.send(1, static_cast<float>(k % 4));
        volume.send(1 + kCompanion, -0.1f * k);
        for (ModuleRig* rig : {&mixer, &delay, &volume, &wheel})
            rig->run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
