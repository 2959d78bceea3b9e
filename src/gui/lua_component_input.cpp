// qel::LuaComponent's input: mouse, wheel, key and focus events handed to the script, the drag
// redirect, unbounded dragging and the deferred call after a mouse-up.
#include "gui/lua_component.h"

#include "product_common/lua_calls.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace qel {
namespace {

// Names of the keys a script tells apart by name, by JUCE's constants: its key codes are the
// platform's own.
const char* keyName(int code)
{
    // Each entry pairs a JUCE key-code constant with the name handed to the script; keyName scans
    // the list linearly and the first match wins.
    static const std::pair<int, const char*> names[] = {
        {juce::KeyPress::backspaceKey, "backspace"},
        {juce::KeyPress::tabKey, "tab"},
        {juce::KeyPress::returnKey, "return"},
        {juce::KeyPress::escapeKey, "escape"},
        {juce::KeyPress::spaceKey, "space"},
        {juce::KeyPress::pageUpKey, "pageUp"},
        {juce::KeyPress::pageDownKey, "pageDown"},
        {juce::KeyPress::endKey, "end"},
        {juce::KeyPress::homeKey, "home"},
        {juce::KeyPress::leftKey, "left"},
        {juce::KeyPress::upKey, "up"},
        {juce::KeyPress::rightKey, "right"},
        {juce::KeyPress::downKey, "down"},
        {juce::KeyPress::insertKey, "insert"},
        {juce::KeyPress::deleteKey, "delete"},
        {juce::KeyPress::numberPad0, "numberPad0"},
        {juce::KeyPress::numberPad1, "numberPad1"},
        {juce::KeyPress::numberPad2, "numberPad2"},
        {juce::KeyPress::numberPad3, "numberPad3"},
        {juce::KeyPress::numberPad4, "numberPad4"},
        {juce::KeyPress::numberPad5, "numberPad5"},
        {juce::KeyPress::numberPad6, "numberPad6"},
        {juce::KeyPress::numberPad7, "numberPad7"},
        {juce::KeyPress::numberPad8, "numberPad8"},
        {juce::KeyPress::numberPad9, "numberPad9"},
        {juce::KeyPress::numberPadMultiply, "numberPadMultiply"},
        {juce::KeyPress::numberPadAdd, "numberPadAdd"},
        {juce::KeyPress::numberPadSeparator, "numberPadSeparator"},
        {juce::KeyPress::numberPadSubtract, "numberPadSubtract"},
        {juce::KeyPress::numberPadDecimalPoint, "numberPadDecimalPoint"},
        {juce::KeyPress::numberPadDivide, "numberPadDivide"},
        {juce::KeyPress::F1Key, "F1"},
        {juce::KeyPress::F2Key, "F2"},
        {juce::KeyPress::F3Key, "F3"},
        {juce::KeyPress::F4Key, "F4"},
        {juce::KeyPress::F5Key, "F5"},
        {juce::KeyPress::F6Key, "F6"},
        {juce::KeyPress::F7Key, "F7"},
        {juce::KeyPress::F8Key, "F8"},
        {juce::KeyPress::F9Key, "F9"},
        {juce::KeyPress::F10Key, "F10"},
        {juce::KeyPress::F11Key, "F11"},
        {juce::KeyPress::F12Key, "F12"},
        {juce::KeyPress::F13Key, "F13"},
        {juce::KeyPress::F14Key, "F14"},
        {juce::KeyPress::F15Key, "F15"},
        {juce::KeyPress::F16Key, "F16"},
        {juce::KeyPress::numberPadEquals, "numberPadEquals"},
    };
    for (const auto& [key, name] : names)
        if (key == code)
            return name;
    // Null sends pushKeyName on to its letter and byte cases.
    return nullptr;
}

// Pushes the key's name: from the table, else a letter as its capital, else a code up to 255 as
// that byte, else nil.
void pushKeyName(lua_State* L, int code)
{
    // Table names are checked first, so a named key never reaches the byte case. For example, a
    // code equal to 'q' is not in the table and takes the letter branch, pushing "Q"; a code of
    // 300 matches nothing and pushes nil.
    if (const char* name = keyName(code)) {
        lua_pushstring(L, name);
    } else if (code >= 'a' && code <= 'z') {
        const char letter = static_cast<char>(code - 'a' + 'A');
        // lua_pushlstring with length 1 pushes the single character, so no terminator is needed.
        lua_pushlstring(L, &letter, 1);
    } else if (code >= 0 && code <= 255) {
        const char byte = static_cast<char>(code);
        lua_pushlstring(L, &byte, 1);
    } else {
        lua_pushnil(L);
    }
}

// Pushes four booleans in the order shift, ctrl, alt, command. Every callback that takes modifiers
// relies on this order and on there being exactly four.
void pushModifiers(lua_State* L, const juce::ModifierKeys& modifiers)
{
    lua_pushboolean(L, modifiers.isShiftDown());
    lua_pushboolean(L, modifiers.isCtrlDown());
    lua_pushboolean(L, modifiers.isAltDown());
    // "command" is the control key on this platform.
    lua_pushboolean(L, modifiers.isCtrlDown());
}

// Prints the error value a failed lua_pcall left on top, then pops it; a value that is neither
// string nor number prints as an empty line.
void printError(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    std::printf("%s\n", message ? message : "");
    std::fflush(stdout);
    lua_pop(L, 1);
}

} // namespace

// Pushes x and y in component coordinates, then the extras for the kind, then the four modifiers.
// Buttons add 2 for right or 1 otherwise, plus the click count; the wheel adds dx, dy and false.
// The first of four results is read as handled. Example: a left double click pushes x, y, 1, 2 and
// four booleans, eight arguments.
bool LuaComponent::callMouseCallback(const juce::MouseEvent& event, const char* name, MouseKind kind, float dx, float dy)
{
    // Set before the state check, so isInCallback reads true for the whole call even when no
    // script runs; it is restored on every return.
    const juce::ScopedValueSetter<bool> inCallback(inCallback_, true);
    if (!L_)
        return false;
    // The event is exposed through currentMouseEvent while the callback runs, which is what lets
    // enableUnboundedMouseDrag succeed only from inside one.
    currentMouseEvent_ = &event;
    lastMouseScreenPosition_ = event.getScreenPosition();
    // Button events with neither left nor right held, such as the middle button alone, reach no
    // script and count as unhandled.
    if (kind == MouseKind::button && !event.mods.isLeftButtonDown() && !event.mods.isRightButtonDown()) {
        currentMouseEvent_ = nullptr;
        return false;
    }
    bool handled = false;
    {
        enterLock(lock_);
        LockGuard hold(lock_);
        // The saved top lets the settop below discard the function's results or the error,
        // whatever the outcome.
        const int top = lua_gettop(L_);
        CurrentComponentScope current(L_, this);
        if (hasLuaCallback(L_, name)) {
            const juce::Point<int> position = event.getPosition();
            lua_pushinteger(L_, position.x);
            lua_pushinteger(L_, position.y);
            if (kind == MouseKind::button) {
                lua_pushinteger(L_, event.mods.isRightButtonDown() ? 2 : 1);
                lua_pushinteger(L_, event.getNumberOfClicks());
            } else if (kind == MouseKind::wheel) {
                lua_pushnumber(L_, dx);
                lua_pushnumber(L_, dy);
                lua_pushboolean(L_, 0);
            }
            pushModifiers(L_, juce::ModifierKeys::getCurrentModifiersRealtime());
            // The counts match the pushes above: 2 position values plus 4 modifiers for moves, 2
            // more for buttons and 3 more for the wheel.
            const int argCount = kind == MouseKind::move ? 6 : kind == MouseKind::button ? 8 : 9;
            // On error the message is printed and the event counts as unhandled. On success the
            // first of the four results sits at -4.
            if (lua_pcall(L_, argCount, 4, 0) != 0)
                printError(L_);
            else
                handled = lua_toboolean(L_, -4) != 0;
        }
        lua_settop(L_, top);
    }
    // Cleared on this path as well, so no pointer to the caller's event outlives the call.
    currentMouseEvent_ = nullptr;
    return handled;
}

void LuaComponent::mouseMove(const juce::MouseEvent& event)
{
    callMouseCallback(event, "onMouseMove", MouseKind::move);
}

// Entering and leaving are also reported to onMouseMove, with the same six arguments, so the
// script sees no separate event for them.
void LuaComponent::mouseEnter(const juce::MouseEvent& event)
{
    callMouseCallback(event, "onMouseMove", MouseKind::move);
}

void LuaComponent::mouseExit(const juce::MouseEvent& event)
{
    callMouseCallback(event, "onMouseMove", MouseKind::move);
}

void LuaComponent::mouseDown(const juce::MouseEvent& event)
{
    // The callback gets a local copy of the event, so currentMouseEvent points at that copy only
    // while the call runs.
    const juce::MouseEvent copy(event);
    callMouseCallback(copy, "onMouseDown", MouseKind::button);
}

void LuaComponent::mouseDrag(const juce::MouseEvent& event)
{
    // Movements made before the toolkit counts the press as a drag reach neither the redirect nor
    // the script.
    if (!event.mouseWasDraggedSinceMouseDown())
        return;
    if (dragRedirect_) {
        // The redirect receives the event in its own coordinates, and the script's onMouseDrag is
        // skipped.
        dragRedirect_->mouseDrag(event.getEventRelativeTo(dragRedirect_));
        return;
    }
    callMouseCallback(event, "onMouseDrag", MouseKind::move);
}

void LuaComponent::mouseUp(const juce::MouseEvent& event)
{
    // Both are cleared before anything is called, so the script's onMouseUp already sees unbounded
    // dragging off and no redirect.
    const bool wasUnbounded = std::exchange(unboundedDrag_, false);
    if (juce::Component* redirect = std::exchange(dragRedirect_, nullptr))
        redirect->mouseUp(event.getEventRelativeTo(redirect));
    // onMouseUp runs even when a redirect has already taken the mouse-up.
    callMouseCallback(event, "onMouseUp", MouseKind::button);
    // The cursor goes back before the deferred call, which may destroy this component.
    if (wasUnbounded)
        releaseUnboundedDrag();
    // The deferred function runs last, after the script's callback; its pointer and argument are
    // read into locals first.
    if (deferredFunction_) {
        const auto function = deferredFunction_;
        void* const argument = deferredArgument_;
        function(argument);
        // Nothing of this component may be touched from here on.
    }
}

void LuaComponent::releaseUnboundedDrag()
{
    // The cursor is kept inside this component's screen bounds, inset by 4 pixels. For bounds at
    // (100, 50) sized 300 by 200, it lands within x 104 to 396 and y 54 to 246.
    const juce::Rectangle<int> screen = getScreenBounds();
    // Every mouse source with unbounded movement on is switched off, whichever one the drag used.
    for (juce::MouseInputSource source : juce::Desktop::getInstance().getMouseSources()) {
        if (!source.isUnboundedMouseMovementEnabled())
            continue;
        source.enableUnboundedMouseMovement(false);
        // Without keepCursor the cursor stays wherever the toolkit leaves it.
        if (!keepCursorInPlace_)
            continue;
        const juce::Point<float> wanted = source.getScreenPosition() + juce::Point<float>(mouseWarpX_, mouseWarpY_);
        const float left = static_cast<float>(screen.getX() + 4);
        const float top = static_cast<float>(screen.getY() + 4);
        // A component under 8 pixels wide gives a zero range, so right equals left and std::clamp
        // keeps its requirement that low is not above high.
        const float right = left + static_cast<float>(std::max(screen.getWidth() - 8, 0));
        const float bottom = top + static_cast<float>(std::max(screen.getHeight() - 8, 0));
        source.setScreenPosition({std::clamp(wanted.x, left, right), std::clamp(wanted.y, top, bottom)});
    }
}

bool LuaComponent::enableUnboundedMouseDrag(bool keepCursor)
{
    if (!currentMouseEvent_)
        return false;
    // Zeroing the warp offset makes offsetMouseWarp take effect; until this call it stays at its
    // starting -1 and is ignored.
    mouseWarpX_ = 0.0f;
    mouseWarpY_ = 0.0f;
    unboundedDrag_ = true;
    keepCursorInPlace_ = keepCursor;
    // Only the current event's source is switched on; releaseUnboundedDrag switches it off at the
    // mouse-up.
    currentMouseEvent_->source.enableUnboundedMouseMovement(true);
    return true;
}

void LuaComponent::offsetMouseWarp(float dx, float dy) noexcept
{
    // A warp offset below 0 means unbounded dragging was never switched on.
    if (mouseWarpX_ < 0.0f || mouseWarpY_ < 0.0f)
        return;
    // Each axis is held at 0 or more: from 0, an offset of -5 stays 0, and a later +3 makes 3.
    mouseWarpX_ = std::max(mouseWarpX_ + dx, 0.0f);
    mouseWarpY_ = std::max(mouseWarpY_ + dy, 0.0f);
}

void LuaComponent::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // Wheel deltas are scaled by wheelFactor, 128 by default, so a deltaY of 0.25 reaches the
    // script as 32. Unless the script answers true, the event goes to juce::Component's own wheel
    // handling.
    if (!callMouseCallback(event, "onMouseWheel", MouseKind::wheel, wheel.deltaX * wheelFactor_,
                           wheel.deltaY * wheelFactor_))
        juce::Component::mouseWheelMove(event, wheel);
}

bool LuaComponent::keyPressed(const juce::KeyPress& key)
{
    if (!L_)
        return false;
    // Unlike the mouse path, a missing state returns before inCallback is set.
    const juce::ScopedValueSetter<bool> inCallback(inCallback_, true);
    enterLock(lock_);
    LockGuard hold(lock_);
    const int top = lua_gettop(L_);
    CurrentComponentScope current(L_, this);
    bool used = false;
    if (hasLuaCallback(L_, "onKeyPressed")) {
        // Keys without a text character, such as arrows, pass nil as the first argument. The key
        // name and four modifiers follow, six arguments in all.
        const juce::juce_wchar character = key.getTextCharacter();
        if (character != 0)
            lua_pushstring(L_, juce::String::charToString(character).toRawUTF8());
        else
            lua_pushnil(L_);
        pushKeyName(L_, key.getKeyCode());
        pushModifiers(L_, key.getModifiers());
        if (lua_pcall(L_, 6, 1, 0) != 0)
            printError(L_);
        else
            used = lua_toboolean(L_, -1) != 0;
    }
    lua_settop(L_, top);
    // False lets the toolkit offer the key to other components.
    return used;
}

void LuaComponent::modifierKeysChanged(const juce::ModifierKeys& modifiers)
{
    if (!L_)
        return;
    enterLock(lock_);
    LockGuard hold(lock_);
    const int top = lua_gettop(L_);
    // No current component is set here, so getCurrentLuaComponent answers with an enclosing
    // scope's component, else the main one. The two leading nils stand where onKeyPressed has its
    // character and key name, keeping the same six-argument shape.
    if (hasLuaCallback(L_, "onModKeyPressed")) {
        lua_pushnil(L_);
        lua_pushnil(L_);
        pushModifiers(L_, modifiers);
        // Errors are printed, and the one result is discarded.
        if (lua_pcall(L_, 6, 1, 0) != 0)
            printError(L_);
    }
    lua_settop(L_, top);
}

void LuaComponent::callFocusCallback(const char* name)
{
    if (!L_)
        return;
    enterLock(lock_);
    LockGuard hold(lock_);
    const int top = lua_gettop(L_);
    CurrentComponentScope current(L_, this);
    // Its errors are dropped: focus moves too often for a script's mistake to be printed each time.
    if (hasLuaCallback(L_, name))
        lua_pcall(L_, 0, 1, 0);
    lua_settop(L_, top);
}

void LuaComponent::focusGained(FocusChangeType)
{
    callFocusCallback("onFocusGained");
}

void LuaComponent::focusLost(FocusChangeType)
{
    callFocusCallback("onFocusLost");
}

} // namespace qel
