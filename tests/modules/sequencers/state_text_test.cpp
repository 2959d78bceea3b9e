// The sequencers' state text: keyed lines, pattern and song lines, the older positional layout,
// the one-pattern and one-song items, and what a load leaves alone.
#include "sequencer_rig.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace qel::test {
namespace {

// The lines of a text that start with prefix.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // getline drops the newline, so each returned line keeps only the trailing space the saved
    // text had, as the expected strings below show. rfind(prefix, 0) looks only at position 0,
    // which makes it a starts-with test.
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

// Edits one step of the displayed pattern in the type's own ids.
void editStep(SequencerRig& rig, const std::string& type, int k)
{
    // Both dual-gate types take two ids per step. The reload test compares 176 + k and 224 + k for
    // every type, so an edit must land on ids that the type actually has.
    if (type == "sequencer_dg_s" || type == "sequencer_dg") {
        rig.send(176 + k, 1.0f);
        rig.send(224 + k, 64.0f);
    } else if (type == "sequencer") {
        rig.send(96 + k, 1.0f);
        // The value is 67 + 20 * 128 = 2627, a single number carrying two parts of seven bits
        // each.
        rig.send(16 + k, 67.0f + 20.0f * 128.0f);
        rig.send(32 + k, 104.0f);
        rig.send(48 + k, 64.0f);
        rig.send(80 + k, 1.0f);
    } else if (type.rfind("sequencer_cv", 0) == 0) {
        rig.send(160 + k, 3.0f);
        rig.send(10004, 1.0f);
    } else {
        rig.send(96 + k, 1.0f);
    }
}

TEST(SequencerStateText, EveryTypeReloadsWhatItSaved)
{
    for (const SequencerType& type : kSequencerTypes) {
        SequencerRig original(type.factory);
        original.send(4, 129.0f);
        original.send(5, 3.0f);
        original.send(6, 64.0f);
        original.send(7, 2.0f);
        original.send(14, 1.0f);
        original.send(10, 1.0f);
        original.send(10000, 5.0f);
        editStep(original, type.id, 9);
        // A type that refuses this message must be one of the sequencer_sg types. The assertion
        // states this, so a change in which types accept 112 + 6 shows up here.
        if (original.message(112 + 6, 1.0f) != 0) {
            ASSERT_EQ(std::string(type.id).rfind("sequencer_sg", 0), 0u) << type.id;
        }
        // Only the song types get song edits. For the others, the song ids stay at their defaults
        // on both rigs.
        if (type.songs) {
            original.send(10001, 2.0f);
            original.send(11, 1.0f);
            original.send(1010, 4.0f);
            original.send(320 + 1, 6.0f);
            original.send(384 + 1, 2.0f);
            original.send(336 + 0, 1.0f);
            original.send(352 + 0, 3.0f);
        }
        const std::string text = original.saveText();

        // The copy is set running and moved 2 * 60 + 7 = 127 pulses in before the load. This lets
        // the test show that a load keeps the step and the pulse counter where they were.
        SequencerRig copy(type.factory);
        copy.send(10, 1.0f);
        copy.startFromTheTop();
        copy.pulses(2 * 60 + 7);
        const int step = copy.core().step;
        const int pulse = copy.core().pulseCounter;
        copy.takeSent();
        copy.load(text);
        EXPECT_EQ(copy.saveText(), text) << type.id;
        EXPECT_EQ(copy.core().step, step) << type.id;
        EXPECT_EQ(copy.core().pulseCounter, pulse) << type.id;
        // The list joins every id touched above for any type. Each id is compared between the copy
        // and the original, whichever type owns it.
        for (int id : {4, 5, 6, 7, 10, 14, 10000, 176 + 9, 224 + 9, 96 + 9, 16 + 9, 32 + 9, 48 + 9, 80 + 9, 160 + 9,
                       10004, 112 + 6, 10001, 11, 304, 320 + 1, 384 + 1, 352 + 0})
            EXPECT_EQ(copy.panel(id), original.panel(id)) << type.id << " id " << id;
        EXPECT_FALSE(copy.takeSent().empty()) << type.id << ": a load shows every value";
    }
}

TEST(SequencerStateText, TheSongPositionStaysThroughALoad)
{
    SequencerRig rig(create_sequencer_dg_s);
    auto& song = rig.as<GateSequencer<true, true>>().song();
    rig.send(11, 1.0f);
    for (int k = 0; k < 4; ++k)
        rig.send(320 + k, 1.0f);
    const std::string text = rig.saveText();
    rig.startFromTheTop();
    // 2 * 16 * 60 + 5 pulses is expected to put the song on row 2.
    rig.pulses(2 * 16 * 60 + 5);
    EXPECT_EQ(song.currentRow, 2);
    // The load must not move the song back to row 0. Row 3 is the last of the four rows filled
    // before saving, so it is the last used row.
    rig.load(text);
    EXPECT_EQ(song.currentRow, 2);
    EXPECT_EQ(song.lastUsedRow, 3);
}

TEST(SequencerStateText, TheDefaultPatternLineOfEachType)
{
    // Each dual-gate pattern line holds nine words after the header. The multi type holds sixteen
    // step words and one more word.
    const std::string nine = "0 0 0 0 0 0 0 0 0 ";
    std::string multi = "p 7f fff ";
    for (int k = 0; k < 16; ++k)
        multi += "3c3f0063 ";
    multi += "0 ";
    const std::map<std::string, std::string> expected = {
        {"sequencer_dg_s", "p 7f fff " + nine},
        {"sequencer_dg", "p 7f fff " + nine},
        {"sequencer_sg_s", "p 7f fff 0 "},
        {"sequencer_sg", "p 7f fff 0 "},
        {"sequencer_cv_s", "p 7f fff 40404040 40404040 40404040 40404040 "},
        {"sequencer_cv", "p 7f fff 40404040 40404040 40404040 40404040 "},
        {"sequencer", multi},
    };
    for (const SequencerType& type : kSequencerTypes) {
        SequencerRig rig(type.factory);
        const std::vector<std::string> lines = linesStarting(rig.saveText(), "p ");
        // Every type saves 32 pattern lines. Item 10000 must match the first of them plus a
        // newline, because pattern 0 is on display by default.
        ASSERT_EQ(lines.size(), 32u) << type.id;
        EXPECT_EQ(lines.front(), expected.at(type.id)) << type.id;
        EXPECT_EQ(rig.saveItem(10000), expected.at(type.id) + "\n") << type.id;
    }
}

TEST(SequencerStateText, TheKeyedLinesOfAGateSequencer)
{
    SequencerRig rig(create_sequencer_sg_s);
    // A swing of 64 is written as 0.251969.
    rig.send(6, 64.0f);
    rig.send(96 + 0, 1.0f);
    rig.send(96 + 15, 1.0f);
    // Keyed lines are indented two spaces with their names padded to one width. The pattern block
    // follows "patterns 32" and the song block follows "songs 8", with eight zeros on each song
    // line.
    std::string expected = "  current_state     0\n"
                           "  clock_source      0\n"
                           "  tempo_coarse      120\n"
                           "  tempo_fine        0\n"
                           "  swing             0.251969\n"
                           "  play_mode         0\n"
                           "  current_pattern   0\n"
                           "  get_pattern       0\n"
                           "  once              0\n"
                           "  patterns          32\n"
                           "p 7f fff 8001 \n";
    for (int p = 1; p < 32; ++p)
        expected += "p 7f fff 0 \n";
    expected += "  current_song      0\n"
                "  mode              0\n"
                "  songs             8\n";
    for (int s = 0; s < 8; ++s)
        expected += "0 0 0 0 0 0 0 0 \n";
    EXPECT_EQ(rig.saveText(), expected);
}

TEST(SequencerStateText, PatternLinesKeepTimesVelocitiesAndFlags)
{
    SequencerRig dual(create_sequencer_dg);
    dual.send(208 + 0, 64.0f);
    dual.send(224 + 3, 127.0f);
    dual.send(192 + 3, 1.0f);
    dual.send(112 + 9, 1.0f);
    // The whole line is pinned, including the trailing 0 words.
    EXPECT_EQ(dual.saveItem(10000), "p 79 99f 40000000 7f 0 0 0 0 0 0 1000000 \n");
    SequencerRig dualCopy(create_sequencer_dg);
    // loadItem returns 0 when the item is taken.
    EXPECT_EQ(dualCopy.loadItem(10000, dual.saveItem(10000)), 0);
    EXPECT_EQ(dualCopy.value(208 + 0), 64);
    EXPECT_EQ(dualCopy.value(224 + 3), 127);
    EXPECT_EQ(dualCopy.value(112 + 9), 1);

    SequencerRig multi(create_sequencer);
    multi.send(32 + 1, 104.0f);
    multi.send(16 + 1, 72.0f + 127.0f * 128.0f);
    multi.send(96 + 0, 1.0f);
    multi.send(80 + 1, 1.0f);
    // The item is split into words so that single steps can be checked without pinning the whole
    // multi line.
    const std::vector<std::string> words = [&] {
        std::istringstream in(multi.saveItem(10000));
        std::vector<std::string> w;
        std::string t;
        while (in >> t)
            w.push_back(t);
        return w;
    }();
    // 20 words are the 3 header words, the 16 step words and the last word.
    ASSERT_EQ(words.size(), 20u);
    EXPECT_EQ(words[4], "487f0067");
    EXPECT_EQ(words[19], "90000000");
    SequencerRig multiCopy(create_sequencer);
    multiCopy.loadItem(10000, multi.saveItem(10000));
    EXPECT_EQ(multiCopy.value(32 + 1), 103) << "104/127 saves as 103";
    // The untouched step 0 reads back 99, which is the 0x63 in the default word 3c3f0063.
    EXPECT_EQ(multiCopy.value(32 + 0), 99);
    EXPECT_EQ(multiCopy.value(80 + 1), 1);
    EXPECT_EQ(multiCopy.value(96 + 0), 1);

    SequencerRig cv(create_sequencer_cv);
    cv.send(160 + 5, 127.0f);
    cv.send(10004, 1.0f);
    // Step 5 falls in the second word, which holds steps 4 to 7, so 127 appears as the second byte
    // of 407f4040.
    EXPECT_EQ(cv.saveItem(10000), "p 7f 1fff 40404040 407f4040 40404040 40404040 \n");
}

TEST(SequencerStateText, ALineThatIsNoPatternLeavesItsPatternAndTheNextLineGoesOn)
{
    SequencerRig rig(create_sequencer_sg);
    rig.send(10000, 1.0f);
    rig.send(96 + 2, 1.0f);
    // The q line is not a pattern line. Pattern 1 keeps its gates, the last p line fills pattern
    // 2, and the keyed "once 1" after them is still read.
    rig.load("  patterns 3\np 7f fff ffff \nq 7f fff ffff \np 7f fff 1 \n  once 1");
    EXPECT_EQ(rig.value(96 + 2), 1) << "pattern 1 kept its gates";
    EXPECT_EQ(rig.value(14), 1);
    rig.send(10000, 2.0f);
    // Pattern 2 was loaded from the word 1. Step 15 being on and step 0 off shows that the lowest
    // bit is step 15.
    EXPECT_EQ(rig.value(96 + 15), 1);
    EXPECT_EQ(rig.value(96 + 0), 0);
}

TEST(SequencerStateText, SongItemsAndLines)
{
    SequencerRig rig(create_sequencer_cv_s);
    rig.send(1010, 2.0f);
    rig.send(320 + 0, 7.0f);
    rig.send(15, 1.0f);
    rig.send(384 + 0, 1.0f);
    EXPECT_EQ(rig.saveItem(10001), "  2\n  2\n  2\n  0  0  0  0  0\n  0  0  0  0  0\n  7  0  0  2  0\n");
    SequencerRig copy(create_sequencer_cv_s);
    copy.send(320 + 4, 9.0f);
    EXPECT_EQ(copy.loadItem(10001, rig.saveItem(10001)), 0);
    // The copy had row 4 set before the load. An equal save afterwards shows that the load clears
    // the song before reading it.
    EXPECT_EQ(copy.saveItem(10001), rig.saveItem(10001)) << "the song is cleared before it is read";
    // Item 10002 is refused and returns 1.
    EXPECT_EQ(copy.loadItem(10002, "1 2 3"), 1);
    SequencerRig noSongs(create_sequencer_cv);
    // A type without songs refuses the song item both for loading and for saving.
    EXPECT_EQ(noSongs.loadItem(10001, "0 0 0 1 0 0 0 0"), 1);
    std::ostringstream text;
    EXPECT_EQ(noSongs.module->saveStateAlt(noSongs.module, text, "", 10001), 1);
    // The song's positional line holds the same numbers as the item, flattened onto one line after
    // its three leading values.
    EXPECT_EQ(linesStarting(rig.saveText(), "2 2 2 ").front(), "2 2 2 0 0 0 0 0 0 0 0 0 0 7 0 0 2 0 ");
}

TEST(SequencerStateText, ThePatternItemNeverLoadsIntoTheSparePattern)
{
    SequencerRig rig(create_sequencer_sg_s);
    rig.send(11, 1.0f);
    rig.send(10, 1.0f);
    rig.send(1, 1.0f);
    rig.pulses(2); // an empty song plays the spare pattern
    // With the song on and empty, the spare pattern is the one playing.
    ASSERT_EQ(rig.core().currentPattern, kSparePattern);
    rig.send(10000, 4.0f);
    rig.loadItem(10000, "p 7f fff ffff \n");
    EXPECT_EQ(rig.value(96 + 3), 1);
    // The gates reach the panel's step ids, yet the saved item still shows no gates, as the test
    // name says the load never goes into the spare pattern.
    EXPECT_EQ(linesStarting(rig.saveItem(10000), "p ").front(), "p 7f fff 0 ");
}

TEST(SequencerStateText, ALoadEndsAtItsOwnClosingBrace)
{
    const char* texts[] = {
        "  patterns 3\nq 1 2 }\n  once 1\n}\n", "  songs 8\n0 999 0 1 }\n  once 1\n}\n",
        "  patterns 5\np 7f }\n  once 1\n}\n",  "1 0 120 }\n  once 1\n}\n",
        "  swing }\n  once 1\n}\n",              "  once 0 }\n  once 1\n}\n",
    };
    // Each text breaks off mid-line with a brace: a line that is not a pattern line, a song line
    // with 999, a short p line, a positional header, a keyed line with no value, and a keyed line
    // followed by the brace.
    for (const char* text : texts) {
        SequencerRig rig(create_sequencer_dg_s);
        std::istringstream in(text);
        EXPECT_EQ(rig.module->loadState(rig.module, in), 0);
        std::string next;
        in >> next;
        // The load must stop at the first brace. The next word left in the stream is "once", and
        // since once stays 0, that line was never applied.
        EXPECT_EQ(next, "once") << text;
        EXPECT_EQ(rig.value(14), 0) << text;
    }
}

// A positional text: the header, 32 patterns and (song types) 8 songs, in the type's order.
std::string positionalText(const std::string& type, int tempo, int gateStep)
{
    // The song types are sequencer and every type whose id ends in s.
    const bool songs = type == "sequencer" || type.back() == 's';
    std::ostringstream t;
    // The test below reads tempo 140 back as 139, swing 0.25 as 63, 3 as the value of 10000, 4 as
    // the displayed pattern and the closing 1 as once.
    t << "0 0 " << tempo << " 5 0.25 1 3 4 ";
    // Only the multi type carries two more header values, and its test reads the 1 back at id 12.
    if (type == "sequencer")
        t << "1 0 ";
    // This 2 is read back as the value of 10001.
    if (songs)
        t << "2 ";
    t << "1\n";
    for (int p = 0; p < 32; ++p) {
        t << "7 7 119 15 ";
        // Only the cv types carry a fifth word in each pattern header.
        if (type.rfind("sequencer_cv", 0) == 0)
            t << "1 ";
        for (int k = 0; k < 16; ++k) {
            // Only one step per pattern is gated, so the step from the first pass must be cleared
            // by the second pass.
            const int on = k == gateStep ? 1 : 0;
            if (type == "sequencer")
                t << on << " 62 63 0.5 0 0.5 ";
            else if (type.rfind("sequencer_dg", 0) == 0)
                t << on << " 0 0.5 0 ";
            else if (type.rfind("sequencer_cv", 0) == 0)
                t << (on ? 100 : 64) << " ";
            else
                t << on << " ";
        }
        t << "\n";
    }
    if (songs)
        for (int s = 0; s < 8; ++s)
            t << "0 1 1 2 0 1 1 0 3 0 0 0 0\n";
    return t.str();
}

TEST(SequencerStateText, APositionalTextOfEachTypeLoadsRepeatedUpToTheBrace)
{
    for (const SequencerType& type : kSequencerTypes) {
        SequencerRig rig(type.factory);
        // Two full positional texts are joined, and the load must read the whole of both before
        // the brace.
        rig.load(positionalText(type.id, 100, 2) + positionalText(type.id, 140, 6));
        EXPECT_EQ(rig.value(4), 139) << type.id << ": the second pass wins";
        EXPECT_EQ(rig.value(5), 5) << type.id;
        EXPECT_EQ(rig.value(6), 63) << type.id;
        EXPECT_EQ(rig.value(7), 1) << type.id;
        EXPECT_EQ(rig.value(10000), 3) << type.id;
        EXPECT_EQ(rig.value(14), 1) << type.id;
        EXPECT_EQ(rig.core().displayedPattern, 4) << type.id;
        const std::string id = type.id;
        // The step ids are 96 for sequencer and sequencer_sg, 176 for sequencer_dg and 160 for
        // sequencer_cv. The cv types store a value instead of a gate, 100 when on and 64 when off.
        const int stepId = id == "sequencer" || id.rfind("sequencer_sg", 0) == 0 ? 96 : id.rfind("sequencer_dg", 0) == 0 ? 176 : 160;
        EXPECT_EQ(rig.value(stepId + 6), stepId == 160 ? 100 : 1) << type.id;
        // Step 2 was gated only in the first pass, so it must be back off.
        EXPECT_EQ(rig.value(stepId + 2), stepId == 160 ? 64 : 0) << type.id;
        if (type.songs) {
            EXPECT_EQ(rig.value(10001), 2) << type.id;
            EXPECT_EQ(rig.value(320 + 1), 3) << type.id;
        }
        if (id == "sequencer") {
            EXPECT_EQ(rig.value(12), 1);
            // 62 + 63 * 128 + 16384 = 24510 comes from the step's 62 and 63 and the values after
            // them in the text.
            EXPECT_EQ(rig.value(16 + 6), 62 + 63 * 128 + 16384);
            EXPECT_EQ(rig.value(48 + 6), 64);
        }
        if (id.rfind("sequencer_dg", 0) == 0) {
            EXPECT_EQ(rig.value(208 + 6), 64);
        }
        if (id.rfind("sequencer_cv", 0) == 0) {
            EXPECT_EQ(rig.value(10004), 1);
        }
    }
}

} // namespace
} // namespace qel::test
