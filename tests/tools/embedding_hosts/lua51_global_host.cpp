// A host that has loaded Debian's shared C++ build of Lua 5.1 into the global scope (dlopen with
// RTLD_GLOBAL, as a host or another plug-in may) before it loads Korvex 2, and uses that Lua
// before and after the plug-in plays.
#include "play_check.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace {

struct lua_State;

// The few entry points the host calls, looked up by name as a host that loads Lua at run time does.
struct HostLua {
    lua_State* (*newState)() = nullptr;
    void (*openLibraries)(lua_State*) = nullptr;
    int (*loadString)(lua_State*, const char*) = nullptr;
    int (*protectedCall)(lua_State*, int, int, int) = nullptr;
    const char* (*toText)(lua_State*, int, std::size_t*) = nullptr;
    void (*setTop)(lua_State*, int) = nullptr;
    void (*close)(lua_State*) = nullptr;

    bool resolve(void* library)
    {
        return bind(library, "luaL_newstate", &newState) && bind(library, "luaL_openlibs", &openLibraries)
            && bind(library, "luaL_loadstring", &loadString) && bind(library, "lua_pcall", &protectedCall)
            && bind(library, "lua_tolstring", &toText) && bind(library, "lua_settop", &setTop)
            && bind(library, "lua_close", &close);
    }
    template <typename Function>
    static bool bind(void* library, const char* name, Function** function)
    {
        *function = reinterpret_cast<Function*>(dlsym(library, name));
        return *function != nullptr;
    }

    std::string answer(lua_State* L) const
    {
        std::string text = "error";
        if (loadString(L, "return _VERSION .. ', ' .. 7 / 2") == 0 && protectedCall(L, 0, 1, 0) == 0)
            if (const char* result = toText(L, -1, nullptr))
                text = result;
        setTop(L, 0);
        return text;
    }
};

} // namespace

int main(int argc, char** argv)
{
    qel::tools::PlayCheck check;
    if (!qel::tools::readPlayCheckArguments(argc, argv, &check))
        return 2;
    void* library = dlopen("liblua5.1-c++.so.0", RTLD_NOW | RTLD_GLOBAL);
    HostLua lua;
    if (library == nullptr || !lua.resolve(library)) {
        std::fprintf(stderr, "cannot load Debian's liblua5.1-c++: %s\n", library ? "missing functions" : dlerror());
        return 1;
    }
    lua_State* L = lua.newState();
    lua.openLibraries(L);
    std::printf("host Lua before: %s\n", lua.answer(L).c_str());
    std::fflush(stdout);
    const int code = qel::tools::playDemoAndA4(check);
    std::printf("host Lua after: %s\n", lua.answer(L).c_str());
    lua.close(L);
    return code;
}
