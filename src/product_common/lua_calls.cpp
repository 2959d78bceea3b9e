// Native code's calls into Lua states and the state lock entry.
#include "product_common/lua_calls.h"

#include <cstdio>
#include <initializer_list>

namespace qel {

namespace {
// Registry key under which LuaSetLock stores the lock handle as light userdata. LuaGetLock reads
// back the same key.
const char* const kLockField = "GlobalLuaLock";
}

// Leaves exactly resultCount slots above the caller's top, padding with nil or dropping extras. A
// null text runs as an empty chunk, and quiet is ignored.
bool runLuaString(lua_State* L, const char* text, int resultCount, bool /*quiet*/)
{
    const int base = lua_gettop(L);
    bool ok = luaL_loadstring(L, text ? text : "") == 0;
    if (ok)
        ok = lua_pcall(L, 0, LUA_MULTRET, 0) == 0;
    // A failure leaves exactly the message above base, which becomes the first kept value.
    lua_settop(L, base + resultCount);
    return ok;
}

// On false, whatever was found stays on the stack instead of a function: nil, a non-table global
// or a non-function field. Callers must pop one value either way.
bool pushLuaFunction(lua_State* L, const char* name, const char* tableName)
{
    if (tableName) {
        lua_getglobal(L, tableName);
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, name);
            // Drops the table beneath the field so only the looked-up value remains.
            lua_remove(L, -2);
        }
    } else {
        lua_getglobal(L, name);
    }
    return lua_isfunction(L, -1);
}

bool callLuaFunction(lua_State* L, const char* name, const char* tableName, int resultCount)
{
    const int base = lua_gettop(L);
    // Resetting to base removes both the non-function value left by pushLuaFunction and the error
    // message left by a failed call.
    if (!pushLuaFunction(L, name, tableName) || lua_pcall(L, 0, resultCount, 0) != 0) {
        lua_settop(L, base);
        return false;
    }
    return true;
}

// Expects the function and argCount arguments already pushed. A failure pops only the error
// message, so the stack ends below where the function was.
bool pcallPopError(lua_State* L, int argCount, int resultCount)
{
    if (lua_pcall(L, argCount, resultCount, 0) != 0) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// Records the lock only once per state. A second call, with either the same handle or a different
// one, just prints to stderr and keeps the first.
void LuaSetLock(lua_State* L, Lock* lock)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kLockField);
    // A missing key reads as nil, which is not userdata, so it gives null.
    void* stored = lua_isuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    if (stored) {
        std::fputs(stored == lock ? "LuaSetLock error: called twice with the same mutex handle\n"
                                  : "LuaSetLock error: called twice with different mutex handles\n",
                   stderr);
        return;
    }
    lua_pushlightuserdata(L, lock);
    lua_setfield(L, LUA_REGISTRYINDEX, kLockField);
}

// Null until LuaSetLock has run for this state.
Lock* LuaGetLock(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kLockField);
    void* stored = lua_isuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return static_cast<Lock*>(stored);
}

LuaValue readLuaValue(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
        return LuaValue::ofBoolean(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
        return LuaValue::ofNumber(lua_tonumber(L, index));
    case LUA_TSTRING:
        // Up to the first zero byte, as a C text.
        return LuaValue::ofString(std::string(lua_tostring(L, index)));
    // Nil, tables, functions and every other type read back as nil.
    default:
        return LuaValue::nil();
    }
}

static void pushLuaValue(lua_State* L, const LuaValue& value)
{
    switch (value.type) {
    case LuaValue::kBoolean:
        lua_pushboolean(L, value.boolean);
        break;
    case LuaValue::kString:
        lua_pushstring(L, value.text.c_str());
        break;
    case LuaValue::kNumber:
        lua_pushnumber(L, value.number);
        break;
    default:
        lua_pushnil(L);
        break;
    }
}

// The prefix makes the arguments reachable as arg[1] to arg[n]. Every value pushed is removed
// before returning, so the caller's stack is left as it was. For example, a chunk returning three
// values gives top minus base equal to 3 and three entries in values.
static LuaResult runChunk(const LuaContext& context, const char* chunk,
                          std::initializer_list<const LuaValue*> arguments)
{
    LuaResult result;
    enterLock(context.lock);
    LockGuard hold(context.lock);
    lua_State* L = context.state;
    const int base = lua_gettop(L);
    const std::string text = std::string("local arg = {...};\n") + (chunk ? chunk : "");
    if (luaL_loadbuffer(L, text.data(), text.size(), "=chunk") != 0) {
        lua_settop(L, base);
        result.error = true;
        return result;
    }
    for (const LuaValue* argument : arguments)
        pushLuaValue(L, *argument);
    // A failed call prints the message to stdout and returns error with no values.
    if (lua_pcall(L, static_cast<int>(arguments.size()), LUA_MULTRET, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        std::printf("Error: %s\n", message ? message : "(error object is not a string)");
        lua_settop(L, base);
        result.error = true;
        return result;
    }
    const int top = lua_gettop(L);
    result.values.reserve(static_cast<size_t>(top - base));
    for (int i = base + 1; i <= top; ++i)
        result.values.push_back(readLuaValue(L, i));
    lua_settop(L, base);
    return result;
}

LuaResult runLuaChunkLocked(const LuaContext& context, const char* chunk)
{
    return runChunk(context, chunk, {});
}

LuaResult runLuaChunkLocked(const LuaContext& context, const char* chunk, const LuaValue& a1, const LuaValue& a2)
{
    return runChunk(context, chunk, {&a1, &a2});
}

LuaResult runLuaChunkLocked(const LuaContext& context, const char* chunk, const LuaValue& a1, const LuaValue& a2,
                            const LuaValue& a3)
{
    return runChunk(context, chunk, {&a1, &a2, &a3});
}

LuaResult runLuaChunkLocked(const LuaContext& context, const char* chunk, const LuaValue& a1, const LuaValue& a2,
                            const LuaValue& a3, const LuaValue& a4)
{
    return runChunk(context, chunk, {&a1, &a2, &a3, &a4});
}

// Called from Lua with a light userdata handle at 1 and a function at 2; all later arguments go to
// the function. For example, (h, f, x) where f returns 5 leaves h, 5 after the call, then true, 5
// after the status replaces h, and returns 2.
int luaPcallLocked(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 0);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1); // the handle's slot takes the status, in front of the results or the message
    return lua_gettop(L);
}

} // namespace qel
