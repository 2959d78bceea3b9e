// A Lua state for the tests, closed at the end of the scope, with helpers to run script text.
#pragma once

#include <lua.hpp>

#include <string>

#include <gtest/gtest.h>

#include "product_common/lua_state.h"

namespace qel::test {

class TestLuaState {
public:
    TestLuaState()
    {
        L_ = newLuaState(nullptr);
        openLuaLibraries(L_);
    }
    ~TestLuaState() { closeLuaState(L_); }
    TestLuaState(const TestLuaState&) = delete;
    TestLuaState& operator=(const TestLuaState&) = delete;

    lua_State* get() const { return L_; }
    operator lua_State*() const { return L_; }

    // Runs a script; an error fails the test with the script's message.
    void run(const std::string& script) const
    {
        if (luaL_loadbuffer(L_, script.data(), script.size(), "=test") != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
            ADD_FAILURE() << lua_tostring(L_, -1);
            lua_pop(L_, 1);
        }
    }

    // Runs a script that returns one value and gives its text form.
    std::string eval(const std::string& script) const
    {
        const int base = lua_gettop(L_);
        std::string result;
        if (luaL_loadbuffer(L_, script.data(), script.size(), "=test") != 0 || lua_pcall(L_, 0, 1, 0) != 0) {
            ADD_FAILURE() << lua_tostring(L_, -1);
        } else {
            lua_getglobal(L_, "tostring");
            lua_insert(L_, -2);
            lua_call(L_, 1, 1);
            size_t length = 0;
            const char* text = lua_tolstring(L_, -1, &length);
            result.assign(text, length);
        }
        lua_settop(L_, base);
        return result;
    }

private:
    lua_State* L_;
};

} // namespace qel::test
