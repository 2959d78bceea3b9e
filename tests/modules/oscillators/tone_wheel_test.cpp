// The tone-wheel voice: its wheel spectra against numpy, the key-contact model through gate
// changes, its controls, lamps and state text, and increments that would never wrap.
#include "modules/oscillators/tone_wheel.h"
#include "dsp/fast_pow2.h"
#include "support/test_support.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

constexpr float kRate = 44100.0f;

// Wraps the tone-wheel voice in a control rig; input 1 is the gate and input 2 the pitch in
// octaves, and data() reads the voice's fields through toneWheelData.
struct WheelVoice : test::ControlRig {
    WheelVoice() : test::ControlRig(create_tone_wheel, "44100 1024 wheel") {}
    ToneWheelData& data() { return *toneWheelData(record); }
    // n samples with the gate and the pitch held.
    std::vector<float> run(float gate, float pitch, std::size_t n) { return hold({gate, pitch}, n)[0]; }
    // One sample through the block callback.
    float step(float gate, float pitch = 0.0f)
    {
        // Writes only sample 0 of each input and runs a block of 1, so each call advances the
        // voice exactly one sample through the same callback that blocks use.
        in(1)[0] = gate;
        in(2)[0] = pitch;
        record->processBlock(record, 1);
        return out(1)[0];
    }
};

std::vector<double> measureHarmonics(const std::vector<float>& samples, int count)
{
    // The process id in the name keeps test processes that run at the same time from sharing one
    // file.
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_tone_wheel.f32";
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    // The failure is already recorded; returning empty makes the caller's size check fail as well.
    if (!file)
        return {};
    // Raw native 32-bit floats with no header; the script is told the rate 44100 and the harmonic
    // count on its command line.
    std::fwrite(samples.data(), sizeof(float), samples.size(), file);
    std::fclose(file);
    const auto run = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR + "/wheel_harmonics.py harmonics " +
                                      path + " 44100 " + std::to_string(count));
    // Removed before the exit code is checked, so a failing run leaves no file behind.
    std::remove(path.c_str());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::istringstream in(run.output);
    std::vector<double> values;
    // Reads whitespace-separated numbers until the first one that does not parse; callers expect
    // the fundamental's frequency first, then one amplitude per harmonic.
    for (double v; in >> v;)
        values.push_back(v);
    return values;
}

TEST(ToneWheelVoice, HeldNoteCarriesTheWheelHarmonicsAtItsPitch)
{
    struct Case {
        int shape;      // control 4
        int footage;    // button id, 10..18
        float pitch;    // input 2, octaves
        float range;    // octaves of that footage
        std::vector<double> amplitudes;
    } cases[] = {
        {2, 12, 0.0f, 0.0f, {0.22174217, 0.08869687, 0.059131246, 0.044348434}},
        {0, 13, 0.5f, 1.0f, {0.24998751, 0.0024998751}},
        {3, 10, -0.25f, -1.0f, {0.20664607, 0.10332303, 0.06888202, 0.051661517, 0.041329216}},
        {1, 15, 0.0f, 2.0f, {0.24723409, 0.037085116}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.footage);
        WheelVoice voice;
        voice.send(4, kMessagePosition, static_cast<float>(c.shape));
        // Lights one footage button so that its range applies in place of the default.
        voice.send(c.footage, kMessagePosition, 127.0f);
        voice.run(1.0f, c.pitch, 4096); // past the strike delay and the attack table
        ASSERT_EQ(voice.data().state, kToneWheelHeld);
        const std::vector<double> measured = measureHarmonics(voice.run(1.0f, c.pitch, 65536), int(c.amplitudes.size()));
        ASSERT_EQ(measured.size(), c.amplitudes.size() + 1);
        // Sums input pitch, base and footage range in octaves; the second case gives
        // fastPow2(9.53133) ≈ 740 Hz, which may be off by about 0.015 Hz.
        const double expected = fastPow2(c.pitch + 8.03133f + c.range);
        EXPECT_NEAR(measured[0], expected, expected * 2e-5);
        for (std::size_t h = 0; h < c.amplitudes.size(); ++h)
            EXPECT_NEAR(measured[h + 1], c.amplitudes[h], 0.002 + 0.005 * c.amplitudes[h]) << "harmonic " << h + 1;
    }
}

TEST(ToneWheelVoice, ContactTablesStayWithinZeroAndOneAndSettle)
{
    const ToneWheelTables& t = toneWheelTables();
    // Every entry of every pair's attack and release tables is a gain between 0 and 1 inclusive.
    for (int p = 0; p < kContactPairs; ++p)
        for (int i = 0; i < kContactTableSize; ++i) {
            EXPECT_TRUE(t.attack[p][i] >= 0.0f && t.attack[p][i] <= 1.0f) << p << " " << i;
            EXPECT_TRUE(t.release[p][i] >= 0.0f && t.release[p][i] <= 1.0f) << p << " " << i;
        }
    // The second pair bounces for 314 and 164 samples and is settled by the end of its tables.
    EXPECT_GT(t.attack[1][511], 0.999f);
    EXPECT_LT(t.release[1][511], 0.001f);
    // A release of length 0 is open throughout: it only decays from the closed contact.
    Rand15 random(7);
    float table[kContactTableSize];
    buildContactRelease(400, 0, 83, 153, table, random);
    // With 400 as the first argument, the first entry is 1 − 400 · 0.00014247574 ≈ 0.9430.
    EXPECT_NEAR(table[0], 1.0f - 400 * 0.00014247574f, 1e-6f);
    // By entry 511 the release has fallen below 1e-6.
    EXPECT_LT(table[511], 1e-6f);
}

TEST(ToneWheelVoice, KeyContactFollowsTheGate)
{
    // A gate that opens and closes within the strike delay: silence, then idle.
    {
        WheelVoice voice;
        // A fixed seed makes the run reproducible, including the strike delay read below.
        voice.data().random.seed(12345);
        EXPECT_EQ(voice.step(1.0f), 0.0f);
        // Read after the first gated sample, by which time the delay has been set.
        const int delay = voice.data().strikeDelay;
        // More than 3 samples are needed so that the next three steps still fall inside the delay.
        ASSERT_GT(delay, 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(voice.step(1.0f), 0.0f);
        // Closing the gate before the delay runs out goes straight to idle, with no release.
        EXPECT_EQ(voice.step(0.0f), 0.0f);
        EXPECT_EQ(voice.data().state, kToneWheelIdle);
        for (float v : voice.run(0.0f, 0.0f, 600))
            EXPECT_EQ(v, 0.0f);
    }
    // Opening the gate while the release table runs continues with the attack table there.
    {
        WheelVoice voice;
        voice.run(1.0f, 0.0f, 2048);
        ASSERT_EQ(voice.data().state, kToneWheelHeld);
        // Closing the gate after a held note first sets a release delay before the release table
        // runs.
        voice.step(0.0f);
        const int releaseDelay = voice.data().releaseDelay;
        // After the delay, 20 more samples leave the release table at position 20.
        for (int i = 0; i < releaseDelay + 20; ++i)
            voice.step(0.0f);
        ToneWheelData& d = voice.data();
        ASSERT_EQ(d.state, kToneWheelContact);
        ASSERT_EQ(d.releaseDelay, 0);
        const int position = d.contactPosition;
        ASSERT_EQ(position, 20);
        const float* attack = toneWheelTables().attack[0];
        // Reopening continues from that same position in the attack table instead of starting it
        // over, and sets no new strike delay.
        const float out = voice.step(1.0f);
        // Compared exactly: the sample is the wheel entry at the integer part of the stored phase
        // modulo 4096, times the attack entry, with no interpolation.
        EXPECT_EQ(out, d.wheel[static_cast<int>(d.phase) % 4096] * attack[position]);
        EXPECT_EQ(d.contactPosition, position + 1);
        EXPECT_EQ(d.strikeDelay, 0);
        // Closing again runs the release table to its end and comes to rest.
        voice.run(0.0f, 0.0f, 600);
        EXPECT_EQ(d.state, kToneWheelIdle);
        EXPECT_EQ(voice.step(0.0f), 0.0f);
    }
}

TEST(ToneWheelVoice, ControlsPanelValuesAndLamps)
{
    WheelVoice voice;
    ToneWheelData& d = voice.data();
    // Control 3 with 4 stores the type and keeps the tables in use.
    voice.send(3, kMessagePosition, 4.0f);
    // Type 4 is stored and saved, while the tables in use stay at pair 0.
    EXPECT_EQ(d.contactType, 4);
    EXPECT_EQ(d.attack, toneWheelTables().attack[0]);
    EXPECT_NE(voice.save().find(" switch          4\n"), std::string::npos);
    // 2.7 selects pair 2, so the float position is truncated, not rounded.
    voice.send(3, kMessagePositionFloat, 2.7f);
    EXPECT_EQ(d.attack, toneWheelTables().attack[2]);
    EXPECT_EQ(d.release, toneWheelTables().release[2]);

    // Control 2 outside 1..9 changes nothing; inside it selects the footage by ratio.
    for (float x : {0.0f, 10.0f, -3.0f, 1e9f})
        voice.send(2, kMessagePositionFloat, x);
    // The default rangeId 12 and base pitch 8.03133 survive all four out-of-range positions.
    EXPECT_EQ(d.rangeId, 12);
    EXPECT_EQ(d.basePitch, 8.03133f);
    voice.send(2, kMessagePosition, 2.0f); // 1.5
    EXPECT_EQ(d.rangeId, 2);
    // Range is the log2 of the ratio, computed as ln · 1.442695: log2 1.5 ≈ 0.585 octave.
    EXPECT_FLOAT_EQ(d.range, std::log(1.5f) * 1.442695f);

    // Button 13 while 12 is lit puts out lamp 12; pressing the lit button relights it.
    voice.send(12, kMessagePosition, 1.0f);
    // Cleared after button 12 so that only reports from the two presses of 13 are collected.
    voice.writer.clear();
    voice.send(13, kMessagePosition, 1.0f);
    voice.send(13, kMessagePosition, 1.0f);
    // Together the two presses give exactly one lamp-off for 12 and one lamp-on for 13.
    EXPECT_EQ(voice.writer.ints(), (std::vector<std::pair<int, int>>{{12, 0}, {13, 1}}));
    // Button 13 is a ratio of 2, one octave.
    EXPECT_FLOAT_EQ(d.range, 1.0f);

    voice.send(1, kMessagePosition, 127.0f);
    // Position 127 is 63 steps above 64: (0.036375 · 63)^1.3 / 12 ≈ 0.245 octave.
    EXPECT_NEAR(d.fineTune, std::pow(0.036375 * 63, 1.3) / 12, 1e-7);
    // The base pitch is the sum of fine tune, 8.03133 and the footage range.
    EXPECT_FLOAT_EQ(d.basePitch, d.fineTune + 8.03133f + 1.0f);
    voice.send(5, kMessagePositionFloat, 0.5f);
    voice.send(6, kMessagePosition, 33.0f);
    voice.send(4, kMessagePosition, 3.0f);
    for (int ignored : {7, 8, 9, 0, 19})
        voice.send(ignored, kMessagePosition, 1.0f);

    struct Panel {
        int id;
        int value;
        int answer;
    } panels[] = {{1, 127, 0}, {2, 13, 0}, {3, 2, 0}, {4, 3, 0}, {5, 1, 0},  {6, 1, 0},
                  {12, 0, 0},  {13, 1, 0}, {7, 0, 1}, {0, 0, 1}, {19, 0, 1}, {18, 0, 0}};
    for (const Panel& p : panels) {
        int answer = -1;
        const ParameterMessage reply = voice.panel(p.id, &answer);
        EXPECT_EQ(answer, p.answer) << p.id;
        if (p.answer == 0) {
            EXPECT_EQ(reply.kind, kMessagePosition);
            EXPECT_EQ(reply.value.i, p.value) << p.id;
            EXPECT_EQ(reply.moduleId, 601);
        }
    }
    voice.send(1, kMessagePosition, 0.0f);
    // Positions 0 and 64 read back exactly, so the panel value turns the stored fine tune back
    // into its position.
    EXPECT_EQ(voice.panel(1).value.i, 0);
    voice.send(1, kMessagePosition, 64.0f);
    EXPECT_EQ(voice.panel(1).value.i, 64);
}

TEST(ToneWheelVoice, StateTextRoundTripAndOutOfRangeFootage)
{
    WheelVoice voice;
    // Fine position 100 is saved as its octave value 0.118319, not as the position.
    voice.send(1, kMessagePosition, 100.0f);
    voice.send(14, kMessagePosition, 1.0f);
    voice.send(3, kMessagePosition, 1.0f);
    voice.send(4, kMessagePosition, 2.0f);
    voice.send(5, kMessagePositionFloat, 0.25f);
    voice.send(6, kMessagePosition, 9.0f);
    const std::string saved = voice.save("  ");
    EXPECT_EQ(saved, "   fine_tune       0.118319\n   range_id        14\n   switch          1\n"
                     "   sin_quality     2\n   noise           9\n   pitch_mod       0.25\n");

    WheelVoice other;
    other.writer.clear();
    // Loading consumes the block up to and including the closing brace and returns the rest, here
    // "\nnext".
    EXPECT_EQ(other.load(saved + "}\nnext"), "\nnext");
    ToneWheelData& d = other.data();
    EXPECT_EQ(d.rangeId, 14);
    EXPECT_FLOAT_EQ(d.range, std::log2(3.0f)); // button 14 is the fifth footage, ratio 3
    EXPECT_FLOAT_EQ(d.basePitch, 0.118319f + 8.03133f + std::log2(3.0f));
    // sin_quality 2 selects wheel 2, and switch 1 selects attack pair 1.
    EXPECT_EQ(d.wheel, toneWheelTables().wheels[2]);
    EXPECT_EQ(d.attack, toneWheelTables().attack[1]);
    std::vector<int> reported;
    for (const auto& [id, value] : other.writer.ints())
        reported.push_back(id);
    // Loading reports controls 1 and 2, then every footage lamp from 10 to 18, then 3, 4, 6 and 5,
    // in that order.
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 3, 4, 6, 5}));

    // Range ids below 10 read the ratios from 1; ids outside 1..18 fall back to 8'.
    struct Loaded {
        const char* text;
        int rangeId;
        float range;
    } loaded[] = {{"range_id 9", 9, 3.0f}, {"range_id 1", 1, -1.0f}, {"range_id 0", 12, 0.0f},
                  {"range_id 19", 12, 0.0f}, {"range_id -5 unknown 3", 12, 0.0f}};
    for (const Loaded& l : loaded) {
        // All loads go to the same voice, so ids 0, 19 and −5 fall back to 12 rather than keeping
        // the id loaded before them; the unknown name after −5 is skipped.
        other.load(l.text);
        EXPECT_EQ(d.rangeId, l.rangeId) << l.text;
        EXPECT_FLOAT_EQ(d.range, l.range) << l.text;
    }
}

TEST(ToneWheelVoice, IncrementsThatNeverWrapRenderInsideTheTable)
{
    struct Case {
        const char* what;
        float pitchMod; // control 5, unmapped
        float pitch;
        float rate;
    } cases[] = {{"control 5 at 127 with 1 V", 127.0f, 1.0f, 44100.0f},
                 {"pitch beyond any float", 1.0f, 1e30f, 44100.0f},
                 {"not a number", 1.0f, std::nanf(""), 44100.0f},
                 {"sample rate 0", 1.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WheelVoice voice;
        voice.send(5, kMessagePositionFloat, c.pitchMod);
        // The rate is changed before any sample is rendered; 44100 repeats the construction rate,
        // and the last case sets 0.
        voice.record->setSampleRate(voice.record, static_cast<int>(c.rate));
        for (float v : voice.run(1.0f, c.pitch, 5000)) {
            ASSERT_TRUE(std::isfinite(v));
            // Every sample must be finite and no larger than 0.26 in magnitude.
            ASSERT_LE(std::fabs(v), 0.26f);
        }
        // Whatever the increment, the phase must end inside [0, 4096].
        EXPECT_GE(voice.data().phase, 0.0f);
        EXPECT_LE(voice.data().phase, 4096.0f);
    }
}

} // namespace
} // namespace qel
