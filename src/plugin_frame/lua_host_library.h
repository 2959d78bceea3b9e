// The Lua library "host": the scripts' requests to the VST host (display refresh, window size,
// NKS note information), reaching the plug-in object through the registry entry "HostInstance".
#pragma once

#include <lua.hpp>

namespace qel {

inline constexpr const char* kHostInstanceKey = "HostInstance";

// Registers the global table "host" and leaves it on the stack.
int registerHostLibrary(lua_State* L);
// The same for the editor's GUI state, where "host" also offers specialRequest (request 1003 only).
int registerGuiHostLibrary(lua_State* L);

} // namespace qel
