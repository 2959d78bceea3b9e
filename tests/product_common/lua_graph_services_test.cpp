// setCapability and the time-saver functions of the graph library: the services the receiving
// modules get, the descriptions built for them, the error texts scripts see and the sleep
// states the time-saver functions set.
#include "graph_fixture.h"
#include "modular/diagnostic.h"
#include "modular/parameter_message.h"
#include "modular/time_saver_state.h"
#include "modules/modulation/modulators.h"
#include "product_common/generic_data.h"
#include "product_common/lua_graph_services.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace qel::test {
namespace {

// What one attachService call handed over, decoded by kind.
struct Taken {
    // kind stays -1 only if nothing sets it. Each kind fills just its own fields, so the others
    // keep these defaults, and the row table below compares against them (id 0, value 0.0, empty
    // text).
    int kind = -1;
    void* pointer = nullptr;
    int32_t id = 0;
    double value = 0.0;
    std::string text;
    // For the mixed kind, each entry is one group's names joined by commas, so one entry can read
    // "amp,amp_2".
    std::vector<std::string> modules; // instance names, in list order
    // ids and factors are filled only for the multi and mixed kinds, and the test checks them
    // apart from the row table.
    std::vector<int32_t> ids;
    std::vector<float> factors;
};

// Lives in the module record's data area. create_test_taker builds it there with placement new,
// and takerDestroy runs its destructor by hand.
struct TakerData {
    // One entry per attachService call of kind kServiceModuleData or above, refused calls included
    // (those carry only the kind).
    std::vector<Taken> calls;
};

// Gives "?" for a null record or a null instance name, so a bad entry in a list shows up in the
// joined names instead of being dereferenced.
std::string nameOf(CModule* record) { return record && record->instanceName ? record->instanceName : "?"; }

// The module "taker" accepts every kind and answers 1; "refuser" accepts none and answers 0
// without reading its arguments (as modules that don't know a kind do).
bool refuses(CModule* record) { return nameOf(record) == "refuser"; }

// Kinds below 10 are the engine's own: the taker leaves them alone.
int takerAccepts(CModule* record, int kind) { return refuses(record) || kind < kServiceModuleData ? 0 : 1; }

// Reads the variadic arguments in the order and with the types each kind is passed with. Reading a
// wrong type or count here is undefined behaviour, so every case must match what setCapability
// sends. Answers 1 when it accepts and 0 otherwise.
int takerAttach(CModule* record, int kind, ...)
{
    // Engine kinds are neither read nor logged, so they never show up in calls().
    if (kind < kServiceModuleData)
        return 0;
    // Logs only the kind and reads no argument. The first test counts these four refused entries.
    if (refuses(record)) {
        Taken refused;
        refused.kind = kind;
        static_cast<TakerData*>(moduleData(record))->calls.push_back(refused);
        return 0;
    }
    Taken t;
    t.kind = kind;
    va_list a;
    // The variadic list starts after kind, so the first va_arg gives the first service argument.
    va_start(a, kind);
    switch (kind) {
    case kServiceModuleData:
    case kServiceDspFactory:
        t.pointer = va_arg(a, void*);
        break;
    case kServiceModuleParameter:
        t.modules.push_back(nameOf(va_arg(a, CModule*)));
        t.id = va_arg(a, int32_t);
        break;
    case kServiceBypassMode:
        t.text = va_arg(a, const char*);
        break;
    case kServiceDataBlock: {
        const char* text = va_arg(a, const char*);
        // The length comes as a separate uint32_t and is used for assign, so embedded NULs
        // survive: 'ab\0cd' arrives as 5 bytes.
        t.text.assign(text, va_arg(a, uint32_t));
        break;
    }
    case kServiceModulationSingle:
        t.modules.push_back(nameOf(va_arg(a, CModule*)));
        t.id = va_arg(a, int32_t);
        // Read as double because a float passed through "..." is promoted to double.
        t.value = va_arg(a, double);
        break;
    case kServiceModulationPoly: {
        // Wrapping the description in unique_ptr deletes it once it has been read: an accepting
        // taker takes ownership of what it is given.
        std::unique_ptr<PolyModulationTarget> target(va_arg(a, PolyModulationTarget*));
        for (CModule* m : target->modules)
            t.modules.push_back(nameOf(m));
        t.id = target->parameterId;
        t.value = va_arg(a, double);
        break;
    }
    case kServiceModulationMulti: {
        std::unique_ptr<MultiModulationTarget> target(va_arg(a, MultiModulationTarget*));
        for (CModule* m : target->modules)
            t.modules.push_back(nameOf(m));
        t.ids = target->parameterIds;
        t.factors = target->factors;
        break;
    }
    case kServiceModulationMixed: {
        std::unique_ptr<MixedModulationTarget> target(va_arg(a, MixedModulationTarget*));
        // One modules entry per group. For example {nPoly = 2, moduleName = 'amp'} gives
        // "amp,amp_2", together with that group's id and factor.
        for (const MixedModulationGroup& g : target->groups) {
            std::string names;
            for (CModule* m : g.modules)
                names += (names.empty() ? "" : ",") + nameOf(m);
            t.modules.push_back(names);
            t.ids.push_back(g.parameterId);
            t.factors.push_back(g.factor);
        }
        break;
    }
    case kServiceModuleList: {
        // The list is owned and freed here in the same way as the modulation targets.
        std::unique_ptr<std::vector<CModule*>> list(va_arg(a, std::vector<CModule*>*));
        for (CModule* m : *list)
            t.modules.push_back(nameOf(m));
        break;
    }
    case kServiceGenericData: {
        // Only the 'path' type reaches the taker in these tests, which is why the cast to
        // GenericPathData holds. The errorMessage set below comes back to the script's table:
        // generic.errorMessage reads "no such file".
        auto* payload = va_arg(a, GenericData*);
        t.text = std::string(payload->getType()) + ":" + static_cast<GenericPathData*>(payload)->path;
        payload->errorMessage = "no such file";
        break;
    }
    default:
        break;
    }
    va_end(a);
    static_cast<TakerData*>(moduleData(record))->calls.push_back(t);
    return 1;
}

// Pairs with the placement new in create_test_taker; the record memory itself is freed elsewhere.
void takerDestroy(CModule* record) { static_cast<TakerData*>(moduleData(record))->~TakerData(); }

// Takes the instance name from the last space-separated word of the line, so "... taker" gives
// "taker". With no space, find_last_of returns npos, npos + 1 wraps to 0, and the whole line
// becomes the name.
CModule* create_test_taker(const char* line)
{
    const std::string text = line;
    // Sized for TakerData, so moduleData(record) has room for the placement new below.
    CModule* record = allocateModuleRecord(sizeof(TakerData));
    initModule(record, 0, 0);
    new (moduleData(record)) TakerData();
    setModuleTypeName(record, "test_taker");
    setModuleInstanceName(record, text.substr(text.find_last_of(' ') + 1).c_str());
    record->acceptsService = takerAccepts;
    record->attachService = takerAttach;
    record->destroy = takerDestroy;
    return record;
}

struct ServicesFixture : GraphFixture {
    // Registers the factory under "test_taker" in the Tests category, so g.add(name, 'test_taker')
    // in the scripts builds a taker.
    ServicesFixture() { types.category("Tests")->newType("test_taker")->setFactory(create_test_taker); }
    // Returns the named module's log by reference. It stays valid only while the fixture and its
    // graph live.
    std::vector<Taken>& calls(const char* name) { return static_cast<TakerData*>(moduleData(module(name)))->calls; }
};

// A graph with taker, refuser, a gain amp with three voices and a single gain solo.
const char* kGraph = "g.add('taker', 'test_taker')\n"
                     "g.add('refuser', 'test_taker')\n"
                     "g.setPolyphony(3)\n"
                     "g.addPoly('amp', 'test_gain', '0.5')\n"
                     "g.add('solo', 'test_gain', '0.5')\n";

// Joins with single spaces to match the Row.modules strings. Commas inside a mixed group's entry
// are kept as they are.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : " ") + n;
    return text;
}

TEST(Capabilities, HandOverEachHandledServiceWithItsArguments)
{
    ServicesFixture f;
    // The table gets 14 answers from its constructor, and the two generic_data calls append
    // answers 15 and 16.
    f.build(std::string(kGraph) +
            "results = {\n"
            "  g.setCapability('taker', 'module_proxy_declaration', 'solo', 'gain'),\n"
            "  g.setCapability('taker', 'module_proxy_declaration', 'solo', 7),\n"
            "  g.setCapability('taker', 'module_mode', 'bypass'),\n"
            "  g.setCapability('taker', 'data_buffer', 'ab\\0cd'),\n"
            "  g.setCapability('taker', 'proxy_modulator', 'solo', 'gain', 0.25),\n"
            "  g.setCapability('taker', 'proxy_poly_modulator', 3, 'amp', 'gain', 2),\n"
            "  g.setCapability('taker', 'proxy_multi_modulator', {{moduleName = 'solo', paramRange = 0.5,"
            " paramIndexOrName = 'gain'}, {moduleName = 'amp_2', paramRange = 2, paramIndexOrName = 9}}),\n"
            "  g.setCapability('taker', 'proxy_mixed_modulator', {{nPoly = 1, moduleName = 'solo', paramRange = 1,"
            " paramIndexOrName = 'gain'}, {nPoly = 2, moduleName = 'amp', paramRange = 3, paramIndexOrName = 4},"
            " {nPoly = 0, moduleName = 'amp_3', paramRange = 5, paramIndexOrName = 6}}),\n"
            "  g.setCapability('taker', 'multi_pointer', {'amp_3', 'solo'}),\n"
            "  g.setCapability('taker', 'pointer', 'solo'),\n"
            "  g.setCapability('taker', 'pointer', 'ghost'),\n"
            "  g.setCapability('refuser', 'module_mode', 'bypass'),\n"
            "  g.setCapability('refuser', 'proxy_poly_modulator', 1, 'solo', 1, 1),\n"
            "  g.setCapability('refuser', 'multi_pointer', {'solo'}),\n"
            "}\n"
            "generic = {type = 'path', path = '/tmp/x.wav'}\n"
            "results[#results + 1] = g.setCapability('taker', 'generic_data', generic)\n"
            "refused = {type = 'path', path = 'p'}\n"
            "results[#results + 1] = g.setCapability('refuser', 'generic_data', refused)\n");
    std::string answers;
    // tostring turns each answer into text. Expected: 1 to 10 accepted by taker, 11 'ghost'
    // unknown, 12 to 14 refused, 15 generic accepted, 16 generic refused.
    for (int i = 1; i <= 16; ++i)
        answers += f.L.eval("return tostring(results[" + std::to_string(i) + "])") + " ";
    EXPECT_EQ(answers, "true true true true true true true true true true false false false false true false ");

    const std::vector<Taken>& c = f.calls("taker");
    // Eleven calls: the ten accepted table entries plus generic_data. The 'ghost' pointer failed
    // before attachService was reached.
    ASSERT_EQ(c.size(), 11u);
    struct Row {
        int kind;
        std::string modules;
        int32_t id;
        double value;
        std::string text;
    };
    // Worked examples: 'gain' resolves to id 1 on solo while 7 passes as given. nPoly 3 with 'amp'
    // lists amp, amp_2 and amp_3. 'pointer' with a module name arrives as kServiceDspFactory.
    const Row rows[] = {
        {kServiceModuleParameter, "solo", 1, 0.0, ""},
        {kServiceModuleParameter, "solo", 7, 0.0, ""},
        {kServiceBypassMode, "", 0, 0.0, "bypass"},
        {kServiceDataBlock, "", 0, 0.0, std::string("ab\0cd", 5)},
        {kServiceModulationSingle, "solo", 1, 0.25, ""},
        {kServiceModulationPoly, "amp amp_2 amp_3", 1, 2.0, ""},
        {kServiceModulationMulti, "solo amp_2", 0, 0.0, ""},
        {kServiceModulationMixed, "solo amp,amp_2 amp_3", 0, 0.0, ""},
        {kServiceModuleList, "amp_3 solo", 0, 0.0, ""},
        {kServiceDspFactory, "", 0, 0.0, ""},
        {kServiceGenericData, "", 0, 0.0, "path:/tmp/x.wav"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c[i].kind, rows[i].kind);
        EXPECT_EQ(joined(c[i].modules), rows[i].modules);
        EXPECT_EQ(c[i].id, rows[i].id);
        EXPECT_EQ(c[i].value, rows[i].value);
        EXPECT_EQ(c[i].text, rows[i].text);
    }
    // In the multi case, 'gain' became 1 while 9 passed unchanged; each paramRange became that
    // entry's factor.
    EXPECT_EQ(c[6].ids, (std::vector<int32_t>{1, 9}));
    EXPECT_EQ(c[6].factors, (std::vector<float>{0.5f, 2.0f}));
    EXPECT_EQ(c[7].ids, (std::vector<int32_t>{1, 4, 6}));
    EXPECT_EQ(c[7].factors, (std::vector<float>{1.0f, 3.0f, 5.0f}));
    // 'pointer' hands over the module record itself, not its data area as master_filter does.
    EXPECT_EQ(c[9].pointer, static_cast<void*>(f.module("solo")));
    // The listed modules leave nothing behind: "ghost" made no call.
    EXPECT_EQ(f.L.eval("return generic.errorMessage .. '|' .. refused.errorMessage"), "no such file|");
    // The refuser was called each time and never read (nor kept) a description.
    EXPECT_EQ(f.calls("refuser").size(), 4u);
}

// taker is built with three voices and amp with two, so only the first two taker records can be
// paired with an amp record.
TEST(Capabilities, MasterFilterPairsVoiceCopiesAndPassesPointersUnchanged)
{
    ServicesFixture f;
    int marker = 0;
    f.build("g.setPolyphony(3)\n"
            "g.addPoly('taker', 'test_taker')\n"
            "g.setPolyphony(2)\n"
            "g.addPoly('amp', 'test_gain', '0.5')\n"
            "g.add('solo', 'test_gain', '0.5')\n"
            "results = {g.setCapability('taker', 'master_filter', 'amp'),"
            " g.setCapability('taker', 'master_filter', 'ghost')}\n");
    // 'ghost' fails, so only the first master_filter call adds entries to the logs.
    EXPECT_EQ(f.L.eval("return tostring(results[1]) .. tostring(results[2])"), "truefalse");
    // taker got amp's object; its copies got amp's copies, as far as amp's shorter list reaches.
    std::vector<void*> expected{moduleData(f.module("amp"))};
    std::vector<void*> got;
    std::vector<CModule*> takers{f.module("taker")};
    // voiceCopies lists the other voices after the record itself, so walking it from the first
    // record gives all three takers.
    for (ModuleLink* l = f.module("taker")->voiceCopies; l; l = l->next)
        takers.push_back(l->record);
    for (ModuleLink* l = f.module("amp")->voiceCopies; l; l = l->next)
        expected.push_back(moduleData(l->record));
    for (CModule* t : takers)
        for (const Taken& call : static_cast<TakerData*>(moduleData(t))->calls)
            if (call.kind == kServiceModuleData)
                got.push_back(call.pointer);
    // Three takers but only two amp records: got has two pointers, and the third taker logged no
    // module-data call.
    ASSERT_EQ(takers.size(), 3u);
    EXPECT_EQ(got, expected);

    ServicesFixture light;
    // The light userdata global is set before build, so the script passes a raw pointer rather
    // than a module name, and it arrives unchanged.
    lua_pushlightuserdata(light.L, &marker);
    lua_setglobal(light.L, "marker");
    light.build("g.add('taker', 'test_taker')\nanswer = g.setCapability('taker', 'pointer', marker)\n");
    EXPECT_EQ(light.L.eval("return tostring(answer)"), "true");
    ASSERT_EQ(light.calls("taker").size(), 1u);
    EXPECT_EQ(light.calls("taker")[0].pointer, static_cast<void*>(&marker));
}

TEST(Capabilities, RaiseTheErrorTextsScriptsSee)
{
    const struct {
        const char* code;
        const char* error;
    } cases[] = {
        {"g.setCapability('ghost', 'module_mode', 'x')", "Module ghost does not exist."},
        {"g.setCapability({}, 'module_mode', 'x')", "setCapability needs the name of the receiving module."},
        {"g.setCapability('taker', 'flying')", "bad argument #2 to 'setCapability' (invalid option 'flying')"},
        {"g.setCapability('taker', 'audio_send')", "Unknown capability: audio_send"},
        {"g.setCapability('taker', 'midi_in')", "Unknown capability: midi_in"},
        {"g.setCapability('taker', 'module_proxy_declaration', 'ghost', 1)", "Could not find module ghost"},
        {"g.setCapability('taker', 'module_proxy_declaration', 'solo', 'volume')",
         "Could not find parameter volume in module solo."},
        {"g.setCapability('taker', 'module_proxy_declaration', 'solo', true)",
         "bad argument #4 to 'setCapability' (number expected, got boolean)"},
        {"g.setCapability('taker', 'module_mode')", "bad argument #3 to 'setCapability' (string expected, got no value)"},
        {"g.setCapability('taker', 'proxy_modulator', 'solo', 'gain')",
         "bad argument #5 to 'setCapability' (number expected, got no value)"},
        {"g.setCapability('taker', 'proxy_poly_modulator', 'x', 'amp', 1, 1)", "Wrong nPoly parameter"},
        {"g.setCapability('taker', 'proxy_poly_modulator', 3, {}, 1, 1)", "Wrong module name parameter"},
        {"g.setCapability('taker', 'proxy_poly_modulator', 4, 'amp', 1, 1)", "Could not find all modules"},
        {"g.setCapability('taker', 'proxy_poly_modulator', 3, 'amp', 'volume', 1)",
         "Could not find parameter volume in module amp."},
        {"g.setCapability('taker', 'proxy_multi_modulator', 'x')",
         "proxy_multi_modulator wrong modules info table parameter."},
        {"g.setCapability('taker', 'proxy_multi_modulator', {})", "proxy_multi_modulator empty table."},
        {"g.setCapability('taker', 'proxy_multi_modulator', {1})", "proxy_multi_modulator module info is not a table."},
        {"g.setCapability('taker', 'proxy_multi_modulator', {{moduleName = 'solo', paramRange = 1}})",
         "Error paramIndexOrName wrong type."},
        {"g.setCapability('taker', 'proxy_multi_modulator', {{moduleName = 'ghost', paramRange = 1}})",
         "Could not find module ghost"},
        {"g.setCapability('taker', 'proxy_multi_modulator', {{moduleName = 'solo', paramRange = 1,"
         " paramIndexOrName = 'volume'}})",
         "Could not find parameter volume in module solo."},
        {"g.setCapability('taker', 'proxy_mixed_modulator', 'x')",
         "proxy_mixed_modulator wrong modules info table parameter."},
        {"g.setCapability('taker', 'proxy_mixed_modulator', {})", "proxy_mixed_modulator empty table."},
        {"g.setCapability('taker', 'proxy_mixed_modulator', {'x'})", "proxy_mixed_modulator module info is not a table."},
        {"g.setCapability('taker', 'proxy_mixed_modulator', {{nPoly = 1, moduleName = 'ghost', paramRange = 1}})",
         "Could not find module ghost"},
        {"g.setCapability('taker', 'proxy_mixed_modulator', {{nPoly = 0, moduleName = 'ghost', paramRange = 1}})",
         "Could not find all modules"},
        {"g.setCapability('taker', 'proxy_mixed_modulator', {{nPoly = 4, moduleName = 'amp', paramRange = 1,"
         " paramIndexOrName = 1}})",
         "Could not find all modules"},
        {"g.setCapability('taker', 'multi_pointer', 'x')", "multi_pointer first argument should be a table."},
        {"g.setCapability('taker', 'multi_pointer', {})", "multi_pointer empty table."},
        {"g.setCapability('taker', 'multi_pointer', {'solo', true})", "Error module name should be string."},
        {"g.setCapability('taker', 'multi_pointer', {'solo', 'ghost'})", "Error module ghostdoesn't exist."},
        {"g.setCapability('taker', 'generic_data', 'x')", "generic_data no table."},
        {"g.setCapability('taker', 'generic_data', {type = 'url', path = 'p'})", "generic_data wrong type."},
    };
    ServicesFixture f;
    std::string tries;
    // Each case runs inside try, so a raised error is logged and the rest still run. A case that
    // raises nothing logs 'no error' instead. The gsub strips the "test:<line>: " chunk prefix.
    for (const auto& c : cases)
        tries += std::string("try(function() ") + c.code + " end)\n";
    f.build(std::string(kGraph) +
            "errors = {}\n"
            "local function try(fn)\n"
            "  local ok, e = pcall(fn)\n"
            "  errors[#errors + 1] = ok and 'no error' or (e:gsub('^test:%d+: ', ''))\n"
            "end\n" +
            tries);
    // A count check first, so a case that was skipped shows as a count mismatch rather than as
    // shifted texts.
    ASSERT_EQ(f.L.eval("return #errors"), std::to_string(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(f.L.eval("return errors[" + std::to_string(i + 1) + "]"), cases[i].error) << cases[i].code;
    // A failed call attaches nothing.
    EXPECT_TRUE(f.calls("taker").empty());
}

// A -1 in monoHold or voiceHold skips that state. Worked values: 0.1 s at 44100 is 4410 samples
// and 0.5 s at 48000 is 24000. Mono delays of 0, -1 or 0.00001 (0.441 samples) leave 4000. For
// poly, the default takes the raw product even when it is not positive (-0.5 s gives -22050),
// while members stay at 4000 unless the product is positive.
TEST(TimeSavers, HoldsFromSecondsAndThresholdsReachTheStates)
{
    struct Case {
        const char* script;
        int rate;
        int monoHold;
        int polyDefault;
        int voiceHold;
    };
    const Case cases[] = {
        {"g.setTimeSaverDelay(0.1)", 44100, 4410, -1, -1},
        {"g.setTimeSaverDelay(0)", 44100, 4000, -1, -1},
        {"g.setTimeSaverDelay(0.00001)", 44100, 4000, -1, -1},
        {"g.setTimeSaverDelay(-1)", 44100, 4000, -1, -1},
        {"g.setTimeSaverDelay(0.5)", 48000, 24000, -1, -1},
        {"g.setPolyTimeSaverDelay(0)", 44100, -1, 0, 4000},
        {"g.setPolyTimeSaverDelay(-0.5)", 44100, -1, -22050, 4000},
        {"g.setPolyTimeSaverDelay(0.25)", 48000, -1, 12000, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ServicesFixture f;
        f.build(std::string(c.script), static_cast<float>(c.rate));
        LuaSynth* s = f.synth.synth();
        if (c.monoHold >= 0) {
            EXPECT_EQ(s->monoState()->hold, c.monoHold);
        }
        if (c.voiceHold >= 0) {
            EXPECT_EQ(s->polySection()->defaultHold, c.polyDefault);
            ASSERT_EQ(s->polySection()->memberCount, SimpleSynth::kPolyStates);
            for (int k = 0; k < SimpleSynth::kPolyStates; ++k)
                ASSERT_EQ(s->polySection()->members[k].hold, c.voiceHold) << k;
        }
    }
    // The helper computes rate times seconds: 44100 × 0.1 = 4410.
    EXPECT_EQ(timeSaverHoldSamples(44100, 0.1), 4410);

    ServicesFixture f;
    // Thresholds are floats copied without scaling, so exact comparisons hold.
    f.build("g.setTimeSaverThreshold(0.001)\ng.setPolyTimeSaverThreshold(0.01)\n");
    LuaSynth* s = f.synth.synth();
    EXPECT_EQ(s->monoState()->threshold, 0.001f);
    EXPECT_EQ(s->polySection()->defaultThreshold, 0.01f);
    for (int k = 0; k < SimpleSynth::kPolyStates; ++k)
        ASSERT_EQ(s->polySection()->members[k].threshold, 0.01f) << k;
}

// polyTimeSaverCheck(2) is logged as (last, 1), the same pair as timeSaverCheck() without
// arguments. Only the named mono check keeps its count, 3. 'ghost' adds nothing.
TEST(TimeSavers, SectionsFlagsAndChecksFollowTheCalls)
{
    ServicesFixture f;
    f.build("g.endPolyTimeSaver()\n"
            "flags1 = {}\n"
            "g.beginPolyTimeSaver()\n"
            "g.addPoly('amp', 'test_gain', '0.5')\n"
            "g.endPolyTimeSaver()\n"
            "g.beginTimeSaver()\n"
            "g.add('solo', 'test_gain', '0.5')\n"
            "g.endTimeSaver()\n"
            "g.add('last', 'test_gain', '0.5')\n"
            "g.polyTimeSaverCheck(2)\n"          // a number means the last added module
            "g.polyTimeSaverCheck('amp', 1)\n"
            "g.timeSaverCheck()\n"
            "g.timeSaverCheck('solo', 3)\n"
            "g.timeSaverCheck('ghost')\n");
    LuaSynth* s = f.synth.synth();
    EXPECT_TRUE(s->polySaverUsed());
    EXPECT_TRUE(s->monoSaverUsed());
    EXPECT_FALSE(s->polySectionOpen());
    EXPECT_FALSE(s->monoSectionOpen());
    using Checks = std::vector<std::pair<CModule*, int>>;
    EXPECT_EQ(s->polyChecks(), (Checks{{f.module("last"), 1}, {f.module("amp"), 1}}));
    EXPECT_EQ(s->monoChecks(), (Checks{{f.module("last"), 1}, {f.module("solo"), 3}}));
    // solo was added inside the mono section and points at the mono state. last was added after
    // endTimeSaver and gets none.
    EXPECT_EQ(f.module("solo")->timeSaverState, s->monoState());
    EXPECT_EQ(f.module("last")->timeSaverState, nullptr);

    // Closing a section that was never opened turns nothing on.
    ServicesFixture quiet;
    // Ending sections that were never begun marks neither saver as used.
    quiet.build("g.endPolyTimeSaver()\ng.endTimeSaver()\ng.add('solo', 'test_gain', '0.5')\n");
    EXPECT_FALSE(quiet.synth.synth()->polySaverUsed());
    EXPECT_FALSE(quiet.synth.synth()->monoSaverUsed());
    EXPECT_FALSE(quiet.synth.synth()->timeSaverOn());
}

// 0.01 s at 48000 gives a hold of 480 samples, shorter than one 512-sample block.
TEST(TimeSavers, ConfiguredFromLuaPutSilentVoicesToSleep)
{
    ServicesFixture f;
    f.build("g.setPolyphony(2)\n"
            "g.beginPolyTimeSaver()\n"
            "g.addPoly('voice', 'test_gain', '1')\n"
            "g.endPolyTimeSaver()\n"
            "g.polyTimeSaverCheck('voice')\n"
            "g.setPolyTimeSaverDelay(0.01)\n", // 480 samples at 48 kHz
            48000.0f);
    LuaSynth* s = f.synth.synth();
    ASSERT_TRUE(s->timeSaverOn());
    auto* voice = static_cast<TestGain*>(adaptedModule(f.module("voice")));
    auto* voice2 = static_cast<TestGain*>(adaptedModule(f.module("voice_2")));
    float* outputs[1] = {nullptr};
    s->processDefault(nullptr, outputs, 512, nullptr);
    // The blocks counters stay at 0 while a voice sleeps, so the sum shows that neither voice ran.
    EXPECT_EQ(voice->blocks + voice2->blocks, 0); // both start asleep

    // Wakes only member 0; voice_2 stays asleep, which the later check on voice2->blocks relies
    // on.
    wakeSectionMember(s->polySection(), 0);
    for (int block = 0; block < 3; ++block)
        s->processDefault(nullptr, outputs, 512, nullptr);
    // Awake through the first silent block (longer than the hold), asleep from then on.
    EXPECT_EQ(voice->blocks, 1);
    EXPECT_EQ(voice2->blocks, 0);
    EXPECT_EQ(s->polySection()->members[0].awake, 0);
}

} // namespace
} // namespace qel::test
