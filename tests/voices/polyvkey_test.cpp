// "polyvkey" and "polykey": ports, gate gaps, stealing, the restarting bend ramp, channels and panel values.
#include "voices/polykey.h"
#include "voices/polyvkey.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/test_synth.h"
#include "record_keyboard_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace qel {
namespace {

using test::RecordKeyboardRig;

// Tests two keyboard modules, polykey and polyvkey, each built from a factory and a construction
// line. RecordKeyboardRig queues MIDI notes, note-offs, controllers, bends and parameter messages
// at sample times, runs blocks up to a given time, and reads back each output port's value at any
// sample. Each voice owns a group of ports: two (gate, pitch) for polykey and three (gate, pitch,
// velocity) for polyvkey. The tests check voice allocation, gate gaps, the bend ramp, channel
// rules, panel values, saved state, construction limits and realtime behaviour.
constexpr int kGatePort = 1, kPitchPort = 2, kVelocityPort = 3;

// Ports count from 1 within each group, so voice v's first port is perVoice*v+1. With perVoice 2,
// voice 3 has gate 7 and pitch 8; with perVoice 3, it has gate 10, pitch 11 and velocity 12.
int polyPort(int voice, int which, int perVoice) { return perVoice * voice + which; }

TEST(Polyvkey, PortLayoutsGiveEachVoiceItsGroup)
{
    struct Case {
        CModule* (*factory)(const char*);
        int voices, perVoice;
    } cases[] = {{create_polykey, 4, 2}, {create_polyvkey, 4, 3}, {create_polyvkey, 32, 3}};
    for (const Case& c : cases) {
        // The fifth field of the line sets the voice count, which fixes the output count: 4 voices
        // of 2 ports give 8 outputs, and 32 voices of 3 give 96.
        RecordKeyboardRig rig(c.factory, "44100 1 2 1 " + std::to_string(c.voices) + " kbd");
        ASSERT_NE(rig.module, nullptr);
        EXPECT_EQ(rig.module->inputCount, 0);
        EXPECT_EQ(rig.module->outputCount, c.voices * c.perVoice);
        // Four notes fill voices 0..3 in order; the fourth note's gate and pitch are voice 4's outputs.
        for (int k = 0; k < 4; ++k)
            rig.note(10, 60 + 2 * k, 100);
        rig.runTo(512);
        EXPECT_EQ(rig.out(polyPort(3, kGatePort, c.perVoice), 100), 1.0f);
        // The fourth note is 60+2*3 = 66, and pitch is (note-60)/12 at the default stretch, so
        // 6/12 = 0.5.
        EXPECT_FLOAT_EQ(rig.out(polyPort(3, kPitchPort, c.perVoice), 100), 0.5f);
        // Ports 7 and 8 match voice 3's group only when a voice has two ports. With three per
        // voice, port 7 would be voice 2's gate.
        if (c.voices == 4 && c.perVoice == 2) {
            EXPECT_EQ(rig.out(7, 100), 1.0f);
            EXPECT_FLOAT_EQ(rig.out(8, 100), 0.5f);
        }
    }
}

TEST(Polyvkey, NoteOnGapsTheGateSixteenSamplesWhilePitchAndVelocityChangeAtOnce)
{
    RecordKeyboardRig rig(create_polyvkey, "44100 1 1 1 2 kbd");
    rig.note(100, 72, 64);
    rig.runTo(512);
    // Before the note at sample 100, the gate and pitch outputs still hold zero.
    EXPECT_EQ(rig.out(kGatePort, 99), 0.0f);
    EXPECT_FLOAT_EQ(rig.out(kPitchPort, 99), 0.0f);
    // Note 72 gives (72-60)/12 = 1.0, and velocity 64 gives 64/128 = 0.5. Both appear on the
    // note's own sample, while the gate waits.
    EXPECT_FLOAT_EQ(rig.out(kPitchPort, 100), 1.0f);
    EXPECT_FLOAT_EQ(rig.out(kVelocityPort, 100), 0.5f);
    // Samples 100 through 115 make the 16-sample gap. The gate rises at 116 and holds for the rest
    // of the block.
    for (uint32_t t = 100; t <= 115; ++t)
        EXPECT_EQ(rig.out(kGatePort, t), 0.0f) << t;
    for (uint32_t t = 116; t < 512; ++t)
        ASSERT_EQ(rig.out(kGatePort, t), 1.0f) << t;
}

TEST(Polyvkey, PitchFollowsStretchAndVelocityFollowsItsCurve)
{
    struct Case {
        int note, velocity;
        float stretchPosition, curvePosition;
        float pitch, level;
    } cases[] = {
        {60, 64, 64.0f, 64.0f, 0.0f, 0.5f},   {72, 64, 64.0f, 64.0f, 1.0f, 0.5f},
        {48, 100, 64.0f, 64.0f, -1.0f, 100.0f / 128.0f},
        {72, 32, 0.0f, 0.0f, 0.98f, 1.0f},      // exponent 0 makes every velocity 1
        {72, 32, 127.0f, 128.0f, 1.0196875f, 0.0625f},
    };
    // Stretch is 0.98 + 0.04*position/128, so position 64 gives 1.0 and 127 gives 1.0196875. The
    // velocity exponent is position/64, and level is (velocity/128) raised to it. For example,
    // 32/128 = 0.25 squared is 0.0625 at position 128.
    for (const Case& c : cases) {
        RecordKeyboardRig rig(create_polyvkey, "44100 1 1 1 2 kbd");
        rig.message(2, c.stretchPosition);
        rig.message(4, c.curvePosition);
        rig.note(0, c.note, c.velocity);
        rig.runTo(64);
        EXPECT_NEAR(rig.out(kPitchPort, 20), c.pitch, 2e-7f) << c.note;
        EXPECT_NEAR(rig.out(kVelocityPort, 20), c.level, 1e-6f) << c.note;
    }
}

TEST(Polyvkey, RandomErrorOnlyRaisesThePitch)
{
    RecordKeyboardRig rig(create_polyvkey, "44100 1 1 1 4 kbd");
    rig.message(3, 127.0f);
    EXPECT_EQ(rig.value(3), 127);
    polyvkeyOf(rig.module)->random().seed(12345);
    Rand15 reference(12345);
    rig.note(0, 60, 100);
    rig.note(0, 64, 100);
    rig.runTo(64);
    // Each note takes one draw from the 15-bit generator in note order, adding error*draw/32768 on
    // top of the note's pitch. The draw is never negative, so the offset only adds.
    EXPECT_FLOAT_EQ(rig.out(kPitchPort, 30), 0.02f * static_cast<float>(reference.next()) / 32768.0f);
    EXPECT_FLOAT_EQ(rig.out(polyPort(1, kPitchPort, 3), 30),
                    4.0f / 12.0f + 0.02f * static_cast<float>(reference.next()) / 32768.0f);
}

TEST(Polyvkey, WithEveryVoiceSoundingANewNoteStealsTheLeastRecentlyUsedVoice)
{
    RecordKeyboardRig rig(create_polykey, "44100 1 1 1 4 kbd");
    rig.note(0, 60, 100);  // voice 0
    rig.note(10, 62, 100); // voice 1
    rig.note(20, 64, 100); // voice 2
    rig.note(30, 65, 100); // voice 3
    rig.note(40, 60, 90);  // 60 struck again: voice 0 becomes the newest
    // By sample 300 all four voices are sounding. Re-striking 60 kept it on voice 0, so voice 1 is
    // the oldest.
    rig.note(300, 67, 100);
    rig.runTo(1024);
    // Voice 1 (62) is now the least recently used: its gate falls for 16 samples, then 67 sounds.
    EXPECT_EQ(rig.out(polyPort(1, kGatePort, 2), 299), 1.0f);
    for (uint32_t t = 300; t < 316; ++t)
        EXPECT_EQ(rig.out(polyPort(1, kGatePort, 2), t), 0.0f) << t;
    EXPECT_EQ(rig.out(polyPort(1, kGatePort, 2), 316), 1.0f);
    // The stolen voice takes the new pitch, (67-60)/12, at once, even though its gate is still
    // low.
    EXPECT_FLOAT_EQ(rig.out(polyPort(1, kPitchPort, 2), 300), 7.0f / 12.0f);
    for (int v : {0, 2, 3})
        EXPECT_EQ(rig.out(polyPort(v, kGatePort, 2), 310), 1.0f) << v;
    // The re-struck 60 gapped again on its own voice at sample 40.
    EXPECT_EQ(rig.out(polyPort(0, kGatePort, 2), 45), 0.0f);
    // 40+16 = 56 is the first sample after the re-strike gap.
    EXPECT_EQ(rig.out(polyPort(0, kGatePort, 2), 56), 1.0f);
}

TEST(Polyvkey, ReleaseKeepsPitchAndVelocityAndAllNotesOffComesBeforeTheChunksNotes)
{
    RecordKeyboardRig rig(create_polyvkey, "44100 1 1 1 4 kbd");
    rig.note(0, 60, 100);
    rig.note(0, 64, 100);
    rig.off(600, 60);
    // Controller 123 releases every voice.
    rig.cc(1100, 123, 0);
    rig.note(1200, 67, 80); // same chunk as the controller: sounds after the release
    rig.runTo(1536);
    EXPECT_EQ(rig.out(kGatePort, 600), 0.0f);
    EXPECT_FLOAT_EQ(rig.out(kPitchPort, 700), 0.0f);
    // After note 60 is released at 600, its voice keeps pitch 0 and velocity 100/128.
    EXPECT_FLOAT_EQ(rig.out(kVelocityPort, 700), 100.0f / 128.0f);
    // The controller's chunk starts at 1024: voice 1 (64) is released there, not at 1100.
    EXPECT_EQ(rig.out(polyPort(1, kGatePort, 3), 1023), 1.0f);
    EXPECT_EQ(rig.out(polyPort(1, kGatePort, 3), 1024), 0.0f);
    // 67 takes the longest-free voice and sounds.
    EXPECT_EQ(rig.out(polyPort(2, kGatePort, 3), 1300), 1.0f);
    EXPECT_FLOAT_EQ(rig.out(polyPort(2, kPitchPort, 3), 1300), 7.0f / 12.0f);
}

TEST(Polyvkey, TheWheelRampRestartsInEveryChunkAndStopsBelowItsThreshold)
{
    RecordKeyboardRig rig(create_polykey, "44100 1 2 1 2 kbd");
    rig.note(0, 60, 100);
    rig.bend(0, 16383);
    rig.runTo(512 * 6);
    // Bend 16383 lies 8191 steps above the centre of 8192, scaled to a full offset of 2.
    const double target = 2.0 * 8191.0 / 8192.0;
    // Each 512-sample chunk restarts an 800-sample ramp from where it stands: the remaining
    // offset falls to (1 - 512/800) = 0.36 of itself per chunk.
    for (int chunk = 1; chunk <= 6; ++chunk) {
        const uint32_t t = 512u * static_cast<uint32_t>(chunk) - 1u;
        // The output at the chunk's last sample still lacks one ramp step.
        const double remaining = target - rig.out(kPitchPort, t);
        // Chunk 1 traced: 511 steps from the target leave target*(1-511/800) = 0.36*target +
        // target/800.
        const double expected = target * std::pow(0.36, chunk) + target * std::pow(0.36, chunk - 1) / 800.0;
        EXPECT_NEAR(remaining, expected, 1e-4) << chunk;
    }
    // Both voices carry the offset, the silent one too.
    EXPECT_FLOAT_EQ(rig.out(polyPort(1, kPitchPort, 2), 3000), rig.out(kPitchPort, 3000));

    // Centre bend 8192 sets the ramp's goal to zero.
    rig.bend(rig.now, 8192);
    rig.runTo(rig.now + 512 * 40);
    const RestartingBendRamp& bend = polyvkeyOf(rig.module)->bend();
    // Forty chunks of the 0.36 factor drive the offset below 1e-10.
    EXPECT_LT(std::fabs(bend.current), 1e-10f);
    const float settled = bend.current;
    rig.runTo(rig.now + 1024);
    EXPECT_EQ(bend.current, settled) << "the stage stopped";
    // Once stopped, the last output is exactly note 60's pitch of 0, with no bend left over.
    EXPECT_EQ(rig.out(kPitchPort, rig.now - 1), 0.0f);
}

TEST(Polyvkey, ChannelRuleFollowsTheSynthOnlyForEngineLines)
{
    struct Case {
        const char* values;
        int receive;
        bool omni;
        int sentOn;
        bool heard;
    } cases[] = {
        {"1024 1 1", 3, false, 3, true},   // channel 1 with 1024 follows the receive channel
        {"1024 1 1", 3, false, 0, false},
        {"1024 1 1", 3, true, 9, true},    // omni followed
        {"1 1 1", 3, false, 0, true},      // an explicit MIDI channel 1
        {"1 1 1", 3, false, 3, false},
        {"1 1 0", 5, false, 5, true},      // channel 0 always follows
        {"1024 1 4", 0, false, 3, true},
    };
    for (const Case& c : cases) {
        // The rig is also given the synth's receive channel (0-based) and omni flag. Notes are
        // sent on the 0-based channel nibble sentOn.
        RecordKeyboardRig rig(create_polykey, std::string("44100 ") + c.values + " 2 kbd", c.receive, c.omni);
        ASSERT_NE(rig.module, nullptr);
        rig.note(10, 60, 100, c.sentOn);
        rig.runTo(512);
        // The cases show the rule. With second field 1024, channel 1 follows the synth's receive
        // channel and omni. With second field 1, channel 1 only hears nibble 0. Channel 0 follows
        // in both. Channel 4 under 1024 hears nibble 3 even when the synth receives on 0.
        EXPECT_EQ(rig.out(kGatePort, 100), c.heard ? 1.0f : 0.0f) << c.values << " sent on " << c.sentOn;
    }
}

TEST(Polyvkey, AChannelStateThatDoesNotExistReadsAsNoMidi)
{
    RecordKeyboardRig rig(create_polykey, "44100 1 1 1 2 kbd");
    // Moved to channel 8 without an acquired state: only the channel is stored.
    polyvkeyOf(rig.module)->midi.state = nullptr;
    EXPECT_EQ(rig.module->setMidiChannel(rig.module, 8), 0);
    EXPECT_EQ(rig.module->getMidiChannel(rig.module), 8);
    rig.module->setMidiChannel(rig.module, 18); // outside 1..17: ignored
    rig.module->setMidiChannel(rig.module, 0);
    EXPECT_EQ(rig.module->getMidiChannel(rig.module), 8);
    rig.note(10, 60, 100, 7);
    rig.runTo(512);
    // Nothing is heard, even on nibble 7 (channel 8), because there is no state to read notes
    // from.
    for (uint32_t t : {0u, 100u, 511u})
        EXPECT_EQ(rig.out(kGatePort, t), 0.0f);

    // With the state attached, the move gives back the old channel and takes the new one.
    RecordKeyboardRig moved(create_polykey, "44100 1 1 3 2 kbd");
    // Reference counts are indexed by channel minus one, so channel 3 is index 2.
    EXPECT_EQ(moved.midi->referenceCounts[2], 1);
    // The move drops channel 3's count to 0 and raises channel 5's (index 4) to 1. A note on
    // nibble 4 then sounds.
    moved.module->setMidiChannel(moved.module, 5);
    EXPECT_EQ(moved.midi->referenceCounts[2], 0);
    EXPECT_EQ(moved.midi->referenceCounts[4], 1);
    moved.note(10, 60, 100, 4);
    moved.runTo(512);
    EXPECT_EQ(moved.out(kGatePort, 100), 1.0f);
}

TEST(Polyvkey, PanelValuesAnswerTheirPositions)
{
    RecordKeyboardRig rig(create_polyvkey, "44100 1 1 1 2 kbd");
    struct Case {
        int id;
        float position;
        int answer;
    } cases[] = {{2, 64.0f, 64}, {2, 0.0f, 0}, {2, 127.0f, 127}, {3, 127.0f, 127}, {3, 64.0f, 64},
                 {4, 64.0f, 64}, {4, 127.0f, 127}};
    // Ids 2, 3 and 4 are stretch, error and velocity curve. Each reports back the position it was
    // set to.
    for (const Case& c : cases) {
        rig.message(c.id, c.position);
        EXPECT_EQ(rig.value(c.id), c.answer) << c.id << " at " << c.position;
    }
    rig.message(2, 64.0f);
    EXPECT_EQ(polyvkeyOf(rig.module)->stretch, 1.0f);
    rig.messageInt(3, 127);
    // Error is 0.02*position/127, so 127 gives 0.02.
    EXPECT_FLOAT_EQ(polyvkeyOf(rig.module)->error, 0.02f);
    // Other kinds count as position 0; other ids are not answered.
    ParameterMessage text;
    text.kind = kMessageValue;
    text.parameterId = 2;
    text.value.f = 100.0f;
    rig.module->handleMessage(rig.module, &text);
    EXPECT_FLOAT_EQ(polyvkeyOf(rig.module)->stretch, 0.98f);
    // Id 5 is not a panel value, so it answers -1.
    EXPECT_EQ(rig.value(5), -1);

    RecordKeyboardRig plain(create_polykey, "44100 1 1 1 2 kbd");
    plain.message(4, 10.0f);
    // polykey has no velocity curve, so id 4 is not answered.
    EXPECT_EQ(plain.value(4), -1);
}

TEST(Polyvkey, StateTextKeepsTheThreeValuesAndReportsThemAfterLoading)
{
    RecordKeyboardRig rig(create_polyvkey, "44100 1 1 1 2 kbd");
    rig.message(2, 100.0f);
    rig.message(3, 10.0f);
    rig.message(4, 32.0f);
    std::ostringstream saved;
    // Each line is the given indent, a space, then the name padded to 18 columns. Position 100
    // gives stretch 0.98+0.04*100/128 = 1.01125, position 10 gives error 0.02*10/127 ≈ 0.0015748,
    // and position 32 gives curve 32/64 = 0.5.
    rig.module->saveState(rig.module, saved, "  ");
    EXPECT_EQ(saved.str(), "   stretch           1.01125\n"
                           "   error             0.0015748\n"
                           "   velocity_curve    0.5\n");

    RecordKeyboardRig copy(create_polyvkey, "44100 1 1 1 2 kbd");
    test::RecordingWriter writer;
    copy.module->hostWriter = &writer;
    // Loading reads name and value pairs up to "}", skipping unknown names along with their
    // values.
    std::istringstream in("stretch 1.5 unknown 3 error 0.25 velocity_curve 7 }");
    copy.module->loadState(copy.module, in);
    EXPECT_EQ(polyvkeyOf(copy.module)->stretch, 1.5f); // unclamped
    EXPECT_EQ(polyvkeyOf(copy.module)->error, 0.25f);
    EXPECT_EQ(polyvkeyOf(copy.module)->velocityCurve, 7.0f);
    // Each loaded value is reported through the host writer in the order stretch, error, curve,
    // with ids 2 to 4.
    ASSERT_EQ(writer.messages.size(), 3u);
    EXPECT_EQ(writer.messages[0].parameterId, 2);
    EXPECT_EQ(writer.messages[2].parameterId, 4);

    RecordKeyboardRig plain(create_polykey, "44100 1 1 1 2 kbd");
    std::ostringstream plainSaved;
    plain.module->saveState(plain.module, plainSaved, "");
    // polykey saves only stretch and error.
    EXPECT_EQ(plainSaved.str(), " stretch           1\n error             0\n");
}

TEST(Polyvkey, ResetReleasesEveryVoiceInTheNextChunk)
{
    RecordKeyboardRig rig(create_polyvkey, "44100 1 1 1 2 kbd");
    rig.note(0, 60, 100);
    rig.runTo(512);
    // A reset called between blocks takes effect at the start of the next block, at sample 512.
    rig.module->reset(rig.module);
    rig.runTo(1024);
    EXPECT_EQ(rig.out(kGatePort, 511), 1.0f);
    EXPECT_EQ(rig.out(kGatePort, 512), 0.0f);
    EXPECT_FALSE(polyvkeyOf(rig.module)->allocator().isNoteActive(60));
}

TEST(Polyvkey, SteadyVoicesKeepTheirValuesAcrossChunksOfAnySize)
{
    RecordKeyboardRig rig(create_polyvkey, "44100 1 1 1 3 kbd");
    rig.note(5, 62, 100);
    rig.note(700, 64, 100);
    // The third argument sets the chunk size: 100-sample chunks up to 2000, then 512.
    rig.runTo(2000, 512, 100); // chunks of 100: voice 0 is steady for many chunks
    rig.runTo(2600, 512, 512);
    for (uint32_t t = 21; t < 2600; ++t) {
        ASSERT_EQ(rig.out(kGatePort, t), 1.0f) << t;
        // The note at 5 raises the gate at 5+16 = 21. The value must not change across any chunk
        // edge.
        ASSERT_FLOAT_EQ(rig.out(kPitchPort, t), 2.0f / 12.0f) << t;
    }
    // The second note, at 700, gaps voice 1 through 715.
    EXPECT_EQ(rig.out(polyPort(1, kGatePort, 3), 715), 0.0f);
    EXPECT_EQ(rig.out(polyPort(1, kGatePort, 3), 716), 1.0f);
    EXPECT_EQ(rig.out(polyPort(1, kGatePort, 3), 2599), 1.0f);
}

TEST(Polyvkey, ConstructionRefusesLinesItCannotServe)
{
    // Refused lines: 0 and 33 voices, channels 17 and -1, sample rate 0, a line missing fields,
    // and an empty line.
    const char* refused[] = {
        "44100 1 1 1 0 kbd",  "44100 1 1 1 33 kbd", "44100 1 1 17 4 kbd", "44100 1 1 -1 4 kbd",
        "0 1 1 1 4 kbd",      "44100 1 1 1",        "",
    };
    for (auto factory : {create_polyvkey, create_polykey}) {
        for (const char* line : refused) {
            // Clearing the diagnostic first means each refusal must set its own message.
            clearEngineDiagnostic();
            CModule* record = factory(line);
            EXPECT_EQ(record, nullptr) << line;
            if (record)
                freeModuleTree(record);
            EXPECT_NE(std::string(engineDiagnostic()), "") << line;
        }
    }
    // Channel 16 and 32 voices are the largest values accepted.
    CModule* record = create_polyvkey("44100 1 1 16 32 kbd");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->typeName, "polyvkey");
    EXPECT_EQ(record->getMidiChannel(record), 16);
    freeModuleTree(record);
}

TEST(Polyvkey, BlocksAndMessagesNeitherAllocateNorLock)
{
    RecordKeyboardRig rig(create_polyvkey, "44100 1 1 1 8 kbd");
    for (int k = 0; k < 12; ++k) {
        rig.note(static_cast<uint32_t>(40 * k), 50 + k, 90);
        rig.off(static_cast<uint32_t>(40 * k + 300), 50 + k);
    }
    rig.bend(100, 12000);
    // Events are dispatched outside the watch; only the keyboard's own work is inside.
    rig.midi->reset();
    for (const auto& e : rig.pending)
        rig.midi->dispatchEvent(e.time, e.status, e.data1, e.data2);
    // Attaching the filled input before the watch starts means the blocks only read events already
    // stored.
    rig.module->attachService(rig.module, kServiceMidiInput, rig.midi, 0);
    // The watch counts allocations and locks from here on, covering one message and four
    // 128-sample blocks, where notes start and end while the bend moves.
    test::RealtimeWatch watch;
    rig.message(2, 70.0f);
    for (int chunk = 0; chunk < 4; ++chunk)
        rig.module->processBlock(rig.module, 128);
    const auto counts = watch.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

} // namespace
} // namespace qel
