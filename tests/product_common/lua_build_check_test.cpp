// The load-time guard on where the Lua API comes from: which files it accepts and the one line it
// gives the user when a host's Lua would take the calls.
#include "product_common/lua_build_check.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(LuaBuildCheck, AcceptsOurOwnCopyAndTheSharedCxxBuildOnly)
{
    const std::string own = "/home/u/.vst/Korvex 2.so";
    const struct {
        std::string file;
        bool accepted;
    } cases[] = {
        {own, true},
        {"/usr/lib/x86_64-linux-gnu/liblua5.1-c++.so.0", true},
        {"/usr/lib/x86_64-linux-gnu/liblua5.1-c++.so.0.0.0", true},
        {"/usr/lib/x86_64-linux-gnu/liblua5.1-c++.so", true},
        {"/usr/lib/x86_64-linux-gnu/liblua5.1.so.0", false},       // the plain C build
        {"/usr/lib/x86_64-linux-gnu/liblua5.1-c++.so0", false},
        {"/usr/lib/x86_64-linux-gnu/liblua5.3.so.0", false},
        {"/usr/bin/ardour7", false},                               // a host exporting its own Lua
        {"/home/u/.vst/Korvex 2.so.bak", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const std::string problem = luaOriginProblem({{"lua_pcall", own}, {"lua_error", c.file}}, own);
        EXPECT_EQ(problem.empty(), c.accepted) << c.file << ": " << problem;
    }
}

TEST(LuaBuildCheck, NamesTheFirstForeignFunctionAndItsFile)
{
    const std::string own = "/p/Korvex 2.so";
    EXPECT_EQ(luaOriginProblem({{"lua_pcall", own}, {"lua_error", "/usr/bin/host"}, {"luaL_error", ""}}, own),
              "Korvex 2 cannot load: the Lua function lua_error comes from /usr/bin/host, not from the C++ build "
              "of Lua 5.1 linked into Korvex 2, which script errors need.");
    EXPECT_EQ(luaOriginProblem({{"luaL_error", ""}}, own),
              "Korvex 2 cannot load: the Lua function luaL_error comes from an unknown file, not from the C++ "
              "build of Lua 5.1 linked into Korvex 2, which script errors need.");
    // An unknown own location never matches an unknown definition.
    EXPECT_FALSE(luaOriginProblem({{"lua_pcall", ""}}, "").empty());
}

TEST(LuaBuildCheck, PassesWhereLuaIsLinkedIn)
{
    std::string problem = "untouched";
    EXPECT_TRUE(luaIsCxxBuild(&problem));
    EXPECT_EQ(problem, "untouched");
}

} // namespace
} // namespace qel
