// Whether the Lua API the program calls is the C++ build of Lua 5.1, whose errors unwind C++
// frames as exceptions (the plain C build skips our destructors).
#pragma once

#include <string>

namespace qel {

// True for a path whose file is the shared C++ build (liblua5.1-c++.so, any version suffix).
bool isCxxLuaLibraryPath(const std::string& path);

// Asks the dynamic linker which file defines the Lua functions this code calls: the C++ build,
// or our own module when the library was linked in statically. A host that exports a Lua of its
// own can take the names over; then false, with one line for the user in *problem.
bool luaIsCxxBuild(std::string* problem);

} // namespace qel
