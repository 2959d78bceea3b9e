// Hands a multi-parameter controller to the scripts of one Lua state.
#pragma once

#include <lua.hpp>

namespace qel {

class QelMultiParameterController;

// Marks the state once (global "__qel_multi_parameter_controller_initialized") and passes the
// controller, not owned by Lua, to callbacks.initMultiParameterController.
void RegisterMultiParameterControllerLibrary(lua_State* L, QelMultiParameterController* controller);

} // namespace qel
