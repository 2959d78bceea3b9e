// Logic gates, the toggle and the selectors as tables of cases, their records' names, and the
// audio-thread work of every simple source and control module, which neither allocates nor locks.
#include "modular/midi_input_state.h"
#include "modular/module_state.h"
#include "modules/controls/constant.h"
#include "modules/oscillators/jw_noise.h"
#include "modules/controls/logic_gates.h"
#include "modules/oscillators/noise.h"
#include "modules/controls/performance_controls.h"
#include "modules/controls/selector.h"
#include "modules/controls/toggle.h"
#include "modules/oscillators/tone_wheel.h"
#include "modules/oscillators/vcs.h"
#include "support/realtime_watch.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

// Each gate type is listed with its registered name, the type name on its record, its factory and
// its input count.
struct GateType {
    const char* registered; // the registry's name
    const char* record;     // the record's type name
    ModuleFactory factory;
    int inputs;
};

const GateType kGates[] = {
    {"not", "logical_not", create_not, 1},    {"and", "logical_and", create_and, 2},
    {"nand", "logical_nand", create_nand, 2}, {"or", "logical_or", create_or, 2},
    {"nor", "logical_nor", create_nor, 2},    {"xor", "logical_xor", create_xor, 2},
    {"less", "logical_less", create_less, 2},
};

// For not, and, nand, or and nor, an input exactly at 0.1f counts as low. The less gate outputs 1
// only when a is below b.
TEST(LogicGateModules, OutputsByInputs)
{
    const float t = 0.1f; // the threshold itself
    struct Case {
        ModuleFactory factory;
        float a, b, out;
    } cases[] = {
        {create_not, 0.0f, 0, 1}, {create_not, t, 0, 1}, {create_not, 0.2f, 0, 0},
        {create_and, 1, 1, 1},    {create_and, 1, t, 0}, {create_and, 0, 1, 0},
        {create_nand, 1, 1, 0},   {create_nand, t, 1, 1}, {create_nand, 0, 0, 1},
        {create_or, 0, 0, 0},     {create_or, t, t, 0},  {create_or, 0, 0.5f, 1},
        {create_nor, 0, 0, 1},    {create_nor, t, t, 1}, {create_nor, 1, 0, 0},
        {create_xor, t, 0, 1},    {create_xor, t, t, 1}, {create_xor, t, 1, 1},
        {create_xor, 1, 1, 0},    {create_xor, 0, 0, 0}, {create_xor, 0, 1, 1},
        {create_less, 0.3f, 0.3f, 0}, {create_less, -1, 0, 1}, {create_less, 2, 1, 0},
    };
    for (const Case& c : cases) {
        test::ControlRig rig(c.factory, "44100 1024 gate");
        SCOPED_TRACE(testing::Message() << rig.record->typeName << "(" << c.a << ", " << c.b << ")");
        // The second level is appended only for two-input gates, so the not gate gets a single
        // input.
        std::vector<float> levels{c.a};
        if (rig.record->inputCount > 1)
            levels.push_back(c.b);
        // The levels are held for 40 samples, and every output sample must equal the case's
        // result.
        const std::vector<float> out = rig.hold(levels, 40)[0];
        for (float v : out)
            ASSERT_EQ(v, c.out);
        // The output slot is pre-set to −1 so the one-sample form must overwrite it.
        rig.out(1)[0] = -1.0f;
        rig.record->tick(rig.record);
        EXPECT_EQ(rig.out(1)[0], c.out);
    }
}

TEST(LogicGateModules, RecordsCarryTheirOwnTypeNames)
{
    for (const GateType& g : kGates) {
        test::ControlRig rig(g.factory, "44100 1024 g1");
        EXPECT_STREQ(rig.record->typeName, g.record) << g.registered;
        EXPECT_EQ(rig.record->inputCount, g.inputs);
        EXPECT_EQ(rig.record->outputCount, 1);
        EXPECT_EQ(rig.save(), ""); // nothing saved
        std::ostringstream state;
        writeModuleState(rig.record, state, "");
        // The written state must begin with the record's type name, the instance name and "version
        // 1".
        EXPECT_EQ(state.str().rfind(std::string(g.record) + " g1 version 1", 0), 0u) << state.str();
        // A creation line that lacks the instance name yields no record.
        EXPECT_EQ(g.factory("44100 1024"), nullptr);
    }
}

// The block and one-sample forms differ when a reset falls. Only the one-sample form clears then,
// for example when the reset drops to 0.05 or to 0 after being high.
TEST(ToggleModule, TriggersFlipAndResetsClear)
{
    // Each row: trigger and reset per sample, and the outputs of the block and one-sample forms.
    struct Case {
        const char* what;
        std::vector<float> trigger, reset;
        std::vector<float> block, tick;
    } cases[] = {
        {"a trigger held high flips once", {1, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
        {"each rise flips", {1, 0, 1, 0, 1, 0}, {0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 1, 1}, {1, 1, 0, 0, 1, 1}},
        {"a reset rising with a trigger leaves it on", {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 0}},
        {"a reset clears on its rise", {1, 0, 0, 0, 0}, {0, 0, 1, 1, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}},
        {"the one-sample form clears on the fall too", {1, 0, 0, 0, 0, 0}, {1, 1, 1, 0.05f, 0, 0},
         {1, 1, 1, 1, 1, 1}, {1, 1, 1, 0, 0, 0}},
        {"0.1f lies above the double 0.1 and counts as high", {0.1f, 0, 0.11f}, {0, 0, 0}, {1, 1, 0}, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ControlRig block(create_toggle, "44100 1024 t");
        // The samples are played in uneven blocks of 1, 2 and 3, so state must carry across block
        // boundaries.
        EXPECT_EQ(block.play({c.trigger, c.reset}, {1, 2, 3})[0], c.block);
        test::ControlRig single(create_toggle, "44100 1024 t");
        std::vector<float> ticks;
        for (std::size_t i = 0; i < c.trigger.size(); ++i) {
            single.in(1)[0] = c.trigger[i];
            single.in(2)[0] = c.reset[i];
            single.record->tick(single.record);
            ticks.push_back(single.out(1)[0]);
        }
        EXPECT_EQ(ticks, c.tick);
    }
    test::ControlRig toggle(create_toggle, "44100 1024 t");
    EXPECT_STREQ(toggle.record->typeName, "toggle");
    // The toggle does not act on control 1: the send returns 0 and the state stays 0.
    EXPECT_EQ(toggle.send(1, kMessagePosition, 1.0f), 0);
    EXPECT_EQ(toggleData(toggle.record)->state, 0);
}

TEST(SelectorModules, PositionsFromControlsAndStateText)
{
    test::ControlRig selector(create_selector, "44100 1024 3 pick");
    EXPECT_STREQ(selector.record->typeName, "selector3");
    EXPECT_EQ(selector.record->inputCount, 3);
    struct Case {
        int kind;
        float x;
        int position;
    } cases[] = {{kMessagePosition, 5, 2}, {kMessagePosition, -1, 0}, {kMessagePositionFloat, 1.9f, 1},
                 {kMessageValue, 2.0f, 2},  {kMessageText, 0, 0},      {kMessagePositionFloat, 1e20f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.x);
        selector.send(1, c.kind, c.x);
        EXPECT_EQ(selectorData(selector.record)->position, c.position);
        int answer = -1;
        EXPECT_EQ(selector.panel(1, &answer).value.i, c.position);
        EXPECT_EQ(answer, 0);
        const std::vector<float> out = selector.play({std::vector<float>(8, 1.0f), std::vector<float>(8, 2.0f),
                                                      std::vector<float>(8, 3.0f)})[0];
        // Input k holds the constant k, so the output names the position plus one.
        EXPECT_EQ(out, std::vector<float>(8, float(c.position + 1)));
        selector.record->tick(selector.record);
        EXPECT_EQ(selector.out(1)[0], float(c.position + 1));
    }
    // Only control 1 moves the selector, and panel id 2 is not answered.
    selector.send(2, kMessagePosition, 0.0f); // not its control
    EXPECT_EQ(selectorData(selector.record)->position, 2);
    int answer = -1;
    const ParameterMessage other = selector.panel(2, &answer);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(other.value.i, 0);

    EXPECT_EQ(selector.save("  "), "   state      2\n");
    selector.writer.clear();
    for (const auto& [text, position] : std::vector<std::pair<std::string, int>>{
             {"state 1", 1}, {"state 7", 2}, {"state -4", 0}, {"other 1 state 2", 2}}) {
        selector.load(text + " }");
        EXPECT_EQ(selectorData(selector.record)->position, position) << text;
    }
    // Every load reports control 1 with its new position.
    EXPECT_EQ(selector.writer.ints(), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 0}, {1, 2}}));
}

TEST(SelectorModules, CountsOutsideOneToSixtyFourAreRefused)
{
    struct Case {
        const char* line;
        bool built;
        const char* typeName;
    } cases[] = {{"44100 1024 2 s", true, "selector2"},  {"44100 1024 4 s", true, "selector4"},
                 {"44100 1024 64 s", true, "selector64"}, {"44100 1024 1 s", true, "selector1"},
                 {"44100 1024 0 s", false, nullptr},      {"44100 1024 65 s", false, nullptr},
                 {"44100 1024 -3 s", false, nullptr},     {"44100 1024 s", false, nullptr},
                 {"0 1024 2 s", false, nullptr}};
    for (const Case& c : cases) {
        // Records built here bypass the rig and are released with freeModuleRecord.
        CModule* record = create_selector(c.line);
        ASSERT_EQ(record != nullptr, c.built) << c.line;
        if (record) {
            EXPECT_STREQ(record->typeName, c.typeName);
            freeModuleRecord(record);
        }
    }
}

// A watch counts allocations and locks while every module's control messages, panel queries, MIDI
// input and block processing run for 12 blocks.
TEST(SimpleSourceAndControlModules, AudioThreadWorkNeitherAllocatesNorLocks)
{
    struct Row {
        ModuleFactory factory;
        const char* line;
    } rows[] = {
        {create_tone_wheel, "44100 1024 t"}, {create_jw_noise, "44100 1024 j"},  {create_vcs, "44100 1024 v"},
        {create_noise, "44100 1024 n"},      {create_constant, "44100 1024 0.5 c"}, {create_mod_wheel, "44100 1024 1 w"},
        {create_pitch_wheel, "44100 1024 1 p"}, {create_damper, "44100 1024 1 d"}, {create_xor, "44100 1024 x"},
        {create_toggle, "44100 1024 g"},     {create_selector, "44100 1024 4 s"},
    };
    MidiInputState* midi = createMidiInputState();
    for (const Row& row : rows) {
        test::ControlRig rig(row.factory, row.line);
        SCOPED_TRACE(rig.record->typeName);
        for (int port = 1; port <= rig.record->inputCount; ++port)
            std::fill_n(rig.in(port), test::kRigBlock, port == 1 ? 1.0f : 0.5f);
        if (rig.record->acceptsService(rig.record, kServiceMidiInput))
            rig.record->attachService(rig.record, kServiceMidiInput, midi, 0);
        test::RealtimeWatch watch;
        for (int block = 0; block < 12; ++block) {
            // The list mixes real control ids with ids no module uses, such as 13, 65535 and 2745,
            // so the paths for unknown ids are measured too.
            for (int id : {1, 2, 3, 4, 5, 6, 13, 65535, 2745}) {
                rig.send(id, kMessagePosition, float(block % 3));
                rig.panel(id);
                rig.record->hostWriter->writeQueriedValue(rig.record, id);
            }
            // This is a MIDI control-change status byte (0xB0) for controller 1, with a value that
            // changes each block.
            midi->dispatchEvent(0, 0xB0, 1, static_cast<uint8_t>(block * 10));
            rig.record->processBlock(rig.record, test::kRigBlock);
            // The one-sample callback is optional, so it is called only when set.
            if (rig.record->tick)
                rig.record->tick(rig.record);
        }
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
        // The MIDI state is reset so that the next module starts without earlier events.
        midi->reset();
    }
    destroyMidiInputState(midi);
}

} // namespace
} // namespace qel
