// The graph library as graph scripts use it: adding modules with their values or their types'
// defaults, every form of connect, polyphony, values by id and by name, the structure
// functions, the listing of the module types and the error texts scripts see.
#include "graph_fixture.h"
#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "product_common/lua_synth_graph.h"

#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::GraphFixture;

TEST(GraphLibrary, AddsModulesWithTheirValuesOrTheirTypesDefaults)
{
    // Each line starts with "48000 1024", then the values, then the module name. Defaults come
    // from the type with a trailing blank, hence two blanks before a; an empty string also falls
    // back to the defaults, while given values, as text or a number, replace them entirely.
    struct Case {
        const char* call;
        const char* line; // the construction line the factory received
    } cases[] = {
        // The defaults end with a blank, so the name follows after two.
        {"g.add('a', 'test_defaults')", "48000 1024 3 0.5 0  a"},
        {"g.add('b', 'test_defaults', '')", "48000 1024 3 0.5 0  b"},
        {"g.add('c', 'test_defaults', '7 0.25')", "48000 1024 7 0.25 c"},
        {"g.add('d', 'test_bare')", "48000 1024 d"},
        {"g.add('e', 'test_gain', 0.75)", "48000 1024 0.75 e"},
        {"g.setPolyphony(3) g.addPoly('p', 'test_defaults', '2 0.125')", "48000 1024 2 0.125 p"},
        {"", "48000 1024 2 0.125 p_2"},
        {"", "48000 1024 2 0.125 p_3"},
        {"g.setPolyphony(2) g.addPoly('q', 'test_bare')", "48000 1024 q"},
        {"", "48000 1024 q_2"},
    };
    // Calls are joined one per line; the empty entries add only a newline and stand for the extra
    // voices, whose lines come from the addPoly before them: with polyphony 3, p yields p, p_2 and
    // p_3 with the same values.
    std::string body;
    for (const Case& c : cases)
        body += std::string(c.call) + "\n";
    // Read at the end of the build, so poly reflects the last setPolyphony and last the last add.
    body += "poly = g.getPolyphony() last = g.getLastModuleName() lastType = g.getModuleType(nil)";
    GraphFixture f;
    // Cleared right before building so only this build's construction lines are counted and
    // compared.
    test::constructionLines().clear();
    f.build(body);
    ASSERT_EQ(test::constructionLines().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(test::constructionLines()[i], cases[i].line) << i;

    // moduleVoiceCount counts a master with its copies: p with two copies gives 3, a plain module
    // gives 1.
    EXPECT_EQ(moduleVoiceCount(f.module("p")), 3);
    EXPECT_EQ(f.module("p_3")->master, f.module("p"));
    EXPECT_EQ(moduleVoiceCount(f.module("q")), 2);
    EXPECT_EQ(moduleVoiceCount(f.module("a")), 1);
    // The master q, not its copy q_2, counts as the last added module.
    EXPECT_EQ(f.synth.synth()->lastAdded(), f.module("q"));
    EXPECT_EQ(f.L.eval("return poly"), "2");
    EXPECT_EQ(f.L.eval("return last"), "q");
    EXPECT_EQ(f.L.eval("return lastType"), "test_node");
}

TEST(GraphLibrary, DefaultValuesWriteEachConstructionValueInItsOwnForm)
{
    struct Case {
        float value;
        const char* text;
    } floats[] = {{0.5f, "0.5 "}, {440.0f, "440 "}, {1e-5f, "1e-05 "}, {0.1f, "0.1 "}, {123456789.0f, "1.23457e+08 "},
                  {-2.0f, "-2 "}};
    // Sampling Rate and Buffer Size add nothing; each later default is written followed by one
    // blank, floats with six significant digits, so 123456789 becomes "1.23457e+08" and 1e-5
    // becomes "1e-05".
    CTypeRepository repository;
    CCategory* category = repository.category("Tests");
    for (const Case& c : floats) {
        // std::to_string gives each value its own type name, e.g. "0.500000", so the types do not
        // clash in the category.
        CModuleType* type = category->newType(std::to_string(c.value).c_str());
        type->addFloatParameter("Sampling Rate", 44100.0f, 1.0f, 192000.0f, 0);
        type->addIntParameter("Buffer Size", 1024, 1, 8192, 0);
        type->addFloatParameter("Value", c.value, -1e9f, 1e9f, 0);
        EXPECT_EQ(defaultConstructionValues(*type), c.text) << c.value;
    }
    CModuleType* ints = category->newType("ints");
    ints->addIntParameter("Sampling Rate", 44100, 1, 192000, 0);
    // A type with only Sampling Rate, or with both leading parameters, gives an empty text;
    // integer defaults are written as plain integers, "-4 12 ".
    EXPECT_EQ(defaultConstructionValues(*ints), "");
    ints->addIntParameter("Buffer Size", 1024, 1, 8192, 0);
    EXPECT_EQ(defaultConstructionValues(*ints), "");
    ints->addIntParameter("Count", -4, -8, 8, 0);
    ints->addIntParameter("Other", 12, 0, 16, 0);
    EXPECT_EQ(defaultConstructionValues(*ints), "-4 12 ");
}

TEST(GraphLibrary, ConnectsInEveryFormOfTheCalls)
{
    GraphFixture f;
    // Each call naming ghost connects nothing and raises no error, since the lines after it still
    // take effect.
    f.build("g.add('s1', 'test_node') g.add('s2', 'test_node') g.add('m1', 'test_mixer') g.add('m2', 'test_mixer')\n"
            "g.connect('s1')\n"
            "g.connect('s1', 'm1')\n"
            "g.connect('s2', 3, 2)\n"
            "g.connect('s2', 2, 'm1', 5)\n"
            "g.connect('ghost', 'm1') g.connect('s1', 2, 'ghost', 1) g.connect('ghost', 1, 3)\n"
            "g.setPolyphony(2) g.addPoly('v', 'test_node') g.add('m3', 'test_mixer')\n"
            "g.connectPolyToMono('v', 1, 2)\n"
            "g.connectPolyToMono('v', 2, 'm1', 6, 2)\n"
            "g.connectPolyToMono('v', 3, nil, 4)\n" // nil is the input (1), 4 the stride
            "g.connectPolyToMono('ghost', 3, 7)\n"
            "g.add('k', 'test_node') g.addPoly('w', 'test_node')\n"
            "g.connectMonoToPoly('k', 1, 1, 2)\n"
            "g.connectMonoToPoly('k', 1, 2, 'v', 1)\n"
            "g.connectMonoToPoly('ghost', 1, 1, 1)\n");
    // A missing destination means the last added module and a missing number means 1, so
    // g.connect('s1') feeds s1 output 1 into m2 input 1. connectPolyToMono takes source, output,
    // destination, first input, input stride: ('v', 2, 'm1', 6, 2) feeds v output 2 to m1 input 6
    // and v_2 output 2 to input 8. connectMonoToPoly takes source, first output, output stride,
    // destination, input: ('k', 1, 2, 'v', 1) feeds k outputs 1 and 3 to input 1 of v and v_2.
    struct Wire {
        const char* destination;
        int input;
        const char* source;
        int output;
    } wires[] = {
        {"m2", 1, "s1", 1},  {"m1", 1, "s1", 1},  {"m2", 2, "s2", 3},  {"m1", 5, "s2", 2},  {"m3", 2, "v", 1},
        {"m3", 3, "v_2", 1}, {"m1", 6, "v", 2},   {"m1", 8, "v_2", 2}, {"m3", 1, "v", 3},   {"m3", 5, "v_2", 3},
        {"w", 2, "k", 1},    {"w_2", 2, "k", 2},  {"v", 1, "k", 1},    {"v_2", 1, "k", 3},
    };
    for (const Wire& w : wires) {
        CModule* destination = f.module(w.destination);
        CModule* source = f.module(w.source);
        ASSERT_TRUE(destination && source) << w.destination << " " << w.source;
        EXPECT_TRUE(isInputConnected(destination, w.input)) << w.destination << ":" << w.input;
        // A wire shares the sample buffer: the destination input reads the very buffer the source
        // output writes.
        EXPECT_EQ(getInputSamples(destination, w.input), getOutputSamples(source, w.output))
            << w.source << ":" << w.output << " -> " << w.destination << ":" << w.input;
    }
    // Inputs no call reaches, including those skipped between strided inputs, such as m1 input 7
    // and m3 input 4, and input 1 of the voices w and w_2.
    const std::pair<const char*, int> free[] = {{"m1", 2}, {"m1", 3}, {"m1", 4}, {"m1", 7}, {"m2", 3}, {"m3", 4},
                                                {"m3", 6}, {"m3", 7}, {"w", 1},  {"w_2", 1}, {"s1", 1}, {"v", 2}};
    for (const auto& [name, input] : free)
        EXPECT_FALSE(isInputConnected(f.module(name), input)) << name << ":" << input;
}

TEST(GraphLibrary, SetsValuesAsPositionsOrInUnitsByParameterIdOrName)
{
    GraphFixture f;
    f.build("for _, name in ipairs({'amp', 'amp2', 'amp3', 'amp4'}) do g.add(name, 'test_gain', '0.5') end\n"
            "g.setOldSchoolValue('amp', 'gain', 127)\n"
            "g.setOldSchoolValue('amp2', 1, 31.75)\n"
            "g.setInternalValue('amp3', 'gain', 0.375)\n"
            "g.setInternalValue(1, 0.125)\n"
            "g.setOldSchoolValue(9, 100)\n"); // an id the module does not have changes nothing
    // setOldSchoolValue takes a position, 127 giving 1 and 31.75, a quarter of 127, giving 0.25,
    // while setInternalValue takes the value itself. A parameter is named by id or name, and the
    // two-argument forms act on the last added module, amp4, whose gain becomes 0.125.
    const struct {
        const char* name;
        float gain;
    } expected[] = {{"amp", 1.0f}, {"amp2", 0.25f}, {"amp3", 0.375f}, {"amp4", 0.125f}};
    for (const auto& e : expected)
        EXPECT_FLOAT_EQ(static_cast<test::TestGain*>(adaptedModule(f.module(e.name)))->gain.getValue(), e.gain)
            << e.name;
}

TEST(GraphLibrary, BuildsVoiceCopiesAndSwitchesModulesOff)
{
    GraphFixture f;
    f.build("for _, name in ipairs({'a', 'b', 'c', 'd', 'e', 'f', 'h'}) do g.add(name, 'test_node') end\n"
            "g.makePolyphonicModule({'a', 'b', 'c'})\n"
            "g.enslave('d', 'e')\n"
            "g.enslave('f', 'h') g.freeSlaves('f')\n"
            "g.setProcessable('a', false)\n"
            "g.add('z', 'test_keys') g.setProcessable(nil, false) g.setProcessable('h', true)\n"
            "r = {g.hasModule('a'), g.hasModule('ghost'), g.getSamplingRate(), g.getLastModuleName(),"
            " g.getModuleType('a'), g.getModuleType(nil)}\n");
    // The getters ran inside the build: sampling rate 48000, last added module z, and
    // getModuleType(nil) answering the type of z.
    EXPECT_EQ(f.L.eval("return table.concat({tostring(r[1]), tostring(r[2]), r[3], r[4], r[5], r[6]}, ' ')"),
              "true false 48000 z test_node test_keys");
    // makePolyphonicModule makes the first name the master of the others; enslave makes the second
    // module a copy of the first, and freeSlaves undoes that on both sides.
    CModule* a = f.module("a");
    EXPECT_EQ(moduleVoiceCount(a), 3);
    EXPECT_EQ(f.module("b")->master, a);
    EXPECT_EQ(f.module("c")->master, a);
    EXPECT_EQ(f.module("e")->master, f.module("d"));
    EXPECT_EQ(f.module("f")->voiceCopies, nullptr);
    EXPECT_EQ(f.module("h")->master, nullptr);
    // b and c, copies of a, read as off along with a; setProcessable(nil, false) acted on the last
    // added z, and h, freed from f, was switched on by name.
    const std::pair<const char*, int> active[] = {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 1}, {"e", 1}, {"z", 0}, {"h", 1}};
    for (const auto& [name, on] : active)
        EXPECT_EQ(f.module(name)->active, on) << name;
}

TEST(GraphLibrary, RaisesErrorsWithTheTextsScriptsSee)
{
    struct Case {
        const char* code;
        const char* error; // "no error" when the call succeeds
    };
    // Run before any module is added.
    const Case empty[] = {
        {"g.getModuleType(nil)", "No module has been added to the graph yet."},
        {"g.getLastModuleName()", "No module has been added to the graph yet."},
        {"g.setProcessable(nil, true)", "No module has been added to the graph yet."},
        {"g.connectPolyToMono('amp', 1, 1, 2)", "No module has been added to the graph yet."},
        {"g.connectMonoToPoly('amp', 1, 1, 1)", "No module has been added to the graph yet."},
        {"g.setOldSchoolValue('gain', 1)", "No module on which to set a parameter value."},
        {"g.setInternalValue(1, 1)", "No module on which to set a parameter value."},
    };
    // Run once the module amp (type test_gain, parameter "gain") is the last added.
    const Case added[] = {
        {"g.add('x', 'no_such_type')", "Unknown module type: no_such_type"},
        {"g.addPoly('x', 'no_such_type', '1 2')", "Unknown module type: no_such_type"},
        {"g.addSubSynth('x', 'NoSuchSynth', '')", "Unknown sub-synth type: NoSuchSynth"},
        {"g.addSubSynth('sub', 'Nested', {})", "bad argument #3 to 'addSubSynth' (string expected, got table)"},
        {"g.setOldSchoolValue('ghost', 'gain', 1)", "No module on which to set a parameter value."},
        {"g.setInternalValue('amp', 'volume', 1)", "Could not find parameter volume in module amp."},
        {"g.setOldSchoolValue('volume', 1)", "Could not find parameter volume in module amp."},
        {"g.setOldSchoolValue('amp', 'gain', 'loud')", "bad argument #3 to 'setOldSchoolValue' (number expected, got string)"},
        {"g.getModuleType('ghost')", "Module ghost doesn't exist."},
        {"g.getModuleType()", "bad argument #1 to 'getModuleType' (string expected, got no value)"},
        {"g.setProcessable('ghost', true)", "Module ghost doesn't exist."},
        {"g.setProcessable()", "bad argument #1 to 'setProcessable' (string expected, got no value)"},
        {"g.setProcessable('amp', 1)", "Processable argument must be a bool."},
        {"g.makePolyphonicModule({'amp'})", "Expected table with more than one array elements"},
        {"g.makePolyphonicModule('amp')", "Expected table with more than one array elements"},
        {"g.makePolyphonicModule({'amp', true})", "Expected string at index 2"},
        {"g.makePolyphonicModule({'amp', 'ghost'})", "Module ghost does not exist"},
        {"g.makePolyphonicModule({'amp', 12})", "Module 12 does not exist"},
        {"g.addLua('lm', 1, 1, 'process')", "Expected 'process', function for module lm"},
        {"g.addLua('my module', 1, 1, function() end)",
         "bad argument #1 to 'addLua' (a name of one word of 1 to 63 characters expected)"},
        {"g.addLua('', 1, 1, function() end)",
         "bad argument #1 to 'addLua' (a name of one word of 1 to 63 characters expected)"},
        {"g.addLua(string.rep('m', 64), 1, 1, function() end)",
         "bad argument #1 to 'addLua' (a name of one word of 1 to 63 characters expected)"},
        {"g.addLua(string.rep('m', 63), 0, 0, function() end)", "no error"},
        {"g.addLua('lm', -1, 1, function() end)", "bad argument #2 to 'addLua' (an input count of 0 to 256 expected)"},
        {"g.addLua('lm', 1, 257, function() end)", "bad argument #3 to 'addLua' (an output count of 0 to 256 expected)"},
        {"g.connect()", "bad argument #1 to 'connect' (string expected, got no value)"},
        {"g.connect('amp', 1, 'amp', 'x')", "bad argument #4 to 'connect' (number expected, got string)"},
        {"g.connectMonoToPoly('amp', 1, 1)", "bad argument #4 to 'connectMonoToPoly' (string expected, got no value)"},
        {"g.connectPolyToMono('amp', 1, true)", "bad argument #3 to 'connectPolyToMono' (number expected, got boolean)"},
        {"g.hasModule()", "bad argument #1 to 'hasModule' (string expected, got no value)"},
        // Last: it adds the module sub, which then is the last added.
        {"g.addSubSynth('sub', 'Nested', 'graph text')", "no error"},
        {"g.setPolyphony('many')", "bad argument #1 to 'setPolyphony' (number expected, got string)"},
        {"g.enslave('amp')", "bad argument #2 to 'enslave' (string expected, got no value)"},
        {"g.freeSlaves()", "bad argument #1 to 'freeSlaves' (string expected, got no value)"},
    };
    // Wraps each case in its own try call, one per line, so every case runs even when an earlier
    // one raises.
    const auto tries = [](const Case* cases, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += std::string("try(function() ") + cases[i].code + " end)\n";
        return text;
    };
    GraphFixture f;
    // A factory that makes no engine is enough to register the type; the registration must answer
    // 0 for the sub-synth cases below to mean anything.
    const auto create = [](const char*, lua_State*, CTypeRepository*) -> QelDSPInterface* { return nullptr; };
    SubSynthType nested{"Nested", create, [](QelDSPInterface*) {}};
    ASSERT_EQ(f.synth.doSpecialRequest(LuaSynthInterface::kRequestRegisterSubSynth, &nested, nullptr), 0);
    clearEngineDiagnostic();
    // try records each pcall outcome in order; the gsub call is wrapped in parentheses to drop its
    // count and keep only the text, with the "test:N: " chunk-and-line prefix removed.
    f.build("errors = {}\n"
            "local function try(f)\n"
            "  local ok, e = pcall(f)\n"
            "  -- Errors name the script line they were raised from: the text that matters follows.\n"
            "  errors[#errors + 1] = ok and 'no error' or (e:gsub('^test:%d+: ', ''))\n"
            "end\n" +
            tries(empty, std::size(empty)) + "g.add('amp', 'test_gain', '0.5')\n" + tries(added, std::size(added)) +
            "after = {g.hasModule('ghost'), g.hasModule('x'), g.hasModule('sub'), g.hasModule('lm'),"
            " g.hasModule(string.rep('m', 63))}\n"
            "g.add('late', 'test_node')");

    // Gathered in the order the script ran them, empty first, so errors[i + 1] belongs to all[i].
    std::vector<const Case*> all;
    for (const Case& c : empty)
        all.push_back(&c);
    for (const Case& c : added)
        all.push_back(&c);
    // The count is checked first, since a script that stopped early would otherwise show as
    // misaligned texts.
    ASSERT_EQ(f.L.eval("return #errors"), std::to_string(all.size()));
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(f.L.eval("return errors[" + std::to_string(i + 1) + "]"), all[i]->error) << all[i]->code;

    // Failed lookups add no names; caught errors leave the graph function running.
    EXPECT_EQ(f.L.eval("return table.concat({tostring(after[1]), tostring(after[2]), tostring(after[3]),"
                       " tostring(after[4]), tostring(after[5])}, ' ')"),
              "false false true false true");
    EXPECT_NE(f.module("late"), nullptr);
    // The registered sub-synth type is hosted by a DSP-interface module, here without an engine.
    ASSERT_NE(f.module("sub"), nullptr);
    EXPECT_STREQ(f.module("sub")->typeName, "qel_dsp_interface_module");
}

TEST(GraphLibrary, OutsideABuildOnlyTheTypeListingAnswers)
{
    const char* names[] = {"add",
                           "addPoly",
                           "addSubSynth",
                           "connect",
                           "connectPolyToMono",
                           "connectMonoToPoly",
                           "setOldSchoolValue",
                           "setInternalValue",
                           "getModuleType",
                           "hasModule",
                           "setPolyphony",
                           "getPolyphony",
                           "makePolyphonicModule",
                           "addLua",
                           "getSamplingRate",
                           "getLastModuleName",
                           "enslave",
                           "freeSlaves",
                           "setProcessable",
                           "setCapability",
                           "beginPolyTimeSaver",
                           "endPolyTimeSaver",
                           "beginTimeSaver",
                           "endTimeSaver",
                           "attachPolyTimeSaver",
                           "attachTimeSaver",
                           "polyTimeSaverCheck",
                           "timeSaverCheck",
                           "setPolyTimeSaverDelay",
                           "setTimeSaverDelay",
                           "setPolyTimeSaverThreshold",
                           "setTimeSaverThreshold"};
    GraphFixture f;
    // G keeps the library table past the build so its functions can still be called after the
    // synth is released.
    f.build("G = g g.add('amp', 'test_gain', '0.5')");
    f.synth.release();
    // Every function but getTypes answers nothing and raises nothing, whatever its arguments.
    std::set<std::string> listed;
    for (const char* name : names) {
        listed.insert(name);
        // select('#', ...) counts returned values, nils included, so "0" means the call returned
        // nothing at all rather than nil; each name is tried with no arguments and with four.
        EXPECT_EQ(f.L.eval(std::string("return select('#', G.") + name + "())"), "0") << name;
        EXPECT_EQ(f.L.eval(std::string("return select('#', G.") + name + "('amp', 1, 2, 3))"), "0") << name;
    }
    listed.insert("getTypes");
    EXPECT_EQ(f.L.eval("return type(G.getTypes())"), "table");
    // getTypes still answers from the repository; its first category is Tests.
    EXPECT_EQ(f.L.eval("return G.getTypes()[1].name"), "Tests");

    // The library holds exactly these functions.
    std::set<std::string> present;
    // The registration array ends at the entry with a null name; comparing sets checks that every
    // name called above is registered and nothing else is.
    for (const luaL_Reg* r = graphLibraryFunctions(); r->name; ++r)
        present.insert(r->name);
    EXPECT_EQ(present, listed);
}

TEST(GraphLibrary, ListsTheModuleTypesOfTheTopLevelCategories)
{
    CTypeRepository repository;
    CCategory* sources = repository.category("Sources");
    CModuleType* osc = sources->newType("osc");
    osc->setNames("Osc", "Oscillator", "An oscillator");
    osc->addInput("Pitch");
    osc->addInput("Sync");
    osc->addOutput("Out");
    osc->addFloatParameter("Sampling Rate", 44100.0f, 1.0f, 192000.0f, 0);
    osc->addIntParameter("Buffer Size", 1024, 1, 8192, 0);
    osc->addFloatParameter("Level", 1.0f, 0.1f, 2.5f, 0);
    osc->addFloatParameter("Depth", 0.0f, -1e20f, 1e-7f, 0);
    osc->addMessage(3, "Frequency", "Hz");
    osc->addMessage(12, "Shape", "");
    // bare has no names set, so its name and help come out nil; the Hidden subcategory's type is
    // not listed, only types directly in top-level categories.
    sources->newType("bare");
    sources->subCategory("Hidden")->newType("hidden_osc")->setNames("Hidden", "Hidden", "not listed");
    repository.category("Empty");
    repository.category("Effects")->newType("delay")->setNames("Delay", "Delay", "Echoes");

    LuaSynthInterface synth(&repository);
    test::TestLuaState L;
    // pushGraphLibrary leaves the table on the stack, and lua_setglobal pops it into g.
    pushGraphLibrary(L, &synth);
    lua_setglobal(L, "g");
    const char* describe =
        "local out = {}\n"
        "for _, c in ipairs(g.getTypes()) do\n"
        "  out[#out + 1] = 'category ' .. c.name .. ' ' .. #c\n"
        "  for _, t in ipairs(c) do\n"
        "    out[#out + 1] = table.concat({tostring(t.name), t.type, tostring(t.help), table.concat(t.inputs, ','),\n"
        "      table.concat(t.outputs, ','), table.concat(t.init, ';'), table.concat(t.parameters, ';')}, '|')\n"
        "  end\n"
        "end\n"
        "return table.concat(out, '\\n')";
    // Per type: name, type id, help, inputs, outputs, then the init field listing each parameter
    // with its range and the parameters field listing messages as "id - name". Categories keep
    // their creation order, Empty shows 0 types, and float bounds appear widened from single
    // precision with 14 significant digits, so 0.1f reads 0.10000000149012.
    const std::string expected = "category Sources 2\n"
                                 "Osc|osc|An oscillator|Pitch,Sync|Out|Sampling Rate (1 to 192000);Buffer Size (0 to "
                                 "0);Level (0.10000000149012 to 2.5);Depth (-1.0000000200409e+20 to "
                                 "1.0000000116861e-07)|3 - Frequency;12 - Shape\n"
                                 "nil|bare|nil||||\n"
                                 "category Empty 0\n"
                                 "category Effects 1\n"
                                 "Delay|delay|Echoes||||";
    EXPECT_EQ(L.eval(describe), expected);
    // The numbers keep their "C" form whatever the process locale says.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // The check runs only where that locale is installed, and the saved copy restores the previous
    // one; the copy is taken because the string setlocale returns may be overwritten by the next
    // call.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        EXPECT_EQ(L.eval(describe), expected);
        std::setlocale(LC_NUMERIC, saved.c_str());
    }

    CTypeRepository none;
    LuaSynthInterface emptySynth(&none);
    // A second library bound to an empty repository is pushed under another name; its listing is
    // an empty table, so next finds no first key.
    pushGraphLibrary(L, &emptySynth);
    lua_setglobal(L, "e");
    EXPECT_EQ(L.eval("return next(e.getTypes()) == nil"), "true");
}

} // namespace
} // namespace qel
