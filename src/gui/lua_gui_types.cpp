// Fonts, bitmaps, text widths and PlatformImage as GUI scripts see them.
#include "gui/lua_gui_types.h"

#include "gui/component_bindings.h"
#include "gui/lua_component.h"
#include "gui/ng_text_editor.h"
#include "gui/painter_object.h"
#include "gui/platform_gui.h"
#include "gui/popup_value.h"
#include "gui/qel_gui_imp.h"
#include "gui/text_box_dialog.h"
#include "gui/text_editor_widget.h"
#include "gui/waveform_display.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_calls.h"

#include <cmath>

namespace qel {
namespace {

// Gives GUI scripts fonts and bitmaps as userdata that each hold a single pointer slot, and
// registers platformGUI's text-width functions and the PlatformImage class. pushLuaFont and
// pushLuaBitmap create a slot, attach the metatable that registerFontAndBitmapTypes registers, and
// then store the pointer. The __gc handlers free what the slot points to and set it to null, so
// the methods here check for null before use. toLuaFont and toLuaBitmap test the metatable without
// raising an error. installLuaComponentInterface runs every registration in a fixed order.
template <class T>
T** slotOf(lua_State* L, int index, const char* metatable)
{
    return static_cast<T**>(luaL_checkudata(L, index, metatable));
}

int fontCollect(lua_State* L)
{
    LuaComponentFont** slot = slotOf<LuaComponentFont>(L, 1, kLuaFontMetatable);
    // Nulling the slot lets any later call on this userdata see a collected font rather than freed
    // memory.
    delete *slot;
    *slot = nullptr;
    return 0;
}

int fontLineHeight(lua_State* L)
{
    LuaComponentFont* font = *slotOf<LuaComponentFont>(L, 1, kLuaFontMetatable);
    if (!font)
        return 0;
    // Rounded up to a whole pixel, so 13.2 gives 14.
    lua_pushnumber(L, std::ceil(font->font.getHeight()));
    return 1;
}

int fontExactHeight(lua_State* L)
{
    LuaComponentFont* font = *slotOf<LuaComponentFont>(L, 1, kLuaFontMetatable);
    if (!font)
        return 0;
    lua_pushnumber(L, font->font.getHeight());
    return 1;
}

int fontSetExtraKerning(lua_State* L)
{
    LuaComponentFont* font = *slotOf<LuaComponentFont>(L, 1, kLuaFontMetatable);
    // The number is checked even when the font is gone, so a missing argument still raises an
    // error.
    const auto kerning = static_cast<float>(luaL_checknumber(L, 2));
    if (font)
        font->font.setExtraKerningFactor(kerning);
    return 0;
}

int bitmapCollect(lua_State* L)
{
    juce::Image** slot = slotOf<juce::Image>(L, 1, kLuaBitmapMetatable);
    // Images the image cache holds are owned there and are not deleted; the slot is nulled either
    // way.
    if (*slot && !imageCacheHolds(*slot)) {
        // The address may come back for another image, which must not pass for editable.
        if (LuaComponent* main = getMainLuaComponent(L, false))
            main->editableBitmaps().erase(*slot);
        delete *slot;
    }
    *slot = nullptr;
    return 0;
}

int bitmapExtent(lua_State* L, bool width)
{
    juce::Image* image = *slotOf<juce::Image>(L, 1, kLuaBitmapMetatable);
    if (!image)
        return 0;
    if (!image->isValid()) {
        lua_pushinteger(L, 0);
        return 1;
    }
    const int pixels = width ? image->getWidth() : image->getHeight();
    // The scaled size is truncated: 200 × 1.5 gives 300, and 101 × 0.5 gives 50.
    lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int>(static_cast<float>(pixels) * imageScaling(*image))));
    return 1;
}

int bitmapWidth(lua_State* L)
{
    return bitmapExtent(L, true);
}

int bitmapHeight(lua_State* L)
{
    return bitmapExtent(L, false);
}

int bitmapSetScaling(lua_State* L)
{
    juce::Image* image = *slotOf<juce::Image>(L, 1, kLuaBitmapMetatable);
    const auto scaling = static_cast<float>(luaL_checknumber(L, 2));
    // The value is stored on the image itself, and imageScaling reads 0 as 1.
    if (image && image->isValid())
        image->getProperties()->set("scaling", scaling);
    return 0;
}

int bitmapScaling(lua_State* L)
{
    juce::Image* image = *slotOf<juce::Image>(L, 1, kLuaBitmapMetatable);
    if (!image)
        return 0;
    lua_pushnumber(L, image->isValid() ? imageScaling(*image) : 1.0f);
    return 1;
}

void registerMetatable(lua_State* L, const char* name, const luaL_Reg* functions)
{
    luaL_newmetatable(L, name);
    lua_pushvalue(L, -1);
    // The metatable is its own __index, so a method called on the userdata is found in this table.
    lua_setfield(L, -2, "__index");
    // A null library name registers the functions into the table on top of the stack; the pop then
    // balances the stack.
    luaL_register(L, nullptr, functions);
    lua_pop(L, 1);
}

const luaL_Reg kFontFunctions[] = {
    {"__gc", fontCollect},
    {"LineHeight", fontLineHeight},
    {"ExactHeight", fontExactHeight},
    {"SetExtraKerningFactor", fontSetExtraKerning},
    {nullptr, nullptr},
};

const luaL_Reg kBitmapFunctions[] = {
    {"__gc", bitmapCollect},
    {"Width", bitmapWidth},
    {"Height", bitmapHeight},
    {"SetScaling", bitmapSetScaling},
    {"Scaling", bitmapScaling},
    {nullptr, nullptr},
};

// The font of field "font" of the table at index 1, null when it is no font userdata.
LuaComponentFont* fontField(lua_State* L)
{
    lua_getfield(L, 1, "font");
    // The field is popped, so the stack is as it was on entry.
    LuaComponentFont* font = lua_isuserdata(L, -1) ? toLuaFont(L, -1) : nullptr;
    lua_pop(L, 1);
    return font;
}

float textWidth(const LuaComponentFont& font, const char* text, std::size_t length)
{
    // Decoding by length keeps any embedded zero bytes.
    return font.font.getStringWidthFloat(juce::String::fromUTF8(text, static_cast<int>(length)));
}

int getTextWidth(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    LuaComponentFont* font = fontField(L);
    lua_getfield(L, 1, "text");
    std::size_t length = 0;
    // Only a real string is measured; a number in "text" is not coerced and gives 0.
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
    lua_pushnumber(L, font && text ? textWidth(*font, text, length) : 0.0f);
    return 1;
}

int getMultiTextWidth(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    LuaComponentFont* font = fontField(L);
    lua_getfield(L, 1, "text");
    const int texts = lua_gettop(L);
    lua_newtable(L);
    // A missing font or a "text" that is not a table gives an empty result table.
    if (!font || !lua_istable(L, texts))
        return 1;
    const int count = static_cast<int>(lua_objlen(L, texts));
    // Example: {"ab", 5, "c"} gives {width of "ab", 0, width of "c"}.
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, texts, i);
        std::size_t length = 0;
        const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
        const float width = text ? textWidth(*font, text, length) : 0.0f;
        lua_pop(L, 1);
        // After the pop the result table is back at -2 for the rawseti.
        lua_pushnumber(L, width);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

int showAudioAndMidiSetup(lua_State*)
{
    if (auto* standalone = getStandaloneInterfaceState()->standalone)
        standalone->showAudioAndMidiSetup();
    return 0;
}

float imageExtent(const juce::Image& image, bool width)
{
    // Unlike the bitmap methods, this keeps the fractional scaled size.
    if (image.isNull())
        return 0.0f;
    return static_cast<float>(width ? image.getWidth() : image.getHeight()) * imageScaling(image);
}

} // namespace

void pushLuaFont(lua_State* L, std::unique_ptr<LuaComponentFont> font)
{
    // The slot is null while the metatable is attached, so __gc never reads garbage. The release
    // comes last, so if lua_newuserdata raises an error the unique_ptr still frees the font.
    auto** slot = static_cast<LuaComponentFont**>(lua_newuserdata(L, sizeof(LuaComponentFont*)));
    *slot = nullptr;
    luaL_getmetatable(L, kLuaFontMetatable);
    lua_setmetatable(L, -2);
    *slot = font.release();
}

void pushLuaBitmap(lua_State* L, juce::Image* image)
{
    // Ownership passes to the userdata: bitmapCollect deletes the image unless the image cache
    // holds it.
    auto** slot = static_cast<juce::Image**>(lua_newuserdata(L, sizeof(juce::Image*)));
    *slot = nullptr;
    luaL_getmetatable(L, kLuaBitmapMetatable);
    lua_setmetatable(L, -2);
    *slot = image;
}

namespace {
template <class T>
T* toSlot(lua_State* L, int index, const char* metatable)
{
    void* data = lua_touserdata(L, index);
    // lua_getmetatable pushes nothing when it fails, so the early return leaves the stack as it
    // was.
    if (!data || !lua_getmetatable(L, index))
        return nullptr;
    luaL_getmetatable(L, metatable);
    const bool matches = lua_rawequal(L, -1, -2) != 0;
    // Both metatables are popped. The result is also null for a slot whose object was already
    // collected.
    lua_pop(L, 2);
    return matches ? *static_cast<T**>(data) : nullptr;
}
} // namespace

LuaComponentFont* toLuaFont(lua_State* L, int index)
{
    return toSlot<LuaComponentFont>(L, index, kLuaFontMetatable);
}

juce::Image* toLuaBitmap(lua_State* L, int index)
{
    return toSlot<juce::Image>(L, index, kLuaBitmapMetatable);
}

float imageScaling(const juce::Image& image)
{
    const juce::NamedValueSet* properties = image.isValid() ? image.getProperties() : nullptr;
    const float scaling = properties ? static_cast<float>(properties->getWithDefault("scaling", 0.0f)) : 0.0f;
    // A missing scaling or a scaling of 0 means 1; a scaling of 2 stays 2.
    return scaling == 0.0f ? 1.0f : scaling;
}

void registerFontAndBitmapTypes(lua_State* L)
{
    registerMetatable(L, kLuaFontMetatable, kFontFunctions);
    registerMetatable(L, kLuaBitmapMetatable, kBitmapFunctions);
}

void registerComponentFunctions(lua_State* L)
{
    lua::LuaBinding(L)
        .beginModule("platformGUI")
        .addFunction("showAudioAndMidiSetup", &showAudioAndMidiSetup)
        .addFunction("getTextWidth", &getTextWidth)
        .addFunction("getMultiTextWidth", &getMultiTextWidth)
        .beginClass<juce::Image>("PlatformImage")
        .addProperty("Width", [](const juce::Image& image) { return imageExtent(image, true); })
        .addProperty("Height", [](const juce::Image& image) { return imageExtent(image, false); })
        .endClass()
        .endModule();
}

void installLuaComponentInterface(lua_State* L)
{
    // The order is part of the contract: a later entry may use or replace an earlier one.
    registerPlatformGUI(L);
    // The extensions are registered under the module name right after the module itself.
    RegisterLuaPlatformGUIExtensions(L, "platformGUI");
    LuaComponent* main = getMainLuaComponent(L, false);
    // The main component's lock is used when there is a main component, and LuaGetLock's
    // otherwise.
    NGTextEditor::Register(L, main ? main->luaLock() : LuaGetLock(L));
    // showContextMenu follows here once it exists.
    registerComponentFunctions(L);
    registerPopupValueLua(L);
    registerTextEditorLua(L);
    registerPainterObjectLua(L);
    registerWaveformLua(L);
    ui::TextboxDialog::declare_lua(L);
    if (auto* standalone = getStandaloneInterfaceState()->standalone)
        standalone->declareExtraLua(L);
    // The font and bitmap metatables are registered last.
    registerFontAndBitmapTypes(L);
}

} // namespace qel
