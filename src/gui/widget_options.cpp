// The option readers of the widgets.
#include "gui/widget_options.h"

#include "gui/platform_gui.h"

#include <cmath>
#include <cstdint>

namespace qel {

juce::Colour colourFromScriptNumber(lua_Number value) noexcept
{
    constexpr lua_Number modulus = 4294967296.0;
    // Truncation drops any fraction first, so 255.9 reads as 255; fmod by 2^32 keeps the sign of
    // the value it divides.
    lua_Number wrapped = std::fmod(std::trunc(value), modulus);
    if (!std::isfinite(wrapped))
        wrapped = 0.0; // NaN, infinities
    // A negative remainder moves up by 2^32: -1 becomes 4294967295, that is 0xFFFFFFFF, opaque
    // white.
    if (wrapped < 0.0)
        wrapped += modulus;
    const auto rgba = static_cast<std::uint32_t>(wrapped);
    // Rotates RRGGBBAA to ARGB: 0xFF0000FF gives 0x00FF0000 | 0xFF000000 = 0xFFFF0000, opaque red.
    return juce::Colour((rgba >> 8) | (rgba << 24));
}

juce::Colour colourOption(lua_State* L, int options, const char* key, juce::Colour fallback)
{
    lua_getfield(L, options, key);
    juce::Colour colour = fallback;
    if (!lua_isnil(L, -1)) {
        // lua_isnumber also accepts a string that converts, such as "255"; luaL_argerror raises a
        // Lua error and does not return.
        if (!lua_isnumber(L, -1)) {
            lua_pushfstring(L, "number expected, got %s", luaL_typename(L, -1));
            luaL_argerror(L, options, lua_tostring(L, -1));
        }
        colour = colourFromScriptNumber(lua_tonumber(L, -1));
    }
    lua_pop(L, 1);
    return colour;
}

const LuaComponentFont& fontOption(lua_State* L, int options)
{
    lua_getfield(L, options, "font");
    const LuaComponentFont* record = nullptr;
    if (!lua_isnil(L, -1)) {
        record = toLuaFont(L, -1);
        bool isFontObject = record != nullptr;
        // lua_getmetatable pushes only when it answers true, so the pop of two below removes both
        // metatables.
        if (!isFontObject && lua_type(L, -1) == LUA_TUSERDATA && lua_getmetatable(L, -1)) {
            // A font object that holds no font.
            luaL_getmetatable(L, kLuaFontMetatable);
            isFontObject = lua_rawequal(L, -1, -2) != 0;
            lua_pop(L, 2);
        }
        if (!isFontObject) {
            lua_pushfstring(L, "%s expected, got %s", kLuaFontMetatable, luaL_typename(L, -1));
            luaL_argerror(L, options, lua_tostring(L, -1));
        }
    }
    // Reached for nil and for an empty font object; luaL_error does not return, so record is
    // non-null past this point.
    if (!record)
        luaL_error(L, "Field '%s' is required to be a '%s'.", "font", kLuaFontMetatable);
    lua_pop(L, 1);
    return *record;
}

int floatTruncated(lua_Number value) noexcept
{
    // Beyond a float's range the conversion itself would be undefined; the int range holds anyway.
    if (!(std::fabs(value) < 1.0e30))
        return luaNumberToInt(value);
    // Going through float loses low bits: 16777217.0 becomes 16777216 before truncation.
    return luaNumberToInt(static_cast<float>(value));
}

} // namespace qel
