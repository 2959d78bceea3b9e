// "itpolyvkey": the chord analysis against just intervals, retune glides, start errors, vibrato,
// the lowest note's rules, panel values and state text.
#include "voices/itpolyvkey.h"

#include "modular/diagnostic.h"
#include "modular/test_synth.h"
#include "record_keyboard_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace qel {
namespace {

using test::RecordKeyboardRig;

// Just intervals against equal temperament, in cents, from their ratios.
const double kFifthCents = 1200.0 * std::log2(3.0 / 2.0) - 700.0;       // +1.955
const double kMajorThirdCents = 1200.0 * std::log2(5.0 / 4.0) - 400.0;  // -13.686
constexpr double kCentTolerance = 0.01;

// Each voice owns three consecutive output ports: voice v's gate is 3v + 1 and its pitch 3v + 2,
// so voice 1 reads gate 4 and pitch 5. The construction test's 64 voices and 192 outputs agree
// with this stride.
int gatePort(int v) { return 3 * v + 1; }
int pitchPort(int v) { return 3 * v + 2; }

// Notes go on in order, so voice v holds notes[v]. computeTuning writes one offset per voice as a
// fraction of an octave, and multiplying by 1200 turns it into cents. Only the first notes.size()
// entries are read back, because the rest of offsets stays unset.
std::vector<double> analyse(const std::vector<int>& notes, bool lowestTempered)
{
    ITVoiceAllocator allocator(8, 8);
    allocator.lowestTempered = lowestTempered;
    for (int note : notes)
        allocator.noteOn(note);
    float offsets[8];
    allocator.computeTuning(offsets);
    std::vector<double> cents;
    for (std::size_t v = 0; v < notes.size(); ++v)
        cents.push_back(offsets[v] * 1200.0);
    return cents;
}

TEST(ITPolyvkey, AnalysisTunesChordsTowardsJustIntervals)
{
    struct Case {
        std::vector<int> notes;
        bool tempered;
        std::vector<double> cents;
    } cases[] = {
        {{60, 67}, false, {-kFifthCents, 0.0}},
        {{60, 67}, true, {0.0, kFifthCents}},
        {{60, 64}, false, {-kMajorThirdCents, 0.0}},
        {{60, 64}, true, {0.0, kMajorThirdCents}},
        {{60, 64, 67}, false, {-kFifthCents, -kFifthCents + kMajorThirdCents, 0.0}},
        {{60, 64, 67}, true, {0.0, kMajorThirdCents, kFifthCents}},
        {{67, 60}, false, {kFifthCents, 0.0}},   // the upper note links to the lower
        {{48, 60}, false, {0.0, 0.0}}, // octaves are pure already
    };
    // Each voice is checked separately, so a failure names the note, the chord's first note and
    // the tempered mode.
    for (const Case& c : cases) {
        const std::vector<double> cents = analyse(c.notes, c.tempered);
        for (std::size_t v = 0; v < c.notes.size(); ++v)
            EXPECT_NEAR(cents[v], c.cents[v], kCentTolerance)
                << "note " << c.notes[v] << " of chord " << c.notes[0] << (c.tempered ? ", lowest tempered" : "");
    }
}

// Pairs closer than four octaves link even when no just interval applies: the first note is marked
// linked, the second becomes the root, and neither is detuned. Distance 33 still lies within the
// 48-semitone reach.
TEST(ITPolyvkey, DissonantAndFarPairsStillLinkWithoutOffset)
{
    for (int distance : {1, 3, 6, 9, 10, 11, 33}) {
        ITVoiceAllocator allocator(4, 4);
        allocator.noteOn(40);
        allocator.noteOn(40 + distance);
        float offsets[4];
        allocator.computeTuning(offsets);
        EXPECT_TRUE(allocator.record(0).linked) << distance;
        EXPECT_TRUE(allocator.record(1).root) << distance;
        EXPECT_EQ(offsets[0], 0.0f) << distance;
        EXPECT_EQ(offsets[1], 0.0f) << distance;
    }
    // Beyond four octaves nothing pairs: both notes stand alone.
    ITVoiceAllocator apart(4, 4);
    apart.noteOn(20);
    apart.noteOn(80);
    float offsets[4];
    apart.computeTuning(offsets);
    EXPECT_TRUE(apart.record(0).root);
    EXPECT_TRUE(apart.record(1).root);
}

// Voice indices returned by noteOn and noteOff match record indices, and -1 means no voice held
// that note.
TEST(ITPolyvkey, TuningRecordsFollowNoteOnsAndNoteOffs)
{
    ITVoiceAllocator allocator(4, 4);
    EXPECT_EQ(allocator.noteOn(60), 0);
    EXPECT_EQ(allocator.noteOff(61), -1); // no voice: no record changes
    EXPECT_TRUE(allocator.record(0).active);
    EXPECT_EQ(allocator.record(0).note, 60);
    EXPECT_EQ(allocator.noteOff(60), 0);
    EXPECT_FALSE(allocator.record(0).active);
    allocator.noteOn(62);
    allocator.allNotesOff(); // the voices are released; the table keeps its flags
    EXPECT_TRUE(allocator.record(1).active);
    EXPECT_FALSE(allocator.isNoteActive(62));
}

// A keyboard with tuning on, depth 1 and a 10 ms glide at 44.1 kHz.
struct TunedKeyboard {
    // The construction line's fifth field is the voice count, here 8. The state text passed to
    // loadState sets the panel values, and "}" closes it.
    RecordKeyboardRig rig{create_itpolyvkey, "44100 1 1 1 8 kbd"};
    t_itpolyvkey& kb() { return *itpolyvkeyOf(rig.module); }
    explicit TunedKeyboard(const char* state = "tuning_time 10 tuning_on_off 1 }")
    {
        std::istringstream in(state);
        rig.module->loadState(rig.module, in);
    }
};

TEST(ITPolyvkey, RetunesGlideOverTheTuningTime)
{
    TunedKeyboard k;
    // 10 ms at 44.1 kHz is 441 samples, so glideLength must equal 441.
    const int length = static_cast<int>(10.0 * 0.001 * 44100.0);
    ASSERT_EQ(k.kb().glideLength(), length);
    k.rig.note(0, 60, 100);
    k.rig.note(1000, 67, 100);
    k.rig.runTo(2048);
    const float target = static_cast<float>(-kFifthCents / 1200.0);
    EXPECT_EQ(k.rig.out(pitchPort(0), 999), 0.0f);
    // The glide is linear and its first step already lands in sample 1000. Sample 1000 holds
    // target/441, and sample 1220 holds target * 221/441.
    EXPECT_NEAR(k.rig.out(pitchPort(0), 1000), target / length, 1e-9);
    EXPECT_NEAR(k.rig.out(pitchPort(0), 1000 + length / 2), target * (length / 2 + 1) / length, 1e-8);
    // The last two glide samples must still differ, so the glide reaches the target exactly at
    // 1000 + 440 and holds it to the block's end.
    EXPECT_NE(k.rig.out(pitchPort(0), 1000 + length - 2), k.rig.out(pitchPort(0), 1000 + length - 1));
    EXPECT_NEAR(k.rig.out(pitchPort(0), 1000 + length - 1), target, 1e-8);
    EXPECT_EQ(k.rig.out(pitchPort(0), 1000 + length - 1), k.rig.out(pitchPort(0), 2047));
    // The root keeps its tempered pitch; its gate gaps as usual.
    EXPECT_FLOAT_EQ(k.rig.out(pitchPort(1), 1200), 7.0f / 12.0f);
    EXPECT_EQ(k.rig.out(gatePort(1), 1015), 0.0f);
    EXPECT_EQ(k.rig.out(gatePort(1), 1016), 1.0f);

    // Releasing 67 leaves 60 alone: it glides back to equal temperament.
    k.rig.off(k.rig.now + 10, 67);
    const uint32_t released = k.rig.now + 10;
    k.rig.runTo(k.rig.now + 1024);
    EXPECT_EQ(k.rig.out(pitchPort(0), released + length - 1), 0.0f);
}

TEST(ITPolyvkey, ANewNoteStartsOffTuneWithinTheErrorAndGlidesIn)
{
    // Fixing the seed makes the random start error repeatable. The error is given in cents, so its
    // bound is 50/1200 of an octave.
    TunedKeyboard k("tuning_time 10 tuning_on_off 1 tuning_error 50 }");
    k.kb().random().seed(777);
    const int length = k.kb().glideLength();
    k.rig.note(0, 60, 100);
    k.rig.note(1000, 67, 100);
    k.rig.runTo(2048);
    // The first note starts off its (untuned) target as well.
    const float first = k.rig.out(pitchPort(0), 0);
    EXPECT_NE(first, 0.0f);
    EXPECT_LE(std::fabs(first), 50.0f / 1200.0f);
    const float start = k.rig.out(pitchPort(1), 1000) - 7.0f / 12.0f;
    EXPECT_NE(start, 0.0f);
    EXPECT_LE(std::fabs(start), 50.0f / 1200.0f);
    // Whatever the start error, the glide ends on the root's tempered 7/12.
    EXPECT_NEAR(k.rig.out(pitchPort(1), 1000 + length - 1), 7.0f / 12.0f, 1e-7);
}

TEST(ITPolyvkey, WithoutTuningNotesSoundTemperedWithoutError)
{
    // Tuning is off in this state, so the 100-cent error must not reach the output either.
    TunedKeyboard k("tuning_time 10 tuning_error 100 }");
    k.rig.note(0, 60, 100);
    k.rig.note(0, 64, 100);
    k.rig.runTo(1024);
    EXPECT_EQ(k.rig.out(pitchPort(0), 500), 0.0f);
    EXPECT_FLOAT_EQ(k.rig.out(pitchPort(1), 500), 4.0f / 12.0f);

    // Switching tuning on retunes the held chord from the next chunk's start; off brings it back.
    k.rig.message(13, 1.0f);
    k.rig.runTo(2048);
    const int length = k.kb().glideLength();
    // The chord was held before the switch, and the glide starts at 1024. At 1024 + length - 1, C
    // sits a just third's error below its tempered 0.
    EXPECT_NEAR(k.rig.out(pitchPort(0), 1024 + length - 1), -kMajorThirdCents / 1200.0, kCentTolerance / 1200.0);
    k.rig.message(13, 0.0f);
    k.rig.runTo(3072);
    EXPECT_EQ(k.rig.out(pitchPort(0), 2048 + length - 1), 0.0f);
}

TEST(ITPolyvkey, DepthScalesTheOffsets)
{
    TunedKeyboard k;
    // Id 10 is the depth. Position 63.5 out of 127 gives 0.5, which halves C's -(-13.686) =
    // 13.686-cent offset to about 6.84 cents.
    k.rig.message(10, 63.5f);
    k.rig.note(0, 60, 100);
    k.rig.note(0, 64, 100);
    k.rig.runTo(1024);
    EXPECT_NEAR(k.rig.out(pitchPort(0), 1000), 0.5 * -kMajorThirdCents / 1200.0, kCentTolerance / 1200.0);
}

TEST(ITPolyvkey, VibratoStartsWithTheSeventeenthSampleAfterTheNoteOn)
{
    // With delay 0 and no error, the vibrato starts as soon as the note's first 16 samples have
    // passed.
    TunedKeyboard k("vibrato_on_off 1 vibrato_error 0 vibrato_delay 0 }");
    k.rig.note(100, 72, 100);
    k.rig.runTo(2048, 2048, 256);
    // The depth of 1/120 octave is 10 cents. The phase advances 2/44100 per sample at the default
    // speed of 2.
    const double depth = 1.0 / 120.0, step = 2.0 / 44100.0;
    // The vibrato's cycle: a cubic through 0, 0.5 and 1, +1 and -1 at 1/2 -+ 1/sqrt(12).
    auto cycle = [](double x) { return x * ((20.785267 * x - 31.177902) * x + 10.392633); };
    // Note 72 is one octave up, so its pitch is exactly 1.0 for samples 100 to 115, before the
    // vibrato starts.
    for (uint32_t t = 100; t < 116; ++t)
        EXPECT_EQ(k.rig.out(pitchPort(0), t), 1.0f) << t;
    for (uint32_t t : {116u, 117u, 255u, 256u, 1000u, 2047u}) {
        // The phase counts from sample 115, so sample 116 already sits one step into the cycle.
        const double phase = static_cast<double>(t - 115) * step;
        EXPECT_NEAR(k.rig.out(pitchPort(0), t), 1.0 + depth * cycle(phase), 5e-7) << t;
    }
}

TEST(ITPolyvkey, VibratoPhaseStaysInItsCycleForNegativeOrHugeSpeeds)
{
    // With seed 99, an error of 3 gives at least one voice a negative speed factor, while error 0
    // never does. The huge and the negative speeds check that the phase is wrapped back into [0,
    // 1).
    struct Case {
        const char* state;
        bool expectNegativeFactor;
    } cases[] = {
        {"vibrato_on_off 1 vibrato_error 3 vibrato_speed 20 vibrato_delay 0 }", true},
        {"vibrato_on_off 1 vibrato_error 0 vibrato_speed 1e30 vibrato_delay 0 }", false},
        {"vibrato_on_off 1 vibrato_error 0 vibrato_speed -7e3 vibrato_delay 0 }", false},
    };
    for (const Case& c : cases) {
        TunedKeyboard k(c.state);
        k.kb().random().seed(99);
        for (int v = 0; v < 8; ++v)
            k.rig.note(10, 60 + v, 100);
        k.rig.runTo(4096, 512, 300);
        bool negative = false;
        for (int v = 0; v < 8; ++v) {
            const t_itpolyvkey_voice& voice = k.kb().voice(v);
            negative = negative || voice.vibratoSpeedFactor < 0.0f;
            EXPECT_GE(voice.vibratoPhase, 0.0f) << c.state;
            EXPECT_LT(voice.vibratoPhase, 1.0f) << c.state;
            // The bound allows 1% over the voice's scaled depth plus 1e-6 of slack, so any phase
            // escaping its cycle would push the pitch past it.
            const float bound = std::fabs(voice.vibratoDepthFactor) * k.kb().vibratoDepth * 1.01f + 1e-6f;
            for (uint32_t t = 30; t < 4096; t += 7)
                ASSERT_LE(std::fabs(k.rig.out(pitchPort(v), t) - voice.pitch), bound) << c.state << " at " << t;
        }
        EXPECT_EQ(negative, c.expectNegativeFactor) << c.state;
    }
}

TEST(ITPolyvkey, LowestMutedSilencesTheVoiceTheLastTemperedAnalysisFound)
{
    {
        TunedKeyboard k("lowest_muted 1 }");
        k.rig.note(0, 64, 100); // voice 0: muted, though not the lowest (no tempered analysis yet)
        k.rig.note(0, 60, 100);
        k.rig.runTo(512);
        EXPECT_EQ(k.rig.out(gatePort(0), 300), 0.0f);
        EXPECT_EQ(k.rig.out(gatePort(1), 300), 1.0f);
    }
    {
        // With tuning and lowest_tempered on, the analysis finds voice 1, which holds 60, as
        // lowest, and only its gate is silenced.
        TunedKeyboard k("tuning_on_off 1 lowest_tempered 1 lowest_muted 1 }");
        k.rig.note(0, 64, 100);
        k.rig.note(0, 60, 100); // voice 1 holds the lowest note
        k.rig.runTo(1024);
        EXPECT_EQ(k.kb().allocator().lowestVoice, 1);
        EXPECT_EQ(k.rig.out(gatePort(0), 700), 1.0f);
        EXPECT_EQ(k.rig.out(gatePort(1), 700), 0.0f);
        // Unmuted by message: the held voice opens at once.
        k.rig.message(21, 0.0f);
        k.rig.runTo(1536);
        EXPECT_EQ(k.rig.out(gatePort(1), 1024), 1.0f);
    }
}

TEST(ITPolyvkey, PanelValuesMapPositionsAndAnswerThem)
{
    // Four voices are enough here, since only panel values are read.
    RecordKeyboardRig rig(create_itpolyvkey, "44100 1 1 1 4 kbd");
    EXPECT_EQ(rig.value(12), 0) << "a stored error of 0 has no exponential position";
    t_itpolyvkey& kb = *itpolyvkeyOf(rig.module);
    // Each case sends a position, checks the stored field, then checks the position value()
    // answers. Most ranges reach their top at 120, so vibrato error at 127 stores about 1.496 and
    // answers 134. Depth at 9 stores 9/127 and answers 8.
    struct Case {
        int id;
        float position;
        float* field;
        double value;
        int answer;
    } cases[] = {
        {11, 120.0f, &kb.tuningTime, 5000.0, 127},  {11, 0.0f, &kb.tuningTime, 1.0, 0},
        {12, 120.0f, &kb.tuningError, 200.0, 127},  {12, 0.0f, &kb.tuningError, 0.1, 0},
        {31, 120.0f, &kb.vibratoDepth, 1.0, 127},   {32, 120.0f, &kb.vibratoSpeed, 20.0, 127},
        {32, 0.0f, &kb.vibratoSpeed, 1.0, 0},       {33, 120.0f, &kb.vibratoError, 1.0, 127},
        {33, 127.0f, &kb.vibratoError, 1.4962357, 134}, {34, 120.0f, &kb.vibratoDelay, 5000.0, 127},
        {10, 127.0f, &kb.tuningDepth, 1.0, 127},    {10, 9.0f, &kb.tuningDepth, 9.0 / 127.0, 8},
        {40, 64.0f, &kb.velocityCurve, 1.0, 64},
    };
    for (const Case& c : cases) {
        rig.message(c.id, c.position);
        EXPECT_NEAR(*c.field, c.value, c.value * 2e-5) << c.id << " at " << c.position;
        EXPECT_EQ(rig.value(c.id), c.answer) << c.id << " at " << c.position;
    }
    // These four ids are switches: any message stores 1 or 0, and value() answers the same.
    for (int id : {13, 20, 21, 30}) {
        rig.message(id, 1.0f);
        EXPECT_EQ(rig.value(id), 1) << id;
        rig.message(id, 0.0f);
        EXPECT_EQ(rig.value(id), 0) << id;
    }
    // Id 14 answers -1, unlike every id listed above.
    EXPECT_EQ(rig.value(14), -1);
}

TEST(ITPolyvkey, StateTextWritesEveryKeyInOrderAndReportsAfterLoading)
{
    RecordKeyboardRig rig(create_itpolyvkey, "44100 1 1 1 4 kbd");
    std::ostringstream saved;
    rig.module->saveState(rig.module, saved, "");
    // saveState writes all twelve keys, each padded to one column, in a fixed order that loading
    // does not depend on.
    EXPECT_EQ(saved.str(), " lowest_tempered   0\n"
                           " lowest_muted      0\n"
                           " tuning_depth      1\n"
                           " tuning_time       1000\n"
                           " tuning_error      0\n"
                           " tuning_on_off     0\n"
                           " vibrato_on_off    0\n"
                           " vibrato_depth     0.00833333\n"
                           " vibrato_speed     2\n"
                           " vibrato_error     1\n"
                           " vibrato_delay     0\n"
                           " velocity_curve    1\n");

    test::RecordingWriter writer;
    rig.module->hostWriter = &writer;
    // The text sets only some keys. Every panel id is still reported to the host writer
    // afterwards, in ascending order.
    std::istringstream in("lowest_tempered 1 tuning_depth 0.5 tuning_on_off 0 vibrato_delay 20000 }");
    rig.module->loadState(rig.module, in);
    t_itpolyvkey& kb = *itpolyvkeyOf(rig.module);
    EXPECT_TRUE(kb.allocator().lowestTempered);
    EXPECT_EQ(kb.tuningDepth, 0.5f);
    EXPECT_EQ(kb.vibratoDelay, 20000.0f); // unclamped
    EXPECT_TRUE(kb.tuningChanged);
    std::vector<int> reported;
    for (const GuiValueMessage& m : writer.messages)
        reported.push_back(m.parameterId);
    EXPECT_EQ(reported, (std::vector<int>{10, 11, 12, 13, 20, 21, 30, 31, 32, 33, 34, 40}));
}

TEST(ITPolyvkey, HugeLoadedTimesStayInsideTheIntRange)
{
    // A time of 1e30 ms overflows any int sample count, so glideLength and the vibrato delay clamp
    // to INT_MAX.
    TunedKeyboard k("tuning_time 1e30 tuning_on_off 1 vibrato_on_off 1 vibrato_delay 1e30 vibrato_error 0 }");
    EXPECT_EQ(k.kb().glideLength(), 2147483647);
    k.rig.note(0, 60, 100);
    k.rig.note(0, 67, 100);
    k.rig.runTo(1024);
    // After 1024 samples the delay counter has gone down by exactly that many.
    EXPECT_EQ(k.kb().voice(0).vibratoDelayRemaining, 2147483647 - 1024);
    EXPECT_NEAR(k.rig.out(pitchPort(0), 1000), 0.0f, 1e-8) << "the glide has hardly begun and no vibrato yet";

    // A negative time clamps to a glide of 0 samples.
    TunedKeyboard negative("tuning_time -5 }");
    EXPECT_EQ(negative.kb().glideLength(), 0);
}

TEST(ITPolyvkey, ConstructionRefusesLinesItCannotServe)
{
    // The refused lines use 65 voices, 0 voices, 17 in the fourth field, a negative rate, or no
    // name. Each refusal must leave a diagnostic message.
    for (const char* line : {"44100 1 1 1 65 kbd", "44100 1 1 1 0 kbd", "44100 1 1 17 8 kbd", "-1 1 1 1 8 kbd",
                             "44100 1 1 1 8"}) {
        clearEngineDiagnostic();
        CModule* record = create_itpolyvkey(line);
        EXPECT_EQ(record, nullptr) << line;
        if (record)
            freeModuleTree(record);
        EXPECT_NE(std::string(engineDiagnostic()), "") << line;
    }
    // 64 voices is accepted, and 1024 and 0 are accepted in the second and fourth fields.
    CModule* record = create_itpolyvkey("44100 1024 1 0 64 kbd");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->outputCount, 192);
    EXPECT_STREQ(record->typeName, "itpolyvkey");
    freeModuleTree(record);
}

TEST(ITPolyvkey, BlocksWithTuningNeitherAllocateNorLock)
{
    TunedKeyboard k("tuning_on_off 1 tuning_error 20 vibrato_on_off 1 }");
    // Every third event has velocity 0, so the 300 events mix note-ons with releases over 40 keys.
    for (int j = 0; j < 300; ++j)
        k.rig.note(static_cast<uint32_t>(j), 40 + j % 40, j % 3 == 0 ? 0 : 90);
    // The pending events are fed straight into the MIDI input and attached before the watch
    // starts, so their setup is not counted.
    k.rig.midi->reset();
    for (const auto& e : k.rig.pending)
        k.rig.midi->dispatchEvent(e.time, e.status, e.data1, e.data2);
    k.rig.module->attachService(k.rig.module, kServiceMidiInput, k.rig.midi, 0);
    test::RealtimeWatch watch;
    // The depth change and the four 128-sample blocks run under the watch, covering retuning,
    // start errors and vibrato.
    k.rig.message(10, 100.0f);
    for (int chunk = 0; chunk < 4; ++chunk)
        k.rig.module->processBlock(k.rig.module, 128);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
