// Module state text: the exact layout, reading back, name tags, versions, skipped blocks, guards.
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/module_state.h"
#include "test_graph.h"
#include "test_parameter.h"
#include "test_synth.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordingWriter;
using test::TestGraph;
using test::TestParameter;
using test::TestTextParameter;

std::string fixture(const char* name)
{
    // Reads the whole fixture from the test directory's fixtures folder into one string.
    std::ifstream in(std::string(KORVEX_TEST_DIR) + "/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string saveTree(CModule* root)
{
    std::ostringstream out;
    // An empty indent makes the text start at column 0, as the fixtures do.
    writeModuleState(root, out, "");
    return out.str();
}

void load(CModule* root, const std::string& text)
{
    std::istringstream in(text);
    readModuleState(root, in, false);
}

TEST(ModuleStateText, OneFilterGivesSevenLines)
{
    TestGraph g;
    setModuleInstanceName(g.root, "ls");
    // The root is written only while saved is set; with it cleared nothing is written at all.
    g.root->saved = 1;
    CModule* filt = g.add("filt", 1, 1);
    setModuleTypeName(filt, "vlowpass2");
    TestParameter cutoff(1, "cutoff", 1000.0f);
    addModuleParameter(filt, &cutoff, 0);
    // Compared with the fixture character by character, so any change in spacing or number format
    // fails.
    EXPECT_EQ(saveTree(g.root), fixture("state_one_filter.txt"));
}

// A small tree: a versioned oscillator with an unsaved entry, a two-voice envelope with a text
// parameter and one whose text would read back wrong, and a mixer with an unnamed entry.
struct Tree {
    TestGraph g;
    CModule *osc, *env, *mix;
    TestParameter tune{1, "tune", 0.5f}, wave{2, "wave", 3.0f}, secret{3, "secret", 7.0f};
    TestParameter attack{1, "attack", 0.01f}, attack2{1, "attack", 0.01f};
    TestTextParameter name{2, "name", "pad"}, name2{2, "name", "pad"};
    TestTextParameter label{3, "label", "two words"};
    // The small negative g1 checks that the number reads back exactly; the entry with an empty
    // name is left out of the text.
    TestParameter g1{1, "g1", -1.5e-5f}, unnamed{2, "", 1.0f};

    Tree()
    {
        setModuleInstanceName(g.root, "ls");
        g.root->saved = 1;
        osc = g.add("osc", 0, 1);
        setModuleTypeName(osc, "vco");
        setModuleVersion(osc, 2);
        // A two-voice module: voice 1 gets its own parameters with the same ids, and the text
        // holds only one block for both voices.
        env = g.poly("env", 2, 1, 1);
        setModuleTypeName(env, "adsr");
        mix = g.add("mix", 2, 1);
        setModuleTypeName(mix, "mixer");
        addModuleParameter(osc, &tune, 0);
        addModuleParameter(osc, &wave, 0);
        // Never written, so loading leaves whatever value it has then.
        addModuleParameter(osc, &secret, kEntryNeverSaved);
        addModuleParameter(env, &attack, 0);
        addModuleParameter(env, &name, 0);
        addModuleParameter(env, &label, 0);
        CModule* env2 = moduleVoice(env, 1);
        addModuleParameter(env2, &attack2, 0);
        addModuleParameter(env2, &name2, 0);
        addModuleParameter(mix, &g1, 0);
        addModuleParameter(mix, &unnamed, 0);
    }
};

TEST(ModuleStateText, TreeLayoutLeavesOutCopiesUnsavedEntriesAndWhiteSpace)
{
    Tree t;
    clearEngineDiagnostic();
    EXPECT_EQ(saveTree(t.g.root), fixture("state_tree.txt"));
    // The label's value holds a space, so it is left out and the diagnostic names the entry and
    // its module; on loading it keeps its value.
    EXPECT_STREQ(engineDiagnostic(), "state text: label of env not written: white space in its name or value\n");

    std::ostringstream headers;
    writeModuleHeaders(headers, t.g.root);
    EXPECT_EQ(headers.str(), fixture("headers_tree.txt"));
}

TEST(ModuleStateText, OnlyTheFirstRecordIsWrittenAtTheTopAndUnsavedSubtreesNot)
{
    TestGraph g;
    CModule* a = g.add("a", 0, 0);
    g.add("b", 0, 0);
    // Saving a module that is not the root writes only its own record, not its sibling b.
    EXPECT_EQ(saveTree(a), "test_record a version 1\n{\n}\n");
    g.root->saved = 0;
    EXPECT_EQ(saveTree(g.root), "");
}

TEST(ModuleStateText, ReadingBackRestoresEveryValueIntoEveryVoice)
{
    Tree t;
    const std::string text = saveTree(t.g.root);
    // Every value is changed after saving, so each check shows the loaded text restored it.
    t.tune.setValue(0.0f);
    t.wave.setValue(0.0f);
    t.secret.setValue(1.0f);
    t.attack.setValue(9.0f);
    t.attack2.setValue(9.0f);
    t.name.setStringValue("lead");
    t.name2.setStringValue("lead");
    t.g1.setValue(0.0f);
    load(t.g.root, text);
    EXPECT_FLOAT_EQ(t.tune.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(t.wave.getValue(), 3.0f);
    EXPECT_FLOAT_EQ(t.secret.getValue(), 1.0f); // never written, so untouched
    EXPECT_FLOAT_EQ(t.attack.getValue(), 0.01f);
    EXPECT_FLOAT_EQ(t.attack2.getValue(), 0.01f); // the voice copy read the same block
    EXPECT_EQ(t.name.valueToString(), "pad");
    EXPECT_EQ(t.name2.valueToString(), "pad");
    EXPECT_FLOAT_EQ(t.g1.getValue(), -1.5e-5f);
    EXPECT_EQ(t.label.valueToString(), "two words");
    // The module takes the version written in the text.
    EXPECT_EQ(t.osc->loadedVersion, 2);
}

TEST(ModuleStateText, ReadsTheCLocaleWhateverTheHostLocale)
{
    Tree t;
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The answer is copied before the next setlocale call can replace it, and restored before the
    // checks.
    const std::string saved = previous ? previous : "C";
    // Where that locale is not installed the call fails and the test runs under the old one.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::string text = saveTree(t.g.root);
    t.tune.setValue(0.0f);
    load(t.g.root, text);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, fixture("state_tree.txt"));
    EXPECT_FLOAT_EQ(t.tune.getValue(), 0.5f);
}

TEST(ModuleStateText, LayoutIsToleratedAndUnknownBlocksAreSkipped)
{
    Tree t;
    // Braces on the same line or the next, entries on one line, an unknown block with a nested one
    // skipped whole, an unknown entry skipped, and a text ending inside the mixer's block.
    const std::string text =
        "main_synth ls version 1 {\n"
        "  gone ghost version 1 { x 1 nested inner version 1 { y 2 } }\n"
        "  vco osc version 2\n{ tune 0.25 unknown 5 }\n"
        "  mixer mix version 1 { g1 0.75\n";
    load(t.g.root, text); // the text ends early: what was read stays
    EXPECT_FLOAT_EQ(t.tune.getValue(), 0.25f);
    EXPECT_FLOAT_EQ(t.g1.getValue(), 0.75f);
}

TEST(ModuleStateText, VersionsAndTypesDecideTheLoadedVersion)
{
    struct Case {
        const char* type;
        int saved;
        int expected;
    };
    // With the matching type the loaded version is the saved one capped at the module's 2; under
    // another type name the module keeps its own 2.
    const Case cases[] = {{"vco", 3, 2}, {"vco", 1, 1}, {"other", 1, 2}};
    for (const Case& c : cases) {
        Tree t;
        const std::string text = std::string("main_synth ls version 1 {\n") + c.type + " osc version " +
                                 std::to_string(c.saved) + " {\n }\n}\n";
        load(t.g.root, text);
        EXPECT_EQ(t.osc->loadedVersion, c.expected) << c.type << c.saved;
    }
}

TEST(ModuleStateText, TaggedNamesMatchByTag)
{
    const std::string tag = "_0123abcd_4567_89ab_cdef_0123456789ab";
    const std::string other = "_ffffffff_4567_89ab_cdef_0123456789ab";
    struct Case {
        std::string record, saved;
        bool match;
    };
    // Two tagged names match by tag alone, even with different names after it; a tagged and an
    // untagged name match by the name after the tag; different tags never match, and a prefix that
    // is not shaped like the tag is not taken as one.
    const Case cases[] = {
        {tag + "oscillator", tag + "osc", true},
        {tag + "osc", "osc", true},
        {"osc", tag + "osc", true},
        {tag + "osc", other + "osc", false},
        {"osc", "osc", true},
        {"osc", "osc2", false},
        {"_short_x", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namesMatch(c.record.c_str(), c.saved.c_str()), c.match) << c.record << " / " << c.saved;
    EXPECT_TRUE(namesMatch(nullptr, nullptr));
    EXPECT_FALSE(namesMatch("osc", nullptr));

    // Reading a block saved under a tagged name into a group searches children by tag.
    TestGraph g;
    g.root->saved = 1;
    CModule* osc = g.add((tag + "oscillator").c_str(), 0, 0);
    TestParameter tune(1, "tune", 0.0f);
    addModuleParameter(osc, &tune, 0);
    // The block saved under the tag with name osc is found in the child named with the same tag
    // and oscillator.
    load(g.root, "main_synth test version 1 {\n vco " + tag + "osc version 1 { tune 0.5 }\n}\n");
    EXPECT_FLOAT_EQ(tune.getValue(), 0.5f);
}

TEST(ModuleStateText, GuardsAndFlagsDecideWhatIsRead)
{
    TestGraph g;
    g.root->saved = 1;
    CModule* locked = g.add("locked", 0, 0);
    CModule* open = g.add("open", 0, 0);
    TestParameter a(1, "a", 0.0f), never(2, "never", 0.0f), unguarded(3, "unguarded", 0.0f), b(1, "b", 0.0f);
    addModuleParameter(locked, &a, 0);
    addModuleParameter(open, &never, kEntryNeverLoaded);
    addModuleParameter(open, &unguarded, kEntryLoadedUnguarded);
    addModuleParameter(open, &b, 0);
    setModuleLoadProtected(locked, 1);
    const std::string text = "main_synth test version 1 {\n test_record locked version 1 { a 1 }\n"
                             " test_record open version 1 { never 1 unguarded 1 b 1 }\n}\n";
    // The first load writes only b: the load-protected module's a, the never-loaded entry and the
    // unguarded-only entry all stay at 0.
    load(g.root, text);
    EXPECT_EQ(a.getValue(), 0.0f);
    EXPECT_EQ(never.getValue(), 0.0f);
    EXPECT_EQ(unguarded.getValue(), 0.0f);
    EXPECT_EQ(b.getValue(), 1.0f);

    // With the guards lowered a and unguarded load as well, while the never-loaded entry still
    // does not.
    lowerModuleLoadGuard(locked);
    lowerModuleLoadGuard(open);
    load(g.root, text);
    EXPECT_EQ(a.getValue(), 1.0f);
    EXPECT_EQ(never.getValue(), 0.0f);
    EXPECT_EQ(unguarded.getValue(), 1.0f);
}

TEST(ModuleStateText, LoadingReportsEverySavedRecordsValuesToTheHostWriter)
{
    RecordingWriter writer;
    TestGraph g;
    g.root->saved = 1;
    CModule* r = g.add("r", 0, 0);
    r->hostWriter = &writer;
    TestParameter level(1, "level", 0.0f), hidden(2, "hidden", 0.0f);
    TestTextParameter text(3, "text", "abc");
    addModuleParameter(r, &level, 0);
    addModuleParameter(r, &hidden, kEntryHidden);
    addModuleParameter(r, &text, kEntryReportsText);
    // Only level is in the text, yet every entry that is not hidden is reported: level as a float
    // position of 0.5 × 127 = 63.5 and the text entry with its current text.
    load(g.root, "main_synth test version 1 {\n test_record r version 1 { level 0.5 }\n}\n");
    ASSERT_EQ(writer.messages.size(), 2u); // the hidden entry answers no query
    EXPECT_EQ(writer.messages[0].type, kGuiPositionFloat);
    EXPECT_EQ(writer.messages[0].moduleId, 600);
    EXPECT_FLOAT_EQ(writer.messages[0].value.f, 63.5f);
    EXPECT_EQ(writer.messages[1].type, kGuiTextCopy);
    EXPECT_EQ(writer.texts, (std::vector<std::string>{"abc"}));
}

TEST(ModuleStateText, RepublishingReportsEveryRecordEvenLoadProtectedOnes)
{
    RecordingWriter writer;
    TestParameter level(1, "level", 0.25f), other(1, "other", 0.5f);
    // Module a at id 600 is load-protected and b at 601 is not.
    test::HandBuiltSynth synth([&](test::HandBuiltSynth& s) {
        CModule* a = s.add("a", 0, 0);
        addModuleParameter(a, &level, 0);
        setModuleLoadProtected(a, 1);
        addModuleParameter(s.add("b", 0, 0), &other, 0);
    });
    ASSERT_TRUE(synth.init(nullptr, nullptr, &writer, nullptr, 44100, nullptr, nullptr, 0, 1));
    writer.messages.clear();
    synth.republishParameters();
    ASSERT_EQ(writer.messages.size(), 2u);
    EXPECT_EQ(writer.messages[0].moduleId, 600);
    EXPECT_EQ(writer.messages[1].moduleId, 601);
    // Republishing lowers a's guard for the report and raises it again afterwards.
    EXPECT_EQ(synth.moduleById(600)->loadGuard, 1); // raised again afterwards

    writer.messages.clear();
    synth.setRepublishFlag(false);
    // With the flag off the load-protected module is skipped.
    synth.republishParameters();
    ASSERT_EQ(writer.messages.size(), 1u);
    EXPECT_EQ(writer.messages[0].moduleId, 601);

    // Saving and loading through the synth by module id.
    std::ostringstream out;
    // Id 1 writes the whole tree from the root and answers 0; an unknown id answers -1.
    EXPECT_EQ(synth.saveState(1, out), 0);
    EXPECT_EQ(out.str(), "main_synth ls version 1\n{\n  test_record a version 1\n  {\n     level 0.25\n  }\n"
                         "  test_record b version 1\n  {\n     other 0.5\n  }\n}\n");
    EXPECT_EQ(synth.saveState(77, out), -1);
}

std::vector<std::string> altLog;
// Writes one line with the indent and the extra argument.
int saveAlt(CModule* r, std::ostream& out, const char* indent, int extra)
{
    out << indent << "data " << extra << '\n';
    return 0;
}
// Reads one word and value, logs them with the voice's name and the extra argument, then consumes
// the closing brace.
int loadAlt(CModule* r, std::istream& in, int extra)
{
    std::string word, value;
    in >> word >> value;
    altLog.push_back(std::string(r->instanceName) + ":" + word + "=" + value + "/" + std::to_string(extra));
    isEndOfBlock(in);
    return 0;
}

TEST(ModuleStateText, VersionLessFormCarriesItsOwnLayout)
{
    TestGraph g;
    CModule* seq = g.poly("seq", 2, 0, 0);
    // Only the module itself writes, but every voice reads: the form has no version, and both
    // voices read the same block, seq then seq_2, each with extra 9.
    seq->saveStateAlt = saveAlt;
    for (int v = 0; v < 2; ++v)
        moduleVoice(seq, v)->loadStateAlt = loadAlt;
    std::ostringstream out;
    writeModuleStateAlt(seq, out, "", 7);
    EXPECT_EQ(out.str(), "test_record seq\n{\n  data 7\n}\n");
    altLog.clear();
    std::istringstream in(out.str());
    readModuleStateAlt(seq, in, 9);
    EXPECT_EQ(altLog, (std::vector<std::string>{"seq:data=7/9", "seq_2:data=7/9"}));
}

TEST(ModuleStateText, EndOfBlockStopsAtBraceOrEndOfText)
{
    // White space is skipped and the brace consumed, so the next character is x; before a word
    // nothing past the white space is taken, and text that ends counts as the end of the block.
    std::istringstream in("  }x");
    EXPECT_TRUE(isEndOfBlock(in));
    EXPECT_EQ(in.get(), 'x');
    std::istringstream word(" value");
    EXPECT_FALSE(isEndOfBlock(word));
    EXPECT_EQ(word.get(), 'v');
    std::istringstream empty("   ");
    EXPECT_TRUE(isEndOfBlock(empty));
}

} // namespace
} // namespace qel
