// Creating Lua states, opening the program's libraries in them and loading the support script.
#pragma once

#include <lua.hpp>

#include <atomic>

namespace qel {

// Set once by the plug-in object when the host is the program's own standalone host; read when a
// script is loaded (the global QEL_IS_STANDALONE).
extern std::atomic<int> runningInStandalone;

// A new state with the owner stored in its registry and the global luaStatePointer; no library
// is open yet. Throws std::bad_alloc when the language cannot make a state.
lua_State* newLuaState(void* owner);
// The owner given to newLuaState, null when none; the stack is left as found.
void* getLuaStateOwner(lua_State* L);
void closeLuaState(lua_State* L);

// The standard libraries, then the program's own (openLibQel) as the last step.
void openLuaLibraries(lua_State* L);
// The program's libraries and globals; running it again repeats the same registrations.
void openLibQel(lua_State* L);

// Opens the libraries, runs the prelude, sets the standalone global and loads the script found
// for scriptPath (override folder beside this module first, then the path with its $(NAME)
// references expanded; precompiled ".lbin" twins before the source). Reports nothing to the
// caller; a failed load is printed on the standard error stream and the state stays usable.
void loadScriptIntoLuaState(lua_State* L, const char* scriptPath, const char* prelude);

} // namespace qel

// LuaSocket's MIME core under the program's module name.
extern "C" __attribute__((visibility("default"))) int luaopen_libqel_mime_core(lua_State* L);
