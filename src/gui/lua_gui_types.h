// The Lua types every GUI state carries: fonts and bitmaps as userdata with their metatables.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

#include <memory>

namespace qel {

inline constexpr const char* kLuaFontMetatable = "LuaComponent.font";
inline constexpr const char* kLuaBitmapMetatable = "LuaComponent.bitmap";

// What a "LuaComponent.font" userdata points at.
struct LuaComponentFont {
    juce::Font font;
    float centringOffset = 0.0f;
};

// Whether the process-wide image cache owns the image (a bitmap's collection then leaves it).
bool imageCacheHolds(const juce::Image* image) noexcept;

// Pushes a userdata that owns the font (or holds none for null), with its metatable.
void pushLuaFont(lua_State* L, std::unique_ptr<LuaComponentFont> font);
// Pushes a bitmap userdata for image (heap-allocated; freed at collection unless the cache holds it).
void pushLuaBitmap(lua_State* L, juce::Image* image);
// The font or image of the userdata at index; null when it is another value or holds nothing.
LuaComponentFont* toLuaFont(lua_State* L, int index);
juce::Image* toLuaBitmap(lua_State* L, int index);

// An image's "scaling" property, 1 when it is 0 or absent.
float imageScaling(const juce::Image& image);

// The metatables "LuaComponent.font" and "LuaComponent.bitmap".
void registerFontAndBitmapTypes(lua_State* L);
// showAudioAndMidiSetup, getTextWidth, getMultiTextWidth and the class PlatformImage in platformGUI.
void registerComponentFunctions(lua_State* L);

} // namespace qel
