// The text editor widget: construction, look, focus-lost callback and its Lua class.
#include "gui/text_editor_widget.h"

#include "gui/platform_gui.h"

#include "gui/lua_component.h"
#include "gui/widget_options.h"
#include "product_common/lua_binding.h"

#include <cstdio>
#include <memory>
#include <string>

namespace qel::ui {
namespace {

// Brightened as a hovered thumb is: each of red, green and blue a fifth closer to white.
juce::Colour brightenedForHover(juce::Colour colour)
{
    // Each channel keeps four fifths of its distance from 255. For example, 100 becomes 255 - 155
    // * 0.8 = 131, while 255 stays 255. Alpha is left as it was.
    auto toward = [](juce::uint8 v) { return static_cast<juce::uint8>(255.0 - (255.0 - v) * 0.8); };
    return juce::Colour(toward(colour.getRed()), toward(colour.getGreen()), toward(colour.getBlue()),
                        colour.getAlpha());
}

// Returns the first child that is a viewport, or null when there is none. The text editor scrolls
// its text inside such a child.
juce::Viewport* firstViewportChild(const juce::Component& editor)
{
    for (juce::Component* child : editor.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*>(child))
            return viewport;
    return nullptr;
}

} // namespace

void TextEditor::LookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int, int width, int,
                                            bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool)
{
    // No track, and no horizontal bar: the text wraps.
    if (!vertical)
        return;
    // applyOptions stores this colour on look_ rather than on the editor, so the bar finds it
    // through the look it draws with.
    juce::Colour colour = bar.findColour(juce::ScrollBar::thumbColourId);
    if (mouseOver)
        colour = brightenedForHover(colour);
    g.setColour(colour);
    // The thumb is inset three pixels at each end and one at the left. A thumb at 10 with size 40
    // fills y 13 to 47, a height of 34.
    g.fillRoundedRectangle(static_cast<float>(x + 1), static_cast<float>(thumbStart + 3), static_cast<float>(width - 1),
                           static_cast<float>(thumbSize - 6), 2.5f);
}

void TextEditor::LookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height,
                                                       juce::TextEditor& editor)
{
    // The square fill goes first, so the corners left outside the rounded fill show
    // squareBackgroundColor.
    g.setColour(squareBackgroundColor);
    g.fillRect(0, 0, width, height);
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), cornerRadius + 1.0f);
}

void TextEditor::LookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height,
                                                    juce::TextEditor& editor)
{
    // A disabled editor gets no outline at all.
    if (!editor.isEnabled())
        return;
    // hasKeyboardFocus(true) also counts focus held by a child. A read-only editor always takes
    // the unfocused colour. applyOptions gives both outline colours the same border, so the two
    // look alike unless one is set apart.
    const bool focused = editor.hasKeyboardFocus(true) && !editor.isReadOnly();
    g.setColour(editor.findColour(focused ? juce::TextEditor::focusedOutlineColourId
                                          : juce::TextEditor::outlineColourId));
    // The half-pixel offset and the one-pixel shrink keep the one-pixel line inside the bounds.
    g.drawRoundedRectangle(0.5f, 0.5f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f,
                           cornerRadius, 1.0f);
}

// overlap_ is built after the base editor, which by then holds the viewport child that
// firstViewportChild returns. The constructor dereferences that result unchecked.
TextEditor::TextEditor()
    : juce::TextEditor(juce::String(), 0), overlap_(*firstViewportChild(*this))
{
    setLookAndFeel(&look_);
    // With wrapping on, the horizontal bar that drawScrollbar skips is never needed.
    setMultiLine(true, true);
    // Return and Tab both go into the text here, whereas the script fields hand Tab to their
    // listener.
    setReturnKeyStartsNewLine(true);
    setTabKeyUsedAsCharacter(true);
    setScrollbarsShown(true);
    setPopupMenuEnabled(false);
    setIndents(5, 3);
    // The editor listens to itself, so textEditorFocusLost hears its own focus losses.
    addListener(this);
    overlap_.setEnabled(true);
}

TextEditor::~TextEditor()
{
    // Listening stops first, so a focus loss during teardown no longer reaches the callback.
    removeListener(this);
    // The editor falls back to the default look before its own dies.
    setLookAndFeel(nullptr);
    // luaL_unref ignores negative references, so a LUA_NOREF or the LUA_REFNIL left by cleanUp
    // releases nothing.
    if (callbackState_)
        luaL_unref(callbackState_, LUA_REGISTRYINDEX, focusLostCallback_);
}

juce::Viewport* TextEditor::textViewport() const { return firstViewportChild(*this); }

void TextEditor::applyOptions(lua_State* L, int options)
{
    // Passing true also makes the font the current one, so newly typed text uses it too.
    applyFontToAllText(fontOption(L, options).font, true);
    setColour(backgroundColourId, colourOption(L, options, "backgroundColor", juce::Colour(0xff2b2b2a)));
    const juce::Colour border = colourOption(L, options, "borderColor", juce::Colour(0xff777777));
    setColour(focusedOutlineColourId, border);
    setColour(outlineColourId, border);
    const juce::Colour text = colourOption(L, options, "textColor", juce::Colour(0xffffffff));
    setColour(textColourId, text);
    // Selected text keeps the ordinary text colour, and only the highlight behind it changes.
    setColour(highlightedTextColourId, text);
    setColour(juce::CaretComponent::caretColourId, colourOption(L, options, "caretColor", juce::Colour(0xffaaaaaa)));
    setColour(highlightColourId, colourOption(L, options, "highlightColor", juce::Colour(0x88aaaaaa)));
    look_.setColour(juce::ScrollBar::thumbColourId, colourOption(L, options, "scrollbarColor", juce::Colour(0xff7d7c7c)));
    look_.squareBackgroundColor = colourOption(L, options, "squareBackgroundColor", juce::Colour(0xff262525));
    lua_getfield(L, options, "cornerRadius");
    // luaL_optnumber gives 2.0 when the key is nil and raises a Lua error for any other
    // non-number. The value that lua_getfield pushed is popped afterwards.
    look_.cornerRadius = static_cast<float>(luaL_optnumber(L, -1, 2.0));
    lua_pop(L, 1);
}

void TextEditor::setFocusLostCallback(lua_State* L, int index)
{
    // Any earlier reference is released in the state where it was made before the new one is
    // taken.
    if (callbackState_)
        luaL_unref(callbackState_, LUA_REGISTRYINDEX, focusLostCallback_);
    lua_pushvalue(L, index);
    // luaL_ref stores a nil value as LUA_REFNIL without taking a registry slot, and
    // textEditorFocusLost treats that as no callback.
    focusLostCallback_ = luaL_ref(L, LUA_REGISTRYINDEX);
    callbackState_ = L;
}

void TextEditor::cleanUp()
{
    enterLock(luaLock_);
    LockGuard hold(luaLock_);
    removeListener(this);
    // Afterwards focusLostCallback_ is LUA_REFNIL, so textEditorFocusLost returns early and the
    // destructor's unref does nothing. callbackState_ stays set.
    if (callbackState_) {
        luaL_unref(callbackState_, LUA_REGISTRYINDEX, focusLostCallback_);
        focusLostCallback_ = LUA_REFNIL;
    }
}

// The point is in the editor's own coordinates, as getTextIndexAt takes them.
void TextEditor::setCursorAtMousePosition(int x, int y) { setCaretPosition(getTextIndexAt(x, y)); }

int TextEditor::scrollPosition() const
{
    const juce::Viewport* view = textViewport();
    // Reports 0 when the editor has no viewport child.
    return view ? view->getViewPositionY() : 0;
}

void TextEditor::setScrollPosition(int y)
{
    // Only the vertical position changes; x stays 0 because the text wraps.
    if (juce::Viewport* view = textViewport())
        view->setViewPosition(0, y);
}

void TextEditor::textEditorFocusLost(juce::TextEditor&)
{
    // The script may drop this editor from inside its callback: only locals are used afterwards.
    Lock* lock = luaLock_;
    lua_State* L = callbackState_;
    const int reference = focusLostCallback_;
    enterLock(lock);
    LockGuard hold(lock);
    // The call ends here when there is no state, when the callback is nil (LUA_REFNIL), or when
    // none was ever set (LUA_NOREF).
    if (!L || reference == LUA_REFNIL || reference == LUA_NOREF)
        return;
    // The saved top is restored afterwards. This drops whatever the call leaves, including the
    // fetched value when it is not a function.
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    if (lua_isfunction(L, -1))
        callWidgetCallback(L, 0, "text editor focus lost");
    lua_settop(L, top);
}

} // namespace qel::ui

namespace qel {
namespace {

constexpr const char* kRequired = "x, y, width and height are required.";

// platformGUI.createTextEditor(options): the class table is argument 1, the options argument 2.
int createTextEditor(lua_State* L)
{
    constexpr int options = 2;
    // Holding the message manager lock for the whole function lets this Lua-side call create and
    // place components.
    const juce::MessageManagerLock messageLock;
    const char* const geometry[] = {"x", "y", "width", "height"};
    // The first pass only checks presence, so if any of the four keys is missing, the one
    // kRequired message is raised before any value is checked as a number.
    for (const char* key : geometry) {
        lua_getfield(L, options, key);
        const bool missing = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (missing)
            luaL_error(L, "%s", kRequired);
    }
    lua_Number values[4];
    // The second pass raises luaL_checknumber's error for a key that is present but not a number.
    for (int i = 0; i < 4; ++i) {
        lua_getfield(L, options, geometry[i]);
        values[i] = luaL_checknumber(L, -1);
        lua_pop(L, 1);
    }
    LuaComponent* parent = getCurrentLuaComponent(L, true);
    // A Lua error from here on unwinds through the pointer and takes the half-built editor with it.
    auto editor = std::make_shared<ui::TextEditor>();
    editor->setLuaLock(parent->luaLock());
    editor->applyOptions(L, options);
    editor->setSize(floatTruncated(values[2]), floatTruncated(values[3]));
    // Index -1 adds the editor after the parent's other children, on top of them.
    parent->addChildComponent(editor.get(), -1);
    editor->setTopLeftPosition(floatTruncated(values[0]), floatTruncated(values[1]));
    editor->setVisible(true);
    editor->grabKeyboardFocus();
    // A missing focusLostCallback reads as nil and is stored as LUA_REFNIL. The editor has already
    // taken focus by this point.
    lua_getfield(L, options, "focusLostCallback");
    editor->setFocusLostCallback(L, -1);
    lua_pop(L, 1);
    // Lua receives the shared pointer, and the parent holds only the raw pointer added above.
    lua::pushShared(L, editor);
    return 1;
}

} // namespace

void registerTextEditorLua(lua_State* L)
{
    // SetText passes the byte count, so text with zero bytes is kept whole. Passing true to
    // setText sends the change message to listeners.
    lua::LuaBinding(L)
        .beginModule("platformGUI")
        .beginClass<ui::TextEditor>("createTextEditor")
        .addFactory(&createTextEditor)
        .addMethod("SetText", [](ui::TextEditor& e, const std::string& text) { e.setText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), true); })
        .addMethod("GetText", [](ui::TextEditor& e) { return e.getText().toStdString(); })
        .addMethod("SetCursorAtMousePosition",
                   [](ui::TextEditor& e, lua_Number x, lua_Number y) {
                       // x and y are in the editor's own coordinates and go on to getTextIndexAt.
                       e.setCursorAtMousePosition(floatTruncated(x), floatTruncated(y));
                   })
        .addMethod("GetScrollPosition", [](ui::TextEditor& e) { return e.scrollPosition(); })
        .addMethod("SetScrollPosition", [](ui::TextEditor& e, lua_Number y) { e.setScrollPosition(floatTruncated(y)); })
        .addMethod("Hide", [](ui::TextEditor& e) { e.setVisible(false); })
        .addMethod("CleanUp", [](ui::TextEditor& e) { e.cleanUp(); })
        .endClass()
        .endModule();
}

} // namespace qel
