// The Lua library of the multi-parameter controller: the classes QelMultiParameterController and
// LuaParameterListener, and the hand-over of a controller to the scripts of one Lua state.
#pragma once

#include "product_common/qel_parameter_controller.h"

#include <lua.hpp>

#include <string>

namespace qel {

struct Lock;

class QelMultiParameterController;

// Calls callbacks[callbackName](index + 1, value) in its state, under the state's lock.
class LuaParameterListener : public QelParameterListener {
public:
    LuaParameterListener(lua_State* L, std::string callbackName);

    void parameterChanged(int index, float value) override;

    const std::string& callbackName() const noexcept { return callbackName_; }

private:
    lua_State* luaState_;
    Lock* luaLock_;
    std::string callbackName_;
};

// Binds the classes once per state (global "__qel_multi_parameter_controller_initialized", after
// the value formatters), then calls callbacks.initMultiParameterController(controller) with the
// controller not owned by Lua. A failing call throws lua::LuaException with its traceback.
void RegisterMultiParameterControllerLibrary(lua_State* L, QelMultiParameterController* controller);

} // namespace qel
