// The graph library handed to graph creation functions: adding modules by type, sub-synths and
// Lua-driven modules, connecting them, polyphony, values and the listing of the module types.
#include "product_common/lua_synth_graph.h"

#include "modular/diagnostic.h"
#include "modular/module.h"
#include "params/parameter.h"
#include "platform/c_locale.h"
#include "product_common/lua_graph_services.h"
#include "product_common/lua_guard.h"
#include "product_common/lua_module.h"
#include "product_common/qel_dsp_interface_module.h"

#include <string>
#include <vector>

namespace qel {

namespace {

// The module type that hosts a nested engine.
constexpr ModuleFactory kSubSynthHostFactory = create_qel_dsp_interface_module;

constexpr const char* kNoModuleYet = "No module has been added to the graph yet.";

// Every graph function starts here; with no owner or no synth, the function returns no results and
// does nothing, without raising an error.
LuaSynth* graphSynth(lua_State* L)
{
    LuaSynthInterface* owner = graphLibraryOwner(L);
    return owner ? owner->synth() : nullptr;
}

// The state whose registry keeps the functions of the graph's modules: the synth's own, which
// outlives any coroutine the script may build the graph in.
lua_State* moduleState(lua_State* L, const LuaSynth& synth) { return synth.luaState() ? synth.luaState() : L; }

// luaL_error does not return, so callers always get a non-null module; with nothing added yet, the
// script gets kNoModuleYet.
CModule* requireLastModule(lua_State* L, const LuaSynth& synth)
{
    CModule* last = synth.lastAdded();
    if (!last)
        luaL_error(L, "%s", kNoModuleYet);
    return last;
}

// Argument 1 names the module; nil means the last added one (no argument at all is an error).
CModule* moduleArgument(lua_State* L, const LuaSynth& synth)
{
    if (lua_isnil(L, 1))
        return requireLastModule(L, synth);
    const char* name = luaL_checkstring(L, 1);
    CModule* record = synth.moduleByName(name);
    if (!record)
        luaL_error(L, "Module %s doesn't exist.", name);
    return record;
}

// The type must be known to the repository, and a missing repository reads as an unknown type. A
// missing or empty values text is replaced by the type's defaults, so add("a", "t") and add("a",
// "t", "") both build from defaultConstructionValues. The results of the add calls are ignored.
int addOfType(lua_State* L, bool poly)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    const char* name = luaL_checkstring(L, 1);
    const char* typeId = luaL_checkstring(L, 2);
    const char* values = luaL_optstring(L, 3, nullptr);
    const CTypeRepository* repository = synth->repository();
    const CModuleType* type = repository ? repository->typeById(typeId) : nullptr;
    if (!type)
        return luaL_error(L, "Unknown module type: %s", typeId);
    const std::string text = values && *values ? std::string(values) : defaultConstructionValues(*type);
    if (poly)
        synth->addPolyModuleOfType(typeId, name, true, text.c_str());
    else
        synth->addModuleOfType(typeId, name, true, text.c_str());
    return 0;
}

int graphAdd(lua_State* L) { return addOfType(L, false); }
int graphAddPoly(lua_State* L) { return addOfType(L, true); }

// Argument 2 is checked and looked up before arguments 3 and 1, so an unknown type is the first
// error. owner is non-null here, because graphSynth found a synth through it. The host module is
// added with no construction line and gets everything else through the factory service.
int graphAddSubSynth(lua_State* L)
{
    LuaSynthInterface* owner = graphLibraryOwner(L);
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    const char* typeName = luaL_checkstring(L, 2);
    const SubSynthCreator create = owner->subSynthCreator(typeName);
    if (!create)
        return luaL_error(L, "Unknown sub-synth type: %s", typeName);
    const char* data = luaL_checkstring(L, 3);
    const char* name = luaL_checkstring(L, 1);
    CModule* record = synth->addModule(name, kSubSynthHostFactory, true, nullptr);
    if (!record)
        return 0;
    // factory lives in this stack frame, so its address is valid only during
    // attachServiceToModule; whatever it points at must be taken during that call.
    DspInterfaceFactoryRecord factory{typeName,        create, owner->subSynthDestroyer(typeName), data,
                                      moduleState(L, *synth), synth->repository()};
    synth->attachServiceToModule(record, kServiceDspFactory, &factory);
    return 0;
}

// (source); (source, destination); (source, output, input); (source, output, destination, input).
int graphConnect(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    // The argument count picks the form: connect("a") joins output 1 of a to input 1 of the last
    // added module, connect("a", "b") joins output 1 to input 1 of b, and connect("a", 2, 3) joins
    // output 2 to input 3 of the last module.
    const int count = lua_gettop(L);
    const char* source = luaL_checkstring(L, 1);
    if (count <= 1)
        synth->connectToLast(source, 1, 1);
    else if (count == 2)
        synth->connectByName(source, 1, luaL_checkstring(L, 2), 1, false);
    else if (count == 3)
        synth->connectToLast(source, luaL_checkint(L, 2), luaL_checkint(L, 3));
    else
        synth->connectByName(source, luaL_checkint(L, 2), luaL_checkstring(L, 3), luaL_checkint(L, 4), false);
    return 0;
}

// (source, output, [destination], [input], [stride]): a third argument that is no text starts
// the input, and the destination is the last added module.
int graphConnectPolyToMono(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    const char* source = luaL_checkstring(L, 1);
    const int output = luaL_checkint(L, 2);
    // Only a real string names the destination. A number in argument 3 is taken as the input, so
    // connectPolyToMono("v", 1, 2) feeds input 2 of the last module with stride 1.
    if (lua_type(L, 3) == LUA_TSTRING) {
        const char* destination = lua_tostring(L, 3);
        synth->connectPolyToMono(source, output, destination, luaL_optint(L, 4, 1), luaL_optint(L, 5, 1));
        return 0;
    }
    const int input = luaL_optint(L, 3, 1);
    const int stride = luaL_optint(L, 4, 1);
    // The last module is required before the source is looked up; an unknown source is then
    // ignored without an error.
    CModule* last = requireLastModule(L, *synth);
    if (CModule* from = synth->moduleByName(source))
        synth->connectPolyToMonoModules(from, output, last, input, stride);
    return 0;
}

// (source, output, stride, [destination], input): with exactly four arguments the destination
// is the last added module.
int graphConnectMonoToPoly(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    const char* source = luaL_checkstring(L, 1);
    const int output = luaL_checkint(L, 2);
    const int stride = luaL_checkint(L, 3);
    // Exactly four arguments use the last module. With three, the destination check on argument 4
    // fails; with five or more, argument 4 must be the destination's name.
    if (lua_gettop(L) == 4) {
        const int input = luaL_checkint(L, 4);
        CModule* last = requireLastModule(L, *synth);
        if (CModule* from = synth->moduleByName(source))
            synth->connectMonoToPolyModules(from, output, stride, last, input);
        return 0;
    }
    const char* destination = luaL_checkstring(L, 4);
    synth->connectMonoToPoly(source, output, stride, destination, luaL_checkint(L, 5));
    return 0;
}

// ([module name], parameter id or name, value): a controller position, or with inUnits the value
// in the parameter's own units.
int setValue(lua_State* L, bool inUnits)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    CModule* record = nullptr;
    int at = 1;
    // Only exactly three arguments name the module; any other count uses the last added one. An
    // unknown name gives the same error as an empty graph.
    if (lua_gettop(L) == 3) {
        record = synth->moduleByName(luaL_checkstring(L, 1));
        at = 2;
    } else {
        record = synth->lastAdded();
    }
    if (!record)
        return luaL_error(L, "No module on which to set a parameter value.");
    int parameterId = 0;
    // A number is used as the parameter id as given; a name is resolved through the module's
    // parameter entries to that parameter's index.
    if (lua_type(L, at) == LUA_TNUMBER) {
        parameterId = static_cast<int>(lua_tointeger(L, at));
    } else {
        const char* parameterName = luaL_checkstring(L, at);
        const ParameterEntry* entry = findParameterByName(record, parameterName);
        if (!entry || !entry->parameter)
            return luaL_error(L, "Could not find parameter %s in module %s.", parameterName,
                              record->instanceName ? record->instanceName : "");
        parameterId = entry->parameter->getIndex();
    }
    const float value = static_cast<float>(luaL_checknumber(L, at + 1));
    if (inUnits)
        synth->setParameterValue(record->id, parameterId, value);
    else
        synth->setParameterPosition(record->id, parameterId, value);
    return 0;
}

int graphSetOldSchoolValue(lua_State* L) { return setValue(L, false); }
int graphSetInternalValue(lua_State* L) { return setValue(L, true); }

int graphGetModuleType(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    // moduleArgument raises an error for an unknown name, so record is never null here.
    const CModule* record = moduleArgument(L, *synth);
    lua_pushstring(L, record->typeName ? record->typeName : "");
    return 1;
}

int graphHasModule(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    lua_pushboolean(L, synth->moduleByName(luaL_checkstring(L, 1)) != nullptr);
    return 1;
}

int graphSetPolyphony(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    synth->setPolyphony(luaL_checkint(L, 1));
    return 0;
}

int graphGetPolyphony(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    lua_pushinteger(L, synth->polyphony());
    return 1;
}

// The first named module becomes the master of all the others, in table order.
int graphMakePolyphonicModule(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    // lua_objlen gives the array length, so a table of fewer than two entries is refused. A number
    // entry passes lua_isstring and is read as its text.
    if (!lua_istable(L, 1) || lua_objlen(L, 1) < 2)
        return luaL_error(L, "Expected table with more than one array elements");
    const int count = static_cast<int>(lua_objlen(L, 1));
    CModule* master = nullptr;
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "Expected string at index %d", i);
        const char* name = lua_tostring(L, -1);
        CModule* record = synth->moduleByName(name);
        // An error on entry i leaves entries 2 to i-1 already enslaved to the master; nothing is
        // undone.
        if (!record)
            return luaL_error(L, "Module %s does not exist", name);
        lua_pop(L, 1);
        if (i == 1)
            master = record;
        else
            enslaveModule(master, record);
    }
    return 0;
}

int graphAddLua(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    // The module's callbacks will run in the state that moduleState picks, which is the synth's
    // own state when it has one.
    addLuaModule(L, *synth, moduleState(L, *synth));
    return 0;
}

int graphGetSamplingRate(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    lua_pushinteger(L, synth->sampleRate());
    return 1;
}

void setTextField(lua_State* L, const char* key, const char* text)
{
    lua_pushstring(L, text); // a missing text leaves the field out
    lua_setfield(L, -2, key);
}

// An empty list still sets an empty table, so inputs, outputs, init and parameters are always
// present in a type description.
void setTextArray(lua_State* L, const char* key, const std::vector<std::string>& texts)
{
    lua_createtable(L, static_cast<int>(texts.size()), 0);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        lua_pushlstring(L, texts[i].data(), texts[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, key);
}

// Texts built as the language's own formatting would (numbers as "%.14g"), in the "C" locale.
const char* orNullText(const char* text) { return text ? text : "(null)"; }

// init lists the type's parameters as name and range, for example "Gain (0 to 1)", and parameters
// lists its messages as id and name, for example "3 - Cutoff". A null input or output name appears
// as "(null)", while a null parameter or message entry is left out.
void pushTypeDescription(lua_State* L, const QELModuleTypeUse& type)
{
    lua_createtable(L, 0, 7);
    setTextField(L, "name", type.label());
    setTextField(L, "type", type.id());
    setTextField(L, "help", type.help());
    std::vector<std::string> texts;
    for (int32_t i = 0; i < type.inputCount(); ++i)
        texts.emplace_back(orNullText(type.inputName(static_cast<uint32_t>(i))));
    setTextArray(L, "inputs", texts);
    texts.clear();
    for (int32_t i = 0; i < type.outputCount(); ++i)
        texts.emplace_back(orNullText(type.outputName(static_cast<uint32_t>(i))));
    setTextArray(L, "outputs", texts);
    texts.clear();
    for (int32_t i = 0; i < type.parameterCount(); ++i) {
        const QELParameter* p = type.parameterAt(static_cast<uint32_t>(i));
        if (p)
            texts.push_back(cFormat("%s (%.14g to %.14g)", orNullText(p->name()), static_cast<double>(p->floatMin()),
                                    static_cast<double>(p->floatMax())));
    }
    setTextArray(L, "init", texts);
    texts.clear();
    for (int32_t i = 0; i < type.messageCount(); ++i) {
        const QELMessage* m = type.messageAt(static_cast<uint32_t>(i));
        if (m)
            texts.push_back(cFormat("%d - %s", m->id(), orNullText(m->name())));
    }
    setTextArray(L, "parameters", texts);
}

// One entry per top-level category: {name = ..., [1..] = its types}.
int graphGetTypes(lua_State* L)
{
    LuaSynthInterface* owner = graphLibraryOwner(L);
    const CTypeRepository* repository = owner ? owner->repository() : nullptr;
    if (!repository)
        return 0;
    lua_createtable(L, static_cast<int>(repository->categoryCount()), 0);
    for (uint32_t c = 0; c < repository->categoryCount(); ++c) {
        const CCategory* category = repository->categoryAt(c);
        lua_createtable(L, static_cast<int>(category->typeCount()), 1);
        setTextField(L, "name", category->name());
        for (uint32_t t = 0; t < category->typeCount(); ++t) {
            pushTypeDescription(L, *category->typeAt(t));
            lua_rawseti(L, -2, static_cast<int>(t + 1));
        }
        lua_rawseti(L, -2, static_cast<int>(c + 1));
    }
    return 1;
}

int graphGetLastModuleName(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    const CModule* last = requireLastModule(L, *synth);
    lua_pushstring(L, last->instanceName ? last->instanceName : "");
    return 1;
}

int graphEnslave(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    // The master name is read before the slave name, so a master name that is not a string is the
    // first error.
    const char* master = luaL_checkstring(L, 1);
    synth->enslave(master, luaL_checkstring(L, 2));
    return 0;
}

int graphFreeSlaves(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    synth->freeSlaves(luaL_checkstring(L, 1));
    return 0;
}

int graphSetProcessable(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    CModule* record = moduleArgument(L, *synth);
    // Only a real boolean is accepted; nil, numbers and strings are refused even though the
    // language would treat them as true or false.
    if (!lua_isboolean(L, 2))
        return luaL_error(L, "Processable argument must be a bool.");
    synth->setModuleProcessable(record, lua_toboolean(L, 2) != 0);
    return 0;
}

// In the order of registration.
constexpr luaL_Reg kGraphFunctions[] = {
    {"add", luaGuarded<graphAdd>},
    {"addPoly", luaGuarded<graphAddPoly>},
    {"addSubSynth", luaGuarded<graphAddSubSynth>},
    {"connect", luaGuarded<graphConnect>},
    {"connectPolyToMono", luaGuarded<graphConnectPolyToMono>},
    {"connectMonoToPoly", luaGuarded<graphConnectMonoToPoly>},
    {"setOldSchoolValue", luaGuarded<graphSetOldSchoolValue>},
    {"setInternalValue", luaGuarded<graphSetInternalValue>},
    {"setCapability", luaGuarded<graphSetCapability>},
    {"beginPolyTimeSaver", luaGuarded<graphBeginPolyTimeSaver>},
    {"endPolyTimeSaver", luaGuarded<graphEndPolyTimeSaver>},
    {"beginTimeSaver", luaGuarded<graphBeginTimeSaver>},
    {"endTimeSaver", luaGuarded<graphEndTimeSaver>},
    {"attachPolyTimeSaver", luaGuarded<graphAttachPolyTimeSaver>},
    {"attachTimeSaver", luaGuarded<graphAttachTimeSaver>},
    {"polyTimeSaverCheck", luaGuarded<graphPolyTimeSaverCheck>},
    {"timeSaverCheck", luaGuarded<graphTimeSaverCheck>},
    {"setPolyTimeSaverDelay", luaGuarded<graphSetPolyTimeSaverDelay>},
    {"setTimeSaverDelay", luaGuarded<graphSetTimeSaverDelay>},
    {"setPolyTimeSaverThreshold", luaGuarded<graphSetPolyTimeSaverThreshold>},
    {"setTimeSaverThreshold", luaGuarded<graphSetTimeSaverThreshold>},
    {"getModuleType", luaGuarded<graphGetModuleType>},
    {"hasModule", luaGuarded<graphHasModule>},
    {"setPolyphony", luaGuarded<graphSetPolyphony>},
    {"getPolyphony", luaGuarded<graphGetPolyphony>},
    {"makePolyphonicModule", luaGuarded<graphMakePolyphonicModule>},
    {"addLua", luaGuarded<graphAddLua>},
    {"getSamplingRate", luaGuarded<graphGetSamplingRate>},
    {"getTypes", luaGuarded<graphGetTypes>},
    {"getLastModuleName", luaGuarded<graphGetLastModuleName>},
    {"enslave", luaGuarded<graphEnslave>},
    {"freeSlaves", luaGuarded<graphFreeSlaves>},
    {"setProcessable", luaGuarded<graphSetProcessable>},
    {nullptr, nullptr},
};

} // namespace

// Parameters from index 2 onward each give one field followed by a space: kind 0 gives its integer
// default, kind 1 its float default in %g, and anything else or a null entry gives 0. For defaults
// 3 (kind 0) and 0.5 (kind 1) at indexes 2 and 3, the text is "3 0.5 "; with fewer than three
// parameters, it is empty.
std::string defaultConstructionValues(const QELModuleTypeUse& type)
{
    std::string text;
    for (int32_t i = 2; i < type.parameterCount(); ++i) {
        const QELParameter* p = type.parameterAt(static_cast<uint32_t>(i));
        if (p && p->kind() == 0)
            text += std::to_string(p->intDefault());
        else if (p && p->kind() == 1)
            text += cFormat("%g", static_cast<double>(p->floatDefault()));
        else
            text += '0';
        text += ' ';
    }
    return text;
}

// The array ends with the null entry, as luaL_Reg lists do.
const luaL_Reg* graphLibraryFunctions() noexcept { return kGraphFunctions; }

// Each function becomes a closure with owner as upvalue 1. The luaGuarded wrapper is the closure
// that runs, and it calls the wrapped function within the same call, so graphLibraryOwner inside
// that function still reads this upvalue.
void pushGraphLibrary(lua_State* L, LuaSynthInterface* owner)
{
    lua_newtable(L);
    for (const luaL_Reg* f = kGraphFunctions; f->name; ++f) {
        lua_pushlightuserdata(L, owner);
        lua_pushcclosure(L, f->func, 1);
        lua_setfield(L, -2, f->name);
    }
}

LuaSynthInterface* graphLibraryOwner(lua_State* L)
{
    // Valid only inside a function pushed by pushGraphLibrary. A null owner gives null, which
    // graphSynth turns into doing nothing.
    return static_cast<LuaSynthInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
}

} // namespace qel
