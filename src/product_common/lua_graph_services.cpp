// setCapability and the time-saver functions of the graph library.
#include "product_common/lua_graph_services.h"

#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modules/modulation/modulators.h"
#include "params/parameter.h"
#include "product_common/generic_data.h"
#include "product_common/lua_synth_graph.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qel {

namespace {

// Returns null when the state has no graph library owner; every Lua-facing function below then
// returns without results.
LuaSynth* graphSynth(lua_State* L)
{
    LuaSynthInterface* owner = graphLibraryOwner(L);
    return owner ? owner->synth() : nullptr;
}

// In service-kind order; kind 25 has no name, so the last name stands for kind 26.
constexpr const char* kCapabilityNames[] = {
    "midi_in",          "midi_out",       "audio_in",
    "audio_out",        "audio_send",     "start_stop_send",
    "poly_cpu_time_saver", "cpu_time_saver", "host_sync",
    "virtual_sync_input", "master_filter", "wrapped_effects",
    "can_stop_voice",   "wake_up",        "wrap_module",
    "wrap_preset",      "module_proxy_declaration", "pointer",
    "module_mode",      "data_buffer",    "proxy_modulator",
    "proxy_poly_modulator", "proxy_multi_modulator", "proxy_mixed_modulator",
    "multi_pointer",    "generic_data",   nullptr,
};

// Option indices from kServiceSharedBuffer on move up one kind, so the kind kServiceSharedBuffer
// itself can never be chosen by name.
int kindOfOption(int option) noexcept { return option >= kServiceSharedBuffer ? option + 1 : option; }

// Forwards to the module's own attachService with the record as the first argument. A module
// without one takes nothing and gets 0.
template <class... Args>
int attach(CModule* record, int kind, Args... arguments)
{
    return record->attachService ? record->attachService(record, kind, arguments...) : 0;
}

// False both when the module has no acceptsService and when it answers 0.
bool acceptsKind(CModule* record, int kind)
{
    return record->acceptsService && record->acceptsService(record, kind) != 0;
}

// Hands a heap description over. A module that takes the kind owns it from the call on,
// whatever it answers; one that does not take the kind never looks at it, so it is freed here.
template <class T>
int attachOwned(CModule* record, int kind, std::unique_ptr<T> description, double* value = nullptr)
{
    // When the kind is refused, description keeps ownership and frees the object on return, after
    // attach has been given the pointer.
    const bool takesOwnership = acceptsKind(record, kind);
    T* raw = takesOwnership ? description.release() : description.get();
    // The optional value travels as an extra double after the pointer, as the poly modulator
    // needs.
    return value ? attach(record, kind, raw, *value) : attach(record, kind, raw);
}

// luaL_error does not return, so callers only ever get a non-null record.
CModule* moduleOrError(lua_State* L, LuaSynth& synth, const char* name)
{
    CModule* record = synth.moduleByName(name);
    if (!record)
        luaL_error(L, "Could not find module %s", name);
    return record;
}

// A text names a parameter of target; anything else is its id.
int32_t parameterOf(lua_State* L, int index, CModule* target)
{
    // Only a real string is looked up by name, so a numeric text such as "3" is searched as a
    // parameter name, not taken as id 3.
    if (lua_type(L, index) == LUA_TSTRING) {
        const char* name = lua_tostring(L, index);
        ParameterEntry* entry = findParameterByName(target, name);
        if (!entry || !entry->parameter)
            luaL_error(L, "Could not find parameter %s in module %s.", name,
                       target->instanceName ? target->instanceName : "");
        return entry->parameter->getIndex();
    }
    // Any other argument must be a number, since luaL_checkint raises otherwise; it is truncated
    // to an integer id.
    return static_cast<int32_t>(luaL_checkint(L, index));
}

// The field paramIndexOrName of the entry table at index, resolved on target.
int32_t parameterField(lua_State* L, int entry, CModule* target)
{
    // Pushes the field, reads it on top and pops it, so the stack is as it was on return. A number
    // is used directly as the id, truncated.
    lua_getfield(L, entry, "paramIndexOrName");
    const int top = lua_gettop(L);
    int32_t id = 0;
    if (lua_type(L, top) == LUA_TSTRING)
        id = parameterOf(L, top, target);
    else if (lua_type(L, top) == LUA_TNUMBER)
        id = static_cast<int32_t>(lua_tointeger(L, top));
    else
        luaL_error(L, "Error paramIndexOrName wrong type.");
    lua_pop(L, 1);
    return id;
}

// A copy: a number converted to text lives only on the stack.
std::string textField(lua_State* L, int table, const char* name)
{
    // A missing or non-text field raises a Lua error through luaL_checklstring. The value is
    // popped only after it is copied.
    lua_getfield(L, table, name);
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, lua_gettop(L), &length);
    std::string copy(text, length);
    lua_pop(L, 1);
    return copy;
}

// Raises when the field is absent or not a number; the field is popped before returning.
lua_Number numberField(lua_State* L, int table, const char* name)
{
    lua_getfield(L, table, name);
    const lua_Number number = luaL_checknumber(L, lua_gettop(L));
    lua_pop(L, 1);
    return number;
}

// Same pattern for integers; luaL_checkinteger truncates fractions.
lua_Integer integerField(lua_State* L, int table, const char* name)
{
    lua_getfield(L, table, name);
    const lua_Integer number = luaL_checkinteger(L, lua_gettop(L));
    lua_pop(L, 1);
    return number;
}

// The record of name and of its voice copies name_2 .. name_n, as addPoly names them; null
// when any is missing (looked up to the end first).
bool collectVoices(LuaSynth& synth, const std::string& name, lua_Integer n, std::vector<CModule*>& out)
{
    // Appends to out rather than replacing it, so a group's list can be filled in place. For "osc"
    // and n = 3 it looks up "osc", "osc_2" and "osc_3".
    bool all = true;
    // The reservation is capped so that a huge n from a script does not pre-size the vector, but
    // lookups still run up to n.
    out.reserve(out.size() + static_cast<std::size_t>(n > 1 && n < 65536 ? n : 1));
    CModule* first = synth.moduleByName(name.c_str());
    // Missing records are still pushed as null and the search goes on, so out gains one entry per
    // voice and the result is false if any of them is null.
    all = all && first;
    out.push_back(first);
    for (lua_Integer k = 2; k <= n; ++k) {
        CModule* copy = synth.moduleByName((name + "_" + std::to_string(k)).c_str());
        all = all && copy;
        out.push_back(copy);
    }
    return all;
}

// Returns lua_objlen of a non-empty table. luaL_error does not return, so any returned value is at
// least 1.
int tableLength(lua_State* L, int index, const char* notTable, const char* empty)
{
    if (!lua_istable(L, index))
        luaL_error(L, "%s", notTable);
    const int length = static_cast<int>(lua_objlen(L, index));
    if (length < 1)
        luaL_error(L, "%s", empty);
    return length;
}

// Points m at the data of the module named by argument 3, then pairs their voice copies in step,
// stopping at the shorter list. An unknown name returns 0 instead of raising.
int masterFilter(lua_State* L, LuaSynth& synth, CModule* m)
{
    CModule* v = synth.moduleByName(luaL_checkstring(L, 3));
    if (!v)
        return 0;
    // An object-oriented module is reached as its StandardModule; a plain record by its data.
    const auto dataOf = [](CModule* record) -> void* {
        return record->processBlock == adapterProcessBlock ? static_cast<void*>(adaptedModule(record))
                                                           : moduleData(record);
    };
    attach(m, kServiceModuleData, dataOf(v));
    for (ModuleLink *a = m->voiceCopies, *b = v->voiceCopies; a && b; a = a->next, b = b->next)
        attach(a->record, kServiceModuleData, dataOf(b->record));
    return 1;
}

// Reads argument 3 as the voice count, 4 as the base module name, 5 as the parameter and 6 as the
// modulation value.
int polyModulator(lua_State* L, LuaSynth& synth, CModule* m)
{
    if (!lua_isnumber(L, 3))
        return luaL_error(L, "Wrong nPoly parameter");
    const lua_Integer n = lua_tointeger(L, 3);
    if (!lua_isstring(L, 4))
        return luaL_error(L, "Wrong module name parameter");
    auto target = std::make_unique<PolyModulationTarget>();
    if (!collectVoices(synth, lua_tostring(L, 4), n, target->modules))
        return luaL_error(L, "Could not find all modules");
    // The parameter is resolved on the first voice only, and that id stands for all copies.
    // front() is non-null because collectVoices succeeded.
    target->parameterId = parameterOf(L, 5, target->modules.front());
    double value = luaL_checknumber(L, 6);
    return attachOwned(m, kServiceModulationPoly, std::move(target), &value);
}

// Argument 3 is an array of tables with moduleName, paramRange and paramIndexOrName. modules,
// parameterIds and factors grow together, so index i describes the same entry in each.
int multiModulator(lua_State* L, LuaSynth& synth, CModule* m)
{
    const int length = tableLength(L, 3, "proxy_multi_modulator wrong modules info table parameter.",
                                   "proxy_multi_modulator empty table.");
    auto target = std::make_unique<MultiModulationTarget>();
    target->modules.reserve(length);
    target->parameterIds.reserve(length);
    target->factors.reserve(length);
    for (int i = 1; i <= length; ++i) {
        lua_rawgeti(L, 3, i);
        const int entry = lua_gettop(L);
        if (!lua_istable(L, entry))
            return luaL_error(L, "proxy_multi_modulator module info is not a table.");
        const std::string name = textField(L, entry, "moduleName");
        const lua_Number range = numberField(L, entry, "paramRange");
        CModule* record = moduleOrError(L, synth, name.c_str());
        const int32_t id = parameterField(L, entry, record);
        target->modules.push_back(record);
        target->parameterIds.push_back(id);
        target->factors.push_back(static_cast<float>(range));
        // Pops the entry table so that each pass starts from the same stack and the stack does not
        // grow with the number of entries.
        lua_pop(L, 1);
    }
    return attachOwned(m, kServiceModulationMulti, std::move(target));
}

// Takes the same table shape as the multi modulator plus nPoly. Each entry becomes one group with
// its own voices, parameter id and factor.
int mixedModulator(lua_State* L, LuaSynth& synth, CModule* m)
{
    const int length = tableLength(L, 3, "proxy_mixed_modulator wrong modules info table parameter.",
                                   "proxy_mixed_modulator empty table.");
    auto target = std::make_unique<MixedModulationTarget>();
    target->groups.reserve(length);
    for (int i = 1; i <= length; ++i) {
        lua_rawgeti(L, 3, i);
        const int entry = lua_gettop(L);
        if (!lua_istable(L, entry))
            return luaL_error(L, "proxy_mixed_modulator module info is not a table.");
        const lua_Integer voices = integerField(L, entry, "nPoly");
        const std::string name = textField(L, entry, "moduleName");
        const lua_Number range = numberField(L, entry, "paramRange");
        MixedModulationGroup group;
        // An nPoly of 1 requires the plain name to exist. Any other count goes through
        // collectVoices, where 0 or less looks up only the plain name.
        if (voices == 1)
            group.modules.push_back(moduleOrError(L, synth, name.c_str()));
        else if (!collectVoices(synth, name, voices, group.modules))
            return luaL_error(L, "Could not find all modules");
        group.parameterId = parameterField(L, entry, group.modules.front());
        group.factor = static_cast<float>(range);
        target->groups.push_back(std::move(group));
        lua_pop(L, 1);
    }
    return attachOwned(m, kServiceModulationMixed, std::move(target));
}

// Argument 3 lists module names; numbers pass lua_isstring and are looked up as their text.
int multiPointer(lua_State* L, LuaSynth& synth, CModule* m)
{
    const int length =
        tableLength(L, 3, "multi_pointer first argument should be a table.", "multi_pointer empty table.");
    auto list = std::make_unique<std::vector<CModule*>>();
    list->reserve(length);
    for (int i = 1; i <= length; ++i) {
        lua_rawgeti(L, 3, i);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "Error module name should be string.");
        const char* name = lua_tostring(L, -1);
        CModule* record = synth.moduleByName(name);
        if (!record)
            return luaL_error(L, "Error module %sdoesn't exist.", name);
        list->push_back(record);
        lua_pop(L, 1);
    }
    return attachOwned(m, kServiceModuleList, std::move(list));
}

// Argument 3 is a table with type "path" and path. The payload stays owned here and is freed on
// return, whatever the module answers.
int genericData(lua_State* L, CModule* m)
{
    if (!lua_istable(L, 3))
        return luaL_error(L, "generic_data no table.");
    if (textField(L, 3, "type") != "path")
        return luaL_error(L, "generic_data wrong type.");
    auto payload = std::make_unique<GenericPathData>(textField(L, 3, "path"));
    const int taken = attach(m, kServiceGenericData, static_cast<GenericData*>(payload.get()));
    // The payload's errorMessage is written back into the same table as field errorMessage, so the
    // script can read it after the call; an empty message is written too.
    lua_pushlstring(L, payload->errorMessage.data(), payload->errorMessage.size());
    lua_setfield(L, 3, "errorMessage");
    return taken;
}

// The arguments from index 3 on depend on the kind. The returned value is the module's answer,
// which the caller turns into a boolean.
int capability(lua_State* L, LuaSynth& synth, CModule* m, int kind, const char* name)
{
    switch (kind) {
    case kServiceModuleData:
        return masterFilter(L, synth, m);
    case kServiceModuleParameter: {
        CModule* v = moduleOrError(L, synth, luaL_checkstring(L, 3));
        return attach(m, kind, v, parameterOf(L, 4, v));
    }
    case kServiceDspFactory: {
        // A userdata is handed over as it is. A name instead passes that module's record, and an
        // unknown name gives 0.
        if (lua_type(L, 3) == LUA_TLIGHTUSERDATA || lua_type(L, 3) == LUA_TUSERDATA)
            return attach(m, kind, lua_touserdata(L, 3));
        CModule* v = synth.moduleByName(luaL_checkstring(L, 3));
        return v ? attach(m, kind, static_cast<void*>(v)) : 0;
    }
    case kServiceBypassMode:
        return attach(m, kind, luaL_checkstring(L, 3));
    case kServiceDataBlock: {
        std::size_t length = 0;
        const char* text = luaL_checklstring(L, 3, &length);
        // The length is passed alongside so that the block may hold zero bytes; it is narrowed to
        // 32 bits.
        return attach(m, kind, text, static_cast<uint32_t>(length));
    }
    case kServiceModulationSingle: {
        CModule* v = moduleOrError(L, synth, luaL_checkstring(L, 3));
        const int32_t id = parameterOf(L, 4, v);
        return attach(m, kind, v, id, static_cast<double>(luaL_checknumber(L, 5)));
    }
    case kServiceModulationPoly:
        return polyModulator(L, synth, m);
    case kServiceModulationMulti:
        return multiModulator(L, synth, m);
    case kServiceModulationMixed:
        return mixedModulator(L, synth, m);
    case kServiceModuleList:
        return multiPointer(L, synth, m);
    case kServiceGenericData:
        return genericData(L, m);
    default:
        return luaL_error(L, "Unknown capability: %s", name);
    }
}

} // namespace

// Argument 1 names the receiving module, and argument 2 must be one of kCapabilityNames. With no
// default, luaL_checkoption raises on a missing name or any other text.
int graphSetCapability(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    if (!lua_isstring(L, 1))
        return luaL_error(L, "setCapability needs the name of the receiving module.");
    const char* moduleName = lua_tostring(L, 1);
    CModule* m = synth->moduleByName(moduleName);
    if (!m)
        return luaL_error(L, "Module %s does not exist.", moduleName);
    const int option = luaL_checkoption(L, 2, nullptr, kCapabilityNames);
    const int taken = capability(L, *synth, m, kindOfOption(option), kCapabilityNames[option]);
    // Returns one boolean result, true when the module reported taking the capability.
    lua_pushboolean(L, taken != 0);
    return 1;
}

int timeSaverHoldSamples(int sampleRate, double seconds) noexcept
{
    // Multiplies in float, so 48000 Hz and 0.25 s give 12000 samples. A NaN product gives 0, and
    // one at or below the negative bound gives INT32_MIN.
    const float samples = static_cast<float>(sampleRate) * static_cast<float>(seconds);
    // Out-of-range products clamp rather than overflow the conversion.
    if (!(samples > -2147483520.0f))
        return samples != samples ? 0 : INT32_MIN;
    // 2147483520 is the largest float below 2^31, so products at or above it return that value,
    // and the final cast always fits an int.
    if (samples >= 2147483520.0f)
        return 2147483520;
    return static_cast<int>(samples);
}

namespace {

// This hold is used instead whenever the computed hold is zero or negative.
constexpr int kFallbackHold = 4000;

// Argument 1 when it is a text; nil, a number or nothing mean the last added module.
const char* optionalName(lua_State* L, bool numbersAreNames)
{
    if (lua_isnoneornil(L, 1))
        return nullptr;
    if (lua_type(L, 1) == LUA_TSTRING)
        return lua_tostring(L, 1);
    // Here a number becomes its text, 5 giving "5", and a table or other value raises through
    // luaL_checkstring. Without the flag, every non-string falls through to null.
    if (numbersAreNames)
        return luaL_checkstring(L, 1);
    return nullptr;
}

} // namespace

// Selects the poly saver before opening its section. The matching End only closes the section and
// leaves the selection as it is.
int graphBeginPolyTimeSaver(lua_State* L)
{
    if (LuaSynth* synth = graphSynth(L)) {
        synth->usePolySaver();
        synth->setPolySectionOpen(true);
    }
    return 0;
}

int graphEndPolyTimeSaver(lua_State* L)
{
    if (LuaSynth* synth = graphSynth(L))
        synth->setPolySectionOpen(false);
    return 0;
}

// Works like the poly form: selects the mono saver, then opens its section.
int graphBeginTimeSaver(lua_State* L)
{
    if (LuaSynth* synth = graphSynth(L)) {
        synth->useMonoSaver();
        synth->setMonoSectionOpen(true);
    }
    return 0;
}

int graphEndTimeSaver(lua_State* L)
{
    if (LuaSynth* synth = graphSynth(L))
        synth->setMonoSectionOpen(false);
    return 0;
}

// The attach functions take a number in argument 1 as a module name, whereas the check functions
// below treat it as no name.
int graphAttachPolyTimeSaver(lua_State* L)
{
    if (LuaSynth* synth = graphSynth(L))
        synth->attachPolyTimeSaver(optionalName(L, true));
    return 0;
}

int graphAttachTimeSaver(lua_State* L)
{
    if (LuaSynth* synth = graphSynth(L))
        synth->attachTimeSaver(optionalName(L, true));
    return 0;
}

// Argument 2 defaults to 1 when it is absent or nil.
int graphPolyTimeSaverCheck(lua_State* L)
{
    if (LuaSynth* synth = graphSynth(L))
        synth->polyTimeSaverCheck(optionalName(L, false), luaL_optint(L, 2, 1));
    return 0;
}

int graphTimeSaverCheck(lua_State* L)
{
    if (LuaSynth* synth = graphSynth(L))
        synth->timeSaverCheck(optionalName(L, false), luaL_optint(L, 2, 1));
    return 0;
}

// Converts seconds to samples at the current rate. defaultHold keeps the raw value even when zero
// or negative, while each existing member then gets kFallbackHold. For example, 0.1 s at 44100 Hz
// gives 4410 everywhere, but 0 s gives defaultHold 0 and members 4000.
int graphSetPolyTimeSaverDelay(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    const int hold = timeSaverHoldSamples(synth->sampleRate(), luaL_checknumber(L, 1));
    TimeSaverSection* section = synth->polySection();
    section->defaultHold = hold;
    for (int k = 0; k < section->memberCount; ++k)
        section->members[k].hold = hold > 0 ? hold : kFallbackHold;
    return 0;
}

// The single mono state gets the same fallback; there is no separate default to keep the raw
// value.
int graphSetTimeSaverDelay(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    const int hold = timeSaverHoldSamples(synth->sampleRate(), luaL_checknumber(L, 1));
    synth->monoState()->hold = hold > 0 ? hold : kFallbackHold;
    return 0;
}

// The threshold is stored unclamped as a float, both as the default and on every current member.
int graphSetPolyTimeSaverThreshold(lua_State* L)
{
    LuaSynth* synth = graphSynth(L);
    if (!synth)
        return 0;
    const float level = static_cast<float>(luaL_checknumber(L, 1));
    TimeSaverSection* section = synth->polySection();
    section->defaultThreshold = level;
    for (int k = 0; k < section->memberCount; ++k)
        section->members[k].threshold = level;
    return 0;
}

// Sets the one mono threshold, unclamped.
int graphSetTimeSaverThreshold(lua_State* L)
{
    if (LuaSynth* synth = graphSynth(L))
        synth->monoState()->threshold = static_cast<float>(luaL_checknumber(L, 1));
    return 0;
}

} // namespace qel
