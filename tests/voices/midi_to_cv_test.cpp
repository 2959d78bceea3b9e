// The monophonic MIDI-to-CV modules: gate, pitch, velocity, bend, retrigger and vibrato.
#include "midi_module_rig.h"

#include "modular/adapters.h"
#include "dsp/fast_pow2.h"
#include "voices/direct_midi_to_cv_basic.h"
#include "voices/midi_to_cv_basic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ev;
using test::MidiModuleRig;

// Pitch is in octaves from note 60 (60 gives 0, 72 gives 1, 48 gives -1), so a semitone is a
// twelfth of an octave and note 61 gives this value.
constexpr float kSemitone = 0.083333336f;

// Records from both create_direct_midi_to_cv_basic and create_midi_to_cv_basic are read through
// this type below.
DirectMidiToCvBasicModule& cvOf(CModule* record)
{
    return *static_cast<DirectMidiToCvBasicModule*>(adaptedModule(record));
}

// The config line gives a 44100 sample rate; the ramp lengths and vibrato periods below are
// derived from it.
struct CvRig : MidiModuleRig {
    explicit CvRig(CModule* (*factory)(const char*) = create_direct_midi_to_cv_basic) : MidiModuleRig(factory, "44100 1024 cv") {}
    DirectMidiToCvBasicModule& cv() { return cvOf(module); }
    // Outputs 1 to 5: gate, pitch with modulation, velocity, pitch without modulation, and the
    // modulation alone, each read at absolute sample t.
    float gate(int t) const { return out(1).at(t); }
    float pitch(int t) const { return out(2).at(t); }
    float velocity(int t) const { return out(3).at(t); }
    float plainPitch(int t) const { return out(4).at(t); }
    float modulation(int t) const { return out(5).at(t); }
};

TEST(MidiToCv, NoteVelocityAndPitch)
{
    struct Case {
        int note;
        int velocity;
        float pitch;
        float velocityOut;
    } cases[] = {{60, 64, 0.0f, 0.0f}, {72, 127, 1.0f, 1.0f}, {48, 1, -1.0f, -1.0f}, {61, 100, kSemitone, 36.0f / 63.0f}};
    for (const Case& c : cases) {
        CvRig rig;
        ASSERT_NE(rig.module, nullptr);
        // The note-on uses status 0x93 and the note-off 0x80, and the gate follows both.
        rig.send({ev(10, 0x93, c.note, c.velocity), ev(300, 0x80, c.note, 64)});
        // Chunks of 128, 128, 128 and 16, so the note-off at 300 falls 44 samples into the third
        // chunk.
        rig.runFor(400, 128);
        SCOPED_TRACE("note " + std::to_string(c.note));
        // The gate rises on the note-on's own sample and falls on the note-off's own sample.
        EXPECT_EQ(rig.gate(9), 0.0f);
        EXPECT_EQ(rig.gate(10), 1.0f);
        EXPECT_EQ(rig.gate(299), 1.0f);
        EXPECT_EQ(rig.gate(300), 0.0f);
        EXPECT_EQ(rig.pitch(9), 0.0f);
        // Default set-up: no vibrato, no bend, the pitch exactly.
        EXPECT_EQ(rig.pitch(10), c.pitch);
        EXPECT_EQ(rig.plainPitch(200), c.pitch);
        EXPECT_EQ(rig.modulation(200), 0.0f);
        EXPECT_NEAR(rig.velocity(10), c.velocityOut, 1e-6f);
        EXPECT_EQ(rig.velocity(9), 0.0f);
        // Idle after the note: the pitch and velocity stay.
        EXPECT_EQ(rig.pitch(399), c.pitch);
        EXPECT_NEAR(rig.velocity(399), c.velocityOut, 1e-6f);
    }
}

TEST(MidiToCv, RetriggerGapOnLegatoAndOnAReleaseAtTheSameSample)
{
    struct Case {
        const char* what;
        std::vector<MidiEvent> events;
        bool gap;
    } cases[] = {
        {"legato", {ev(0, 0x90, 60, 127), ev(100, 0x90, 72, 1)}, true},
        {"note-off and note-on at one sample", {ev(0, 0x90, 60, 127), ev(100, 0x80, 60, 0), ev(100, 0x90, 72, 1)}, true},
        {"note-on one sample after the note-off", {ev(0, 0x90, 60, 127), ev(99, 0x80, 60, 0), ev(100, 0x90, 72, 1)}, false},
    };
    for (const Case& c : cases) {
        CvRig rig;
        for (const MidiEvent& e : c.events)
            rig.send(e);
        rig.runFor(300);
        SCOPED_TRACE(c.what);
        // A gap opens when a note-on meets a held note, even when its release shares the sample
        // (send keeps the note-off first); a release one sample earlier leaves the gate at 0 at 99
        // and opens no gap.
        EXPECT_EQ(rig.gate(99), c.gap ? 1.0f : 0.0f);
        // The gap lasts 16 samples, 100 to 115, with gate and both pitches at 0; note 72's pitch
        // of 1 appears at 116.
        for (int t = 100; t < 116; ++t) {
            EXPECT_EQ(rig.gate(t), c.gap ? 0.0f : 1.0f) << t;
            EXPECT_EQ(rig.pitch(t), c.gap ? 0.0f : 1.0f) << t;
            EXPECT_EQ(rig.plainPitch(t), c.gap ? 0.0f : 1.0f) << t;
        }
        EXPECT_EQ(rig.gate(116), 1.0f);
        EXPECT_EQ(rig.pitch(116), 1.0f);
        // The previous velocity stays for half the hold.
        const float loud = 127.0f * 0.015873017f - 1.0158731f;
        const float soft = 1.0f * 0.015873017f - 1.0158731f;
        EXPECT_EQ(rig.velocity(107), c.gap ? loud : soft);
        EXPECT_EQ(rig.velocity(108), soft);
    }
    // A note-off of another note leaves the gate on.
    CvRig rig;
    rig.send({ev(0, 0x90, 60, 100), ev(10, 0x90, 64, 100), ev(50, 0x80, 60, 0)});
    rig.runFor(100);
    // Note 64 is still held when note 60 is released at 50.
    EXPECT_EQ(rig.gate(99), 1.0f);
}

TEST(MidiToCv, BendRampsWithinAMillisecond)
{
    CvRig rig;
    // Bend data 127, 127 is the top of the range, 5 semitones by default, expressed here in
    // octaves.
    rig.send({ev(0, 0x90, 60, 100), ev(100, 0xE0, 127, 127)});
    rig.runFor(300);
    const float full = 5.0f * kSemitone * 1.0f;
    // Integer division gives 44 samples, so the ramp reaches full at 144, 44 samples after the
    // event.
    const int length = 44100 / 1000;
    EXPECT_EQ(rig.modulation(99), 0.0f);
    EXPECT_EQ(rig.modulation(100), 0.0f); // the event's own sample still shows the old bend
    EXPECT_GT(rig.modulation(101), 0.0f);
    EXPECT_LT(rig.modulation(100 + length - 1), full);
    EXPECT_FLOAT_EQ(rig.modulation(100 + length), full);
    EXPECT_EQ(rig.modulation(250), full);
    EXPECT_EQ(rig.pitch(250), 0.0f + full + 0.0f);
    EXPECT_EQ(rig.plainPitch(250), 0.0f);
    // A new range applies to the held bend at once (through its ramp).
    rig.message(DirectMidiToCvBasicModule::kPitchBendRange, 12.0f);
    rig.runFor(100);
    // 12 semitones is one octave, so the held top bend reads 1.
    EXPECT_FLOAT_EQ(rig.modulation(399), 1.0f);
}

TEST(MidiToCv, RetuningMovesTheSoundingNoteByTheChange)
{
    CvRig rig;
    // Retune events for note 64 at 50 and 70 give offsets of 0.01 and 0.03 octaves; the one at 60
    // is for note 65.
    rig.send({ev(0, 0x90, 64, 100), test::retuneEvent(50, 64, 0.01f), test::retuneEvent(60, 65, 0.5f),
              test::retuneEvent(70, 64, 0.03f), ev(100, 0x80, 64, 0), ev(150, 0x90, 64, 100)});
    rig.runFor(200);
    const float base = 4.0f * kSemitone;
    EXPECT_EQ(rig.pitch(49), base);
    EXPECT_EQ(rig.pitch(50), base + 0.01f);
    EXPECT_EQ(rig.pitch(65), base + 0.01f); // another note's offset
    // The sounding pitch moves by the change from the note's previous offset, so at 70 it rises by
    // 0.02 to base + 0.03.
    EXPECT_EQ(rig.pitch(70), base + 0.01f + (0.03f - 0.01f));
    EXPECT_FLOAT_EQ(rig.pitch(199), base + 0.03f);
    // The note replayed at 150 keeps the offset its key had when it was released.
    EXPECT_FLOAT_EQ(rig.pitch(199), rig.pitch(99));
}

TEST(MidiToCv, ControllerDepthAndVibrato)
{
    CvRig rig;
    // Controller 2 at 10, then controller 1 at full at 20; the modulation stays 0 before 20.
    rig.send({ev(0, 0x90, 60, 100), ev(10, 0xB0, 2, 127), ev(20, 0xB0, 1, 127)});
    rig.message(DirectMidiToCvBasicModule::kVibratoRate, 100.0f);
    rig.runFor(2000);
    for (int t = 0; t < 20; ++t)
        EXPECT_EQ(rig.modulation(t), 0.0f) << t;
    float peak = 0.0f;
    for (int t = 1000; t < 2000; ++t)
        peak = std::max(peak, std::fabs(rig.modulation(t)));
    EXPECT_NEAR(peak, 0.05f, 0.002f); // "VibratoMidiCCDepth" at full controller
    // Note 60's pitch is 0 and there is no bend, so the pitch output equals the modulation.
    EXPECT_FLOAT_EQ(rig.pitch(1500), rig.modulation(1500));
}

// Upward zero crossings of output 5 after the fade, as a period in samples.
double vibratoPeriod(const std::vector<float>& modulation, int from)
{
    std::vector<int> ups;
    // Starting at from + 1 keeps t - 1 from reaching below from.
    for (std::size_t t = from + 1; t < modulation.size(); ++t)
        if (modulation[t - 1] < 0.0f && modulation[t] >= 0.0f)
            ups.push_back(static_cast<int>(t));
    if (ups.size() < 2)
        return 0.0;
    // Averages all intervals between the first and last crossing: crossings at 1000, 9820 and
    // 18640 give (18640 - 1000) / 2 = 8820. Fewer than two crossings give 0.
    return static_cast<double>(ups.back() - ups.front()) / static_cast<double>(ups.size() - 1);
}

TEST(MidiToCvBasic, UserValuesReachTheRawParametersAndTheVibratoSounds)
{
    CvRig rig(create_midi_to_cv_basic);
    ASSERT_NE(rig.module, nullptr);
    // The same struct type serves the basic module, which fills these raw fields from its user
    // parameters.
    DirectMidiToCvBasicModule& cv = rig.cv();
    // The user defaults are in the raw parameters; the raw names are gone from the list.
    EXPECT_EQ(cv.pitchBendRange.value, 5.0f);
    EXPECT_EQ(cv.vibratoOnOff.value, 0.0f);
    EXPECT_FLOAT_EQ(cv.vibratoDelay.value, 0.05f);
    EXPECT_FLOAT_EQ(cv.vibratoMidiCCDepth.value, 0.0002f);
    EXPECT_FLOAT_EQ(cv.vibratoAmount.ramp.target, 0.0002f);
    EXPECT_EQ(findParameterByName(rig.module, "PitchBendRange"), nullptr);
    // Each user-facing entry is flagged never loaded and never saved.
    for (const char* name : {"pitch_bend_range", "vibrato_on", "vibrato_error", "vibrato_delay", "vibrato_fade",
                             "vibrato_rate", "vibrato_modwheel_depth", "vibrato_amount", "vibrato_midi_ctrl",
                             "detune", "finetune"}) {
        ParameterEntry* entry = findParameterByName(rig.module, name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->flags, static_cast<uint32_t>(kEntryNeverLoaded | kEntryNeverSaved)) << name;
    }
    EXPECT_EQ(findParameterByName(rig.module, "pitch_bend_range")->parameter->getDisplayText(), "5 semitones");

    rig.message(2, 1.0f);   // vibrato_on
    rig.message(8, 0.1f);   // vibrato_amount
    rig.message(6, 5.0f);   // vibrato_rate
    EXPECT_EQ(cv.vibratoRate.value, 5.0f);
    // Changing the rate recomputes the phase increment straight away from the rate and the 44100
    // sample rate.
    EXPECT_EQ(cv.phaseIncrement, fastPow2(0.0f) * 5.0f / 44100.0f);
    rig.message(11, 0.02f); // finetune
    EXPECT_FLOAT_EQ(cv.fineTune.value, 0.02f);
    // Finetune follows its message and is put back to 0 before the note plays.
    rig.message(11, 0.0f);
    rig.send(ev(0, 0x90, 60, 100));
    // One second plus 8820 samples, which is one period at 5 Hz (44100 / 5).
    rig.runFor(44100 + 8820);
    // Crossings are counted from a quarter second on; the period should be 8820 samples within 2.
    const double period = vibratoPeriod(rig.out(5), 44100 / 4);
    EXPECT_NEAR(period, 44100.0 / 5.0, 2.0);
    float peak = 0.0f;
    // The peak over the last 8820 samples, one full period, should reach the vibrato amount of
    // 0.1.
    for (int t = 44100; t < 44100 + 8820; ++t)
        peak = std::max(peak, std::fabs(rig.modulation(t)));
    EXPECT_NEAR(peak, 0.1f, 0.002f);
}

TEST(MidiToCv, HugeRatesAndSpreadsEndEveryBlock)
{
    struct Case {
        float rate;
        float error;
    } cases[] = {{1e30f, 0.0f}, {0.25f, 1e30f}, {1.7e38f, 1.7e38f}, {3.0e38f, 0.0f}};
    for (const Case& c : cases) {
        CvRig rig;
        // Amount, error and rate are all set before the note and the first chunk.
        rig.message(DirectMidiToCvBasicModule::kVibratoAmount, 0.1f);
        rig.message(DirectMidiToCvBasicModule::kVibratoError, c.error);
        rig.message(DirectMidiToCvBasicModule::kVibratoRate, c.rate);
        rig.send(ev(0, 0x90, 60, 100));
        rig.runFor(3000);
        for (int t = 0; t < 3000; ++t)
            ASSERT_TRUE(std::isfinite(rig.pitch(t))) << c.rate << " " << c.error << " at " << t;
        // The vibrato phase stays within 0 to 1 however large the rate.
        EXPECT_GE(rig.cv().phase, 0.0f);
        EXPECT_LE(rig.cv().phase, 1.0f);
    }
}

TEST(MidiToCv, AsleepTheNotesAreFollowedAndNothingIsWritten)
{
    CvRig rig;
    ASSERT_NE(rig.module->processAsleep, nullptr);
    // One chunk awake first, so samples 0 to 31 are recorded normally.
    rig.run(32);
    float* gate = getOutputSamples(rig.module, 1);
    // Marks the gate buffer with -7 so an untouched buffer can be told apart from one written
    // while asleep.
    std::fill_n(gate, 64, -7.0f);
    // Note 72 and a top bend at 32 and 40, both inside the asleep chunk covering 32 to 95.
    rig.send({ev(32, 0x90, 72, 100), ev(40, 0xE0, 127, 127)});
    rig.run(64, true);
    // Read from the unchanged buffer: while asleep the module wrote nothing to the gate.
    EXPECT_EQ(rig.gate(40), -7.0f);
    EXPECT_TRUE(rig.cv().noteHeld);
    // Note 72 is held, giving pitch 1.
    EXPECT_EQ(rig.cv().pitch, 1.0f);
    EXPECT_EQ(rig.cv().bendRamp.current, 0.0f); // no ramp moves asleep
    EXPECT_TRUE(rig.cv().resetPending);
    // The first chunk after sleeping starts with a reset: the bend is at its target at once.
    rig.run(8);
    // This chunk covers 96 to 103; the gate is up and the bend already at its full 5 semitones on
    // the first sample.
    EXPECT_EQ(rig.gate(96), 1.0f);
    EXPECT_EQ(rig.modulation(96), 5.0f * kSemitone);
    EXPECT_FALSE(rig.cv().resetPending);
}

TEST(MidiToCv, RawParametersAndPorts)
{
    CvRig rig;
    EXPECT_EQ(rig.module->inputCount, 1);
    EXPECT_EQ(rig.module->outputCount, 5);
    // Each row gives name, id, default value and flags; only VibratoMidiCtrl has flags 1.
    struct Row {
        const char* name;
        int id;
        float value;
        uint32_t flags;
    } rows[] = {{"PitchBendRange", 1, 5.0f, 0},    {"VibratoOnOff", 2, 1.0f, 0},  {"VibratoError", 3, 0.0f, 0},
                {"VibratoDelay", 4, 0.0f, 0},      {"VibratoFade", 5, 0.0f, 0},   {"VibratoRate", 6, 0.25f, 0},
                {"VibratoMidiCCDepth", 7, 0.05f, 0}, {"VibratoAmount", 8, 0.0f, 0}, {"VibratoMidiCtrl", 9, 1.0f, 1},
                {"Detune", 10, 0.0f, 0},           {"FineTune", 11, 0.0f, 0}};
    for (const Row& r : rows) {
        ParameterEntry* entry = findParameterByName(rig.module, r.name);
        ASSERT_NE(entry, nullptr) << r.name;
        EXPECT_EQ(entry->parameter->getIndex(), r.id);
        EXPECT_FLOAT_EQ(entry->parameter->getValue(), r.value) << r.name;
        EXPECT_EQ(entry->flags, r.flags) << r.name;
    }
    // 44 is 44100 / 1000 truncated, the one-millisecond bend ramp; the phase increment is the
    // default rate of 0.25 divided by 44100.
    EXPECT_EQ(rig.cv().bendRamp.length, 44);
    EXPECT_EQ(rig.cv().vibratoAmount.ramp.length, 2205);
    EXPECT_EQ(rig.cv().phaseIncrement, 0.25f / 44100.0f);
}

} // namespace
} // namespace qel
