// Fonts of the GUI scripts: the name cache behind createFont, fonts loaded from files, the
// typeface cache of the font folder, ".qellink" link files, and the font functions of platformGUI.
#pragma once

#include "gui/lua_gui_types.h"

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

#include <memory>
#include <string>

namespace qel {

// A new record of the font cached under (name, styleFlags) at height 15, its centring offset that
// of height 15, then set to height. Placeholder names ("<Sans-Serif>" ...) and other names are the
// system's typefaces; an absolute path ("/...", "\\..." or a drive letter) is a font file.
std::unique_ptr<LuaComponentFont> getFontByName(const std::string& name, float height, int styleFlags);
// Distinct (name, style) entries of that cache.
std::size_t fontCacheEntries();

// The font in the file at path, at height; the default sans-serif at 12 (and a line on the standard
// error stream) when the file can't be read or holds no typeface.
std::unique_ptr<LuaComponentFont> createFontFromFile(const std::string& path, float height);

// (ascent - descent) / 2 of the font as it is.
float centringOffsetOf(const juce::Font& font);

// The typefaces of the font folder the GUI script names, cached by (name, height, style); the cache
// keeps the fonts for the life of the process.
class FontFactory {
public:
    static void SetFontPath(const std::string& path);
    // The font of the file name in the font folder (found through a link file where it is
    // missing); the system's default sans-serif when it can't be loaded.
    static juce::Font* GetFont(const std::string& name, float height, int styleFlags);
};

// The file itself when it exists; else, when a link file "<name>.qellink" lies beside it, the file
// of the same name in the folder its first line names, when that exists. One level only.
juce::File GetJuceFileAtPath(const juce::File& file);
// The child name of folder, looked up through GetJuceFileAtPath.
juce::File getLinkedChildFile(const juce::File& folder, const std::string& name);

// The Lua functions of platformGUI's fonts and text measurement.
int luaCreateFont(lua_State* L);
int luaCreateFontInPoints(lua_State* L);
int luaCopyFontWithPoints(lua_State* L);
int luaCopyFontWithUnderline(lua_State* L);
int luaGetFontSizeInPoints(lua_State* L);
int luaMeasureText(lua_State* L);

} // namespace qel
