// Option-table readers the widgets of GUI scripts share: colours given as 0xRRGGBBAA numbers and
// the required font.
#pragma once

#include "gui/lua_gui_types.h"

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

namespace qel {

// A script colour 0xRRGGBBAA, truncated and reduced modulo 2^32 (so -1 is opaque white; NaN and
// infinities give 0), as the toolkit's ARGB. Every GUI function that takes a colour number reads it so.
juce::Colour colourFromScriptNumber(lua_Number value) noexcept;

// The colour under key of the options table at index: fallback when absent or nil; a value that is
// neither a number nor a text that reads as one raises "number expected, got <type>".
juce::Colour colourOption(lua_State* L, int options, const char* key, juce::Colour fallback);

// The font under "font": a missing value, or a font object that holds no font, raises
// "Field 'font' is required to be a 'LuaComponent.font'."; another value raises
// "LuaComponent.font expected, got <type>".
const LuaComponentFont& fontOption(lua_State* L, int options);

// A Lua number through a 32-bit float to an int, truncated (held at the int range; NaN gives 0).
int floatTruncated(lua_Number value) noexcept;

} // namespace qel
