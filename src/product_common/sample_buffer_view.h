// Sample-buffer views: the Lua objects through which a Lua-driven module's functions read and
// write its port buffers, with the methods Add, Init, Copy and Multiply.
#pragma once

#include <lua.hpp>

namespace qel {

// Every method and every index works on the whole port buffer, whatever the block length.
inline constexpr int kSampleBufferViewLength = 512;
inline constexpr const char* kSampleBufferViewType = "LUA_SYNTH_BUFFER_TYPE";

struct SampleBufferView {
    float* samples;
    // False for a view of the pool's shared silent buffer: every unwired input of the graph
    // reads it, so writes through such a view are dropped.
    bool writable;
};

// Creates the registry metatable of views with __index and __newindex when it is missing; an
// existing one keeps its fields. Raises Lua errors (memory) only.
void registerSampleBufferViewType(lua_State* L);
// Pushes a new view of samples (null until it is pointed somewhere).
SampleBufferView* pushSampleBufferView(lua_State* L, float* samples, bool writable);
// The view at index, or null when the value there is no view.
SampleBufferView* toSampleBufferView(lua_State* L, int index);

} // namespace qel
