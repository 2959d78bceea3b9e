// "keyboard" and "vkeyboard": high-note priority, gate gaps, the waiting bend ramp, four held keys,
// the clock message, channels and panel values.
#include "voices/keyboard.h"
#include "voices/vkeyboard.h"

#include "modular/diagnostic.h"
#include "modular/test_synth.h"
#include "record_keyboard_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qel {
namespace {

using test::RecordKeyboardRig;

// Output numbers as rig.out takes them, counted from 1; when read straight from the sinks, gate
// and pitch are sinks[0] and sinks[1].
constexpr int kGate = 1, kPitch = 2, kVelocity = 3;

// A gap is 16 gate samples at 0 starting on the note's own sample, then 1: a note at 10 gives 0 on
// samples 10 to 25 and 1 on sample 26.
void expectGap(const RecordKeyboardRig& rig, uint32_t from)
{
    for (uint32_t t = from; t < from + 16; ++t)
        EXPECT_EQ(rig.out(kGate, t), 0.0f) << "gap sample " << t;
    EXPECT_EQ(rig.out(kGate, from + 16), 1.0f) << "after the gap from " << from;
}

// Pitch is (note − 60) / 12 in these tests: 60 gives 0, 64 gives 4/12 = 1/3, and 62 gives 2/12.
TEST(MonoKeyboard, TheHighestHeldKeySoundsAndEveryNewHighestNoteGaps)
{
    // Both mono types must show the same priority and gap rules.
    for (auto factory : {create_keyboard, create_vkeyboard}) {
        RecordKeyboardRig rig(factory, "44100 1 1 1 kbd");
        rig.note(10, 60, 100);
        rig.note(200, 64, 100);
        rig.note(300, 62, 100); // lower than 64: nothing changes
        rig.off(400, 64);       // 62 is now the highest
        rig.off(600, 62);
        rig.runTo(1024);
        EXPECT_EQ(rig.out(kPitch, 10), 0.0f);
        expectGap(rig, 10);
        // The pitch changes on the new note's own sample, not before it.
        EXPECT_EQ(rig.out(kPitch, 199), 0.0f);
        EXPECT_NEAR(rig.out(kPitch, 200), 1.0f / 3.0f, 1e-6f);
        expectGap(rig, 200);
        // A lower key added under the sounding one neither gaps the gate nor moves the pitch.
        EXPECT_EQ(rig.out(kGate, 300), 1.0f);
        EXPECT_NEAR(rig.out(kPitch, 300), 1.0f / 3.0f, 1e-6f);
        // Releasing the sounding 64 falls back to the highest key still held, 62, and that change
        // gaps the gate too.
        EXPECT_NEAR(rig.out(kPitch, 400), 2.0f / 12.0f, 1e-6f);
        expectGap(rig, 400);
        // Releasing 62 returns to 60 with another gap.
        EXPECT_EQ(rig.out(kPitch, 600), 0.0f);
        expectGap(rig, 600);
    }
}

// Two note-ons in one sample resolve to the higher before any output: one gap, the pitch of 64,
// and no second gap from 60.
TEST(MonoKeyboard, KeysInTheSameSampleGiveOneGapForTheHighest)
{
    RecordKeyboardRig rig(create_keyboard, "44100 1 1 1 kbd");
    rig.note(50, 60, 100);
    rig.note(50, 64, 100);
    rig.runTo(512);
    EXPECT_NEAR(rig.out(kPitch, 50), 1.0f / 3.0f, 1e-6f);
    expectGap(rig, 50);
    // Sample 66 is 50 + 16, the first high sample after the gap; no later sample may drop.
    for (uint32_t t = 66; t < 512; ++t)
        ASSERT_EQ(rig.out(kGate, t), 1.0f) << t;
}

TEST(MonoKeyboard, AKeyPressedAgainAfterAllWereReleasedRisesAtOnceWithItsEarlierError)
{
    RecordKeyboardRig rig(create_vkeyboard, "44100 1 1 1 kbd");
    // Parameter 3 at 127 with a fixed seed puts the pitch of 67 a little above 7/12, at most 0.02
    // over, and makes that offset repeatable.
    rig.message(3, 127.0f);
    keyboardOf(rig.module)->random().seed(4242);
    rig.note(10, 67, 100);
    rig.off(300, 67);
    rig.note(600, 67, 40);
    rig.runTo(1024);
    const float first = rig.out(kPitch, 100);
    EXPECT_GT(first, 7.0f / 12.0f);
    EXPECT_LE(first, 7.0f / 12.0f + 0.02f);
    EXPECT_EQ(rig.out(kGate, 300), 0.0f);
    // After the release the pitch holds the value it had, offset included.
    EXPECT_EQ(rig.out(kPitch, 400), first);
    // The same key pressed with nothing held rises on its first sample with no gap, keeps the
    // pitch it had before, and takes its new velocity, 40/128.
    EXPECT_EQ(rig.out(kGate, 600), 1.0f) << "no gap";
    EXPECT_EQ(rig.out(kPitch, 600), first);
    EXPECT_FLOAT_EQ(rig.out(kVelocity, 600), 40.0f / 128.0f);
}

TEST(MonoKeyboard, TheBendTakesANewWheelPositionOnlyAfterTheRunningRamp)
{
    RecordKeyboardRig rig(create_keyboard, "44100 1 1 1 kbd");
    rig.bend(0, 16383);
    rig.bend(100, 0); // during the ramp: waits
    rig.runTo(1536, 64, 64);
    // The wheel maps as value / 8192 − 1: 16383 gives about 0.99988 and 0 gives −1.
    const float up = 16383.0f / 8192.0f - 1.0f;
    EXPECT_EQ(rig.out(kPitch, 0), 0.0f);
    // The ramp is linear over 500 samples: at 300 it has covered 300/500 of the way to up.
    EXPECT_NEAR(rig.out(kPitch, 300), up * 300.0f / 500.0f, 1e-5f);
    EXPECT_EQ(rig.out(kPitch, 500), up);
    EXPECT_EQ(rig.out(kPitch, 501), up) << "the new position is read after the ramp";
    // The second ramp starts at 501 and is halfway from up to −1 after 250 samples, at 751; it
    // reaches −1 at 1001.
    EXPECT_NEAR(rig.out(kPitch, 751), (up - 1.0f) / 2.0f, 1e-5f);
    EXPECT_EQ(rig.out(kPitch, 1001), -1.0f);
    EXPECT_EQ(rig.out(kPitch, 1500), -1.0f);
}

TEST(MonoKeyboard, AllNotesOffForgetsEveryKeyOfItsBlock)
{
    RecordKeyboardRig rig(create_keyboard, "44100 1 1 1 kbd");
    rig.note(10, 60, 100);
    rig.cc(700, 123, 0); // block 512..1023: released from its first sample
    rig.note(800, 64, 100);
    rig.off(1100, 64);   // 64 was forgotten: nothing to release
    rig.note(1200, 67, 100);
    rig.runTo(1536);
    // The last sample of the previous block still has the gate high.
    EXPECT_EQ(rig.out(kGate, 511), 1.0f);
    // The note-on at 800 comes later in the same block yet stays silent, so the controller clears
    // every key of the block, not only the keys before it.
    for (uint32_t t = 512; t < 1200; ++t)
        ASSERT_EQ(rig.out(kGate, t), 0.0f) << t;
    // 67 gives 7/12 and, with nothing held, a fresh gap.
    EXPECT_NEAR(rig.out(kPitch, 1200), 7.0f / 12.0f, 1e-6f);
    expectGap(rig, 1200);
}

// There are four key slots: the fifth key is never stored, so freeing a slot later does not bring
// it in.
TEST(MonoKeyboard, AFifthKeyIsIgnoredEvenAfterOneOfTheFourIsReleased)
{
    RecordKeyboardRig rig(create_vkeyboard, "44100 1 1 1 kbd");
    rig.note(0, 60, 100);
    rig.note(0, 62, 90);
    rig.note(0, 64, 80);
    rig.note(0, 65, 70);
    rig.note(100, 67, 60); // no slot
    rig.off(200, 60);
    rig.runTo(512);
    // 65 is the highest of the four held keys; 67 never took a slot.
    EXPECT_NEAR(rig.out(kPitch, 150), 5.0f / 12.0f, 1e-6f);
    EXPECT_NEAR(rig.out(kPitch, 300), 5.0f / 12.0f, 1e-6f);
    EXPECT_EQ(rig.out(kGate, 210), 1.0f) << "the same note: no new gap";
    // Velocity stays that of the sounding 65.
    EXPECT_FLOAT_EQ(rig.out(kVelocity, 300), 70.0f / 128.0f);
}

TEST(MonoKeyboard, VelocityFollowsTheSoundingKey)
{
    RecordKeyboardRig rig(create_vkeyboard, "44100 1 1 1 kbd");
    rig.message(4, 128.0f); // exponent 2
    rig.note(0, 60, 100);
    rig.note(100, 67, 50);
    rig.off(200, 67);
    rig.runTo(512);
    // At 150 the sounding 67 gives (50/128)²; after its release at 200 the held 60 sounds again
    // with its own velocity, (100/128)².
    EXPECT_FLOAT_EQ(rig.out(kVelocity, 150), (50.0f / 128.0f) * (50.0f / 128.0f));
    EXPECT_FLOAT_EQ(rig.out(kVelocity, 250), (100.0f / 128.0f) * (100.0f / 128.0f));
}

TEST(MonoKeyboard, TheClockMessageMovesTheEventTime)
{
    RecordKeyboardRig rig(create_keyboard, "44100 1 1 1 kbd");
    rig.note(100, 64, 100);
    // The events go straight into the MIDI state and the module is attached by hand, so parameter
    // 1 can be set before the one block runs.
    rig.midi->reset();
    for (const auto& e : rig.pending)
        rig.midi->dispatchEvent(e.time, e.status, e.data1, e.data2);
    rig.module->attachService(rig.module, kServiceMidiInput, rig.midi, 0);
    rig.messageInt(1, 100);
    // With parameter 1 at 100, the note stamped 100 lands on sample 0 of this 64-sample block:
    // pitch 1/3 at once, and the gate high from sample 16.
    rig.module->processBlock(rig.module, 64);
    const float* pitch = getInputSamples(rig.sinks[1], 1);
    const float* gate = getInputSamples(rig.sinks[0], 1);
    EXPECT_NEAR(pitch[0], 1.0f / 3.0f, 1e-6f);
    EXPECT_EQ(gate[15], 0.0f);
    EXPECT_EQ(gate[16], 1.0f);
}

TEST(MonoKeyboard, TickWritesOneSampleAndLeavesAResetForTheBlock)
{
    RecordKeyboardRig rig(create_keyboard, "44100 1 1 1 kbd");
    rig.note(0, 72, 100);
    rig.runTo(64);
    // After a reset, one tick still writes the held 72, pitch (72 − 60)/12 = 1; only the next full
    // block shows the reset, with the gate at 0.
    rig.module->reset(rig.module);
    rig.module->tick(rig.module);
    EXPECT_EQ(getInputSamples(rig.sinks[0], 1)[0], 1.0f);
    EXPECT_EQ(getInputSamples(rig.sinks[1], 1)[0], 1.0f);
    rig.runTo(128);
    EXPECT_EQ(rig.out(kGate, 64), 0.0f) << "the block honours the reset";
}

TEST(MonoKeyboard, WithoutMidiTheOutputsHoldTheirValues)
{
    // The fourth field is the channel: "5" holds referenceCounts[4], so a channel number here is
    // one above its index.
    RecordKeyboardRig rig(create_keyboard, "44100 1 1 5 kbd");
    rig.note(10, 60, 100, 4);
    rig.runTo(512);
    EXPECT_EQ(rig.out(kGate, 100), 1.0f);
    // A channel that was never acquired reads as no MIDI: the last values hold.
    rig.module->setMidiChannel(rig.module, 9);
    EXPECT_EQ(rig.module->getMidiChannel(rig.module), 9);
    EXPECT_EQ(rig.midi->referenceCounts[4], 1) << "the mono keyboards keep the channel they leave";
    // The note-off at 600 goes to index 8, the index of channel 9, after that channel is released.
    rig.midi->releaseChannel(8);
    rig.off(600, 60, 8);
    rig.runTo(1024);
    // Gate and pitch keep the values of the held 60.
    EXPECT_EQ(rig.out(kGate, 700), 1.0f);
    EXPECT_EQ(rig.out(kPitch, 700), 0.0f);
}

TEST(MonoKeyboard, PanelValuesAndStateText)
{
    RecordKeyboardRig rig(create_vkeyboard, "44100 1 1 1 kbd");
    struct Case {
        int id;
        float position;
        int answer;
    } cases[] = {{2, 0.0f, 0}, {2, 64.0f, 64}, {2, 127.0f, 127}, {3, 127.0f, 127}, {3, 0.0f, 0}, {4, 96.0f, 96}};
    for (const Case& c : cases) {
        rig.message(c.id, c.position);
        EXPECT_EQ(rig.value(c.id), c.answer) << c.id;
    }
    rig.message(2, 0.0f);
    // Position 0 of parameter 2 gives a stretch of 0.98.
    EXPECT_FLOAT_EQ(keyboardOf(rig.module)->stretch, 0.98f);
    std::ostringstream saved;
    rig.module->saveState(rig.module, saved, "");
    // Each saved line starts with a space and pads the name to a fixed column.
    EXPECT_EQ(saved.str(), " stretch           0.98\n error             0\n velocity_curve    1.5\n");

    RecordKeyboardRig plain(create_keyboard, "44100 1 1 1 kbd");
    // The plain keyboard answers −1 for id 4, where vkeyboard answered its position.
    EXPECT_EQ(plain.value(4), -1);
    test::RecordingWriter writer;
    plain.module->hostWriter = &writer;
    // The loader reads name and value pairs up to the closing brace; the test expects two host
    // messages from this load.
    std::istringstream in("stretch 2 error 0.5 velocity_curve 3 }");
    plain.module->loadState(plain.module, in);
    EXPECT_EQ(keyboardOf(plain.module)->stretch, 2.0f);
    EXPECT_EQ(keyboardOf(plain.module)->error, 0.5f);
    EXPECT_EQ(writer.messages.size(), 2u);
}

TEST(MonoKeyboard, ConstructionRulesAndRefusals)
{
    // The fourth field is the channel, so 17 and −2 are refused, as are a zero first field and a
    // line without its channel and name; each refusal must leave a diagnostic.
    for (const char* line : {"44100 1 1 17 kbd", "44100 1 1 -2 kbd", "0 1 1 1 kbd", "44100 1 1"}) {
        // Cleared so that a diagnostic seen next comes from this line.
        clearEngineDiagnostic();
        CModule* record = create_keyboard(line);
        EXPECT_EQ(record, nullptr) << line;
        // A record created against the expectation is freed so the loop can go on.
        if (record)
            freeModuleTree(record);
        EXPECT_NE(std::string(engineDiagnostic()), "") << line;
    }
    // Channel 1 of an engine line follows the synth's receive channel.
    RecordKeyboardRig follows(create_vkeyboard, "44100 1024 1 1 kbd", 6);
    ASSERT_NE(follows.module, nullptr);
    // Three outputs: gate, pitch and velocity.
    EXPECT_EQ(follows.module->outputCount, 3);
    EXPECT_STREQ(follows.module->typeName, "vkeyboard");
    // The rig's receive index is 6, and a note sent there opens the gate even though the line
    // names channel 1.
    follows.note(10, 60, 100, 6);
    follows.runTo(512);
    EXPECT_EQ(follows.out(kGate, 100), 1.0f);
}

TEST(MonoKeyboard, BlocksNeitherAllocateNorLock)
{
    RecordKeyboardRig rig(create_vkeyboard, "44100 1 1 1 kbd");
    for (int k = 0; k < 40; ++k)
        rig.note(static_cast<uint32_t>(10 * k), 50 + k % 7, k % 2 ? 0 : 80);
    rig.bend(3, 100);
    rig.midi->reset();
    for (const auto& e : rig.pending)
        rig.midi->dispatchEvent(e.time, e.status, e.data1, e.data2);
    rig.module->attachService(rig.module, kServiceMidiInput, rig.midi, 0);
    // The watch starts after setup, so only the message and the block are counted.
    test::RealtimeWatch watch;
    rig.message(3, 50.0f);
    rig.module->processBlock(rig.module, 512);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
