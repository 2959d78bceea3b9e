// The Lua class of the waveform displays' shared arrays.
#include "gui/shared_buffer_lua.h"

#include "product_common/lua_binding.h"

#include <limits>
#include <new>

namespace qel {

SharedBuffer makeSharedBuffer(uint64_t floats)
{
    // This rejects counts whose byte size would overflow size_t before new[] multiplies them. On a
    // 64-bit size_t, 2^62 floats is already refused.
    if (floats > std::numeric_limits<std::size_t>::max() / sizeof(float))
        throw std::bad_array_new_length();
    SharedBuffer buffer;
    // The trailing () value-initialises every element to 0, and shared_ptr<float[]> releases the
    // array with delete[].
    buffer.values = std::shared_ptr<float[]>(new float[static_cast<std::size_t>(floats)]());
    buffer.size = floats;
    return buffer;
}

void registerSharedBufferLua(lua_State* L)
{
    // The class has no members, so only its registered metatable exists to tell a SharedBuffer
    // userdata apart.
    lua::LuaBinding(L).beginModule("platformGUI").beginClass<SharedBuffer>("SharedBuffer").endClass().endModule();
}

} // namespace qel
