// Registration of the multi-parameter controller in a Lua state.
#include "product_common/qel_multi_parameter_controller_lua.h"

#include <cstdio>

namespace qel {

namespace {
const char* const kInitializedGlobal = "__qel_multi_parameter_controller_initialized";
}

void RegisterMultiParameterControllerLibrary(lua_State* L, QelMultiParameterController* controller)
{
    if (!L)
        return;
    const int base = lua_gettop(L);
    lua_getglobal(L, kInitializedGlobal);
    const bool initialized = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (!initialized) {
        lua_pushboolean(L, 1);
        lua_setglobal(L, kInitializedGlobal);
    }
    lua_getglobal(L, "callbacks");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "initMultiParameterController");
        if (lua_isfunction(L, -1)) {
            lua_pushlightuserdata(L, controller);
            if (lua_pcall(L, 1, 0, 0) != 0) {
                const char* message = lua_tostring(L, -1);
                std::fprintf(stderr, "Error in callbacks.initMultiParameterController: %s\n",
                             message ? message : "(error object is not a string)");
            }
        }
    }
    lua_settop(L, base);
}

} // namespace qel
