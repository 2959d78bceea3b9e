// The GUI script's side of the parameters and messages: the Lua library "controller", the
// listener that calls the GUI script back, and their publication in the GUI's Lua state.
#pragma once

#include "product_common/qel_gui_communication.h"
#include "product_common/qel_parameter_controller.h"

#include <lua.hpp>

#include <cstddef>

namespace qel {

class QelGUIImp;

inline constexpr const char* kParameterControllerKey = "QelParameterControllerInterfaceInstance";
inline constexpr const char* kGuiEndpointKey = "QelGUICommunicationInterfaceInstance";

// Calls the GUI script's callbacks.parameterChanged(index + 1, value) and
// callbacks.dispatchGUIMessage(message) under the GUI's Lua lock; missing callbacks are skipped
// and errors dropped.
class LuaGUIListener final : public QelParameterListener, public QelGUIMessageListener {
public:
    LuaGUIListener(lua_State* L, QelGUIImp* gui) noexcept : L_(L), gui_(gui) {}

    void parameterChanged(int index, float value) override;
    void receive(const char* bytes, std::size_t length) override;

private:
    lua_State* L_;
    QelGUIImp* gui_;
};

// Registers the global table "controller" and leaves it on the stack.
int registerControllerLibrary(lua_State* L);

// Holding the GUI's Lua lock: publishes the controller and the endpoint in the registry, opens
// the library "controller" and calls callbacks.initParameters(). Nothing for a null state.
void initParameters(lua_State* L, QelGUIImp* gui, QelParameterControllerInterface* controller,
                    QelGUICommunicationInterface* endpoint);

} // namespace qel
