// The text-field functions of platformGUI: the single-line field of any component (a component
// reference as the last argument) and the multi-line field of the current component.
#include "gui/text_field_functions.h"

#include "gui/lua_component.h"
#include "gui/lua_gui_types.h"
#include "gui/platform_gui.h"
#include "gui/widget_options.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace qel {
namespace {

int checkInt(lua_State* L, int index)
{
    // luaL_checknumber raises a Lua error for a missing or non-numeric argument.
    return luaNumberToInt(luaL_checknumber(L, index));
}

int optInt(lua_State* L, int index)
{
    // An absent or nil argument reads as 0; any other non-number raises an error.
    return luaNumberToInt(luaL_optnumber(L, index, 0));
}

void pushText(lua_State* L, const juce::TextEditor& editor)
{
    // lua_pushstring copies the UTF-8 only up to its first zero byte.
    lua_pushstring(L, editor.getText().toRawUTF8());
}

// The font a font userdata holds; null, with the line the script sees, when it holds none.
const LuaComponentFont* fontArgument(lua_State* L, int index)
{
    // luaL_checkudata raises an error unless the argument carries the font metatable. The userdata
    // holds a pointer, and that pointer can be null.
    const LuaComponentFont* font = *static_cast<LuaComponentFont**>(luaL_checkudata(L, index, kLuaFontMetatable));
    if (!font) {
        std::printf("Doesn't exist.\n");
        std::fflush(stdout);
    }
    // Callers return no values when this is null.
    return font;
}

void storeFieldRegistry(lua_State* L, int ownerIndex, int callbacksIndex, int flags)
{
    // The three values go into the registry that every component of the Lua state shares. Opening
    // either field therefore replaces the owner, callbacks and flags that an earlier one stored.
    lua_pushvalue(L, ownerIndex);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    lua_pushvalue(L, callbacksIndex);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey);
    lua_pushinteger(L, flags);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldFlagsKey);
}

// What opening either field does once its editor exists and is sized.
void fillAndFocus(lua_State* L, juce::TextEditor& editor, int textIndex, int flags)
{
    // Only a string or a number fills the editor; anything else leaves its text as it was.
    // lua_tolstring turns a number into its string form in the stack slot itself.
    if (lua_type(L, textIndex) == LUA_TSTRING || lua_type(L, textIndex) == LUA_TNUMBER) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, textIndex, &length);
        // The length is clamped to INT_MAX before the int conversion. false means the fill sends
        // no text-change message.
        editor.setText(juce::String::fromUTF8(text, static_cast<int>(std::min<std::size_t>(length, INT_MAX))), false);
    }
    // The selection is set after the text, so it spans the new text. With flags 2 and the text
    // "hello", characters 0 to 5 are selected.
    if ((flags & kTextFieldSelectAll) != 0)
        editor.setHighlightedRegion({0, editor.getTotalNumChars()});
    // Read-only is set either way, so a field reopened without that bit becomes editable again.
    editor.setReadOnly((flags & kTextFieldReadOnly) != 0);
}

void pushEditState(lua_State* L, const juce::TextEditor& editor)
{
    // Pushes start, end and caret in the order that restoreEditState takes them back.
    const juce::Range<int> selection = editor.getHighlightedRegion();
    lua_pushinteger(L, selection.getStart());
    lua_pushinteger(L, selection.getEnd());
    lua_pushinteger(L, editor.getCaretPosition());
}

// The caret first (which drops any selection), then the selection when it is a range.
void restoreEditState(juce::TextEditor& editor, int start, int end, int caret)
{
    editor.setCaretPosition(caret);
    // An empty or reversed range such as (3, 3) leaves only the caret. (2, 5, 5) puts the caret at
    // 5 and then selects 2 to 5.
    if (start < end)
        editor.setHighlightedRegion({start, end});
}

void setCaretIndex(juce::TextEditor& editor, int index)
{
    // Out-of-range indices are pulled inside the text. On a 12-character text, -3 becomes 0 and
    // 100 becomes 12.
    editor.setCaretPosition(std::clamp(index, 0, editor.getTotalNumChars()));
}

void scrollView(ScriptTextFieldEditor& editor, int x, int y)
{
    // Does nothing for an editor without a viewport.
    if (juce::Viewport* viewport = editor.textViewport())
        viewport->setViewPosition(x, y);
}

// ---- The single-line field of the component at the given argument (the current one by default).

int showTextField(lua_State* L)
{
    // With fewer than seven arguments nothing is done. The arguments are x, y, width, height (1 to
    // 4), owner (5), text (6), callbacks (7), flags (8), maximum length (9) and component (10).
    if (lua_gettop(L) < 7)
        return 0;
    // The component is read first, so a bad tenth argument raises its error before any field is
    // created.
    LuaComponent* component = componentArgument(L, 10);
    // lua_tonumber gives 0 for a non-number, so bad geometry is not an error.
    const int x = luaNumberToInt(lua_tonumber(L, 1));
    const int y = luaNumberToInt(lua_tonumber(L, 2));
    const int width = luaNumberToInt(lua_tonumber(L, 3));
    const int height = luaNumberToInt(lua_tonumber(L, 4));
    const int flags = optInt(L, 8);
    const int maxLength = optInt(L, 9);
    TabAwareTextEditor* editor = component->createTextField();
    storeFieldRegistry(L, 5, 7, flags);
    // For example, flags 6 gives a single-line field with all text selected and read-only, and
    // flags 1 gives a multi-line one.
    const bool multiLine = (flags & kTextFieldMultiLine) != 0;
    // A zero or negative maximum becomes 0, which the JUCE editor reads as no length limit.
    editor->setInputRestrictions(std::max(maxLength, 0));
    editor->setMultiLine(multiLine, true);
    editor->setReturnKeyStartsNewLine(multiLine);
    // The field sits one pixel left of x. A multi-line field is also five pixels wider, so width
    // 100 gives 105.
    editor->setBounds(x - 1, y, multiLine ? width + 5 : width, height);
    fillAndFocus(L, *editor, 6, flags);
    editor->setVisible(true);
    editor->grabKeyboardFocus();
    // All arguments are cleared, and the function returns no values.
    lua_settop(L, 0);
    return 0;
}

int stopTextField(lua_State* L)
{
    componentArgument(L, 1)->stopTextField(false, false);
    return 0;
}

int cancelTextField(lua_State* L)
{
    componentArgument(L, 1)->removeTextField();
    return 0;
}

int getTextFieldOwner(lua_State* L)
{
    // This is the same registry key that getMultiLineTextFieldOwner reads, so one owner is tracked
    // for both kinds of field.
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    return 1;
}

int getTextFieldText(lua_State* L)
{
    TabAwareTextEditor* editor = componentArgument(L, 1)->textField();
    // Returns no value at all, not nil, when the component has no field.
    if (!editor)
        return 0;
    pushText(L, *editor);
    return 1;
}

int setTextFieldFont(lua_State* L)
{
    // The font (argument 1) is checked before the component (argument 2), so a wrong font argument
    // raises its error first.
    const LuaComponentFont* font = fontArgument(L, 1);
    LuaComponent* component = componentArgument(L, 2);
    TabAwareTextEditor* editor = component->textField();
    if (!font || !editor)
        return 0;
    // true also makes the font current, so new typing uses it as well.
    editor->applyFontToAllText(font->font, true);
    component->textFieldTextChanged();
    return 0;
}

int setTextFieldOrigin(lua_State* L)
{
    const int x = checkInt(L, 1);
    const int y = checkInt(L, 2);
    TabAwareTextEditor* editor = componentArgument(L, 3)->textField();
    // Only a multi-line field scrolls here, with x and y as the view position in the text's
    // coordinates.
    if (editor && editor->isMultiLine())
        scrollView(*editor, x, y);
    return 0;
}

int moveTextFieldCaret(lua_State* L)
{
    const int x = checkInt(L, 1);
    const int y = checkInt(L, 2);
    if (TabAwareTextEditor* editor = componentArgument(L, 3)->textField())
        editor->setCaretPosition(editor->indexAtTextPoint(x, y));
    return 0;
}

int setTextFieldCaretPosition(lua_State* L)
{
    const int index = checkInt(L, 1);
    if (TabAwareTextEditor* editor = componentArgument(L, 2)->textField())
        setCaretIndex(*editor, index);
    return 0;
}

int setTextFieldColors(lua_State* L)
{
    const lua_Number highlight = luaL_checknumber(L, 1);
    luaL_checknumber(L, 2);
    if (TabAwareTextEditor* editor = componentArgument(L, 3)->textField())
        editor->setColour(juce::TextEditor::highlightColourId, colourFromScriptNumber(highlight));
    return 0;
}

int setTextFieldHighlightColor(lua_State* L)
{
    const lua_Number highlight = luaL_checknumber(L, 1);
    if (TabAwareTextEditor* editor = componentArgument(L, 3)->textField())
        editor->setColour(juce::TextEditor::highlightColourId, colourFromScriptNumber(highlight));
    return 0;
}

int selectAllTextField(lua_State* L)
{
    if (TabAwareTextEditor* editor = componentArgument(L, 1)->textField())
        editor->setHighlightedRegion({0, editor->getTotalNumChars()});
    return 0;
}

int saveTextFieldEditState(lua_State* L)
{
    TabAwareTextEditor* editor = componentArgument(L, 1)->textField();
    if (!editor)
        return 0;
    pushEditState(L, *editor);
    // Returns three integers, selection start, end and caret, or nothing when no field is open.
    return 3;
}

int restoreTextFieldEditState(lua_State* L)
{
    // Missing values read as 0, so a call without them puts the caret at 0 and selects nothing.
    const int start = optInt(L, 1);
    const int end = optInt(L, 2);
    const int caret = optInt(L, 3);
    if (TabAwareTextEditor* editor = componentArgument(L, 4)->textField())
        restoreEditState(*editor, start, end, caret);
    return 0;
}

int setTextFieldReadOnly(lua_State* L)
{
    // Argument 1 is the flag and the component both: a reference there counts as true.
    const bool readOnly = lua_toboolean(L, 1) != 0;
    if (TabAwareTextEditor* editor = componentArgument(L, 1)->textField())
        editor->setReadOnly(readOnly);
    return 0;
}

int setTextFieldCaretVisible(lua_State* L)
{
    // Argument 1 must be a real boolean here, and the component is read from argument 3.
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    const bool visible = lua_toboolean(L, 1) != 0;
    if (TabAwareTextEditor* editor = componentArgument(L, 3)->textField())
        editor->setCaretVisible(visible);
    return 0;
}

int moveTextField(lua_State* L)
{
    const int x = checkInt(L, 1);
    const int y = checkInt(L, 2);
    // The one-pixel shift to the left matches the offset that showTextField uses.
    if (TabAwareTextEditor* editor = componentArgument(L, 3)->textField())
        editor->setTopLeftPosition(x - 1, y);
    return 0;
}

// ---- The multi-line field of the current component. Each function holds its own reference to the
// field, so a field that a callback closes meanwhile lives to the end of the call.

std::shared_ptr<MultiLineTextEditor> currentMultiLineField(lua_State* L)
{
    // The shared pointer is null when no multi-line field is open; each caller checks it.
    return getCurrentLuaComponent(L, true)->multiLineTextField();
}

int showMultiLineTextField(lua_State* L)
{
    // Uses the same argument layout as showTextField, except that the field belongs to the current
    // component and argument 10 is not read.
    if (lua_gettop(L) < 7)
        return 0;
    LuaComponent* component = getCurrentLuaComponent(L, true);
    const int x = luaNumberToInt(lua_tonumber(L, 1));
    const int y = luaNumberToInt(lua_tonumber(L, 2));
    const int width = luaNumberToInt(lua_tonumber(L, 3));
    const int height = luaNumberToInt(lua_tonumber(L, 4));
    const int flags = optInt(L, 8);
    const int maxLength = optInt(L, 9);
    // This local reference keeps the field alive for the rest of the call.
    const std::shared_ptr<MultiLineTextEditor> field = component->createMultiLineTextField();
    storeFieldRegistry(L, 5, 7, flags);
    const bool multiLine = (flags & kTextFieldMultiLine) != 0;
    field->setMultiLine(multiLine, true);
    field->setReturnKeyStartsNewLine(multiLine);
    field->setInputRestrictions(std::max(maxLength, 0));
    // A multi-line field gets the same bounds as in showTextField; a single-line one sits three
    // pixels lower at its given width.
    if (multiLine)
        field->setBounds(x - 1, y, width + 5, height);
    else
        field->setBounds(x - 1, y + 3, width, height);
    fillAndFocus(L, *field, 6, flags);
    // The text is drawn by the script, so the field's own text stays transparent until
    // setMultiLineTextFieldTextColor recolours it.
    field->setColour(juce::TextEditor::textColourId, juce::Colours::transparentBlack);
    field->setVisible(true);
    field->grabKeyboardFocus();
    lua_settop(L, 0);
    return 0;
}

int setMultiLineTextFieldFont(lua_State* L)
{
    LuaComponent* component = getCurrentLuaComponent(L, true);
    // Here the font is argument 5, and the current component is fetched before it.
    const LuaComponentFont* font = fontArgument(L, 5);
    const std::shared_ptr<MultiLineTextEditor> field = component->multiLineTextField();
    if (!font || !field)
        return 0;
    field->applyFontToAllText(font->font, true);
    component->multiLineTextChanged();
    return 0;
}

int setMultiLineTextFieldOrigin(lua_State* L)
{
    const int x = checkInt(L, 1);
    const int y = checkInt(L, 2);
    if (const auto field = currentMultiLineField(L); field && field->isMultiLine())
        scrollView(*field, x, y);
    return 0;
}

int setMultiLineTextFieldScrollPosition(lua_State* L)
{
    const int x = checkInt(L, 1);
    const int y = checkInt(L, 2);
    // Unlike setMultiLineTextFieldOrigin, this also scrolls a field that is not multi-line.
    if (const auto field = currentMultiLineField(L))
        scrollView(*field, x, y);
    return 0;
}

int moveMultiLineTextFieldCaret(lua_State* L)
{
    const int x = checkInt(L, 1);
    const int y = checkInt(L, 2);
    if (const auto field = currentMultiLineField(L))
        field->setCaretPosition(field->indexAtTextPoint(x, y));
    return 0;
}

int setMultiLineTextFieldCaretPosition(lua_State* L)
{
    const int index = checkInt(L, 1);
    if (const auto field = currentMultiLineField(L))
        setCaretIndex(*field, index);
    return 0;
}

int setMultiLineTextFieldColors(lua_State* L)
{
    const lua_Number highlight = luaL_checknumber(L, 1);
    luaL_checknumber(L, 2);
    if (const auto field = currentMultiLineField(L))
        field->setColour(juce::TextEditor::highlightColourId, colourFromScriptNumber(highlight));
    return 0;
}

int setMultiLineTextFieldTextColor(lua_State* L)
{
    const lua_Number colour = luaL_checknumber(L, 1);
    // The text already there takes the colour too: it was written in the transparent one.
    if (const auto field = currentMultiLineField(L))
        field->applyColourToAllText(colourFromScriptNumber(colour), true);
    return 0;
}

int selectAllMultiLineTextField(lua_State* L)
{
    if (const auto field = currentMultiLineField(L))
        field->setHighlightedRegion({0, field->getTotalNumChars()});
    return 0;
}

int saveMultiLineTextFieldEditState(lua_State* L)
{
    const auto field = currentMultiLineField(L);
    if (!field)
        return 0;
    pushEditState(L, *field);
    return 3;
}

int restoreMultiLineTextFieldEditState(lua_State* L)
{
    const int start = optInt(L, 1);
    const int end = optInt(L, 2);
    const int caret = optInt(L, 3);
    if (const auto field = currentMultiLineField(L))
        restoreEditState(*field, start, end, caret);
    return 0;
}

int setMultiLineTextFieldReadOnly(lua_State* L)
{
    // Nil and false clear read-only; any other value sets it.
    const bool readOnly = lua_toboolean(L, 1) != 0;
    if (const auto field = currentMultiLineField(L))
        field->setReadOnly(readOnly);
    return 0;
}

int moveMultiLineTextField(lua_State* L)
{
    const int x = checkInt(L, 1);
    const int y = checkInt(L, 2);
    if (const auto field = currentMultiLineField(L))
        field->setTopLeftPosition(x - 1, y);
    return 0;
}

int getMultiLineTextFieldText(lua_State* L)
{
    const auto field = currentMultiLineField(L);
    if (!field)
        return 0;
    pushText(L, *field);
    return 1;
}

int getMultiLineTextFieldOwner(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    return 1;
}

int stopMultiLineTextField(lua_State* L)
{
    getCurrentLuaComponent(L, true)->stopMultiLineTextField(false, false);
    return 0;
}

int cancelMultiLineTextField(lua_State* L)
{
    getCurrentLuaComponent(L, true)->removeMultiLineTextField();
    return 0;
}

// The table ends with a null pair, which luaL_register uses to find its end.
const luaL_Reg kTextFieldFunctions[] = {
    {"showTextField", showTextField},
    {"stopTextField", stopTextField},
    {"cancelTextField", cancelTextField},
    {"getTextFieldOwner", getTextFieldOwner},
    {"getTextFieldText", getTextFieldText},
    {"setTextFieldFont", setTextFieldFont},
    {"setTextFieldOrigin", setTextFieldOrigin},
    {"moveTextFieldCaret", moveTextFieldCaret},
    {"setTextFieldCaretPosition", setTextFieldCaretPosition},
    {"setTextFieldColors", setTextFieldColors},
    {"setTextFieldHighlightColor", setTextFieldHighlightColor},
    {"selectAllTextField", selectAllTextField},
    {"saveTextFieldEditState", saveTextFieldEditState},
    {"restoreTextFieldEditState", restoreTextFieldEditState},
    {"setTextFieldReadOnly", setTextFieldReadOnly},
    {"setTextFieldCaretVisible", setTextFieldCaretVisible},
    {"moveTextField", moveTextField},
    {"showMultiLineTextField", showMultiLineTextField},
    {"setMultiLineTextFieldFont", setMultiLineTextFieldFont},
    {"setMultiLineTextFieldOrigin", setMultiLineTextFieldOrigin},
    {"setMultiLineTextFieldScrollPosition", setMultiLineTextFieldScrollPosition},
    {"moveMultiLineTextFieldCaret", moveMultiLineTextFieldCaret},
    {"setMultiLineTextFieldCaretPosition", setMultiLineTextFieldCaretPosition},
    {"setMultiLineTextFieldColors", setMultiLineTextFieldColors},
    {"setMultiLineTextFieldTextColor", setMultiLineTextFieldTextColor},
    {"selectAllMultiLineTextField", selectAllMultiLineTextField},
    {"saveMultiLineTextFieldEditState", saveMultiLineTextFieldEditState},
    {"restoreMultiLineTextFieldEditState", restoreMultiLineTextFieldEditState},
    {"setMultiLineTextFieldReadOnly", setMultiLineTextFieldReadOnly},
    {"moveMultiLineTextField", moveMultiLineTextField},
    {"getMultiLineTextFieldText", getMultiLineTextFieldText},
    {"getMultiLineTextFieldOwner", getMultiLineTextFieldOwner},
    {"stopMultiLineTextField", stopMultiLineTextField},
    {"cancelMultiLineTextField", cancelMultiLineTextField},
    {nullptr, nullptr},
};

} // namespace

void registerTextFieldFunctions(lua_State* L)
{
    // luaL_register adds the functions to the global table platformGUI, creating it if needed, and
    // leaves that table on the stack; the pop removes it.
    luaL_register(L, "platformGUI", kTextFieldFunctions);
    lua_pop(L, 1);
}

} // namespace qel
