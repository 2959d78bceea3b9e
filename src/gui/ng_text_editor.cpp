// The scriptable text editor: its editing states, the report of each edit's end and its Lua class.
#include "gui/ng_text_editor.h"

#include "gui/lua_component.h"
#include "gui/lua_gui_types.h"
#include "gui/widget_options.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_calls.h"

#include <memory>
#include <string>

namespace qel {
namespace {

// Raised by SetParent when the reference names a component that is already deleted.
constexpr const char* kDeletedReference = "Trying to use component reference for a deleted object (cleanup bug in Lua)";

// editor:SetParent(reference or nil).
int luaSetParent(lua_State* L)
{
    NGTextEditor* self = lua::checkObject<NGTextEditor>(L, 1);
    // nil or no argument takes the editor out of its current parent, if it has one.
    if (lua_isnoneornil(L, 2)) {
        if (juce::Component* parent = self->getParentComponent())
            parent->removeChildComponent(self);
        return 0;
    }
    // Only a component reference is taken for a component: a bound object's address is not one.
    if (lua_type(L, 2) != LUA_TLIGHTUSERDATA)
        return luaL_typerror(L, 2, "component reference");
    void* reference = lua_touserdata(L, 2);
    // A light userdata can still be null, which names no component.
    if (!reference)
        return luaL_argerror(L, 2, "null component reference");
    if (LuaComponent::isDeleted(reference))
        return luaL_error(L, "%s", kDeletedReference);
    // addChildComponent leaves visibility alone and the editor starts hidden, so SetVisible is
    // what shows it; -1 puts it above its siblings.
    static_cast<LuaComponent*>(reference)->addChildComponent(self, -1);
    return 0;
}

int luaSetFont(lua_State* L)
{
    NGTextEditor* self = lua::checkObject<NGTextEditor>(L, 1);
    // Anything but a font userdata raises a Lua error; a font userdata holding no font leaves the
    // editor as it is.
    luaL_checkudata(L, 2, kLuaFontMetatable);
    if (const LuaComponentFont* font = toLuaFont(L, 2))
        self->setEditorFont(font->font);
    return 0;
}

// The explicit byte count keeps the whole string, zero bytes included.
juce::String fromUtf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

} // namespace

// Password character 0 means no masking; listening to itself routes Return and Escape to
// stopEditing.
NGTextEditor::NGTextEditor(lua_State* L, Lock* lock) : juce::TextEditor(juce::String(), 0), luaState_(L), lock_(lock)
{
    setIndents(0, 0);
    setScrollbarsShown(false);
    setVisible(false);
    setPopupMenuEnabled(false);
    addListener(this);
    // The editor draws no background or outline of its own.
    for (const int id : {backgroundColourId, outlineColourId, focusedOutlineColourId})
        setColour(id, juce::Colours::transparentBlack);
    setColour(highlightColourId, juce::Colour(0, 0, 255));
    setSelectAllWhenFocused(true);
}

NGTextEditor::~NGTextEditor() { removeListener(this); }

// Does nothing here; virtual so a subclass can act on Tab.
void NGTextEditor::tabPressed(bool) {}

void NGTextEditor::textEditorReturnKeyPressed(juce::TextEditor&) { stopEditing("Enter"); }

void NGTextEditor::textEditorEscapeKeyPressed(juce::TextEditor&) { stopEditing("Escape"); }

bool NGTextEditor::keyPressed(const juce::KeyPress& key)
{
    // Tab is consumed here, so the toolkit never moves the focus with it.
    if (key.getKeyCode() == juce::KeyPress::tabKey) {
        tabPressed(key.getModifiers().isShiftDown());
        return true;
    }
    return juce::TextEditor::keyPressed(key);
}

void NGTextEditor::focusGained(FocusChangeType cause)
{
    // Opens an edit, so the next focus loss reports it.
    editing_ = true;
    juce::TextEditor::focusGained(cause);
}

void NGTextEditor::focusLost(FocusChangeType cause)
{
    // The selection goes before the script hears that the edit ended.
    if (clearSelectionOnFocusLost_)
        setHighlightedRegion({0, 0});
    // The script's callback may drop the last reference to this editor.
    const juce::Component::SafePointer<NGTextEditor> alive(this);
    // After Return or Escape, stopEditing has already cleared editing_ and moved the focus, so the
    // focus loss that follows does not report a second time.
    if (editing_)
        stopEditing("FocusLost");
    if (alive != nullptr)
        juce::TextEditor::focusLost(cause);
}

void NGTextEditor::setMargins(int left, int right)
{
    leftMargin_ = left;
    rightMargin_ = right;
    updateBorder();
}

void NGTextEditor::setFrame(int x, int y, int width, int height)
{
    setBounds(x, y, width, height);
    updateBorder();
}

void NGTextEditor::setEditorFont(const juce::Font& font)
{
    applyFontToAllText(font, true);
    updateBorder();
}

void NGTextEditor::setTextColour(juce::Colour colour)
{
    applyColourToAllText(colour, true);
    setColour(textColourId, colour);
    setColour(highlightedTextColourId, colour);
}

void NGTextEditor::updateBorder()
{
    // For example a font 14.6 high makes a 15 pixel line; in an editor 24 high the 9 spare pixels
    // split as 4 above and 5 below.
    const int fontLine = static_cast<int>(getFont().getHeight() + 0.5f);
    const int spare = getHeight() - fontLine;
    const int top = spare / 2;
    setBorder(juce::BorderSize<int>(top, leftMargin_, spare - top, rightMargin_));
}

void NGTextEditor::stopEditing(const char* reason)
{
    // Cleared before the focus moves, since moving it off this editor calls focusLost, which then
    // skips reporting.
    editing_ = false;
    if (juce::Component* parent = getParentComponent())
        parent->grabKeyboardFocus();
    else
        juce::Component::unfocusAllComponents();

    // The script may drop this editor from inside its callback: only locals afterwards.
    lua_State* L = luaState_;
    Lock* lock = lock_;
    // The text is taken before the callback, which may change or delete the editor.
    const std::string text = getText().toStdString();
    enterLock(lock);
    LockGuard hold(lock);
    const int top = lua_gettop(L);
    // Calls callbacks.heavyControlCallback with the editor's address, "_OnStoppedEditing", the
    // reason and the text when that function exists; the address is the one UniqueId gives.
    if (pushLuaFunction(L, "heavyControlCallback", "callbacks")) {
        lua_pushlightuserdata(L, this);
        lua_pushstring(L, "_OnStoppedEditing");
        lua_pushstring(L, reason);
        lua_pushlstring(L, text.data(), text.size());
        pcallPopError(L, 4, 0);
    }
    // Restores the stack whatever the call left on it.
    lua_settop(L, top);
}

void NGTextEditor::Register(lua_State* L, Lock* lock)
{
    // The registering state is the GUI's own: an editor made inside a coroutine still reports there.
    lua::LuaBinding(L)
        .beginClass<NGTextEditor>("NGTextEditor")
        .addFactory([L, lock](lua_State*) { return std::make_shared<NGTextEditor>(L, lock); })
        .addMethod("UniqueId",
                   [](lua_State* state) {
                       // The same address stopEditing reports, so scripts can match reports to
                       // their editors.
                       lua_pushlightuserdata(state, lua::checkObject<NGTextEditor>(state, 1));
                       return 1;
                   })
        .addMethod("SetParent", &luaSetParent)
        .addMethod("SetVisible", [](NGTextEditor& e, bool visible) { e.setVisible(visible); })
        .addMethod("GrabKeyboardFocus", [](NGTextEditor& e) { e.grabKeyboardFocus(); })
        .addMethod("SetSelectAllOnFocus", [](NGTextEditor& e, bool selectAll) { e.setSelectAllWhenFocused(selectAll); })
        .addMethod("SetClearSelectionOnFocusLost", [](NGTextEditor& e, bool clear) { e.setClearSelectionOnFocusLost(clear); })
        .addMethod("SetFrame", [](NGTextEditor& e, int x, int y, int w, int h) { e.setFrame(x, y, w, h); })
        .addMethod("SetText", [](NGTextEditor& e, const std::string& text) { e.setText(fromUtf8(text), true); })
        .addMethod("SetFont", &luaSetFont)
        .addMethod("SetTextColor", [](NGTextEditor& e, lua_Number c) { e.setTextColour(colourFromScriptNumber(c)); })
        .addMethod("SetBackgroundColor",
                   [](NGTextEditor& e, lua_Number c) { e.setColour(juce::TextEditor::backgroundColourId, colourFromScriptNumber(c)); })
        .addMethod("SetHighlightColor",
                   [](NGTextEditor& e, lua_Number c) { e.setColour(juce::TextEditor::highlightColourId, colourFromScriptNumber(c)); })
        .addMethod("SetMargins", [](NGTextEditor& e, int left, int right) { e.setMargins(left, right); })
        .endClass();
}

} // namespace qel
