// The load-time guard that the Lua API in use is a C++ build of Lua 5.1.
#include "product_common/lua_build_check.h"

#include "platform/files.h"

#include <lua.hpp>

#include <dlfcn.h>
#include <stdlib.h>

#include <utility>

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

std::string luaOriginProblem(const std::vector<LuaFunctionOrigin>& origins, const std::string& ownFile)
{
    for (const auto& origin : origins) {
        if (isCxxLuaLibraryPath(origin.file) || (!origin.file.empty() && origin.file == ownFile))
            continue;
        return "Korvex 2 cannot load: the Lua function " + origin.name + " comes from "
             + (origin.file.empty() ? std::string("an unknown file") : origin.file)
             + ", not from the C++ build of Lua 5.1 linked into Korvex 2, which script errors need.";
    }
    return {};
}

bool luaIsCxxBuild(std::string* problem)
{
    const std::vector<LuaFunctionOrigin> origins{
        {"lua_pcall", fileDefining(reinterpret_cast<void*>(&lua_pcall))},
        {"lua_error", fileDefining(reinterpret_cast<void*>(&lua_error))},
        {"luaL_error", fileDefining(reinterpret_cast<void*>(&luaL_error))},
    };
    std::string found = luaOriginProblem(origins, getModuleLocation().fullPath);
    if (found.empty())
        return true;
    if (problem)
        *problem = std::move(found);
    return false;
}

} // namespace qel
