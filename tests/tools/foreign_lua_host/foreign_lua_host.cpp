// A host program that exports Lua API names of its own, as a host embedding a plain C build of
// Lua 5.1 does. It loads the plug-in given on its command line and prints "refused" when the
// plug-in declines to run, "loaded" when it builds an instance.
#include "vst2_host/vst2_test_host.h"

#include <cstdio>
#include <string>

// Never called: their presence in the program's exports is the point.
extern "C" __attribute__((visibility("default"), used)) int lua_pcall(void*, int, int, int)
{
    return 1;
}
extern "C" __attribute__((visibility("default"), used)) int lua_error(void*)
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
    std::puts(loaded ? "loaded" : "refused");
    return 0;
}
