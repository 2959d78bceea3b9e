// The "zlib" (compress, decompress) and "uuid" (version-4 identifiers) Lua libraries.
#pragma once

#include <lua.hpp>

#include <string>

namespace qel {

// Registers the global table zlib.
void registerZlibLibrary(lua_State* L);
// Registers the global table uuid with generate and the Lua-written generateHex.
void registerUuidLibrary(lua_State* L);

// A new version-4 UUID from the system's random source, in the 36-character lower-case form.
std::string generateUuidText();

} // namespace qel
