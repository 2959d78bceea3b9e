// The record-style control modules together: factories by type id inside a graph, refused
// construction lines, state text through the synth, and audio-thread work that neither
// allocates nor locks.
#include "modular/diagnostic.h"
#include "modular/simple_synth.h"
#include "modular/type_repository.h"
#include "modules/controls/click_free_switch.h"
#include "modules/controls/hold.h"
#include "modules/controls/holder.h"
#include "modules/controls/inverter.h"
#include "modules/controls/on_off.h"
#include "modules/controls/on_off2.h"
#include "modules/controls/on_off3.h"
#include "modules/controls/on_off4.h"
#include "modules/controls/portamento.h"
#include "modules/envelopes/rms.h"
#include "modular/test_modules.h"
#include "support/realtime_watch.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>

namespace qel {
namespace {

// One control type: its id, its factory, the values appended to its construction line, and the
// port counts it must end up with.
struct TypeRow {
    const char* typeId;
    ModuleFactory factory;
    const char* values; // the type's construction values, null for none
    int inputs;
    int outputs;
};

const TypeRow kRows[] = {
    {"portamento", create_portamento, "0.05", 3, 1}, {"on_off", create_on_off, nullptr, 1, 1},
    {"on_off2", create_on_off2, nullptr, 2, 2},      {"on_off3", create_on_off3, nullptr, 3, 3},
    {"on_off4", create_on_off4, nullptr, 4, 4},      {"rms", create_rms, "10", 1, 1},
    {"hold", create_hold, nullptr, 2, 1},            {"holder", create_holder, nullptr, 2, 1},
    {"inverter", create_inverter, nullptr, 1, 1},
};

// A SimpleSynth whose graph is built by a stored script and whose type repository holds only the
// kRows types plus test_source.
class ControlSynth : public SimpleSynth {
public:
    using Script = std::function<void(ControlSynth&)>;
    explicit ControlSynth(Script script) : SimpleSynth("ls"), script_(std::move(script))
    {
        // The rows the built-in catalogue will hold for these types, as far as a graph needs them.
        CCategory* category = types_.category("Control");
        // Each id is registered once in a fresh repository, so newType never meets a clash here
        // and does not return null.
        for (const TypeRow& row : kRows)
            category->newType(row.typeId)->setFactory(row.factory);
        category->newType("test_source")->setFactory(test::create_test_source);
        // Set as the synth's repository so that adding a module by type id finds these factories.
        setTypeRepository(&types_);
    }
    // Runs the stored script on this synth and always reports success.
    bool createGraph() override
    {
        script_(*this);
        return true;
    }
    bool start() { return init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1); }
    std::string state()
    {
        std::ostringstream out;
        saveState(1, out);
        return out.str();
    }

private:
    Script script_;
    CTypeRepository types_;
};

TEST(ControlModules, FactoriesBuildEveryTypeInAGraph)
{
    ControlSynth synth([](ControlSynth& s) {
        s.setPolyphony(2);
        for (const TypeRow& row : kRows) {
            const std::string name = std::string("my_") + row.typeId;
            // Each row's own construction values are passed, or null for the types that take none.
            ASSERT_NE(s.addPolyModuleOfType(row.typeId, name.c_str(), true, row.values), nullptr) << row.typeId;
        }
    });
    ASSERT_TRUE(synth.start());
    for (const TypeRow& row : kRows) {
        SCOPED_TRACE(row.typeId);
        const std::string name = std::string("my_") + row.typeId;
        CModule* record = synth.moduleByName(name.c_str());
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->typeName, row.typeId);
        EXPECT_STREQ(record->instanceName, name.c_str());
        EXPECT_EQ(record->inputCount, row.inputs);
        EXPECT_EQ(record->outputCount, row.outputs);
        // With polyphony 2, every module must report two voices.
        EXPECT_EQ(moduleVoiceCount(record), 2);
    }
    EXPECT_FLOAT_EQ(portamentoData(synth.moduleByName("my_portamento"))->glideTime, 0.05f);
    // With values "10" at 44100, the expected k is 10 * 6.2831855 / 44100, about 0.0014247.
    EXPECT_NEAR(rmsData(synth.moduleByName("my_rms"))->k, 10 * 6.2831855 / 44100, 1e-9);
    EXPECT_EQ(synth.process(nullptr, nullptr, 1000, nullptr, kOutputModeDefault), 1);
}

TEST(ControlModules, RefuseLinesWithoutTheirValuesOrARate)
{
    struct Case {
        ModuleFactory factory;
        const char* line;
    } cases[] = {
        {create_portamento, "44100 1024 p"},    {create_portamento, "0 1024 0.1 p"},
        {create_rms, "44100 1024"},             {create_rms, "-44100 1024 10 r"},
        {create_hold, "44100 1024"},            {create_holder, "nan 1024 h"},
        {create_inverter, ""},                  {create_on_off, "44100"},
        {create_on_off3, "0 1024 s"},           {create_on_off4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(null)");
        // The diagnostic is cleared so that the search below sees only this factory's text.
        clearEngineDiagnostic();
        CModule* record = c.factory(c.line);
        EXPECT_EQ(record, nullptr);
        freeModuleRecord(record);
        EXPECT_NE(std::strstr(engineDiagnostic(), "can't create module"), nullptr) << engineDiagnostic();
    }
}

TEST(ControlModules, StateTextRoundTripsThroughTheSynth)
{
    auto build = [](ControlSynth& s) {
        for (const TypeRow& row : kRows)
            s.addModuleOfType(row.typeId, (std::string("my_") + row.typeId).c_str(), true, row.values);
    };
    ControlSynth first(build);
    ASSERT_TRUE(first.start());
    auto id = [&](ControlSynth& s, const char* typeId) { return s.moduleByName((std::string("my_") + typeId).c_str())->id; };
    // Parameter ids 5, 1, 3 and 4 show up in the expected text as time 0.25, on_off 1, prop_cst 0
    // and legato 1.
    first.setParameterPositionInt(id(first, "portamento"), 1, 1);
    first.setParameterPositionInt(id(first, "portamento"), 3, 0);
    first.setParameterPositionInt(id(first, "portamento"), 4, 1);
    first.setParameterValue(id(first, "portamento"), 5, 0.25f);
    first.setParameterPositionInt(id(first, "on_off"), 1, 1);
    first.setParameterPositionInt(id(first, "on_off2"), 2, 1);
    first.setParameterPositionInt(id(first, "on_off3"), 3, 1);
    first.setParameterPositionInt(id(first, "on_off4"), 4, 1);
    first.setParameterPositionInt(id(first, "holder"), 1, 1);
    first.setParameterPositionInt(id(first, "holder"), 4, 100);
    first.setParameterPositionInt(id(first, "holder"), 5, 20);
    const std::string saved = first.state();
    EXPECT_NE(saved.find("  portamento my_portamento version 1\n  {\n     time       0.25\n     on_off     1\n"
                         "     prop_cst   0\n     legato     1\n  }\n"),
              std::string::npos)
        << saved;
    // Only id 4 was set on on_off4, so only its fourth switch reads 1.
    EXPECT_NE(saved.find("  on_off4 my_on_off4 version 1\n  {\n    on_off      0\n    on_off2     0\n"
                         "    on_off3     0\n    on_off4     1\n  }\n"),
              std::string::npos)
        << saved;

    ControlSynth second(build);
    ASSERT_TRUE(second.start());
    std::istringstream in(saved);
    // A second synth with the same graph loads the text, and saving again must give the same
    // bytes.
    EXPECT_EQ(second.loadState(1, in, true), 0);
    EXPECT_EQ(second.state(), saved);
}

TEST(ControlModules, MessagesReachEveryVoiceCopy)
{
    ControlSynth synth([](ControlSynth& s) {
        s.setPolyphony(3);
        s.addPolyModuleOfType("portamento", "glide", true, "0.05");
        s.addPolyModuleOfType("on_off2", "switch", true, nullptr);
    });
    ASSERT_TRUE(synth.start());
    synth.setParameterPositionInt(synth.moduleByName("glide")->id, 4, 1);
    synth.setParameterPositionInt(synth.moduleByName("switch")->id, 2, 1);
    for (int voice = 0; voice < 3; ++voice) { // 0 is the record itself
        SCOPED_TRACE(voice);
        // One message per module reaches the record and both of its copies.
        EXPECT_EQ(portamentoData(moduleVoice(synth.moduleByName("glide"), voice))->legato, 1);
        EXPECT_EQ(clickFreeSwitchData(moduleVoice(synth.moduleByName("switch"), voice))->channels[1].target, 1.0f);
    }
}

TEST(ControlModules, BlocksAndMessagesNeitherAllocateNorLock)
{
    for (const TypeRow& row : kRows) {
        SCOPED_TRACE(row.typeId);
        // Builds the line as rate, block size, the row's values and a name, for example "44100
        // 1024 0.05 m", or "44100 1024 m" when the row has no values.
        const std::string line = std::string("44100 1024 ") + (row.values ? row.values : "") + (row.values ? " m" : "m");
        test::ControlRig rig(row.factory, line.c_str());
        for (int port = 1; port <= row.inputs; ++port)
            std::fill_n(rig.in(port), test::kRigBlock, 1.0f);
        // The watch counts only from here on, so the rig's setup is not counted.
        test::RealtimeWatch watch;
        // Ids 0 to 9 are sent in all three message kinds, including ids a type may not have, and
        // each id is queried both through the panel and through the host writer.
        for (int id = 0; id <= 9; ++id) {
            rig.send(id, kMessagePosition, 1.0f);
            rig.send(id, kMessagePositionFloat, 64.0f);
            rig.send(id, kMessageValue, 0.5f);
            rig.panel(id);
            rig.record->hostWriter->writeQueriedValue(rig.record, id);
        }
        for (int block = 0; block < 20; ++block) {
            rig.record->processBlock(rig.record, test::kRigBlock);
            if (block == 2)
                rig.send(3, kMessagePosition, 1.0f); // the holder's manual trigger, once armed
        }
        // A single one-sample tick is also run while the watch is counting.
        rig.record->tick(rig.record);
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
}

} // namespace
} // namespace qel
