// The platformGUI functions through which a script opens, steers, reads and ends a component's
// single-line and multi-line text fields.
#pragma once

#include <lua.hpp>

namespace qel {

// Adds the text-field functions to the global table "platformGUI".
void registerTextFieldFunctions(lua_State* L);

} // namespace qel
