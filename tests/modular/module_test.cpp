// Module records: message delivery to voice copies, parameter entries, defaults and groups.
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "params/modulatable_parameter.h"
#include "params/smooth_parameter.h"
#include "test_graph.h"
#include "test_parameter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::TestGraph;
using test::TestParameter;
using test::TestTextParameter;

// Names of the records whose handler ran, in call order. Each test clears it before use.
std::vector<std::string> deliveryLog;
std::vector<std::pair<int, int>> changeLog;

// This handler is installed on voice records. It logs the instance name first, so the log shows
// delivery order, then leaves the real work and the return value to defaultHandleMessage.
int logMessage(CModule* record, ParameterMessage* message)
{
    deliveryLog.push_back(record->instanceName);
    return defaultHandleMessage(record, message);
}

void logChange(CModule*, int id, int cause) { changeLog.emplace_back(id, cause); }

TEST(ModuleRecord, MessagesReachVoiceCopiesNewestFirstThenTheMaster)
{
    TestGraph g;
    // Voice 0 is the master record "env" itself, and voices 1 and 2 are the copies env_2 and
    // env_3, so the loop covers all three.
    CModule* env = g.poly("env", 3, 0, 1);
    for (int v = 0; v < 3; ++v)
        moduleVoice(env, v)->handleMessage = logMessage;
    deliveryLog.clear();
    ParameterMessage m;
    m.kind = kMessageValue;
    m.moduleId = env->id;
    deliverModuleMessage(env, &m);
    EXPECT_EQ(deliveryLog, (std::vector<std::string>{"env_3", "env_2", "env"}));
}

TEST(ModuleRecord, VoiceCopiesAreListedInCreationOrderAndSurviveRelease)
{
    TestGraph g;
    CModule* osc = g.poly("osc", 4, 0, 1);
    EXPECT_EQ(moduleVoiceCount(osc), 4);
    EXPECT_STREQ(moduleVoice(osc, 1)->instanceName, "osc_2");
    EXPECT_STREQ(moduleVoice(osc, 3)->instanceName, "osc_4");
    // Voice indexes run from 0 to count-1, so index 4 of a four-voice record is past the end and
    // gives null.
    EXPECT_EQ(moduleVoice(osc, 4), nullptr);
    EXPECT_EQ(moduleVoice(osc, 2)->master, osc);
    CModule* copies[2];
    // With room for two, the list starts from the newest copy, osc_4. This is the same
    // newest-first order that message delivery uses.
    EXPECT_EQ(listVoiceCopies(osc, copies, 2), 2);
    EXPECT_STREQ(copies[0]->instanceName, "osc_4");

    // Releasing the slaves detaches the copy list from the master and clears each copy's master
    // link. moduleVoice still finds the copies by index, as the next checks show.
    freeModuleSlaves(osc);
    EXPECT_EQ(osc->voiceCopies, nullptr);
    EXPECT_EQ(moduleVoiceCount(osc), 4);
    EXPECT_STREQ(moduleVoice(osc, 2)->instanceName, "osc_3");
    EXPECT_EQ(moduleVoice(osc, 2)->master, nullptr);
    EXPECT_EQ(moduleVoice(osc, 2)->saved, 1); // took the record's saved value
    EXPECT_EQ(moduleVoiceCount(nullptr), 0);
}

TEST(ModuleRecord, RegisteringAnExistingIdReplacesTheParameterAndKeepsTheFlags)
{
    TestGraph g;
    CModule* r = g.add("r", 0, 0);
    // The hook is set before any registration, so every addModuleParameter call lands in
    // changeLog, including the replacing one.
    r->parameterChanged = logChange;
    changeLog.clear();
    TestParameter first(12, "cutoff", 0.1f);
    TestParameter second(12, "cutoff2", 0.2f);
    TestParameter other(3, "reso", 0.3f);
    addModuleParameter(r, &first, kEntryHidden);
    addModuleParameter(r, &other, 0);
    // This uses the same id 12 as first, so the entry is reused. The count stays at 2, the
    // parameter pointer moves to second, and the kEntryHidden flag from the first registration
    // survives although 0 is passed here.
    addModuleParameter(r, &second, 0);
    EXPECT_EQ(r->parameters->count, 2);
    ParameterEntry* e = findParameterEntry(r, 12);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->parameter, &second);
    EXPECT_EQ(e->flags, kEntryHidden);
    EXPECT_EQ(changeLog, (std::vector<std::pair<int, int>>{{12, 0}, {3, 0}, {12, 0}}));
    EXPECT_EQ(findParameterByName(r, "reso")->parameter, &other);
    EXPECT_EQ(findParameterByName(r, "cutoff"), nullptr);

    ParameterMessage out;
    EXPECT_EQ(defaultGetParameterValue(r, 12, &out), 1); // hidden from queries
    EXPECT_EQ(defaultGetParameterValue(r, 3, &out), 0);
    EXPECT_EQ(out.kind, kMessagePositionFloat);
    // The default query reports a position on a 0..127 scale, so 0.3 becomes 38.1.
    EXPECT_FLOAT_EQ(out.value.f, 0.3f * 127.0f);
    EXPECT_EQ(out.moduleId, r->id);
    EXPECT_EQ(getModuleParameterMessage(r, 3, &out), 0);
    EXPECT_EQ(out.kind, kMessageValue);
    EXPECT_FLOAT_EQ(out.value.f, 0.3f);
}

TEST(ModuleRecord, AModulatableParameterBringsItsCompanion)
{
    TestGraph g;
    CModule* r = g.add("r", 0, 0);
    r->parameterChanged = logChange;
    changeLog.clear();
    ModulatableParameter<SmoothParameter_T<LinearDriver>> cutoff;
    cutoff.init(12, 0.0f, 1.0f, 0.5f, 441, "cutoff", 0);
    // Registering the modulatable parameter also files a second entry for its companion under id
    // 2755, with the same flags. Both registrations report cause 0.
    addModuleParameter(r, &cutoff, kEntryReportsText);
    ASSERT_EQ(r->parameters->count, 2);
    ParameterEntry* companion = findParameterEntry(r, 2755);
    ASSERT_NE(companion, nullptr);
    EXPECT_STREQ(companion->parameter->getName(), "cutoff_auto_modulator");
    EXPECT_EQ(companion->flags, kEntryReportsText);
    EXPECT_EQ(findParameterByName(r, "cutoff_auto_modulator"), companion);
    EXPECT_EQ(cutoff.getModulationKind(), 2);
    EXPECT_EQ(cutoff.modulation.ramp.length, 441);
    EXPECT_EQ(changeLog, (std::vector<std::pair<int, int>>{{12, 0}, {2755, 0}}));

    // Messages reach the companion by its id.
    ParameterMessage m;
    m.kind = kMessageValue;
    m.parameterId = 2755;
    m.value.f = 0.3f;
    // handleMessage routes by parameter id to the companion entry, which moves the modulation
    // ramp's target.
    r->handleMessage(r, &m);
    EXPECT_FLOAT_EQ(cutoff.modulation.ramp.target, 0.3f);
}

TEST(ModuleRecord, DefaultMessageHandlingByKind)
{
    struct Case {
        int kind;
        float f;
        int i;
        float expected;
        bool changed;
    };
    // Each case starts from a fresh record whose "level" parameter holds 0.5. Position-float
    // values are divided by 127: 63.5 gives 0.5, equal to the current value, so nothing is
    // reported, and 127 gives 1.0. kMessageEmpty and the unknown kind 3 change nothing.
    const Case cases[] = {
        {kMessageValue, 0.25f, 0, 0.25f, true},
        {kMessageValue, 0.5f, 0, 0.5f, false},           // same value: no change reported
        {kMessagePositionFloat, 63.5f, 0, 0.5f, false},  // same value by position
        {kMessagePositionFloat, 127.0f, 0, 1.0f, true},
        {kMessagePosition, 0.0f, 0, 0.0f, true},
        {kMessageEmpty, 0.9f, 0, 0.5f, false},
        {3, 0.9f, 0, 0.5f, false},
    };
    for (const Case& c : cases) {
        TestGraph g;
        CModule* r = g.add("r", 0, 0);
        TestParameter p(5, "level", 0.5f);
        addModuleParameter(r, &p, 0);
        // The hook is installed after registration, so the registration's own report doesn't count
        // toward the one-change expectation.
        r->parameterChanged = logChange;
        changeLog.clear();
        ParameterMessage m;
        m.kind = c.kind;
        m.parameterId = 5;
        // Plain positions travel in the integer member, and every other kind here reads the float.
        if (c.kind == kMessagePosition)
            m.value.i = c.i;
        else
            m.value.f = c.f;
        r->handleMessage(r, &m);
        EXPECT_FLOAT_EQ(p.getValue(), c.expected) << c.kind;
        EXPECT_EQ(changeLog.size(), c.changed ? 1u : 0u) << c.kind << " " << c.f;
    }
}

TEST(ModuleRecord, MessagesSkipEntriesThatIgnoreThem)
{
    TestGraph g;
    CModule* r = g.add("r", 0, 0);
    TestParameter deaf(5, "deaf", 0.5f);
    // kEntryIgnoresMessages makes handleMessage pass over this entry, so the 0.9 never arrives.
    addModuleParameter(r, &deaf, kEntryIgnoresMessages);
    ParameterMessage m;
    m.kind = kMessageValue;
    m.parameterId = 5;
    m.value.f = 0.9f;
    r->handleMessage(r, &m);
    EXPECT_FLOAT_EQ(deaf.getValue(), 0.5f);
}

TEST(ModuleRecord, OwnedTextIsAppliedOnceAndReleased)
{
    TestGraph g;
    CModule* r = g.poly("r", 2, 0, 0);
    TestTextParameter master(9, "file", "a");
    TestTextParameter copy(9, "file", "a");
    addModuleParameter(r, &master, 0);
    addModuleParameter(moduleVoice(r, 1), &copy, 0);
    ParameterMessage m;
    m.kind = kMessageText;
    m.parameterId = 9;
    m.value.text = new std::string("b");
    // ownsText marks the heap string as the message's to hand on. The copy is reached before the
    // master, so it applies the text, takes the string and nulls value.text.
    m.ownsText = 1;
    deliverModuleMessage(r, &m);
    // The copy applies and releases it; the master sees no text afterwards.
    EXPECT_EQ(copy.valueToString(), "b");
    EXPECT_EQ(master.valueToString(), "a");
    EXPECT_EQ(m.value.text, nullptr);

    ParameterMessage query;
    EXPECT_EQ(getModuleParameterMessage(r, 9, &query), 0);
    EXPECT_EQ(query.kind, kMessageText);
    EXPECT_EQ(*query.value.text, "a");
}

TEST(ModuleRecord, GroupRecordsReadTheirLineInTheCLocale)
{
    // A host may run with a decimal comma; the line's numbers must still read.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The string setlocale returns may be overwritten by the next setlocale call, so it is copied
    // before switching. A null result falls back to "C".
    const std::string saved = previous ? previous : "C";
    // If this locale isn't installed, setlocale returns null and the line is simply read in the
    // current locale.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The fields, in order, are rate, 1024, input count, output count, type name and instance
    // name.
    CModule* group = createGroupModule("44100.5 1024 2 3 main_synth MySynth");
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->inputCount, 2);
    EXPECT_EQ(group->outputCount, 3);
    EXPECT_STREQ(group->typeName, "main_synth");
    EXPECT_STREQ(group->instanceName, "MySynth");
    // Group records drive their children through tickChildren and have no block routine of their
    // own.
    EXPECT_EQ(group->tick, tickChildren);
    EXPECT_EQ(group->processBlock, nullptr);
    EXPECT_EQ(group->version, 1);
    EXPECT_EQ(group->loadGuard, 1);
    EXPECT_EQ(group->active, 1);
    freeModuleTree(group);

    // A negative input count makes creation return null and leave a diagnostic naming the counts
    // and the instance.
    EXPECT_EQ(createGroupModule("44100 1024 -1 0 main_synth bad"), nullptr);
    EXPECT_STREQ(engineDiagnostic(), "can't alloacate memory for module -1 0 bad\n");
}

TEST(ModuleRecord, GuardsAndProtectionReachVoiceCopies)
{
    TestGraph g;
    CModule* r = g.poly("r", 3, 0, 0);
    // Protection and the load guard are set on the master and carried to each voice, as the loop
    // shows for all three.
    setModuleLoadProtected(r, 1);
    lowerModuleLoadGuard(r);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(moduleVoice(r, v)->loadProtected, 1);
        EXPECT_EQ(moduleVoice(r, v)->loadGuard, 0);
    }
    raiseModuleLoadGuard(r);
    EXPECT_EQ(moduleVoice(r, 2)->loadGuard, 1);
    setModuleVersion(r, 3);
    EXPECT_EQ(getModuleVersion(r), 3);
    EXPECT_EQ(getLoadedModuleVersion(r), 3);
}

} // namespace
} // namespace qel
