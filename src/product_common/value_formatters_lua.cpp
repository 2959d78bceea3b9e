// Lua binding of the named value formatters.
#include "product_common/value_formatters_lua.h"

#include "params/formatter.h"
#include "product_common/lua_binding.h"

#include <optional>
#include <string>

namespace qel {

void InitValueFormattersLua(lua_State* L)
{
    if (!L)
        return;
    lua_getglobal(L, "__qel_value_formatters_initialized");
    const bool initialized = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (initialized)
        return;
    lua::LuaBinding(L)
        .beginClass<Formatter>("QelValueFormatter")
        .addMethod("SupportsStringToValue", &Formatter::SupportsStringToValue)
        .endClass()
        .beginModule("qelValueFormatters")
        .addFunction("get",
                     [](std::optional<std::string> name) {
                         // The registry's entries live as long as the program: Lua never owns them.
                         return const_cast<Formatter*>(Formatter::Get(name ? name->c_str() : nullptr));
                     })
        .addFunction("exists", [](const std::string& name) { return Formatter::Exists(name.c_str()); })
        .endModule();
    lua_pushboolean(L, 1);
    lua_setglobal(L, "__qel_value_formatters_initialized");
}

} // namespace qel
