// The load-time guard that the Lua API in use is a C++ build of Lua 5.1.
#include "product_common/lua_build_check.h"

#include "platform/files.h"

#include <lua.hpp>

#include <utility>

namespace qel {

namespace {

// A plug-in is often installed as a symbolic link into a build or package folder: the file that
// defines a function and our own file are compared as real paths.
std::string fileDefining(void* address)
{
    return realPathOr(fileOfLoadedObject(address));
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
    std::string found = luaOriginProblem(origins, realPathOr(getModuleLocation().fullPath));
    if (found.empty())
        return true;
    if (problem)
        *problem = std::move(found);
    return false;
}

} // namespace qel
