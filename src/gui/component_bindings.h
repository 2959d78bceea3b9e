// The Lua classes "Component" and "Viewport" of GUI scripts: placing, sizing, parenting and
// snapshotting bound components, and scrolling Lua components in viewports.
#pragma once

#include <lua.hpp>

namespace qel {

// Binds both classes into the table tableName ("platformGUI"), once per state: the global
// "__lua_platform_gui_extensions_initialized" guards it. Objects pushed as juce::Component reach
// Lua as Viewport when they are one.
void RegisterLuaPlatformGUIExtensions(lua_State* L, const char* tableName);

} // namespace qel
