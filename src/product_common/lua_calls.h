// Native code's calls into Lua states: run texts, call named functions, run chunks under a lock.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "platform/threads.h"

namespace qel {

// One value exchanged with a chunk; type uses the language's codes for the three kinds we pass.
struct LuaValue {
    static constexpr int kNil = -1;
    static constexpr int kBoolean = LUA_TBOOLEAN; // 1
    static constexpr int kNumber = LUA_TNUMBER;   // 3
    static constexpr int kString = LUA_TSTRING;   // 4

    int type = kNil;
    std::string text;
    double number = 0.0;
    bool boolean = false;

    static LuaValue nil() { return {}; }
    static LuaValue ofBoolean(bool value) { LuaValue v; v.type = kBoolean; v.boolean = value; return v; }
    static LuaValue ofNumber(double value) { LuaValue v; v.type = kNumber; v.number = value; return v; }
    static LuaValue ofString(std::string value) { LuaValue v; v.type = kString; v.text = std::move(value); return v; }
};

struct LuaResult {
    std::vector<LuaValue> values;
    bool error = false;
};

struct LuaContext {
    lua_State* state = nullptr;
    Lock* lock = nullptr; // null: no lock is taken
};

// Runs the text protected, then leaves exactly resultCount values above the old top (nil-filled).
// On failure the error message is the first of them when resultCount > 0.
bool runLuaString(lua_State* L, const char* text, int resultCount, bool quiet = false);

// Pushes exactly one value: the global name, or the field name of the global table tableName
// (the global itself when it is not a table). True when it is a function.
bool pushLuaFunction(lua_State* L, const char* name, const char* tableName = nullptr);

// Looks the function up like pushLuaFunction and calls it without arguments. On every failure
// the stack is left as it was.
bool callLuaFunction(lua_State* L, const char* name, const char* tableName, int resultCount);

// Calls the function below the argCount topmost values; an error message is popped.
bool pcallPopError(lua_State* L, int argCount, int resultCount);

// The state's lock lives in its registry under "GlobalLuaLock"; the first one stored stays.
void LuaSetLock(lua_State* L, Lock* lock);
Lock* LuaGetLock(lua_State* L);

LuaValue readLuaValue(lua_State* L, int index);

// Runs chunk under the context's lock with its arguments as arg[1..n]; the lock is left on
// every path. Compile and run errors set the result's error flag (run errors are printed).
LuaResult runLuaChunkLocked(const LuaContext& context, const char* chunk);
LuaResult runLuaChunkLocked(const LuaContext& context, const char* chunk, const LuaValue& a1, const LuaValue& a2);
LuaResult runLuaChunkLocked(const LuaContext& context, const char* chunk, const LuaValue& a1, const LuaValue& a2,
                            const LuaValue& a3);
LuaResult runLuaChunkLocked(const LuaContext& context, const char* chunk, const LuaValue& a1, const LuaValue& a2,
                            const LuaValue& a3, const LuaValue& a4);

// The global pcallLocked(handle, f, ...): pcall whose first argument must be a light userdata.
int luaPcallLocked(lua_State* L);

} // namespace qel
