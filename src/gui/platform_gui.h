// The global table "platformGUI" of a GUI Lua state: its built-in functions and the rule by which
// they take a component reference.
#pragma once

#include <lua.hpp>

namespace qel {

class LuaComponent;

// The component a function takes at index: a live component reference; the current component for
// nil, an absent argument or a value that is no userdata. A destroyed component's reference raises
// "Trying to use component reference for a deleted object (cleanup bug in Lua)"; a full userdata
// (a bitmap, a font) raises an argument error.
LuaComponent* componentArgument(lua_State* L, int index);

// A Lua number as an int: truncated, held at the int range; NaN gives 0.
int luaNumberToInt(lua_Number value) noexcept;

// Calls the function below the argCount topmost values, protected, for a widget's callback: an
// error never leaves here (so never reaches the toolkit's event dispatch) but is written with its
// traceback on the standard error stream as "Error in <widget> callback:\n<error>\n". The
// function and its arguments are gone afterwards, and on success resultCount results stand in
// their place; answers whether the call succeeded.
bool callWidgetCallback(lua_State* L, int argCount, const char* widget, int resultCount = 0) noexcept;

// Registers the built-in functions as the global table "platformGUI" (created, or extended when it
// exists).
void registerPlatformGUI(lua_State* L);

} // namespace qel
