// "lua_module": a module whose processing, values and saved state are Lua functions of the graph
// script, found by the module's instance name in registry tables that every graph build empties.
#pragma once

#include "modular/module.h"

#include <lua.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace qel {

class SimpleSynth;

inline constexpr const char* kLuaModuleType = "lua_module";
inline constexpr int kMaxLuaModulePorts = 256;

inline constexpr const char* kLuaModuleProcessKey = "LUA_SYNTH_MODULE_PROCESS";
inline constexpr const char* kLuaModuleSetKey = "LUA_SYNTH_MODULE_SET";
inline constexpr const char* kLuaModuleGetKey = "LUA_SYNTH_MODULE_GET";
inline constexpr const char* kLuaModuleInputsKey = "LUA_SYNTH_MODULE_INPUTS";
inline constexpr const char* kLuaModuleOutputsKey = "LUA_SYNTH_MODULE_OUTPUTS";
// The tables a build starts with empty.
inline constexpr const char* kLuaModuleTableKeys[] = {
    kLuaModuleProcessKey, kLuaModuleSetKey, kLuaModuleGetKey, kLuaModuleInputsKey, kLuaModuleOutputsKey,
};

struct LuaModuleData {
    float sampleRate = 0.0f;
    int32_t bufferSize = 0;
    // The last value each parameter id received through its set function, ascending by id. A
    // sorted array with room made at construction, so that messages on the audio thread do not
    // allocate for the first ids.
    std::vector<std::pair<int32_t, float>> values;
    lua_State* luaState = nullptr;
};

inline LuaModuleData* luaModuleData(CModule* record)
{
    return static_cast<LuaModuleData*>(moduleData(record));
}

// The factory: "rate bufferSize inputs outputs stateAddress name" (the line addLua writes).
CModule* create_lua_module(const char* constructionLine) noexcept;

// The graph function addLua on its arguments (name, input count, output count, process, [set],
// [get]) at stack positions 1 to 6: registers the functions and port views under the name and
// adds the module to synth, whose functions run in moduleState.
void addLuaModule(lua_State* L, SimpleSynth& synth, lua_State* moduleState);

} // namespace qel
