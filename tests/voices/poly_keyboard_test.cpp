// The poly keyboard: its three types, gates and pitches reaching the voice copies, unison, state and real-time safety.
#include "voices/poly_keyboard.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "poly_keyboard_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::Rig;
using test::RigSetup;

// Marks a field that checkAll and the tuning cases skip; std::isnan is the test, since NaN never
// compares equal.
constexpr float kAny = std::numeric_limits<float>::quiet_NaN();

// Frees records built straight from a factory, outside any synth.
struct RecordDeleter {
    void operator()(CModule* r) const { freeModuleRecord(r); }
};
using RecordPtr = std::unique_ptr<CModule, RecordDeleter>;

// Outputs are numbered from 1, as in the tests.
bool carriesEvents(const CModule* r, int output) { return r->outputs[output - 1]->carriesEvents != 0; }

TEST(PolyKeyboard, ThreeTypesBuildTheSameKeyboardWithTheirPortsAndChannel)
{
    // Outputs come four per voice. 8 voices give 32 and 3 give 12. The zentora type's 4 voices
    // give 16 with no MIDI on the fourth output. The MIDI-input type's 2 voices give 8, plus a
    // second input that carries events.
    struct Case {
        ModuleFactory factory;
        const char* line;
        int inputs;
        int outputs;
        bool voiceMidi;
        int query;       // answer to the MIDI service query
        int channelSeen; // getMidiChannel once a state with receive channel 3 is attached
    };
    const Case cases[] = {
        {create_poly_keyboard, "44100 512 0.166667 0 8 kbd", 1, 32, true, 1, 4},
        {create_poly_keyboard, "44100 1024 0.166667 1 8 kbd", 1, 32, true, 1, 4}, // the engine's 1024: follows
        {create_poly_keyboard, "44100 1 0.166667 1 8 kbd", 1, 32, true, 1, 1},    // channel 1 only
        {create_poly_keyboard, "48000 1 0.1 16 3 kbd", 1, 12, true, 16, 16},
        {create_poly_keyboard_w_zentora_behaviour, "44100 1024 0.1 0 4 kbd", 1, 16, false, 1, 4},
        {create_poly_keyboard_with_midi_input, "44100 1024 0.1 0 2 kbd", 2, 8, true, 0, 0},
    };
    // The types that follow the state report its receive channel 3 as 4; those built for channel 1
    // or 16 report their own.
    MidiInputState* state = createMidiInputState();
    state->selectChannel(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordPtr r(c.factory(c.line));
        ASSERT_NE(r, nullptr);
        const t_poly_keyboard& kb = *polyKeyboard(r.get());
        EXPECT_STREQ(r->typeName, "poly_keyboard");
        EXPECT_STREQ(r->instanceName, "kbd");
        EXPECT_EQ(getModuleVersion(r.get()), 2);
        EXPECT_EQ(r->inputCount, c.inputs);
        EXPECT_EQ(r->outputCount, c.outputs);
        // The fourth output of each voice carries MIDI only on types with voice MIDI; the first
        // output never does.
        for (int v = 0; v < c.outputs / 4; ++v) {
            EXPECT_EQ(carriesEvents(r.get(), 4 * v + 4), c.voiceMidi) << "voice " << v;
            EXPECT_FALSE(carriesEvents(r.get(), 4 * v + 1));
        }
        if (c.inputs == 2) {
            EXPECT_EQ(r->inputs[1]->carriesEvents, 1);
        }
        EXPECT_EQ(kb.polyphony(), c.outputs / 4);
        EXPECT_EQ(kb.noteVoiceCount(), c.outputs / 4);
        // The polyphony parameter stores voices minus 2, so 8 voices give 6.
        EXPECT_EQ(kb.polyphonyParameter.data.value, c.outputs / 4 - 2);
        EXPECT_EQ(r->acceptsService(r.get(), kServiceMidiInput), c.query);
        // Only the single-input types take the service; the MIDI-input type answers 0.
        EXPECT_EQ(r->attachService(r.get(), kServiceMidiInput, state, 0), c.inputs == 1 ? 1 : 0);
        EXPECT_EQ(r->getMidiChannel(r.get()), c.channelSeen);
        if (c.inputs == 1) {
            // A channel set through the hook sticks, and the synth's receive channel keeps its state.
            EXPECT_EQ(r->setMidiChannel(r.get(), 18), 0);
            EXPECT_EQ(r->setMidiChannel(r.get(), 6), 1);
            r->attachService(r.get(), kServiceMidiInput, state, 0);
            EXPECT_EQ(r->getMidiChannel(r.get()), 6);
            // Afterwards both the slot for channel 6 (index 5) and the state's own channel 3 slot
            // exist.
            EXPECT_NE(state->channels[5], nullptr);
            EXPECT_NE(state->channels[3], nullptr);
        }
        // The reference frequency display after construction: 440.0 Hz.
        EXPECT_EQ((std::vector<int>{kb.refThousands.data.value, kb.refHundreds.data.value, kb.refTens.data.value,
                                    kb.refUnits.data.value, kb.refTenths.data.value}),
                  (std::vector<int>{0, 4, 4, 0, 0}));
    }
    destroyMidiInputState(state);
}

TEST(PolyKeyboard, RefusesLinesItCannotBuild)
{
    // Voice counts outside 1..64 and channels outside 0..16 each get their own message. A rate of
    // 0, a NaN bend range or a missing name get the general one.
    const struct {
        const char* line;
        const char* diagnostic;
    } cases[] = {
        {"44100 1024 0.1 0 0 kbd", "voice count 0 is outside 1..64"},
        {"44100 1024 0.1 0 65 kbd", "voice count 65 is outside 1..64"},
        {"44100 1024 0.1 0 -4 kbd", "voice count -4 is outside 1..64"},
        {"44100 1024 0.1 17 8 kbd", "MIDI channel 17 is outside 0..16"},
        {"44100 1024 0.1 -1 8 kbd", "MIDI channel -1 is outside 0..16"},
        {"0 1024 0.1 0 8 kbd", "can't create module poly_keyboard from"},
        {"44100 1024 nan 0 8 kbd", "can't create module poly_keyboard from"},
        {"44100 1024 0.1 0 8", "can't create module poly_keyboard from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Cleared before each call so the message checked comes from this call.
        clearEngineDiagnostic();
        EXPECT_EQ(create_poly_keyboard(c.line), nullptr);
        EXPECT_NE(std::string(engineDiagnostic()).find(c.diagnostic), std::string::npos) << engineDiagnostic();
    }
    RecordPtr largest(create_poly_keyboard("44100 1024 0.1 0 64 kbd"));
    ASSERT_NE(largest, nullptr);
    // 64 voices x 4 outputs.
    EXPECT_EQ(largest->outputCount, 256);
}

TEST(PolyKeyboard, ReferenceDigitsFollowFineTuningAndTheReferenceNote)
{
    // Parameter 16 is the reference note and 17 the fine tuning in octaves; the digits show the
    // reference note's frequency. Note 57 is an octave under 69, so 220 Hz. 69 raised by 1/24
    // octave is 440 x 2^(1/24) = 452.89 Hz.
    Rig rig;
    ASSERT_TRUE(rig.built);
    const struct {
        float noteRef;
        float fine;
        std::vector<int> digits;
    } cases[] = {
        {69, 0.0f, {0, 4, 4, 0, 0}},
        {57, 0.0f, {0, 2, 2, 0, 0}},
        {69, 1.0f / 24.0f, {0, 4, 5, 2, 9}}, // 452.89 Hz
        {60, -0.01f, {0, 2, 5, 9, 8}},       // 259.82 Hz
    };
    t_poly_keyboard& kb = rig.kb();
    for (const auto& c : cases) {
        rig.writer.messages.clear();
        rig.set(16, c.noteRef);
        rig.set(17, c.fine + 0.001f); // the next message is a change
        rig.set(17, c.fine);
        EXPECT_EQ((std::vector<int>{kb.refThousands.data.value, kb.refHundreds.data.value, kb.refTens.data.value,
                                    kb.refUnits.data.value, kb.refTenths.data.value}),
                  c.digits)
            << c.noteRef << " " << c.fine;
        // Counts the messages for digit ids 20 to 24 among all changes made in this case.
        int reported = 0;
        for (const auto& m : rig.writer.messages)
            reported += m.parameterId >= 20 && m.parameterId <= 24;
        EXPECT_EQ(reported, 10); // the saved keyboard reports the five digits on each change
    }
}

// One sample of one voice copy; NaN fields are not checked.
struct Expect {
    // Index of the voice copy, and the absolute sample to read.
    int voice;
    uint32_t at;
    float gate;
    float pitch;
    float velocity;
};

// settings holds (parameter id, value) pairs applied before play. play schedules MIDI and can run
// blocks itself.
struct TimingCase {
    const char* name;
    RigSetup setup;
    std::vector<std::pair<int, float>> settings;
    std::function<void(Rig&)> play;
    std::vector<Expect> expected;
};

// Only the factory, the values and the number of voice copies differ from the defaults.
RigSetup setupOf(const char* values, int voices, ModuleFactory factory = create_poly_keyboard)
{
    RigSetup s;
    s.factory = factory;
    s.values = values;
    s.voices = voices;
    return s;
}

void checkAll(const Rig& rig, const std::vector<Expect>& expected)
{
    for (const Expect& e : expected) {
        const test::ProbeLog& log = rig.voice(e.voice);
        SCOPED_TRACE("voice " + std::to_string(e.voice) + " at " + std::to_string(e.at));
        if (!std::isnan(e.gate)) {
            // Gates must be exactly 0 or 1; pitch and velocity get a float tolerance.
            EXPECT_EQ(log.gate(e.at), e.gate);
        }
        if (!std::isnan(e.pitch)) {
            EXPECT_NEAR(log.pitch(e.at), e.pitch, 1e-6);
        }
        if (!std::isnan(e.velocity)) {
            EXPECT_NEAR(log.velocity(e.at), e.velocity, 1e-6);
        }
    }
}

TEST(PolyKeyboard, VoiceCopiesGetPitchAndVelocityAtTheEventAndTheGateAfterItsGap)
{
    // Velocity is note velocity / 128, so 100 gives 0.78125.
    const float v100 = 100.0f / 128.0f;
    // Pitch is in octaves from note 60: 64 is 4/12, 72 is 1 and 76 is 16/12.
    const float third = 4.0f / 12.0f;
    const TimingCase cases[] = {
        {"a free voice opens 16 samples after its note",
         setupOf("0.166667 0 4", 4),
         {},
         [](Rig& r) { r.note(100, 72, 100); },
         {{0, 99, 0, 0, 0}, {0, 100, 0, 1, v100}, {0, 115, 0, 1, v100}, {0, 116, 1, 1, v100}, {1, 116, 0, 0, 0}}},
        {"a stolen voice waits 400 samples",
         setupOf("0.166667 0 2", 2),
         {},
         [](Rig& r) {
             // Two voices, both taken by 60 and 62. The note at 1000 takes voice 0, closing its
             // gate at once and reopening it 400 samples later at 1400, while voice 1 keeps 62.
             r.note(0, 60, 100);
             r.note(10, 62, 100);
             r.note(1000, 72, 50);
         },
         {{0, 999, 1, 0, v100},
          {0, 1000, 0, 1, 50.0f / 128.0f},
          {0, 1399, 0, 1, kAny},
          {0, 1400, 1, 1, kAny},
          {1, 1400, 1, 2.0f / 12.0f, v100}}},
        {"a release closes the gate at its sample and cancels a pending gap",
         setupOf("0.166667 0 4", 4),
         {},
         [](Rig& r) {
             // The second note is released at 1008, before its gate would open at 1016, so that
             // gate stays shut.
             r.note(0, 72, 100);
             r.off(500, 72);
             r.note(1000, 76, 100);
             r.off(1008, 76);
         },
         {{0, 499, 1, 1, v100}, {0, 500, 0, 1, v100}, {1, 1000, 0, 16.0f / 12.0f, v100}, {1, 1030, 0, kAny, kAny}}},
        {"mono with high-note priority retriggers and returns to the held note",
         setupOf("0.166667 0 4", 4),
         {{5, 0}, {6, 0}},
         [](Rig& r) {
             // Settings 5 and 6 are both 0 here. When 64 is let go at 2000, 60's pitch and
             // velocity return at once and the gate reopens 16 samples later.
             r.note(0, 60, 90);
             r.note(1000, 64, 100);
             r.off(2000, 64);
         },
         {{0, 16, 1, 0, 90.0f / 128.0f},
          {0, 1000, 0, third, v100},
          {0, 1015, 0, kAny, kAny},
          {0, 1016, 1, third, v100},
          {0, 2000, 0, 0, 90.0f / 128.0f},
          {0, 2016, 1, 0, 90.0f / 128.0f},
          {1, 1016, 0, 0, 0}}},
        {"controller 123 closes every gate at the start of its block",
         setupOf("0.166667 0 4", 4),
         {},
         [](Rig& r) {
             // The controller at 300 falls in the block that starts at 256, and the gates close at
             // 256. The note at 400 then opens voice 2 at 416.
             r.note(0, 60, 100);
             r.note(10, 64, 100);
             r.cc(300, 123, 0);
             r.note(400, 67, 100);
         },
         {{0, 255, 1, kAny, kAny},
          {0, 256, 0, kAny, kAny},
          {1, 256, 0, kAny, kAny},
          {2, 415, 0, 7.0f / 12.0f, v100},
          {2, 416, 1, 7.0f / 12.0f, v100}}},
        {"the zentora type re-strikes a pedal-held note on a fresh voice",
         setupOf("0.166667 0 4", 4, create_poly_keyboard_w_zentora_behaviour),
         {},
         [](Rig& r) {
             // The pedal is down, so the release at 20 leaves 60 sounding. Zentora velocity is
             // bipolar: 100 / 64 - 1 = 0.5625.
             r.cc(0, 64, 127);
             r.note(10, 60, 100);
             r.off(20, 60);
             r.note(1000, 60, 100);
         },
         {{0, 26, 1, 0, 0.5625f},
          {0, 999, 1, kAny, kAny},
          {0, 1000, 0, kAny, kAny},
          {1, 1000, 0, 0, 0.5625f},
          {1, 1016, 1, 0, 0.5625f}}},
        {"a one-voice zentora keyboard keeps a re-struck note where it sounds",
         setupOf("0.166667 0 1", 1, create_poly_keyboard_w_zentora_behaviour),
         {},
         [](Rig& r) {
             // With one voice, the re-strike at 1000 keeps the gate open instead of reopening it.
             r.cc(0, 64, 127);
             r.note(10, 60, 100);
             r.off(20, 60);
             r.note(1000, 60, 100);
         },
         {{0, 26, 1, 0, kAny}, {0, 1000, 1, 0, kAny}, {0, 1010, 1, 0, kAny}}},
        {"a one-voice keyboard in unison has no voice to play",
         setupOf("0.166667 0 1", 1),
         {{7, 1}},
         [](Rig& r) { r.note(0, 72, 100); },
         {{0, 100, 0, 0, 0}}},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.setup);
        ASSERT_TRUE(rig.built);
        for (const auto& [id, value] : c.settings)
            rig.set(id, value);
        c.play(rig);
        // Ten blocks of 256, past every expected sample.
        rig.runTo(2560);
        checkAll(rig, c.expected);
    }
}

TEST(PolyKeyboard, PitchAndVelocityFollowTuningRetuningAndTheVelocityCurve)
{
    // Velocity 64 reads 0.5, and curve exponent 2 turns it into 0.25.
    struct Case {
        const char* name;
        ModuleFactory factory;
        std::vector<std::pair<int, float>> settings;
        std::function<void(Rig&)> play;
        float pitch;
        float velocity;
        float fourth; // NaN: not checked
    };
    // Stretch scales the distance from the reference note 69. Note 81 gives 0.75 + 1 x 1.008 =
    // 1.758 octaves, where tuning type 1 gives 1.75.
    const Case cases[] = {
        {"stretch spreads notes around the reference note", create_poly_keyboard, {{2, 1.008f}},
         [](Rig& r) { r.note(0, 81, 64); }, 1.758f, 0.5f, kAny},
        {"tuning type 1 ignores the stretch", create_poly_keyboard, {{18, 1}, {2, 1.008f}},
         [](Rig& r) { r.note(0, 81, 64); }, 1.75f, 0.5f, kAny},
        {"a retuning event moves later note-ons of its note", create_poly_keyboard, {},
         [](Rig& r) {
             // Retunes note 60 to 0.01 octaves before it is played.
             r.retune(0, 60, 0.01f);
             r.note(10, 60, 64);
         },
         0.01f, 0.5f, kAny},
        {"octave, semitone and the fine tunings add up", create_poly_keyboard,
         {{12, 1}, {13, -2}, {17, 0.01f}, {146, 0.005f}, {147, 0.02f}, {148, 0.01f}},
         [](Rig& r) { r.note(0, 60, 64); }, 1.0f - 2.0f / 12.0f + 0.025f, 0.5f, kAny},
        {"a detune change moves a sounding note", create_poly_keyboard, {},
         [](Rig& r) {
             // The octave detune changes after the note has sounded for 512 samples, and sample
             // 1000 already shows -1.
             r.note(0, 60, 64);
             r.runTo(512);
             r.set(12, -1);
         },
         -1.0f, 0.5f, kAny},
        {"the velocity curve is an exponent", create_poly_keyboard, {{4, 2.0f}},
         [](Rig& r) { r.note(0, 60, 64); }, 0.0f, 0.25f, kAny},
        {"the zentora type's velocity is bipolar and its fourth output the channel",
         create_poly_keyboard_w_zentora_behaviour, {},
         [](Rig& r) {
             // With omni set, the note on channel 5 plays and the fourth output shows 5. Velocity
             // 96 gives 96 / 64 - 1 = 0.5.
             r.midi->setOmni(true);
             r.note(0, 60, 96, 5);
         },
         0.0f, 0.5f, 5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigSetup setup = setupOf("0.166667 0 4", 4, c.factory);
        Rig rig(setup);
        ASSERT_TRUE(rig.built);
        for (const auto& [id, value] : c.settings)
            rig.set(id, value);
        c.play(rig);
        // Every case reads sample 1000, inside the fourth block, where the gate is open.
        rig.runTo(1024);
        const test::ProbeLog& v = rig.voice(0);
        EXPECT_NEAR(v.pitch(1000), c.pitch, 2e-6);
        EXPECT_NEAR(v.velocity(1000), c.velocity, 1e-6);
        EXPECT_EQ(v.gate(1000), 1.0f);
        if (!std::isnan(c.fourth)) {
            EXPECT_EQ(v.fourth(1000), c.fourth);
        }
    }
}

TEST(PolyKeyboard, PitchBendGlidesInAStraightLineFromItsSelectedSource)
{
    // Matches the 0.166667 octaves of bend range built into every rig.
    const float range = 1.0f / 6.0f;
    // Full up is 16383, which is 8191 above the centre 8192, so it falls one step short of the
    // full range.
    const float up = 8191.0f / 8192.0f * range;
    struct Case {
        const char* name;
        float source;
        float direction;
        float active;
        std::function<void(Rig&)> move;
        float offset;
    };
    const Case cases[] = {
        {"the wheel at full up", 1, 1, 1, [](Rig& r) { r.bend(0, 16383); }, up},
        {"the wheel at full down", 1, 1, 1, [](Rig& r) { r.bend(0, 0); }, -range},
        {"the bend switched off", 1, 1, 0, [](Rig& r) { r.bend(0, 16383); }, 0.0f},
        {"channel pressure upwards", 2, 0, 1, [](Rig& r) { r.send(0, 0xD0, 127, 0); }, up},
        {"controller 1 bipolar at 0", 4, 2, 1, [](Rig& r) { r.cc(0, 1, 0); }, -range},
        {"controller 1 downwards at 127", 4, 1, 1, [](Rig& r) { r.cc(0, 1, 127); }, -range},
        {"a source outside every table reads 0", 200, 0, 1, [](Rig& r) { r.cc(0, 1, 127); }, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(setupOf("0.166667 0 2", 2));
        ASSERT_TRUE(rig.built);
        // 30 picks the source, 31 its direction, and 32 switches the bend on.
        rig.set(30, c.source);
        rig.set(31, c.direction);
        rig.set(32, c.active);
        rig.note(0, 72, 100);
        c.move(rig);
        rig.runTo(1536);
        const test::ProbeLog& v = rig.voice(0);
        // Note 72 is one octave above 60.
        const float base = 1.0f;
        // The bend moves in a straight line over 800 samples: halfway at 400, complete at 800.
        EXPECT_NEAR(v.pitch(400) - base, c.offset / 2.0f, 1e-5);
        EXPECT_NEAR(v.pitch(800) - base, c.offset, 1e-6);
        EXPECT_NEAR(v.pitch(1500) - base, c.offset, 1e-6);
        // Straight: equal steps all the way.
        EXPECT_NEAR((v.pitch(700) - v.pitch(100)) / 600.0f, c.offset / 800.0f, 1e-7);
        // The silent voice bends too.
        EXPECT_NEAR(rig.voice(1).pitch(1500), c.offset, 1e-6);
    }
}

TEST(PolyKeyboard, UnisonCopiesFollowTheirNoteVoiceDelayedAndDetuned)
{
    const uint32_t d = 220; // 0.005 s at 44100
    const float detune = 0.005f;
    const uint32_t wrap = 131072 - 300; // the history's positions wrap while this note plays
    // Mode 1 pairs each of 4 note voices with a copy 4 voices along. Mode 2 leaves 2 note voices,
    // and copies 2, 4 and 6 of voice 0 lag by d, 2d and 3d with detunes of +detune, -detune and +2
    // x detune.
    const struct {
        int mode;
        int noteVoices;
        int copy;
        uint32_t delay;
        float pitchOffset;
        uint32_t start;
    } cases[] = {
        {1, 4, 4, d, detune, 0},      {2, 2, 2, d, detune, 0},           {2, 2, 4, 2 * d, -detune, 0},
        {2, 2, 6, 3 * d, 2 * detune, 0}, {1, 4, 4, d, detune, wrap}, {2, 2, 6, 3 * d, 2 * detune, wrap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " copy " + std::to_string(c.copy) + " from " +
                     std::to_string(c.start));
        Rig rig;
        ASSERT_TRUE(rig.built);
        rig.block = 250; // blocks that straddle the wrap
        rig.set(7, static_cast<float>(c.mode));
        rig.note(c.start, 72, 100);
        rig.off(c.start + 500, 72);
        rig.runTo(c.start + 1536);
        EXPECT_EQ(rig.kb().noteVoiceCount(), c.noteVoices);
        const test::ProbeLog& base = rig.voice(0);
        const test::ProbeLog& copy = rig.voice(c.copy);
        // Every 7th sample of the first 800 is compared, so the release at 500 is covered too.
        for (uint32_t t = c.start; t < c.start + 800; t += 7) {
            ASSERT_EQ(copy.gate(t + c.delay), base.gate(t)) << t;
            ASSERT_NEAR(copy.pitch(t + c.delay), base.pitch(t) + c.pitchOffset, 1e-6) << t;
            ASSERT_EQ(copy.velocity(t + c.delay), base.velocity(t)) << t;
        }
        EXPECT_NEAR(copy.pitch(c.start + c.delay), 1.0f + c.pitchOffset, 1e-6);
        EXPECT_NEAR(copy.velocity(c.start + c.delay), 100.0f / 128.0f, 1e-6);
        // The copy's gate opens 16 samples after its delayed note, just as the note voice's does.
        EXPECT_EQ(copy.gate(c.start + c.delay + 15), 0.0f);
        EXPECT_EQ(copy.gate(c.start + c.delay + 16), 1.0f);
        EXPECT_EQ(copy.gate(c.start + c.delay + 500), 0.0f);
    }
}

TEST(PolyKeyboard, UnisonAndPolyphonyKeepToTheBuiltVoices)
{
    // Each step sets one parameter, runs a block, and then checks polyphony, note voices and
    // unison.
    struct Step {
        int id;
        float value;
        int polyphony;
        int noteVoices;
        int unison;
    };
    // 26 is polyphony, stored as voices minus 2 and capped at the built voices: 1 gives 3 and 62
    // gives 8. 7 is unison mode. Mode 2 raises polyphony 3 to 4 with one note voice, and on a
    // three-voice keyboard it falls back to mode 1. Mode 1 halves the note voices, 8 to 4 and 5 to
    // 2.
    const struct {
        const char* name;
        const char* values;
        std::vector<Step> steps;
    } cases[] = {
        {"four per note raises three voices to four",
         "0.1 0 8",
         {{26, 1, 3, 3, 0}, {7, 2, 4, 1, 2}, {7, 0, 3, 3, 0}}},
        {"four per note on three voices falls back to two per note", "0.1 0 3", {{7, 2, 3, 1, 1}}},
        {"polyphony by message", "0.1 0 8", {{26, 0, 2, 2, 0}, {26, 3, 5, 5, 0}, {26, 62, 8, 8, 0}}},
        {"two per note halves the note voices", "0.1 0 8", {{7, 1, 8, 4, 1}, {26, 3, 5, 2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RigSetup setup = setupOf(c.values, 2);
        Rig rig(setup);
        ASSERT_TRUE(rig.built);
        for (const Step& s : c.steps) {
            rig.set(s.id, s.value);
            // Changes take effect at the next block.
            rig.runTo(rig.now + 256);
            const t_poly_keyboard& kb = rig.kb();
            EXPECT_EQ(kb.polyphony(), s.polyphony) << s.id << " " << s.value;
            EXPECT_EQ(kb.noteVoiceCount(), s.noteVoices) << s.id << " " << s.value;
            EXPECT_EQ(kb.unisonMode(), s.unison) << s.id << " " << s.value;
            EXPECT_EQ(kb.unisonModeParameter.data.value, s.unison);
        }
    }
}

TEST(PolyKeyboard, ANoteWakesItsSleepingVoiceAndItsUnisonCopies)
{
    for (int unison : {0, 1}) {
        SCOPED_TRACE("unison " + std::to_string(unison));
        RigSetup setup = setupOf("0.166667 0 4", 4);
        // With the time saver, the probes do not run until a note wakes them.
        setup.timeSaver = true;
        Rig rig(setup);
        ASSERT_TRUE(rig.built);
        rig.set(7, static_cast<float>(unison));
        rig.runTo(512);
        // After 512 quiet samples, no probe has run.
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(rig.voice(v).blocks, 0) << v;
        // The note at 600 lies in the block from 512, so voice 0 runs the blocks starting at 512
        // and 768.
        rig.note(600, 72, 100);
        rig.runTo(1024);
        const test::ProbeLog& woken = rig.voice(0);
        EXPECT_EQ(woken.blocks, 2);
        // 511 belongs to a block this voice slept through.
        EXPECT_EQ(woken.gate(511), test::kUnwritten);
        EXPECT_EQ(woken.pitch(600), 1.0f);
        EXPECT_EQ(woken.gate(615), 0.0f);
        EXPECT_EQ(woken.gate(616), 1.0f);
        // In unison 1 with four voices there are two note voices, so voice 2 is voice 0's copy and
        // wakes with it.
        const int copy = unison == 1 ? 2 : -1;
        for (int v = 1; v < 4; ++v)
            EXPECT_EQ(rig.voice(v).blocks, v == copy ? 2 : 0) << v;
    }
}

TEST(PolyKeyboard, TheArpeggiatorPlaysTheVoicesAndShowsItsStep)
{
    Rig rig(setupOf("0.166667 0 4", 4));
    ASSERT_TRUE(rig.built);
    // 136 switches the arpeggiator on.
    rig.set(136, 1);
    rig.set(141, 0); // free running at 5 steps a second: a step every 8820 samples, a tick every 36.75
    rig.runTo(256);
    // Cleared so that only the step messages from this run are collected.
    rig.writer.messages.clear();
    rig.note(300, 72, 100);
    rig.note(300, 76, 100);
    rig.off(10000, 72);
    rig.off(10000, 76);
    rig.runTo(4096);
    // The keys went down at 300, and the display shows step 0 during the first step.
    EXPECT_EQ(rig.kb().arp.currentStep.data.value, 0);
    rig.runTo(12288);
    const uint32_t first = 319; // the first tick, 19 samples after the keys
    const uint32_t second = first + 8820;
    const test::ProbeLog& v0 = rig.voice(0);
    EXPECT_EQ(v0.pitch(first - 1), 0.0f);
    EXPECT_EQ(v0.pitch(first), 1.0f);
    EXPECT_EQ(v0.gate(first + 15), 0.0f);
    EXPECT_EQ(v0.gate(first + 16), 1.0f);
    EXPECT_EQ(v0.gate(second - 80), 1.0f); // released two ticks (73.5 samples) before the next step
    EXPECT_EQ(v0.gate(second - 70), 0.0f);
    const test::ProbeLog& v1 = rig.voice(1);
    // The second step plays the upper key, 76, on the next voice.
    EXPECT_NEAR(v1.pitch(second), 16.0f / 12.0f, 1e-6);
    EXPECT_EQ(v1.gate(second + 15), 0.0f);
    EXPECT_EQ(v1.gate(second + 16), 1.0f);
    // Nothing held any more: the display shows no step, and each change was reported.
    EXPECT_EQ(rig.kb().arp.currentStep.data.value, 16);
    std::vector<int> steps;
    for (const auto& m : rig.writer.messages)
        if (m.parameterId == 145)
            steps.push_back(static_cast<int>(m.value.f));
    // Step 0, then step 1, then 16 once the keys are up at 10000 and nothing is held.
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 16}));
}

TEST(PolyKeyboard, EachVoiceSendsItsOwnNotesAsMidi)
{
    for (bool viaInput : {false, true}) {
        SCOPED_TRACE(viaInput ? "notes on input 2" : "notes from the synth");
        // Without the feed, the notes come from the synth's MIDI state; with it, they come from
        // the feed on input 2 of the MIDI-input type.
        RigSetup setup = setupOf("0.166667 0 2", 2, viaInput ? create_poly_keyboard_with_midi_input : create_poly_keyboard);
        setup.feed = viaInput;
        Rig rig(setup);
        ASSERT_TRUE(rig.built);
        // The input type listens to every channel of its own input.
        const int channel = viaInput ? 9 : 0;
        rig.note(10, 60, 100, channel);
        rig.note(20, 62, 90, channel);
        rig.off(300, 60, channel);
        rig.runTo(768);
        auto eventsOf = [&](int v) {
            std::vector<std::vector<int>> out;
            for (const MidiEvent& e : rig.voice(v).events)
                out.push_back({static_cast<int>(e.time), e.status, e.data1, e.data2});
            return out;
        };
        // Each voice sends only its own note. The release sent with velocity 0 leaves as 0x80 with
        // velocity 64. Voice 1's gate opens at 20 + 16 = 36.
        EXPECT_EQ(eventsOf(0), (std::vector<std::vector<int>>{{10, 0x90, 60, 100}, {300, 0x80, 60, 64}}));
        EXPECT_EQ(eventsOf(1), (std::vector<std::vector<int>>{{20, 0x90, 62, 90}}));
        EXPECT_EQ(rig.voice(1).gate(36), 1.0f);
    }
}

TEST(PolyKeyboard, StateSavesAndLoadsIntoANewKeyboard)
{
    // The list mixes saved settings with session ones such as 26, which the load below shows has
    // no effect: the polyphony parameter stays 6.
    const std::vector<std::pair<int, float>> settings = {
        {12, 1}, {13, -3}, {6, 0}, {2, 1.004f}, {7, 1}, {14, 0}, {30, 5}, {26, 3}, {25, 0.5f}, {137, 7},
    };
    std::string saved;
    {
        Rig rig;
        ASSERT_TRUE(rig.built);
        for (const auto& [id, value] : settings)
            rig.set(id, value);
        std::ostringstream out;
        rig.synth->saveState(1, out);
        saved = out.str();
    }
    for (const char* line : {"octave_detune 1", "semitone_detune -3", "voice_mode 0", "stretch 1.004",
                             "unisson_mode 1", "do_hold_pedal 0", "pitch_wheel_midi_source 5", "arp_length 7"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
    // The spaces around polyphony keep the search from matching longer names that contain it.
    for (const char* name : {" polyphony ", "pitch_bend_range", "tuning_int", "alt_unison_on", "arp_current_step"})
        EXPECT_EQ(saved.find(name), std::string::npos) << name;
    EXPECT_NE(saved.find("poly_keyboard kbd version 2"), std::string::npos);

    Rig rig;
    ASSERT_TRUE(rig.built);
    std::istringstream in(saved);
    ASSERT_EQ(rig.synth->loadState(1, in, false), 0);
    const t_poly_keyboard& kb = rig.kb();
    EXPECT_EQ(kb.octaveDetune.data.value, 1);
    EXPECT_EQ(kb.semitoneDetune.data.value, -3);
    EXPECT_EQ(kb.voiceMode.data.value, 0);
    EXPECT_FLOAT_EQ(kb.stretch.data.value, 1.004f);
    EXPECT_EQ(kb.unisonModeParameter.data.value, 1);
    EXPECT_EQ(kb.holdPedal.data.value, 0);
    EXPECT_EQ(kb.bendSource.value, 5.0f);
    EXPECT_EQ(kb.arp.length.data.value, 7);
    // Session values stay as built.
    EXPECT_EQ(kb.polyphonyParameter.data.value, 6);
    EXPECT_FLOAT_EQ(kb.pitchBendRange.data.value, 0.166667f);
    // The loaded unison takes effect at the next block.
    rig.runTo(256);
    // Mode 1 on 8 voices gives 4 note voices.
    EXPECT_EQ(kb.noteVoiceCount(), 4);
}

TEST(PolyKeyboard, AVersionOneStateKeepsItsPitchThroughOctaveSemitoneAndFine)
{
    // A version-1 state gives the reference in Hz, and loading turns it into whole semitones with
    // the rest as fine octaves. 466 Hz is 12 x log2(466/440) = 0.99 semitone, so semitone 1 and
    // fine log2(466/440) - 1/12. A semitone total of 12 carries into the octave: 12 + 1 gives
    // octave 1, semitone 1.
    const struct {
        const char* text;
        int octave;
        int semitone;
        double fine;
    } cases[] = {
        {"tuning_int 440 tuning_dec 0 }", 0, 0, 0.0},
        {"tuning_int 466 tuning_dec 0 }", 0, 1, std::log2(466.0 / 440.0) - 1.0 / 12.0},
        {"tuning_int 415 tuning_dec 30 }", 0, -1, std::log2(415.3 / 440.0) + 1.0 / 12.0},
        {"tuning_int 500 tuning_dec 0 }", 0, 2, std::log2(500.0 / 440.0) - 2.0 / 12.0},
        {"semitone_detune 12 tuning_int 466 tuning_dec 0 }", 1, 1, std::log2(466.0 / 440.0) - 1.0 / 12.0},
        {"semitone_detune -11 tuning_int 415 tuning_dec 30 }", -1, 0, std::log2(415.3 / 440.0) + 1.0 / 12.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RecordPtr r(create_poly_keyboard("44100 1024 0.1 0 4 kbd"));
        ASSERT_NE(r, nullptr);
        const t_poly_keyboard& kb = *polyKeyboard(r.get());
        std::istringstream in(c.text);
        // Loading as version 1 is what makes the old tuning get converted.
        loadModuleBlock(r.get(), in, "poly_keyboard", 1);
        EXPECT_EQ(kb.octaveDetune.data.value, c.octave);
        EXPECT_EQ(kb.semitoneDetune.data.value, c.semitone);
        EXPECT_NEAR(kb.tuningFine.data.value, c.fine, 1e-6);
        EXPECT_EQ(kb.tuningNoteRef.data.value, 60);
        EXPECT_EQ(kb.tuningType.data.value, 0);
    }
    // A version-2 state is taken as written.
    RecordPtr r(create_poly_keyboard("44100 1024 0.1 0 4 kbd"));
    // A version-2 block leaves the semitones alone and takes the reference note as given.
    std::istringstream in("tuning_int 466 tuning_note_ref 69 }");
    loadModuleBlock(r.get(), in, "poly_keyboard", 2);
    EXPECT_EQ(polyKeyboard(r.get())->semitoneDetune.data.value, 0);
    EXPECT_EQ(polyKeyboard(r.get())->tuningNoteRef.data.value, 69);
}

TEST(PolyKeyboard, ResetWithNotesHeldReleasesThemInTheNextBlock)
{
    Rig rig(setupOf("0.166667 0 4", 4));
    ASSERT_TRUE(rig.built);
    rig.note(0, 72, 100); // held through the reset
    rig.note(0, 76, 100); // released before it
    rig.off(100, 76);
    rig.runTo(512);
    // The reset comes between blocks, with 72 still held and voice 1's 76 already released at 100.
    rig.synth->reset();
    rig.runTo(1024);
    // The reset cleared the port buffers; both voices write their values again.
    EXPECT_EQ(rig.voice(0).gate(600), 0.0f);
    EXPECT_EQ(rig.voice(0).pitch(600), 1.0f);
    EXPECT_EQ(rig.voice(1).gate(600), 0.0f);
    EXPECT_NEAR(rig.voice(1).pitch(600), 16.0f / 12.0f, 1e-6);
    // The reset dropped note 72 from the allocator even though it was never released.
    EXPECT_FALSE(rig.kb().currentAllocator()->isNoteActive(72));
}

TEST(PolyKeyboard, PlayingAllocatesNothingAndTakesNoLock)
{
    // Lanes for 65536 samples are reserved while this Rig's probes are built, so recording never
    // grows them. The default is restored for later rigs.
    test::probeReserve() = 1 << 16;
    RigSetup setup = setupOf("0.166667 0 16", 16);
    setup.timeSaver = true;
    Rig rig(setup);
    test::probeReserve() = 16384;
    ASSERT_TRUE(rig.built);
    rig.block = 512;
    // Notes come every 700 samples, with bends and pedal changes in between. They are scheduled up
    // to 40000, past the run's end at 29184, so the later ones stay pending.
    for (uint32_t t = 0; t < 40000; t += 700) {
        rig.note(t, 40 + static_cast<int>(t / 700) % 40, 100);
        rig.off(t + 350, 40 + static_cast<int>(t / 700) % 40);
        rig.bend(t + 100, static_cast<int>((t * 7) % 16384));
        rig.cc(t + 200, 64, (t / 700) % 2 ? 127 : 0);
    }
    rig.writer.messages.reserve(4096); // the recording writer is the test's, not the audio thread's
    // The first block runs before the watch exists.
    rig.runTo(512);
    const test::RealtimeWatch watch;
    // Unison, the arpeggiator and its order, polyphony and other settings each change while notes
    // play, with 2048 samples after each change.
    const std::pair<int, float> changes[] = {
        {7, 2}, {7, 1}, {136, 1}, {140, 4}, {136, 0}, {5, 0}, {5, 1}, {26, 3}, {7, 0}, {9, 0.05f}, {8, 0.5f}, {17, 0.02f},
    };
    for (const auto& [id, value] : changes) {
        rig.set(id, value);
        rig.runTo(rig.now + 2048);
    }
    // The reset and the blocks after it are watched too.
    rig.synth->reset();
    rig.runTo(rig.now + 4096);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
