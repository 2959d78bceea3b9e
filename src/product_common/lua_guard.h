// Keeps C++ exceptions of our own code from crossing into the Lua interpreter.
#pragma once

#include <lua.hpp>

#include <exception>
#include <string>

namespace qel {

// Wraps a native Lua function: a std::exception (out of memory, a library's refusal) becomes a Lua
// error with its text. Lua's own errors pass untouched: they are not std::exceptions.
template <lua_CFunction F>
int luaGuarded(lua_State* L)
{
    std::string message;
    try {
        return F(L);
    } catch (const std::exception& e) {
        message = e.what();
    }
    return luaL_error(L, "%s", message.c_str());
}

} // namespace qel
