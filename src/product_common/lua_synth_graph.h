// The graph library: the table of native functions a graph creation function receives, each
// with the interface whose graph it builds as its upvalue.
#pragma once

#include <lua.hpp>

namespace qel {

class LuaSynthInterface;

// The functions of the library, ending with a null entry.
const luaL_Reg* graphLibraryFunctions() noexcept;
// Pushes a new library table whose functions carry owner.
void pushGraphLibrary(lua_State* L, LuaSynthInterface* owner);
// The interface of the library function being run (its upvalue); null when it has none.
LuaSynthInterface* graphLibraryOwner(lua_State* L);

} // namespace qel
