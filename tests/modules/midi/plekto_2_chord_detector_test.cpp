// The chord detectors' creators and what the second generation does differently: its parameter ids,
// its own tables and their failure, the playing modes, the inserted fifth and controller 52.
#include "chord_detector_rig.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "params/parameter.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>

namespace qel {
namespace {

using test::ev;

// Each creator gets the line "48000 1024 chords extra": the third word becomes the instance name
// and the trailing word does not stop creation. The expected parameter list is the generation's
// leading parameters followed by the shared display block. The second generation renumbers
// chord_mode, root_position and auto_strum and adds playing_mode at 100. A sample rate of 0 must
// make the same creator return null.
TEST(ChordDetectorCreators, RecordsHaveTheirPortsAndParametersInOrder)
{
    // Leading parameters of the first generation, with their ids, in list order.
    const std::vector<std::pair<const char*, int>> common = {
        {"chord_detection_time", 1}, {"chord_mode", 4}, {"auto_hammer_on", 5}, {"auto_strum", 6},
        {"root_position", 7}};
    // Appended after the leading parameters for both generations; ids 30 and 33 carry empty names.
    const std::vector<std::pair<const char*, int>> display = {
        {"DisplayString0", 20}, {"DisplayString1", 21}, {"DisplayString2", 22}, {"DisplayString3", 23},
        {"DisplayString4", 24}, {"DisplayString5", 25}, {"DisplayLowestFret", 26}, {"", 30},
        {"chord_omit_info", 31}, {"chord_matching_info", 32}, {"", 33}, {"chord_int_info", 34},
        {"use_rock_open_g", 40}};
    // One case per generation: its creator, the type name it must report, and the parameters
    // expected before the display block.
    const struct {
        CModule* (*factory)(const char*);
        const char* typeId;
        std::vector<std::pair<const char*, int>> leading;
    } cases[] = {
        {create_plekto_chord_detector, "plekto_chord_detector", common},
        {create_plekto_2_chord_detector,
         "plekto_2_chord_detector",
         {{"chord_detection_time", 1}, {"chord_mode", 101}, {"auto_hammer_on", 5}, {"auto_strum", 103},
          {"root_position", 102}, {"playing_mode", 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typeId);
        CModule* record = c.factory("48000 1024 chords extra");
        ASSERT_NE(record, nullptr) << engineDiagnostic();
        EXPECT_STREQ(record->typeName, c.typeId);
        EXPECT_STREQ(record->instanceName, "chords");
        ASSERT_EQ(record->inputCount, 1);
        ASSERT_EQ(record->outputCount, 1);
        EXPECT_TRUE(record->inputs[0]->carriesEvents);
        EXPECT_TRUE(record->outputs[0]->carriesEvents);
        // The count is asserted before the walk, so following next from first never runs past the
        // last entry.
        auto expected = c.leading;
        expected.insert(expected.end(), display.begin(), display.end());
        ASSERT_EQ(record->parameters->count, static_cast<int64_t>(expected.size()));
        ParameterEntry* e = record->parameters->first;
        for (const auto& [name, id] : expected) {
            EXPECT_STREQ(e->parameter->getName(), name);
            EXPECT_EQ(e->parameter->getIndex(), id);
            e = e->next;
        }
        freeModuleRecord(record);

        // Cleared first so the search below sees only the message from this failed creation.
        clearEngineDiagnostic();
        EXPECT_EQ(c.factory("0 1024 bad"), nullptr);
        EXPECT_NE(std::string(engineDiagnostic()).find(c.typeId), std::string::npos);
    }
}

// The per-instance tables match the shared ones in size but live at a different address, so they
// are objects owned by the detector.
TEST(ChordDetectorCreators, TheSecondGenerationHoldsThreeFilledTablesOfItsOwn)
{
    CModule* record = create_plekto_2_chord_detector("44100 1024 chords");
    ASSERT_NE(record, nullptr);
    const auto& d = *static_cast<Plekto2ChordDetectorModule*>(adaptedModule(record));
    EXPECT_EQ(d.generalTable().entries.size(), sharedGeneralChordTable().entries.size());
    EXPECT_EQ(d.openTable().entries.size(), sharedOpenChordTable().entries.size());
    EXPECT_EQ(d.movableTable().entries.size(), sharedMovableChordTable().entries.size());
    EXPECT_NE(&d.generalTable(), &sharedGeneralChordTable());
    EXPECT_FALSE(d.movableTable().entries.empty());
    freeModuleRecord(record);
}

// A detector whose third table cannot be built; the first two record what they held when it failed.
std::size_t generalEntriesAtFailure = 0;
// Sizes copied out inside the failing builder, before the exception unwinds the partly built
// detector.
std::size_t openEntriesAtFailure = 0;
// Set by the first two builders so the failing one can read their tables.
const ChordTable* builtGeneral = nullptr;
const ChordTable* builtOpen = nullptr;

// Passes three builders to the base constructor. The third dereferences builtGeneral and
// builtOpen, so it relies on both other builders having run first.
struct FailingDetector : Plekto2ChordDetectorModule {
    static void buildGeneral(ChordTable& t)
    {
        buildGeneralChordTable(t);
        builtGeneral = &t;
    }
    static void buildOpen(ChordTable& t)
    {
        buildOpenChordTable(t);
        builtOpen = &t;
    }
    static void fail(ChordTable&)
    {
        generalEntriesAtFailure = builtGeneral->entries.size();
        openEntriesAtFailure = builtOpen->entries.size();
        // createAdaptedModule turns this exception into a null record and the "can't create
        // module" diagnostic checked below.
        throw std::bad_alloc();
    }
    FailingDetector() : Plekto2ChordDetectorModule(TableBuilders{buildGeneral, buildOpen, fail}) {}
};

TEST(ChordDetectorCreators, ATableThatCannotBeBuiltLeavesTheCreatorWithoutARecord)
{
    clearEngineDiagnostic();
    CModule* record = createAdaptedModule<FailingDetector>("plekto_2_chord_detector", "44100 1024 chords");
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(std::string(engineDiagnostic()), "can't create module plekto_2_chord_detector\n");
    // Both tables were full when the third failed.
    EXPECT_GT(generalEntriesAtFailure, 0u);
    EXPECT_GT(openEntriesAtFailure, 0u);
    // The next detector is built whole.
    record = create_plekto_2_chord_detector("44100 1024 chords");
    ASSERT_NE(record, nullptr);
    freeModuleRecord(record);
}

// Parameter 100 is playing_mode: it is Keyboard by default, and the value 2.0 selects Loops.
TEST(Plekto2ChordDetector, PlayingModeIsReadByLinkedModules)
{
    DetectorRig rig(create_plekto_2_chord_detector);
    auto& d = static_cast<Plekto2ChordDetectorModule&>(rig.detector());
    EXPECT_EQ(d.playingMode(), ChordDetectorModule::kKeyboard);
    rig.message(100, 2.0f);
    EXPECT_EQ(d.playingMode(), ChordDetectorModule::kLoops);
}

// Detection time 0.005 s. Keys 55 and 64 land at indices 3 and 1 of strings().
TEST(Plekto2ChordDetector, LeavingKeyboardModeReleasesTheHeldKeysTheKeyboardWay)
{
    DetectorRig rig(create_plekto_2_chord_detector);
    rig.message(1, 0.005f);
    rig.press(ms(10), 55);
    rig.press(ms(10), 64);
    rig.playTo(1024);
    ASSERT_EQ(rig.strings(), (std::array<int, 6>{-1, 64, -1, 55, -1, -1}));
    rig.message(100, 1.0f); // Guitarist, in force from the next block
    // The mode change was sent during the block ending at 1024, so the releases are all stamped
    // 1024, the start of the next block. CC 51's value 17 divided by 16 gives alternate string 1,
    // and CC 52 carries note 64.
    rig.playTo(1536);
    // Released under Keyboard: each string stops as its key goes, the remaining one becomes the bass.
    EXPECT_EVENTS(rig.from(1024), {noteOff(1024, 3, 55), guitarCc(1024, 51, 17), guitarCc(1024, 52, 64),
                                   guitarCc(1024, 53, 1), noteOff(1024, 1, 64)});
    EXPECT_EQ(rig.strings(), (std::array<int, 6>{-1, -1, -1, -1, -1, -1}));
    // Nothing is held any more: a new key alone makes the next chord.
    rig.press(2048, 48);
    rig.playTo(3072);
    // Key 48 alone gives pitch class 48 % 12 = 0.
    EXPECT_EQ(rig.soundingPitchClasses(), std::set<int>{0});
}

// Both generations play the same three keys. Only the second is switched to mode 1, and only the
// low 11 bits of the chord code are compared. The two expected codes differ in the single bit
// 0x40.
TEST(Plekto2ChordDetector, ASeventhWithoutFifthGetsItsFifthBeforeTheLookup)
{
    // C E Bb: the first generation looks up the seventh without fifth, the second the full seventh.
    for (CModule* (*factory)(const char*) : kDetectorFactories) {
        DetectorRig rig(factory);
        if (rig.second())
            rig.message(100, 1.0f);
        // Played to 512 first so the mode message is in force before the keys at 600.
        rig.playTo(512);
        for (int key : {48, 52, 58})
            rig.press(600, key);
        rig.playTo(2048);
        SCOPED_TRACE(rig.module->typeName);
        EXPECT_EQ(rig.code() % 2048, rig.second() ? 0x248 : 0x208);
        EXPECT_EQ(rig.name(), "C7");
    }
}

// The first CC 51 on status 0xB6 must be followed at once by CC 52. 51's value divided by 16 gives
// the alternate string, and 52's value gives its note. For the C-E-G chord that note must be C or
// G, at or above the string's open note.
TEST(Plekto2ChordDetector, TheAlternateBassNoteFollowsTheBassStrings)
{
    DetectorRig rig(create_plekto_2_chord_detector);
    rig.message(100, 1.0f);
    rig.playTo(512);
    for (int key : {48, 52, 55})
        rig.press(600, key);
    rig.playTo(2048);
    const auto out = rig.events(1);
    const auto cc51 = std::find_if(out.begin(), out.end(), [](const MidiEvent& e) { return e.status == 0xB6 && e.data1 == 51; });
    ASSERT_NE(cc51, out.end());
    ASSERT_NE(cc51 + 1, out.end());
    EXPECT_EQ(cc51[1].data1, 52);
    const int altString = cc51->data2 / 16;
    const int altNote = cc51[1].data2;
    EXPECT_GE(altNote, kOpenNotes[static_cast<std::size_t>(altString)]);
    EXPECT_TRUE(altNote % 12 == 0 || altNote % 12 == 7) << altNote; // the root or its fifth
    // No note-on and note-off pair sounds the alternate bass in this generation.
    for (const MidiEvent& e : out) {
        // For each note-on, the low nibble of the status is the string, and its note must be the
        // one that string already holds.
        if ((e.status & 0xF0) == 0x90) {
            EXPECT_EQ(rig.stringNote(e.status & 0x0F), e.data1);
        }
    }
}

// Parameter 40 is use_rock_open_g. The strings afterwards carry exactly the notes of the shape
// played, so the stored flag changed nothing.
TEST(Plekto2ChordDetector, RockOpenGIsStoredButNotApplied)
{
    DetectorRig rig(create_plekto_2_chord_detector);
    rig.message(40, 1.0f);
    ChordShape openG;
    openG.set(6, 3, 2, 0, 0, 0, 3, true, 7);
    MidiEventList list;
    ChordDetectorProbe{rig.detector()}.play(list, openG, 0);
    EXPECT_EQ(rig.strings(), (std::array<int, 6>{67, 59, 55, 50, 47, 43}));
}

// Runs both generations in modes 0 and 1 with auto strum on.
TEST(ChordDetectors, ProcessingNeitherAllocatesNorLocks)
{
    for (CModule* (*factory)(const char*) : kDetectorFactories) {
        for (int mode : {0, 1}) {
            DetectorRig rig(factory);
            rig.message(100, static_cast<float>(mode));
            rig.autoStrum(true);
            // The whole performance sits on the source's wire; the engine's advance hands it over.
            MidiEventList* in = getOutputEvents(rig.sources[0], 1);
            uint32_t t = 100;
            // Each round adds 148 + 11 + 5 + 2400 = 2564 samples. Starting at t = 100, the eight
            // rounds plus the final 50 end at t = 20662.
            for (int round = 0; round < 8; ++round) {
                for (int key : {45 + round, 52 + round, 57 + round, 61 + round})
                    in->add(t += 37, 0x90, static_cast<uint8_t>(key), 90);
                in->add(t += 11, 0xB6, 16, 100);
                // Controller 64 (sustain) alternates between off and on from round to round.
                in->add(t += 5, 0xB0, 64, round % 2 ? 127 : 0);
                for (int key : {45 + round, 52 + round, 57 + round, 61 + round})
                    in->add(t += 600, 0x80, static_cast<uint8_t>(key), 64);
            }
            // Controller 120 (all sound off) closes the performance.
            in->add(t += 50, 0xB0, 120, 0);
            // Created after the list is filled, so only the processing loop below is measured.
            const test::RealtimeWatch watch;
            // Runs until done passes t + 4000 = 24662, which is 49 blocks of 512. Each block is
            // processed before the wire advances by the same 512 samples.
            for (uint32_t done = 0; done < t + 4000; done += 512) {
                rig.module->processBlock(rig.module, 512);
                rig.pool->advanceEvents(512);
            }
            EXPECT_EQ(watch.counts().allocations, 0);
            EXPECT_EQ(watch.counts().locks, 0);
        }
    }
}

} // namespace
} // namespace qel
