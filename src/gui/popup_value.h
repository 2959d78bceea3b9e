// Popup values and popup value editors: speech-bubble windows GUI scripts show next to a point of
// a Lua component (platformGUI.createPopupValue, platformGUI.createPopupValueEditor).
#pragma once

#include <lua.hpp>

namespace qel {

// The classes createPopupValue and createPopupValueEditor in the table "platformGUI".
void registerPopupValueLua(lua_State* L);

} // namespace qel
