// The interpreter of drawing-operation lists: the flat Lua arrays through which GUI scripts paint.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

namespace qel {

class LuaComponent;

// Interprets the list at the top of L's stack onto g; the stack is left as it was found. A Lua
// error of the list is raised in L after the graphics state is restored. The component (may be
// null) names the window whose rendering engine the list draws for.
void renderGcOperations(LuaComponent* component, lua_State* L, juce::Graphics& g);

// The same for a paint callback, where nothing may unwind: an error is written with a newline to
// the standard output stream and false answered.
bool paintGcOperations(LuaComponent* component, lua_State* L, juce::Graphics& g);

} // namespace qel
