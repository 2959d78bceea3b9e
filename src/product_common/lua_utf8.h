// The "utf8" file library, the "qel" library and the global helper functions of every state.
#pragma once

#include <lua.hpp>

namespace qel {

// Registers the global table utf8 with its native and Lua-written members and gives open and
// popen their closing functions. Does not replace the built-ins (utf8.replaceBuiltIns does).
void registerUtf8Library(lua_State* L);
// msleep, timestamp, c_traceback, stringToPtr, ptrToString, pcallLocked.
void registerGlobalHelpers(lua_State* L);
// debugPrint (to the standard error stream, the developer's console here).
void registerDebugPrint(lua_State* L);
// isDebugBuild, getBitness, getProcessorFamily.
void registerPlatformFacts(lua_State* L);
// The table qel with createTable.
void registerQelLibrary(lua_State* L);

} // namespace qel
