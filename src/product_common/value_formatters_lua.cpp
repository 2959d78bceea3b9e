// Lua binding of the named value formatters.
#include "product_common/value_formatters_lua.h"

#include "params/formatter.h"
#include "product_common/lua_binding.h"

#include <cstdio>
#include <exception>
#include <string>

namespace qel {
namespace {

std::string valueToString(const Formatter& formatter, double value, double minimum, double maximum, double factor)
{
    char buffer[1024];
    buffer[0] = '\0';
    formatter.valueToString(value, minimum, maximum, factor, buffer, sizeof buffer);
    // A formatter that ignores the size still gives at most the buffer's text.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

double stringToValue(const Formatter& formatter, const std::string& text, double value, double minimum,
                     double maximum, double factor)
{
    return formatter.stringToValue(text.data(), text.size(), value, minimum, maximum, factor);
}

void bind(lua_State* L)
{
    lua::LuaBinding(L)
        .beginClass<Formatter>("QelValueFormatter")
        .addMethod("ValueToString", &valueToString)
        .addMethod("StringToValue", &stringToValue)
        .addMethod("SupportsStringToValue", &Formatter::SupportsStringToValue)
        .endClass()
        .beginModule("qelValueFormatters")
        .addFunction("get",
                     [](const std::string& name) {
                         // The registry's entries live as long as the program: Lua never owns them.
                         return const_cast<Formatter*>(Formatter::Get(name.c_str()));
                     })
        .addFunction("exists", [](const std::string& name) { return Formatter::Exists(name.c_str()); })
        .endModule();
}

} // namespace

void InitValueFormattersLua(lua_State* L)
{
    if (!L)
        return;
    lua_getglobal(L, "__qel_value_formatters_initialized");
    const bool initialized = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (initialized)
        return;
    const int top = lua_gettop(L);
    try {
        bind(L);
    } catch (const std::exception& e) {
        // Without the guard set, a later call tries again.
        lua_settop(L, top);
        std::fprintf(stderr, "Caught exception calling Lua from QelMultiParameterControllerLua::Init(): %s\n", e.what());
        std::fflush(stderr);
        return;
    }
    lua_pushboolean(L, 1);
    lua_setglobal(L, "__qel_value_formatters_initialized");
}

} // namespace qel
