// The built-in functions of "platformGUI": repainting, sizes, the timer, fonts, mouse, cursor and
// scaling, in one registration table that the bitmap, window, dialog and text-field functions join.
#include "gui/platform_gui.h"

#include "gui/context_menu.h"
#include "gui/lua_component.h"
#include "gui/lua_fonts.h"
#include "gui/lua_modal_windows.h"
#include "gui/qel_gui_imp.h"
#include "gui/text_field_functions.h"
#include "product_common/lua_binding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

namespace qel {
namespace {

// Absent or nil gives fallback. Any other non-number raises through luaL_checknumber, and a number
// is truncated and clamped, so 2.9 gives 2.
int optionalInt(lua_State* L, int index, int fallback)
{
    return lua_isnoneornil(L, index) ? fallback : luaNumberToInt(luaL_checknumber(L, index));
}

int redraw(lua_State* L)
{
    // Called as redraw(x, y, w, h[, component]), it repaints just that area; any other call
    // repaints the whole component.
    const int count = lua_gettop(L);
    // This is taken before the argument checks. With four arguments, index 5 is absent and the
    // current component is used. A deleted or full-userdata reference raises here even when the
    // other arguments are bad.
    LuaComponent* component = componentArgument(L, 5);
    bool numbers = true;
    for (int i = 1; i <= 4; ++i)
        numbers = numbers && lua_type(L, i) == LUA_TNUMBER;
    // count & ~1 clears the lowest bit, so this accepts exactly 4 or 5 arguments.
    if ((count & ~1) == 4 && numbers) {
        const auto x = static_cast<float>(lua_tonumber(L, 1));
        const auto y = static_cast<float>(lua_tonumber(L, 2));
        const auto width = static_cast<float>(lua_tonumber(L, 3));
        const auto height = static_cast<float>(lua_tonumber(L, 4));
        // The rectangle grows outward to whole pixels: left and top truncate, right and bottom
        // round up. Example: x 10.5 with width 20.2 gives left 10 and right ceil(30.7) = 31, so a
        // width of 21.
        const int left = luaNumberToInt(x);
        const int top = luaNumberToInt(y);
        component->repaint(left, top, luaNumberToInt(std::ceil(x + width)) - left, luaNumberToInt(std::ceil(y + height)) - top);
        return 0;
    }
    // Only a four- or five-argument call with a non-number among the first four is reported. It
    // still falls through to a full repaint rather than raising.
    if ((count == 4 || count == 5) && !numbers) {
        std::fprintf(stderr, "Some of the redraw parameters are not numbers (%s, %s, %s, %s)\n", luaL_typename(L, 1),
                     luaL_typename(L, 2), luaL_typename(L, 3), luaL_typename(L, 4));
        std::fflush(stderr);
    }
    component->repaint();
    return 0;
}

int getComponentRef(lua_State* L)
{
    // The component set while a callback runs takes precedence. Outside one, the key holds nil and
    // the main component is pushed instead, so exactly one value is left as the result.
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_getfield(L, LUA_REGISTRYINDEX, kLuaMainComponentKey);
    }
    return 1;
}

int getMainComponentRef(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaMainComponentKey);
    return 1;
}

int setJuceSizerEnabled(lua_State* L)
{
    LuaComponent* main = getMainLuaComponent(L, true);
    // Uses Lua truthiness, so nil, false or an absent argument disables.
    const bool enabled = lua_toboolean(L, 1) != 0;
    // Arguments 2 to 5 default to 200, 100, INT_MAX and INT_MAX.
    main->setSizerEnabled(enabled, optionalInt(L, 2, 200), optionalInt(L, 3, 100), optionalInt(L, 4, INT_MAX),
                          optionalInt(L, 5, INT_MAX));
    return 0;
}

int setTimerInterval(lua_State* L)
{
    LuaComponent* component = getCurrentLuaComponent(L, true);
    // Seconds from Lua become milliseconds, so 0.05 gives 50. A non-number, zero or a negative
    // value gives 0.
    const lua_Number seconds = lua_type(L, 1) == LUA_TNUMBER ? lua_tonumber(L, 1) : 0.0;
    component->setLuaTimerInterval(seconds > 0.0 ? 1000.0 * seconds : 0.0);
    return 0;
}

int isDebugBuild(lua_State* L)
{
    lua_pushboolean(L, 0);
    return 1;
}

// The window's content follows the script's answer to the new size, its centre kept, inside the
// user area of its monitor.
int setWindowSizeLegacy(lua_State* L)
{
    // The sizes are checked before the dialog search, so non-numbers raise even when no
    // DialogWindow encloses the component.
    const lua_Number width = luaL_checknumber(L, 1);
    const lua_Number height = luaL_checknumber(L, 2);
    LuaComponent* component = componentArgument(L, 3);
    juce::DialogWindow* window = nullptr;
    // Walks up the parents to the nearest DialogWindow; without one the call does nothing.
    for (juce::Component* up = component->getParentComponent(); up && !window; up = up->getParentComponent())
        window = dynamic_cast<juce::DialogWindow*>(up);
    if (!window)
        return 0;
    CurrentComponentScope current(L, component);
    // Recorded so that both the error path and the success path restore the stack to this height.
    const int top = lua_gettop(L);
    // When found, the callback must be left on the stack, since lua_pcall below calls the value
    // beneath the two pushed sizes. Without a callback the window keeps its size.
    if (!LuaComponent::hasLuaCallback(L, "windowSizeChanged"))
        return 0;
    // Unlike luaNumberToInt, an out-of-range or NaN size becomes INT_MIN instead of being clamped:
    // 1e12 gives INT_MIN.
    const auto integer = [](lua_Number value) {
        const lua_Number whole = std::trunc(value);
        return whole >= INT_MIN && whole <= INT_MAX ? static_cast<int>(whole) : INT_MIN;
    };
    const int w = integer(width);
    const int h = integer(height);
    lua_pushinteger(L, w);
    lua_pushinteger(L, h);
    // A failing callback leaves the window unchanged. Its message is printed without a trailing
    // newline.
    if (lua_pcall(L, 2, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        std::printf("Error calling windowSizeChanged: %s", message ? message : "");
        std::fflush(stdout);
        lua_settop(L, top);
        return 0;
    }
    lua_settop(L, top);
    const juce::Rectangle<int> before = window->getBounds();
    const juce::BorderSize<int> border = window->getContentComponentBorder();
    // The old content size is taken from the bounds read before setContentComponentSize changes
    // them.
    const int oldWidth = before.getWidth() - border.getLeftAndRight();
    const int oldHeight = before.getHeight() - border.getTopAndBottom();
    window->setContentComponentSize(w, h);
    // Shifting by half the size change keeps the centre in place. Content 400 wide growing to 600
    // moves x by (400 - 600) / 2 = -100.
    int x = before.getX() + (oldWidth - w) / 2;
    int y = before.getY() + (oldHeight - h) / 2;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(before)) {
        const juce::Rectangle<int> area = display->userArea;
        // The right and bottom edges are pulled back inside the user area first, then the left and
        // top are pushed in. When the window is larger than the area, the left and top edges win.
        x -= std::max(0, x + window->getWidth() - area.getRight());
        y -= std::max(0, y + window->getHeight() - area.getBottom());
        x = std::max(x, area.getX());
        y = std::max(y, area.getY());
    }
    window->setTopLeftPosition(x, y);
    return 0;
}

int getComponentSize(lua_State* L)
{
    LuaComponent* component = componentArgument(L, 1);
    lua_pushinteger(L, component->getWidth());
    lua_pushinteger(L, component->getHeight());
    return 2;
}

int getCanonicalWindowSize(lua_State* L)
{
    LuaComponent* component = getCurrentLuaComponent(L, true);
    lua_pushinteger(L, luaNumberToInt(component->baseWidth()));
    lua_pushinteger(L, luaNumberToInt(component->baseHeight()));
    return 2;
}

int setComponentSize(lua_State* L)
{
    // Each dimension is clamped to the component's constrainer. With a minimum of 200 and a
    // maximum of 800, asking for 1000 gives 800.
    const int width = luaNumberToInt(luaL_checknumber(L, 1));
    const int height = luaNumberToInt(luaL_checknumber(L, 2));
    LuaComponent* component = componentArgument(L, 3);
    const juce::ComponentBoundsConstrainer& limits = component->sizeLimits();
    component->setSize(std::clamp(width, limits.getMinimumWidth(), limits.getMaximumWidth()),
                       std::clamp(height, limits.getMinimumHeight(), limits.getMaximumHeight()));
    return 0;
}

int enableUnboundedMouseDrag(lua_State* L)
{
    LuaComponent* component = getCurrentLuaComponent(L, true);
    // Absent or nil enables; 0 disables.
    component->enableUnboundedMouseDrag(optionalInt(L, 1, 1) != 0);
    return 0;
}

int offsetMouseWarp(lua_State* L)
{
    const int dx = luaNumberToInt(luaL_checknumber(L, 1));
    const int dy = luaNumberToInt(luaL_checknumber(L, 2));
    // dx and dy are truncated to whole numbers before they reach the component as floats.
    getCurrentLuaComponent(L, true)->offsetMouseWarp(static_cast<float>(dx), static_cast<float>(dy));
    return 0;
}

int isUnboundedMouseDragEnabled(lua_State* L)
{
    lua_pushboolean(L, getCurrentLuaComponent(L, true)->unboundedDragActive());
    return 1;
}

int setMousePosition(lua_State* L)
{
    const int x = luaNumberToInt(luaL_checknumber(L, 1));
    const int y = luaNumberToInt(luaL_checknumber(L, 2));
    LuaComponent* component = getCurrentLuaComponent(L, true);
    // x and y are in the component's logical coordinates and are scaled for the desktop. At scale
    // 1.5, (100, 40) lands 150 and 60 beyond the component's screen origin.
    const float scale = juce::Component::getApproximateScaleFactorForComponent(component);
    const juce::Point<int> origin = component->getScreenPosition();
    juce::Desktop::setMousePosition({origin.x + static_cast<int>(static_cast<float>(x) * scale),
                                     origin.y + static_cast<int>(static_cast<float>(y) * scale)});
    // Asking the pointer back is a round trip to the X server, which sends the move on its way now
    // rather than with the next request.
    juce::Desktop::getMousePosition();
    return 0;
}

int forceOnTop(lua_State* L)
{
    componentArgument(L, 1);
    return 0;
}

int setMouseCursor(lua_State* L)
{
    // names and cursors share their order, and the index luaL_checkoption returns picks the
    // cursor. The nullptr ends the list, and "hidden" maps to NoCursor.
    static const char* const names[] = {"normal",   "wait",     "hidden",          "caret",  "copy", "crosshair",
                                        "updown",   "leftright", "updownleftright", "finger", "hand", nullptr};
    static const juce::MouseCursor::StandardCursorType cursors[] = {
        juce::MouseCursor::NormalCursor,         juce::MouseCursor::WaitCursor,
        juce::MouseCursor::NoCursor,             juce::MouseCursor::IBeamCursor,
        juce::MouseCursor::CopyingCursor,        juce::MouseCursor::CrosshairCursor,
        juce::MouseCursor::UpDownResizeCursor,   juce::MouseCursor::LeftRightResizeCursor,
        juce::MouseCursor::UpDownLeftRightResizeCursor, juce::MouseCursor::PointingHandCursor,
        juce::MouseCursor::DraggingHandCursor};
    // With no default given, a missing or unknown name raises an argument error.
    const int which = luaL_checkoption(L, 1, nullptr, names);
    LuaComponent* component = getCurrentLuaComponent(L, true);
    // While an unbounded drag is active, the request is dropped and the cursor stays as it is.
    if (!component->unboundedDragActive())
        component->setMouseCursor(juce::MouseCursor(cursors[which]));
    return 0;
}

// Returns once JUCE reports the end of the drag, which it does asynchronously on Linux. Only a
// pressed button can end an X drag: without one nothing starts.
int dragFile(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    LuaComponent* component = getCurrentLuaComponent(L, true);
    // With no mouse source dragging, the function returns at once and starts nothing.
    if (juce::Desktop::getInstance().getNumDraggingMouseSources() == 0)
        return 0;
    // The flag is shared with the completion callback, so it stays alive however long JUCE keeps
    // that callback.
    auto ended = std::make_shared<bool>(false);
    if (!juce::DragAndDropContainer::performExternalDragDropOfFiles(juce::StringArray(path), false, component,
                                                                      [ended] { *ended = true; }))
        return 0;
    // Runs the message loop in 10 ms slices until the callback fires. The Lua call blocks
    // meanwhile, but other GUI events are still dispatched.
    while (!*ended)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return 0;
}

int getMouseEventScreenPosition(lua_State* L)
{
    // Returns the screen position stored at the component's last mouse event, not where the
    // pointer is now.
    const juce::Point<int> position = getCurrentLuaComponent(L, true)->lastMouseScreenPosition();
    lua_pushinteger(L, position.x);
    lua_pushinteger(L, position.y);
    return 2;
}

int getMousePosition(lua_State* L)
{
    // Always relative to the main component, whichever component is current.
    const juce::Point<int> position = getMainLuaComponent(L, true)->getMouseXYRelative();
    lua_pushinteger(L, position.x);
    lua_pushinteger(L, position.y);
    return 2;
}

int hasHighDPIScreen(lua_State* L)
{
    // Counts as high DPI only when the global scale factor is at least 2.
    lua_pushboolean(L, juce::Desktop::getInstance().getGlobalScaleFactor() >= 2.0f);
    return 1;
}

int enableHighDPIMode(lua_State*)
{
    return 0;
}

int setScaling(lua_State* L)
{
    const auto factor = static_cast<float>(luaL_checknumber(L, 1));
    getCurrentLuaComponent(L, true)->setScale(factor);
    return 0;
}

int getScaling(lua_State* L)
{
    lua_pushnumber(L, getCurrentLuaComponent(L, true)->scale());
    return 1;
}

int getCurrentMaximumScaling(lua_State* L)
{
    LuaComponent* component = getCurrentLuaComponent(L, true);
    const juce::Rectangle<int> r = component->getScreenBounds();
    const juce::Point<int> centre(r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2);
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(centre);
    // Without a display at the component's centre, the component's own bottom edge is used, which
    // leaves only the setup bar's share of room.
    const double bottom = display ? display->userArea.getBottom() : r.getBottom();
    const double setupBar = getStandaloneInterfaceState()->setupBarHeight;
    // Takes the room from the component's top to the bottom of the user area, less setupBarHeight,
    // divides by the component's height and multiplies by its present scale. Example: top 100,
    // height 600, bottom 1040, bar 40, scale 1.5 gives (1040 - 100 - 40) × 1.5 / 600 = 2.25.
    lua_pushnumber(L, (bottom - r.getY() - setupBar) * static_cast<double>(component->scale()) / r.getHeight());
    return 1;
}

// The built-in functions. Bitmaps, modal windows, dialogs, message boxes and the text fields join
// this table with their own entries.
const luaL_Reg kPlatformGUIFunctions[] = {
    {"redraw", redraw},
    {"getComponentRef", getComponentRef},
    {"getMainComponentRef", getMainComponentRef},
    {"setJuceSizerEnabled", setJuceSizerEnabled},
    {"setTimerInterval", setTimerInterval},
    {"isDebugBuild", isDebugBuild},
    {"setWindowSizeLegacy", setWindowSizeLegacy},
    {"getComponentSize", getComponentSize},
    {"getCanonicalWindowSize", getCanonicalWindowSize},
    {"setComponentSize", setComponentSize},
    {"measureText", luaMeasureText},
    {"createFont", luaCreateFont},
    {"createFontInPoints", luaCreateFontInPoints},
    {"copyFontWithPoints", luaCopyFontWithPoints},
    {"copyFontWithUnderline", luaCopyFontWithUnderline},
    {"getFontSizeInPoints", luaGetFontSizeInPoints},
    {"enableUnboundedMouseDrag", enableUnboundedMouseDrag},
    {"offsetMouseWarp", offsetMouseWarp},
    {"isUnboundedMouseDragEnabled", isUnboundedMouseDragEnabled},
    {"setMousePosition", setMousePosition},
    {"forceOnTop", forceOnTop},
    {"setMouseCursor", setMouseCursor},
    {"dragFile", dragFile},
    {"getMouseEventScreenPosition", getMouseEventScreenPosition},
    {"getMousePosition", getMousePosition},
    {"hasHighDPIScreen", hasHighDPIScreen},
    {"enableHighDPIMode", enableHighDPIMode},
    {"setScaling", setScaling},
    {"getScaling", getScaling},
    {"getCurrentMaximumScaling", getCurrentMaximumScaling},
    {nullptr, nullptr},
};

} // namespace

bool callWidgetCallback(lua_State* L, int argCount, const char* widget, int resultCount) noexcept
{
    try {
        // Every exception stops here, as noexcept requires. A LuaException prints its message,
        // anything else prints a fixed line, and both answer false.
        lua::callProtected(L, argCount, resultCount);
        return true;
    } catch (const lua::LuaException& error) {
        std::fprintf(stderr, "Error in %s callback:\n%s\n", widget, error.what());
    } catch (...) {
        std::fprintf(stderr, "Error in %s callback: the call could not be made\n", widget);
    }
    std::fflush(stderr);
    return false;
}

int luaNumberToInt(lua_Number value) noexcept
{
    // NaN is the only value unequal to itself.
    if (!(value == value))
        return 0;
    const lua_Number whole = std::trunc(value);
    // Clamping works on the truncated value, so -3.7 gives -3 and 1e20 gives INT_MAX. Comparing
    // before the cast keeps an out-of-range double from ever being converted to int.
    if (whole <= static_cast<lua_Number>(INT_MIN))
        return INT_MIN;
    if (whole >= static_cast<lua_Number>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(whole);
}

LuaComponent* componentArgument(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TLIGHTUSERDATA: {
        void* reference = lua_touserdata(L, index);
        // Checked on the raw pointer before the null test.
        if (LuaComponent::isDeleted(reference))
            luaL_error(L, "Trying to use component reference for a deleted object (cleanup bug in Lua)");
        // A null light userdata falls through to the current component.
        if (reference)
            return static_cast<LuaComponent*>(reference);
        break;
    }
    case LUA_TUSERDATA:
        // luaL_typerror raises, so the break is never reached.
        luaL_typerror(L, index, "component reference");
        break;
    default:
        break;
    }
    return getCurrentLuaComponent(L, true);
}

void registerPlatformGUI(lua_State* L)
{
    // luaL_register leaves the table on the stack. The pop restores the stack before the other
    // groups add their entries.
    luaL_register(L, "platformGUI", kPlatformGUIFunctions);
    lua_pop(L, 1);
    registerBitmapAndWindowFunctions(L);
    registerContextMenu(L);
    registerTextFieldFunctions(L);
}

} // namespace qel
