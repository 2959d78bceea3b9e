// The JW Polyvkey family: its four types, channels, saved form and old tuning, polyphony, gate
// timing, tuning, bend, unison and the Zentora re-strikes.
#include "voices/honest_polyvkey.h"
#include "voices/jw_polyvkey.h"
#include "voices/jw_polyvkey_with_midi_input_wire.h"
#include "voices/zentora_jw_polyvkey.h"

#include "modular/module_state.h"
#include "params/parameter.h"
#include "poly_keyboard_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::Rig;
using test::RigSetup;

// Lets unique_ptr free a built record together with everything it owns through freeModuleTree.
struct JwRecordDeleter {
    void operator()(CModule* r) const { freeModuleTree(r); }
};
using JwRecordPtr = std::unique_ptr<CModule, JwRecordDeleter>;

// The stride of 3 matches the three outputs each voice has (checked at 264); the line given is
// only the tail after the rate fields.
RigSetup jwSetup(ModuleFactory factory, const std::string& values, int voices, int rate = test::kRigRate)
{
    RigSetup s;
    s.factory = factory;
    s.values = values;
    s.voices = voices;
    s.stride = 3;
    s.rate = rate;
    return s;
}

TEST(JwPolyvkey, FourTypesBuildOneKeyboardWithTheirPortsNamesAndChannel)
{
    struct Case {
        ModuleFactory factory;
        const char* line;
        const char* typeName;
        int inputs, outputs, query;
    } cases[] = {
        {create_jw_polyvkey, "44100 1024 0.1 0 8 kbd", "jw_polyvkey", 1, 24, 1},
        {create_honest_polyvkey, "44100 1024 0.1 3 4 kbd", "jw_polyvkey", 1, 12, 3},
        {create_jw_polyvkey_with_midi_input_wire, "44100 1024 0.1 0 2 kbd", "jw_polyvkey", 2, 6, 0},
        {create_zentora_jw_polyvkey, "44100 1024 0.1 0 128 kbd", "zentora_jw_polyvkey", 1, 384, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        JwRecordPtr r(c.factory(c.line));
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->typeName, c.typeName);
        EXPECT_EQ(getModuleVersion(r.get()), 2);
        EXPECT_EQ(r->inputCount, c.inputs);
        EXPECT_EQ(r->outputCount, c.outputs);
        EXPECT_EQ(r->acceptsService(r.get(), kServiceMidiInput), c.query) << "the wire variant asks for no state";
        const t_poly_keyboard& kb = *polyKeyboard(r.get());
        EXPECT_EQ(kb.outputsPerVoice(), 3);
        // The five reference digits read 0, 4, 4, 0, 0 from thousands down to tenths, that is
        // 440.0.
        EXPECT_EQ((std::vector<int>{kb.refThousands.data.value, kb.refHundreds.data.value, kb.refTens.data.value,
                                    kb.refUnits.data.value, kb.refTenths.data.value}),
                  (std::vector<int>{0, 4, 4, 0, 0}));
    }
    // A voice count of 65 or 0, or a 17 in the fourth field, builds nothing; the zentora type
    // accepts 128 voices but rejects 129.
    for (const char* line : {"44100 1024 0.1 0 65 kbd", "44100 1024 0.1 17 4 kbd", "44100 1024 0.1 0 0 kbd"})
        EXPECT_EQ(JwRecordPtr(create_jw_polyvkey(line)), nullptr) << line;
    EXPECT_EQ(JwRecordPtr(create_zentora_jw_polyvkey("44100 1024 0.1 0 129 kbd")), nullptr);
}

TEST(JwPolyvkey, ParametersComeInTheSavedOrderWithoutModulationCompanions)
{
    JwRecordPtr r(create_jw_polyvkey("44100 1024 0.1 0 8 kbd"));
    ASSERT_NE(r, nullptr);
    std::vector<int> ids;
    for (ParameterEntry* e = r->parameters->first; e; e = e->next)
        ids.push_back(e->parameter->getIndex());
    std::vector<int> expected;
    // The expected ids are in stored order, not sorted: 143 comes before 142 and 136 sits between
    // 6 and 7.
    for (int id = 120; id <= 135; ++id)
        expected.push_back(id);
    for (int id : {137, 138, 139, 140, 141, 143, 142, 144, 145, 20, 21, 22, 23, 24, 10, 11, 18, 16, 17, 12, 13, 2, 3,
                   4, 5, 6, 136, 7, 8, 9, 28, 29, 14, 15, 26, 25})
        expected.push_back(id);
    EXPECT_EQ(ids, expected);

    // The record is marked saved before writing, and the text is then searched both for names it
    // must contain and for names it must leave out.
    setModuleSaved(r.get(), 1);
    std::ostringstream saved;
    writeModuleState(r.get(), saved, "");
    const std::string text = saved.str();
    EXPECT_NE(text.find("jw_polyvkey kbd version 2"), std::string::npos) << text;
    for (const char* name : {"tuning_fine", "unisson_detune", "arp_active", "do_hold_pedal"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    for (const char* name : {"auto_modulator", "polyphony", "tuning_int", "alt_unison", "master_tuning"})
        EXPECT_EQ(text.find(name), std::string::npos) << name;

    // The honest type writes the same jw_polyvkey type name and version into its saved text.
    JwRecordPtr honest(create_honest_polyvkey("44100 1024 0.1 0 8 kbd"));
    setModuleSaved(honest.get(), 1);
    std::ostringstream honestSaved;
    writeModuleState(honest.get(), honestSaved, "");
    EXPECT_NE(honestSaved.str().find("jw_polyvkey kbd version 2"), std::string::npos) << honestSaved.str();
}

TEST(JwPolyvkey, AVersionOneStateBecomesReferenceSemitoneAndFine)
{
    struct Case {
        const char* text;
        int octave, semitone;
        // The cases compute with 466.16 and 415.3, so tuning_dec counts hundredths of tuning_int.
        double semitones; // the loaded reference against A 440, in semitones
    } cases[] = {
        {"tuning_int 466 tuning_dec 16 }", 0, 1, 12.0 * std::log2(466.16 / 440.0)},
        {"tuning_int 440 tuning_dec 0 }", 0, 0, 0.0},
        {"semitone_detune 12 tuning_int 440 tuning_dec 0 }", 1, 0, 0.0},
        {"tuning_int 415 tuning_dec 30 }", 0, -1, 12.0 * std::log2(415.3 / 440.0)},
    };
    for (const Case& c : cases) {
        JwRecordPtr r(create_jw_polyvkey("44100 1024 0.1 0 4 kbd"));
        std::istringstream in(c.text);
        loadModuleBlock(r.get(), in, "jw_polyvkey", 1);
        t_poly_keyboard& kb = *polyKeyboard(r.get());
        EXPECT_EQ(kb.tuningNoteRef.data.value, 60) << c.text;
        EXPECT_EQ(kb.octaveDetune.data.value, c.octave) << c.text;
        EXPECT_EQ(kb.semitoneDetune.data.value, c.semitone) << c.text;
        // The fine part is what is left after rounding to the nearest semitone, and the stored
        // fine value is that amount divided by 12.
        const double fineSemitones = c.semitones - std::round(c.semitones);
        EXPECT_NEAR(kb.fineTuning().data.value * 12.0, fineSemitones, 1e-5) << c.text;
    }
    JwRecordPtr r(create_jw_polyvkey("44100 1024 0.1 0 4 kbd"));
    std::istringstream in("tuning_int 466 tuning_dec 16 }");
    loadModuleBlock(r.get(), in, "jw_polyvkey", 1);
    // Worked value: 466.16 Hz lies about 0.00014 semitone below a semitone above 440 Hz, and
    // dividing by 12 gives about -1.2e-5.
    EXPECT_NEAR(polyKeyboard(r.get())->fineTuning().data.value, -0.00001, 0.000005);
}

TEST(JwPolyvkey, PolyphonyMessagesKeepToTheBuiltVoices)
{
    struct Case {
        int voices;
        int unison;
        float polyphony;
        int active, slots, unisonInUse;
    } cases[] = {
        {8, 2, 0, 4, 1, 2},  // four copies need four voices
        {2, 2, 0, 2, 1, 1},  // two voices: two copies at most
        {8, 0, 62, 8, 8, 0}, // never more than the line's voices
        {8, 0, 3, 5, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voices);
        Rig rig(jwSetup(create_jw_polyvkey, "0.1 0 " + std::to_string(c.voices), c.voices));
        ASSERT_TRUE(rig.built);
        rig.set(7, static_cast<float>(c.unison));
        rig.runTo(256);
        // Polyphony arrives as a position message for parameter 26 carrying an integer value,
        // after the unison setting has already run for 256 samples.
        ParameterMessage m;
        m.kind = kMessagePosition;
        m.parameterId = 26;
        m.moduleId = rig.record()->id;
        m.value.i = static_cast<int>(c.polyphony);
        deliverModuleMessage(rig.record(), &m);
        rig.runTo(512);
        EXPECT_EQ(rig.kb().polyphony(), c.active);
        EXPECT_EQ(rig.kb().noteVoiceCount(), c.slots);
        EXPECT_EQ(rig.kb().unisonMode(), c.unisonInUse);
    }
    Rig zentora(jwSetup(create_zentora_jw_polyvkey, "0.1 0 128", 128));
    ASSERT_TRUE(zentora.built);
    zentora.set(26, 126);
    zentora.runTo(256);
    EXPECT_EQ(zentora.kb().polyphony(), 128);
}

TEST(JwPolyvkey, FirstNotesGapUnlessHonestAndStealsGapByMode)
{
    // Velocities come out as the MIDI value over 128, so 100 reads as 0.78125.
    const float v100 = 100.0f / 128.0f;
    struct Case {
        const char* name;
        ModuleFactory factory;
        int voices;
        bool mono;
        std::vector<std::pair<uint32_t, int>> notes;
        int voice;
        uint32_t at;
        int gap;
    } cases[] = {
        {"a first note gaps 16 samples", create_jw_polyvkey, 4, false, {{100, 72}}, 0, 100, 16},
        {"an honest first note opens at once", create_honest_polyvkey, 4, false, {{100, 72}}, 0, 100, 0},
        {"a steal gaps 400 samples", create_jw_polyvkey, 2, false, {{0, 60}, {10, 62}, {1000, 72}}, 0, 1000, 400},
        {"an honest steal gaps 16 samples", create_honest_polyvkey, 2, false, {{0, 60}, {10, 62}, {1000, 72}}, 0,
         1000, 16},
        {"a legato mono note gaps 16 samples", create_jw_polyvkey, 2, true, {{0, 60}, {1000, 72}}, 0, 1000, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(jwSetup(c.factory, "0.1 0 " + std::to_string(c.voices), c.voices));
        ASSERT_TRUE(rig.built);
        if (c.mono)
            rig.set(5, 0);
        // In the steal cases, notes 60 and 62 fill both voices, so 72 at 1000 takes voice 0.
        for (const auto& [t, note] : c.notes)
            rig.note(t, note, 100);
        rig.runTo(2048);
        const test::ProbeLog& v = rig.voice(c.voice);
        // Note 72 reads 1.0 because pitch is (note - 60) / 12.
        EXPECT_FLOAT_EQ(v.pitch(c.at), 1.0f);
        EXPECT_FLOAT_EQ(v.velocity(c.at), v100);
        // The gate must stay at zero for exactly gap samples from the note and open on the next
        // one.
        for (uint32_t t = c.at; t < c.at + static_cast<uint32_t>(c.gap); ++t)
            ASSERT_EQ(v.gate(t), 0.0f) << t;
        EXPECT_EQ(v.gate(c.at + static_cast<uint32_t>(c.gap)), 1.0f);
    }
}

TEST(JwPolyvkey, StretchErrorAndTuningTypeShapeThePitch)
{
    Rig rig(jwSetup(create_jw_polyvkey, "0.1 0 4", 4));
    ASSERT_TRUE(rig.built);
    rig.set(2, 1.008f);
    rig.note(0, 81, 100);
    rig.set(18, 0);
    rig.runTo(256);
    // With tuning type 0, the octave from 69 to 81 is scaled by the 1.008 stretch and 0.75 is
    // added for the nine semitones from 60 to 69, giving 1.758.
    EXPECT_NEAR(rig.voice(0).pitch(100), (81.0 - 69.0) / 12.0 * 1.008 + 0.75, 1e-6);

    Rig plain(jwSetup(create_jw_polyvkey, "0.1 0 4", 4));
    plain.set(18, 1);
    plain.set(2, 1.008f);
    plain.set(3, 0.02f);
    plain.note(0, 81, 100);
    plain.runTo(256);
    // (81 - 60) / 12 gives 1.75 exactly, with no stretch applied.
    EXPECT_FLOAT_EQ(plain.voice(0).pitch(100), 1.75f) << "tuning type 1 ignores stretch and error";
}

TEST(JwPolyvkey, RetuningEventsVelocityAndTheTenVoltLimit)
{
    Rig rig(jwSetup(create_jw_polyvkey, "0.1 0 4", 4));
    ASSERT_TRUE(rig.built);
    // Note 60 is retuned to 0.01 and note 61 to 30, which is beyond what the output may carry.
    rig.retune(0, 60, 0.01f);
    rig.retune(0, 61, 30.0f);
    rig.send(0, 0xF0, 0x80, 200, 0); // a note byte beyond 127 retunes nothing
    rig.note(100, 60, 127);
    rig.note(100, 61, 64);
    rig.runTo(512);
    EXPECT_NEAR(rig.voice(0).pitch(200), 0.01f, 1e-7f);
    // 127 / 128 = 0.9921875.
    EXPECT_FLOAT_EQ(rig.voice(0).velocity(200), 0.9921875f);
    EXPECT_EQ(rig.voice(1).pitch(200), 10.0f) << "held at 10 volts";
    // The table keeps the retuned pitch for later note-ons.
    rig.off(600, 60);
    rig.note(700, 60, 100);
    rig.runTo(1024);
    EXPECT_NEAR(rig.voice(0).pitch(800), 0.01f, 1e-7f);
}

TEST(JwPolyvkey, AlternativeUnisonSwitchesAndUnisonChangesReleaseEveryVoice)
{
    Rig rig(jwSetup(create_jw_polyvkey, "0.1 0 8", 8));
    ASSERT_TRUE(rig.built);
    rig.note(0, 60, 100);
    rig.runTo(512);
    EXPECT_EQ(rig.voice(0).gate(500), 1.0f);
    // Parameter 29 is set before 28, and the mode parameter then reads 2; clearing 28 brings it
    // back to 0.
    rig.set(29, 1);
    rig.set(28, 1);
    EXPECT_EQ(rig.kb().unisonModeParameter.data.value, 2);
    rig.runTo(1024);
    EXPECT_EQ(rig.voice(0).gate(600), 0.0f) << "the unison change released the held note";
    rig.set(28, 0);
    EXPECT_EQ(rig.kb().unisonModeParameter.data.value, 0);
}

TEST(JwPolyvkey, BendRampsInAStraightLineAndAChangeWaitsForItsEnd)
{
    // The 0.1667 in the line is the full bend swing, and a block of 100 samples puts the second
    // bend inside the ramp.
    Rig rig(jwSetup(create_jw_polyvkey, "0.1667 0 2", 2));
    ASSERT_TRUE(rig.built);
    rig.block = 100;
    rig.note(0, 60, 100);
    rig.bend(0, 16383);
    rig.bend(300, 8192); // during the ramp: waits for its end
    rig.runTo(2000);
    // A bend of 16383 lies 8191 steps above the centre of 8192, hence 8191 / 8192 of the swing.
    const float top = 0.1667f * 8191.0f / 8192.0f;
    const test::ProbeLog& v = rig.voice(0);
    for (uint32_t t : {0u, 200u, 400u, 799u})
        EXPECT_NEAR(v.pitch(t), top * static_cast<float>(t) / 800.0f, 2e-6f) << t;
    EXPECT_NEAR(v.pitch(800), top, 1e-6f);
    // The rest position is taken once the ramp has ended and reached 800 samples later.
    EXPECT_NEAR(v.pitch(1200), top / 2.0f, 2e-6f);
    EXPECT_NEAR(v.pitch(1600), 0.0f, 1e-6f);
    EXPECT_NEAR(v.pitch(1900), 0.0f, 1e-6f);
}

TEST(JwPolyvkey, UnisonModeTwoRepeatsSlotZeroDelayedAndDetuned)
{
    Rig rig(jwSetup(create_jw_polyvkey, "0.1 0 8", 8));
    ASSERT_TRUE(rig.built);
    rig.set(7, 2);
    rig.runTo(512);
    rig.note(600, 72, 100);
    rig.runTo(4096);
    // Each unison copy starts L samples after the one before it, so voices 2, 4 and 6 trail voice
    // 0 by 220, 440 and 660 samples.
    const int L = 220; // int(0.005 s x 44100 Hz)
    const float U = polyKeyboard(rig.record())->unisonDetuning().data.value;
    EXPECT_EQ(rig.kb().noteVoiceCount(), 2);
    struct Copy {
        int voice, delays;
        float detune;
    } copies[] = {{2, 1, U}, {4, 2, -U}, {6, 3, 2 * U}};
    const test::ProbeLog& base = rig.voice(0);
    for (const Copy& c : copies) {
        const test::ProbeLog& copy = rig.voice(c.voice);
        const uint32_t d = static_cast<uint32_t>(c.delays * L);
        // Every third sample from 600 to 2000 is compared with voice 0, shifted by the copy's
        // delay.
        for (uint32_t t = 600; t < 2000; t += 3) {
            ASSERT_EQ(copy.gate(t + d), base.gate(t)) << c.voice << " at " << t;
            ASSERT_NEAR(copy.pitch(t + d), base.pitch(t) + c.detune, 1e-6f) << c.voice << " at " << t;
            ASSERT_EQ(copy.velocity(t + d), base.velocity(t)) << c.voice << " at " << t;
        }
        // One sample before its delay has passed, each copy is still silent.
        EXPECT_EQ(copy.gate(600 + d - 1), 0.0f);
    }
    // Zero detune is allowed and meant: the copies then sound in tune.
    Rig plain(jwSetup(create_jw_polyvkey, "0.1 0 8", 8));
    plain.set(7, 1);
    // Parameter 8 is set to zero, and voice 4 then plays note 72 at exactly 1.0 with no offset.
    plain.set(8, 0);
    plain.note(600, 72, 100);
    plain.runTo(2048);
    EXPECT_EQ(plain.voice(4).pitch(600 + static_cast<uint32_t>(L) + 100), 1.0f);
}

TEST(JwPolyvkey, HugeUnisonDelaysStayInsideTheRings)
{
    Rig rig(jwSetup(create_jw_polyvkey, "0.1 0 8", 8));
    ASSERT_TRUE(rig.built);
    rig.set(7, 2);
    std::istringstream in("unisson_delay 1e30 }");
    // The 1e30 delay is loaded as saved text at version 2 after unison mode 2 has been set.
    loadModuleBlock(rig.record(), in, "jw_polyvkey", 2);
    rig.note(100, 72, 100);
    rig.runTo(2048);
    EXPECT_EQ(rig.voice(6).gate(1500), 0.0f) << "three delays of 43520 samples have not passed";
    EXPECT_EQ(rig.voice(0).gate(1500), 1.0f);
}

TEST(JwPolyvkey, TheWireVariantPlaysTheNotesOfItsWire)
{
    RigSetup s = jwSetup(create_jw_polyvkey_with_midi_input_wire, "0.1 0 4", 4);
    s.feed = true;
    Rig rig(s);
    ASSERT_TRUE(rig.built);
    rig.note(100, 64, 100);
    rig.runTo(512);
    // Note 64 comes in through the wire and gives (64 - 60) / 12, then the gate opens after the
    // 16-sample first-note gap at 116.
    EXPECT_FLOAT_EQ(rig.voice(0).pitch(100), 4.0f / 12.0f);
    EXPECT_EQ(rig.voice(0).gate(116), 1.0f);
}

TEST(JwPolyvkey, FollowsTheSynthsReceiveChannelForEngineLines)
{
    // The 1 in the line's second field makes the keyboard follow the channel selected on the
    // synth's MIDI input.
    Rig rig(jwSetup(create_jw_polyvkey, "0.1 1 4", 4));
    ASSERT_TRUE(rig.built);
    rig.midi->selectChannel(5);
    rig.note(600, 60, 100, 5);
    rig.note(600, 67, 100, 0);
    rig.runTo(1024);
    // Note 60 on channel 5 is played on voice 0 at pitch 0, while the note sent on channel 0 opens
    // no voice.
    EXPECT_EQ(rig.voice(0).pitch(700), 0.0f);
    EXPECT_EQ(rig.voice(1).gate(700), 0.0f) << "channel 1 is not read";
}

TEST(ZentoraJwPolyvkey, ReStrikesUnderThePedalTakeFreshVoicesAndShortGaps)
{
    Rig rig(jwSetup(create_zentora_jw_polyvkey, "0.1 0 4", 4));
    ASSERT_TRUE(rig.built);
    // The seed fixes the keyboard's random choices so that voice numbers and timings repeat from
    // run to run.
    rig.kb().seedRandom(321);
    // Controller 64 at 127 holds the pedal down for the whole test, so the release at 200 keeps
    // the note sounding.
    rig.cc(0, 64, 127);
    rig.note(100, 60, 100);
    rig.off(200, 60);
    // 88200 samples after the first strike is two seconds at 44.1 kHz, which halves the earlier
    // velocity's weight.
    rig.note(88300, 60, 40); // two seconds later, softer
    rig.note(90000, 64, 100);
    rig.note(90000, 67, 100);
    rig.note(90000, 72, 100);
    rig.note(95000, 76, 100); // every voice sounds under the pedal: a short gap
    rig.runTo(98000);
    // The re-strike sounds on voice 1 with a velocity of int(60 / 2 + 40) = 70; voice 0 lets go.
    EXPECT_EQ(rig.voice(0).gate(88300), 0.0f);
    EXPECT_FLOAT_EQ(rig.voice(1).velocity(88300), 70.0f / 128.0f);
    EXPECT_EQ(rig.voice(1).gate(88315), 0.0f);
    EXPECT_EQ(rig.voice(1).gate(88316), 1.0f) << "a silent voice gaps 16 samples";
    // 76 takes the oldest voice, which still sounds: 50 samples at 44.1 kHz, pitch within 1e-6 V.
    const int gap = static_cast<int>(44100.0f * 2.2675737e-05f * 50.0f);
    ASSERT_EQ(gap, 50);
    int voice = -1;
    // The stolen voice is found by its pitch, 16 / 12 for note 76, rather than by a fixed voice
    // number.
    for (int v = 0; v < 4; ++v)
        if (std::fabs(rig.voice(v).pitch(95000) - 16.0f / 12.0f) < 1e-5f)
            voice = v;
    ASSERT_GE(voice, 0);
    const test::ProbeLog& stolen = rig.voice(voice);
    EXPECT_EQ(stolen.gate(94999), 1.0f);
    for (uint32_t t = 95000; t < 95000 + static_cast<uint32_t>(gap); ++t)
        ASSERT_EQ(stolen.gate(t), 0.0f) << t;
    EXPECT_EQ(stolen.gate(95000 + static_cast<uint32_t>(gap)), 1.0f);
    EXPECT_NEAR(stolen.pitch(95000), 16.0f / 12.0f, 1.2e-6f);
    EXPECT_FLOAT_EQ(stolen.velocity(95000), 100.0f / 128.0f) << "the velocity stays unipolar";
}

TEST(JwPolyvkey, PlayingAllocatesNothingAndTakesNoLock)
{
    Rig rig(jwSetup(create_zentora_jw_polyvkey, "0.1 0 16", 16));
    ASSERT_TRUE(rig.built);
    rig.set(7, 2);
    rig.set(136, 1);
    rig.runTo(512);
    for (int k = 0; k < 8; ++k)
        rig.note(600 + 50 * static_cast<uint32_t>(k), 60 + k, 100);
    rig.bend(700, 12000);
    rig.cc(800, 64, 127);
    // The reserve keeps the test's own recording from allocating while the watch is counting.
    rig.writer.messages.reserve(4096); // the recording writer is the test's, not the audio thread's
    // The probes record into vectors reserved beforehand; the rest is the keyboard's own work.
    test::RealtimeWatch watch;
    rig.runTo(4096);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
