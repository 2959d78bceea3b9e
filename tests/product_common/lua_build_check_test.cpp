// The Lua linked into the program: it answers as Debian's shared C++ build does, and the load-time
// guard on where the Lua API comes from accepts it (and tells the user when a host's Lua would
// take the calls).
#include "product_common/lua_build_check.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qel {
namespace {

// What a Lua says about its configuration: version, package paths, number type and formatting,
// compatibility functions, and a precompiled chunk byte for byte (".lbin" files must load in both).
const char* const kConfigurationProbe = R"(
    local f = loadstring("local a = ... return a * 2 + 0.5, 'text', {1, 2, x = 3}", "=probe")
    return table.concat({_VERSION, package.path, package.cpath, package.config,
        string.format("%.17g %.17g %g %5.2f %d", 0.1 + 0.2, 2^53 + 1, 1e300 * 1e10, 3.14159, 2^31),
        tostring(-(0/0) ~= -(0/0)), tostring(7 / 2), tostring(math.fmod(-7, 3)), tostring(-7 % 3),
        type(loadstring), type(setfenv), type(unpack), type(string.gfind), type(table.getn), type(math.mod),
        string.dump(f)}, "\n")
)";

struct LuaApi {
    lua_State* (*newState)();
    void (*openLibraries)(lua_State*);
    int (*loadString)(lua_State*, const char*);
    int (*call)(lua_State*, int, int, int);
    const char* (*toText)(lua_State*, int, std::size_t*);
    void (*close)(lua_State*);

    std::string answer() const
    {
        lua_State* L = newState();
        openLibraries(L);
        // The probe's text, or the message of its error.
        std::string text;
        std::size_t length = 0;
        if (loadString(L, kConfigurationProbe) != 0 || call(L, 0, 1, 0) != 0)
            text = "error: ";
        if (const char* result = toText(L, -1, &length))
            text.append(result, length);
        close(L);
        return text;
    }
};

TEST(LuaBuild, AnswersAsDebiansSharedCxxBuild)
{
    const LuaApi ours{luaL_newstate, luaL_openlibs, luaL_loadstring, lua_pcall, lua_tolstring, lua_close};
    // Debian's shared library, kept local to its handle: nothing of it replaces our copy.
    void* library = dlopen("liblua5.1-c++.so.0", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    LuaApi debians{};
    debians.newState = reinterpret_cast<lua_State* (*)()>(dlsym(library, "luaL_newstate"));
    debians.openLibraries = reinterpret_cast<void (*)(lua_State*)>(dlsym(library, "luaL_openlibs"));
    debians.loadString = reinterpret_cast<int (*)(lua_State*, const char*)>(dlsym(library, "luaL_loadstring"));
    debians.call = reinterpret_cast<int (*)(lua_State*, int, int, int)>(dlsym(library, "lua_pcall"));
    debians.toText = reinterpret_cast<const char* (*)(lua_State*, int, std::size_t*)>(dlsym(library, "lua_tolstring"));
    debians.close = reinterpret_cast<void (*)(lua_State*)>(dlsym(library, "lua_close"));
    ASSERT_TRUE(debians.newState && debians.openLibraries && debians.loadString && debians.call && debians.toText
                && debians.close);
    ASSERT_NE(reinterpret_cast<void*>(debians.call), reinterpret_cast<void*>(&lua_pcall));

    const std::string answer = ours.answer();
    EXPECT_EQ(answer.rfind("Lua 5.1\n./?.lua;", 0), 0u) << answer;
    EXPECT_EQ(answer, debians.answer());
    dlclose(library);
}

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

// The standalone program links Lua in as this test program does. Started by its bare name through
// PATH, or through a symbolic link of another name in another folder, the check still passes: the
// dynamic linker names the main program as it was started, the kernel by its real file.
TEST(LuaBuildCheck, PassesHoweverTheProgramWasStarted)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    const std::filesystem::path self(std::string(buffer, static_cast<std::size_t>(n)));
    const char* scratch = std::getenv("TEST_TMPDIR");
    const std::filesystem::path root =
        std::filesystem::path(scratch ? scratch : "/tmp/") / ("started-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "bin");
    const std::filesystem::path link = root / "bin" / "linked program";
    std::filesystem::create_symlink(self, link);

    const std::string only = " --gtest_filter=LuaBuildCheck.PassesWhereLuaIsLinkedIn";
    const struct {
        const char* how;
        std::string command;
    } rows[] = {
        {"by name through PATH",
         "PATH='" + self.parent_path().string() + "':\"$PATH\" '" + self.filename().string() + "'" + only},
        {"by a link's name through PATH", "PATH='" + link.parent_path().string() + "':\"$PATH\" 'linked program'" + only},
        {"by a link's path", "'" + link.string() + "'" + only},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        const test::CommandResult run = test::runCommand("cd '" + root.string() + "' && " + row.command + " 2>&1");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    }
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace qel
