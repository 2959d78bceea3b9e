// The Lua class "platformGUI.SharedBuffer" of GUI states and the arrays a waveform display shares
// with the module that fills them.
#pragma once

#include "dsp/shared_buffer.h"

#include <lua.hpp>

#include <cstdint>

namespace qel {

// A record of floats, all 0; throws std::bad_alloc (or std::bad_array_new_length) when the array
// cannot be had.
SharedBuffer makeSharedBuffer(uint64_t floats);

// The class "SharedBuffer" in the table "platformGUI": no constructor and no methods; it gives the
// buffers a type of their own, which request 1003 checks.
void registerSharedBufferLua(lua_State* L);

} // namespace qel
