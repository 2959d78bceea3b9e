// A host program that exports Lua API names of its own, as a host embedding a plain C build of
// Lua 5.1 does. It loads the plug-in given on its command line and prints "loaded" and the
// instance's parameter count when the plug-in builds an instance, "refused" when it declines.
#include "vst2_host/vst2_test_host.h"

#include <cstdio>
#include <string>

// Never called by anything that works: bound in place of the plug-in's own Lua, they would fail
// every script call.
extern "C" __attribute__((visibility("default"), used)) int lua_pcall(void*, int, int, int)
{
    return 1;
}
extern "C" __attribute__((visibility("default"), used)) int lua_error(void*)
{
    return 0;
}
extern "C" __attribute__((visibility("default"), used)) int luaL_error(void*, const char*, ...)
{
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    qel::tools::Vst2TestHost host;
    std::string error;
    const bool loaded = host.load(argv[1], &error);
    std::fflush(stderr);
    if (loaded)
        std::printf("loaded, %d parameters, first \"%s\"\n", host.effect()->numParams, host.parameterName(0).c_str());
    else
        std::puts("refused");
    return 0;
}
