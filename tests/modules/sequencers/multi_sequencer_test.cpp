// The multi sequencer: its pitch law, notes with their gate, velocity and slide, the step
// messages and panel values, and what pause and reset leave on the note outputs.
#include "sequencer_rig.h"

#include <gtest/gtest.h>

namespace qel::test {
namespace {

// Outside-clock pulses per step.
constexpr int kPulses = 60;
// These are indices into the output vector that sample() and pulse() return, counted from 0, so
// kGate is output 4. pulseTrace counts ports from 1, which is why it is called with kGate + 1.
enum Out { kGate = 3, kPitch = 4, kVelocity = 5, kSlide = 6 };

TEST(MultiSequencer, PitchLaw)
{
    // The law gives one volt per twelve notes around note 60 at fine 63, so 72 gives 1 and 48
    // gives -1. Note 60 comes out near 2e-9 rather than exactly 0, so it is checked with a
    // tolerance.
    EXPECT_NEAR(multiSequencerPitch(60, 63), 2.086e-9f, 0.001e-9f);
    EXPECT_EQ(multiSequencerPitch(72, 63), 1.0f);
    // Fine 0 and 127 move note 60 by about a twentieth of a volt down and up.
    EXPECT_NEAR(multiSequencerPitch(60, 0), -0.0525f, 1e-6f);
    EXPECT_NEAR(multiSequencerPitch(60, 127), 0.0533333f, 1e-6f);
    EXPECT_NEAR(multiSequencerPitch(48, 63), -1.0f, 1e-6f);
}

// Step k plays a note: gate on, note and fine as the panel sends them, and optionally a slide.
void setNote(SequencerRig& rig, int k, int note, bool slide = false, float time = 0.0f)
{
    rig.send(96 + k, 1.0f);
    // The note is in the low seven bits with fine 63 above it: for example, 72 + 8064.
    rig.send(16 + k, static_cast<float>(note + 63 * 128));
    rig.send(80 + k, slide ? 1.0f : 0.0f);
    rig.send(48 + k, time);
}

TEST(MultiSequencer, ANoteSetsItsOutputsAndHoldsTheGateHalfAStep)
{
    SequencerRig rig(create_sequencer);
    setNote(rig, 0, 72);
    rig.startFromTheTop();
    const std::vector<float> first = rig.pulse();
    EXPECT_EQ(first[kGate], 1.0f);
    EXPECT_EQ(first[kPitch], 1.0f);
    EXPECT_EQ(first[kVelocity], 0.7874f);
    EXPECT_EQ(first[kSlide], 0.0f);
    const std::vector<float> gate = rig.pulseTrace(kGate + 1, 2 * kPulses);
    // The 29 high pulses here, with the first pulse counted before it, make 30 pulses: half of a
    // 60-pulse step.
    EXPECT_EQ(std::count(gate.begin(), gate.end(), 1.0f), 29) << "30 pulses with the first";
    const std::vector<float> later = rig.pulse();
    // This pulse is the start of step 2, which has no gate.
    EXPECT_EQ(later[kPitch], 1.0f) << "a step without a gate keeps the last note's pitch";
    EXPECT_EQ(later[kVelocity], 0.7874f);
}

TEST(MultiSequencer, SlideStepsKeepOneUnbrokenGate)
{
    SequencerRig rig(create_sequencer);
    for (int k = 0; k < 3; ++k)
        setNote(rig, k, 60 + k, true);
    setNote(rig, 3, 70);
    rig.startFromTheTop();
    std::vector<std::vector<float>> trace;
    for (int i = 0; i < 5 * kPulses; ++i)
        trace.push_back(rig.pulse());
    // Steps 0 to 2 slide into the next step, so the gate stays high through all of them and
    // through half of step 3, 3 * 60 + 30 pulses in all. The slide output is high only during
    // steps 0 to 2.
    for (int i = 0; i < 3 * kPulses + 30; ++i) {
        ASSERT_EQ(trace[i][kGate], 1.0f) << "pulse " << i;
        ASSERT_EQ(trace[i][kSlide], i < 3 * kPulses ? 1.0f : 0.0f) << "pulse " << i;
    }
    EXPECT_EQ(trace[3 * kPulses + 30][kGate], 0.0f);
    // Pulse 60 is the start of step 1, so its pitch is note 61.
    EXPECT_EQ(trace[kPulses][kPitch], multiSequencerPitch(61, 63));
    EXPECT_EQ(trace[3 * kPulses][kPitch], multiSequencerPitch(70, 63));
}

TEST(MultiSequencer, NotePulsesWithTimeAndSwing)
{
    const struct {
        int step;
        float time;  // message 48 + k
        float swing; // message 6
        // The cases work out as follows. At time 32 the note falls a quarter of a step in, pulse
        // 15. Time 127 gives pulse 59. Swing 127 moves odd step 1 from pulse 0 to pulse 30, and at
        // time 64 it pushes that note out of the step.
        int notePulse; // -1: no note in that step
    } cases[] = {
        {1, 64.0f, 127.0f, -1}, {0, 127.0f, 127.0f, 59}, {1, 0.0f, 127.0f, 30}, {2, 32.0f, 0.0f, 15},
    };
    for (const auto& c : cases) {
        SequencerRig rig(create_sequencer);
        setNote(rig, c.step, 60, false, c.time);
        rig.send(6, c.swing);
        rig.startFromTheTop();
        const std::vector<float> gate = rig.pulseTrace(kGate + 1, 4 * kPulses);
        const auto rise = std::find(gate.begin(), gate.end(), 1.0f);
        // The expected rise is counted from step 0: step 2 at pulse 15 gives 135.
        const int expected = c.notePulse < 0 ? -1 : c.step * kPulses + c.notePulse;
        EXPECT_EQ(rise == gate.end() ? -1 : static_cast<int>(rise - gate.begin()), expected)
            << "step " << c.step << " time " << c.time;
    }
}

TEST(MultiSequencer, PauseZeroesTheNoteOutputsAndResetOnlyTheGateAndSlide)
{
    for (bool pause : {true, false}) {
        SequencerRig rig(create_sequencer);
        for (int k = 0; k < 16; ++k)
            setNote(rig, k, 65, true);
        rig.startFromTheTop();
        rig.pulses(5);
        if (pause) {
            rig.send(1, 0.0f);
            const std::vector<float> outs = rig.pulse();
            for (int k : {kGate, kPitch, kVelocity, kSlide})
                EXPECT_EQ(outs[k], 0.0f) << k;
        } else {
            // A sample with the reset input high.
            const std::vector<float> outs = rig.sample(0.0f, 0.0f, 1.0f);
            EXPECT_EQ(outs[kGate], 0.0f);
            EXPECT_EQ(outs[kSlide], 0.0f);
            EXPECT_EQ(outs[kPitch], multiSequencerPitch(65, 63));
            EXPECT_NE(outs[kVelocity], 0.0f);
        }
    }
}

TEST(MultiSequencer, StepMessagesAndPanelValues)
{
    SequencerRig rig(create_sequencer);
    // Message 16 + k sets step k's note; the value is read back whole.
    rig.send(16 + 2, 60 + 63 * 128);
    EXPECT_EQ(rig.value(16 + 2), 60 + 63 * 128);
    EXPECT_EQ(rig.value(12), 0);
    // Adding 16384 sets panel value 12 to 1, and the step still reads back the full value.
    rig.send(16 + 2, 60 + 63 * 128 + 16384);
    EXPECT_EQ(rig.value(12), 1);
    EXPECT_EQ(rig.value(16 + 2), 60 + 63 * 128 + 16384);
    const struct {
        int id;
        float position;
        int answer;
    } cases[] = {
        {32 + 3, 104.0f, 103}, {32 + 4, 127.0f, 127}, {32 + 5, 500.0f, 127}, {48 + 3, 64.0f, 64},
        {48 + 4, -2.0f, 0},    {80 + 3, 1.0f, 1},     {80 + 4, 3.0f, 0},     {96 + 3, 1.0f, 1},
    };
    for (const auto& c : cases) {
        rig.send(c.id, c.position);
        EXPECT_EQ(rig.value(c.id), c.answer) << c.id;
    }
    EXPECT_EQ(rig.value(32 + 0), 99) << "the default velocity";
    EXPECT_EQ(rig.message(64 + 1, 1.0f), 1);
    EXPECT_EQ(rig.message(0, 44100.0f), 1) << "no sample-rate message in this type";

    rig.takeSent();
    // Setting 12 back to 0 reports the note of every step, ids 16 to 31, in order.
    rig.send(12, 0.0f);
    std::vector<int> reported;
    for (const auto& s : rig.takeSent())
        reported.push_back(s.first);
    std::vector<int> expected;
    for (int k = 0; k < 16; ++k)
        expected.push_back(16 + k);
    EXPECT_EQ(reported, expected);

    rig.send(112 + 5, 1.0f);
    rig.takeSent();
    rig.send(112 + 5, 0.0f);
    EXPECT_EQ(rig.takeSent().front(), std::make_pair(127, 1)) << "a button switched off lights full length";
}

TEST(MultiSequencer, TheGateLightOfThePlayingStepIsInverted)
{
    SequencerRig rig(create_sequencer);
    // Step 1's note falls at time 32, which is pulse 15 of step 1.
    setNote(rig, 1, 60, false, 32.0f);
    rig.startFromTheTop();
    std::vector<std::pair<int, std::pair<int, int>>> lights;
    for (int i = 0; i < 2 * kPulses; ++i) {
        rig.pulse();
        for (const auto& s : rig.takeSent())
            if (s.first >= 96 && s.first < 112)
                lights.push_back({i, s});
    }
    const std::vector<std::pair<int, std::pair<int, int>>> expected = {
        {0, {96, 1}}, {kPulses - 1, {96, 0}}, {kPulses + 15, {97, 0}}, {2 * kPulses - 1, {97, 1}}};
    EXPECT_EQ(lights, expected);
}

} // namespace
} // namespace qel::test
