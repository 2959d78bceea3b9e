// The Lua library "synth": the controller script's window onto its synth controller.
#pragma once

#include <lua.hpp>

namespace qel {

// Opens the library as the global table "synth" and leaves the table on the stack. Its functions
// find their controller as the owner of the calling state.
void openSynthControllerLibrary(lua_State* L);

} // namespace qel
