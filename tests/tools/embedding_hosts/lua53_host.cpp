// A host that embeds Lua 5.3 and exports its API from the executable (-rdynamic), as Ardour does.
// Its own Lua runs before and after the plug-in plays, so the names are live in the process: a
// plug-in whose Lua calls bound to them would break, or break the host.
#include "play_check.h"

#include <lua.hpp>

#include <cstdio>
#include <string>

namespace {

// The host's scripting at work: integer division and math.type exist in Lua 5.3 only.
std::string hostLuaAnswer(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string answer = "error";
    if (luaL_dostring(L, "return _VERSION .. ', ' .. math.type(7 // 2) .. ' ' .. (7 // 2)") == LUA_OK)
        answer = lua_tostring(L, -1);
    lua_settop(L, top);
    return answer;
}

} // namespace

int main(int argc, char** argv)
{
    qel::tools::PlayCheck check;
    if (!qel::tools::readPlayCheckArguments(argc, argv, &check))
        return 2;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::printf("host Lua before: %s\n", hostLuaAnswer(L).c_str());
    std::fflush(stdout);
    const int code = qel::tools::playDemoAndA4(check);
    std::printf("host Lua after: %s\n", hostLuaAnswer(L).c_str());
    lua_close(L);
    return code;
}
