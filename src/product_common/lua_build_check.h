// Whether the Lua API the program calls is a C++ build of Lua 5.1, whose errors unwind C++ frames
// as exceptions (the plain C build skips our destructors).
#pragma once

#include <string>
#include <vector>

namespace qel {

// True for a path whose file is Debian's shared C++ build (liblua5.1-c++.so, any version suffix).
bool isCxxLuaLibraryPath(const std::string& path);

// A Lua API function and the file the dynamic linker says defines it ("" when it cannot tell).
struct LuaFunctionOrigin {
    std::string name;
    std::string file;
};

// Empty when every function comes from ownFile (Lua linked in, as every deliverable does) or from
// the shared C++ build; otherwise the one line that tells the user which function came from where.
std::string luaOriginProblem(const std::vector<LuaFunctionOrigin>& origins, const std::string& ownFile);

// Asks the dynamic linker which file defines the Lua functions this code calls. Our deliverables
// link their own copy privately, so no host can take the names over and this guard never fires
// there; it stays to catch a build that would hand script errors to a foreign Lua. False, with
// one line for the user in *problem, when it would.
bool luaIsCxxBuild(std::string* problem);

} // namespace qel
