// The load-time check that the Lua API in use is the C++ build.
#include "product_common/lua_build_check.h"

#include "platform/files.h"

#include <lua.hpp>

#include <dlfcn.h>
#include <stdlib.h>

namespace qel {

namespace {

std::string fileDefining(void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return {};
    // The main program may be named as it was started; compare real paths.
    if (char* resolved = realpath(info.dli_fname, nullptr)) {
        std::string path = resolved;
        free(resolved);
        return path;
    }
    return info.dli_fname;
}

} // namespace

bool isCxxLuaLibraryPath(const std::string& path)
{
    const std::string name = splitFolderAndFile(path).fileName;
    const std::string library = "liblua5.1-c++.so";
    return name.compare(0, library.size(), library) == 0
        && (name.size() == library.size() || name[library.size()] == '.');
}

bool luaIsCxxBuild(std::string* problem)
{
    const std::string ownFile = getModuleLocation().fullPath;
    const struct {
        const char* name;
        void* address;
    } functions[] = {
        {"lua_pcall", reinterpret_cast<void*>(&lua_pcall)},
        {"lua_error", reinterpret_cast<void*>(&lua_error)},
        {"luaL_error", reinterpret_cast<void*>(&luaL_error)},
    };
    for (const auto& function : functions) {
        const std::string file = fileDefining(function.address);
        if (isCxxLuaLibraryPath(file) || (!file.empty() && file == ownFile))
            continue;
        if (problem)
            *problem = "Korvex 2 cannot load: the Lua function " + std::string(function.name) + " comes from "
                     + (file.empty() ? std::string("an unknown file") : file)
                     + ", not from the C++ build of Lua 5.1 (liblua5.1-c++) that script errors need.";
        return false;
    }
    return true;
}

} // namespace qel
