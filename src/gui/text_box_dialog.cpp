// The text-box dialog: reading its options, its look, accepting and cancelling through the
// script's callbacks, and the window that carries it.
#include "gui/text_box_dialog.h"

#include "gui/lua_gui_types.h"
#include "gui/platform_gui.h"
#include "gui/widget_options.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_calls.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace qel::ui {

namespace {

// This is the registry name of the metatable that fontOption compares a font userdata against.
constexpr const char* kFontType = "LuaComponent.font";

// Fixed colours of the look (0xAARRGGBB).
constexpr juce::uint32 kFieldOutline = 0xFF777777;
constexpr juce::uint32 kFieldText = 0xFFFFFFFF;
constexpr juce::uint32 kFieldHighlight = 0x55AAAAAA;
constexpr juce::uint32 kCaret = 0xFFFFFFFF;
constexpr juce::uint32 kButtonOn = 0xFFC7454B;
constexpr juce::uint32 kButtonTextOn = 0xFFD8D8D8;
constexpr juce::uint32 kWindowBackground = 0xFFDADADA;

// "%s expected, got %s" as an error of the options argument.
[[noreturn]] void wrongKind(lua_State* L, const char* expected, int index)
{
    // The error always blames argument 1, the options table, whatever bad field is meant; index is
    // used only to name the value's actual type.
    luaL_argerror(L, 1, lua_pushfstring(L, "%s expected, got %s", expected, luaL_typename(L, index)));
    throw std::logic_error("unreachable"); // luaL_argerror raises
}

// Each reader pushes the option's value and pops it again, except when it raises: a Lua error
// leaves the stack to Lua, whose message lies on top.

// A script's colour number is 0xRRGGBBAA, taken modulo 2^32.
juce::Colour colourOption(lua_State* L, int options, const char* key, juce::uint32 argb)
{
    // Nil keeps the default, while any other value must pass lua_isnumber, which also accepts a
    // string that converts to a number.
    lua_getfield(L, options, key);
    juce::Colour colour(argb);
    if (!lua_isnil(L, -1)) {
        if (!lua_isnumber(L, -1))
            wrongKind(L, "number", -1);
        colour = colourFromScriptNumber(lua_tonumber(L, -1));
    }
    lua_pop(L, 1);
    return colour;
}

juce::Font fontOption(lua_State* L, int options, const char* key)
{
    lua_getfield(L, options, key);
    if (!lua_isnil(L, -1)) {
        bool isFont = false;
        // lua_getmetatable pushes nothing when the value has no metatable, so the pop of two
        // happens only after both tables were pushed.
        if (lua_type(L, -1) == LUA_TUSERDATA && lua_getmetatable(L, -1)) {
            luaL_getmetatable(L, kFontType);
            isFont = lua_rawequal(L, -1, -2) != 0;
            lua_pop(L, 2);
        }
        if (!isFont)
            wrongKind(L, kFontType, -1);
        if (LuaComponentFont* font = toLuaFont(L, -1)) {
            // The font is copied while the userdata is still on the stack, before the pop.
            juce::Font copy = font->font;
            lua_pop(L, 1);
            return copy;
        }
    }
    // This line is reached both for nil and for a null toLuaFont, because a font option has no
    // default: labelFont, buttonFont and textFont are each required.
    luaL_error(L, "Field '%s' is required to be a '%s'.", key, kFontType);
    throw std::logic_error("unreachable");
}

// Absent (nil): no value.
std::optional<juce::String> stringOption(lua_State* L, int options, const char* key)
{
    lua_getfield(L, options, key);
    std::optional<juce::String> text;
    if (!lua_isnil(L, -1)) {
        // lua_isstring is also true for numbers, so 12 is read as the text "12".
        if (!lua_isstring(L, -1))
            wrongKind(L, "string", -1);
        std::size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        text = juce::String::fromUTF8(bytes, static_cast<int>(length));
    }
    lua_pop(L, 1);
    return text;
}

juce::String stringOption(lua_State* L, int options, const char* key, const char* fallback)
{
    // Only nil falls back to the default; an empty string that is present is kept as it is.
    return stringOption(L, options, key).value_or(juce::String::fromUTF8(fallback));
}

std::optional<lua_Integer> integerOption(lua_State* L, int options, const char* key)
{
    lua_getfield(L, options, key);
    std::optional<lua_Integer> number;
    if (!lua_isnil(L, -1)) {
        if (!lua_isnumber(L, -1))
            wrongKind(L, "number", -1);
        number = lua_tointeger(L, -1);
    }
    lua_pop(L, 1);
    return number;
}

// A registry reference of the option's value, made in main (empty for nil).
int callbackOption(lua_State* L, lua_State* main, int options, const char* key)
{
    // Any non-nil value gets a reference, not only functions, so a wrong kind shows up only when
    // the callback is called.
    lua_getfield(L, options, key);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_NOREF;
    }
    // lua_xmove pops the value from L, and luaL_ref pops it from main, so L's stack ends as it
    // began on both paths.
    if (main != L)
        lua_xmove(L, main, 1);
    return luaL_ref(main, LUA_REGISTRYINDEX);
}

// The name the callbacks' errors are reported under; they never reach the toolkit's event dispatch.
constexpr const char* kCallbackName = "textbox dialog";

class TextboxDialogWindow : public juce::DialogWindow {
public:
    // The third argument, false, stops Escape from closing the window; Escape in the field cancels
    // through textEditorEscapeKeyPressed instead.
    explicit TextboxDialogWindow(const juce::String& title)
        : juce::DialogWindow(title, juce::Colour(kWindowBackground), false, true)
    {
    }
    // Hiding ends the modal state; neither callback runs.
    void closeButtonPressed() override { setVisible(false); }
};

int showTextboxDialog(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    // The title is read before the dialog is built, so a bad title is the first error reported.
    const juce::String title = stringOption(L, 1, "title", "Rename");
    // The unique_ptr frees the dialog if the window cannot be made before it takes ownership.
    auto dialog = std::make_unique<TextboxDialog>(L, 1);
    auto* window = new TextboxDialogWindow(title);
    window->setWantsKeyboardFocus(false);
    window->setUsingNativeTitleBar(true);
    window->setResizable(false, false);
    window->setTitleBarButtonsRequired(juce::DocumentWindow::closeButton, true);
    window->setAlwaysOnTop(true);
    // The window takes ownership of the dialog and sizes itself to the dialog's 300×104 content.
    window->setContentOwned(dialog.release(), true);
    // Centring comes after sizing, so it uses the size the content just gave the window.
    window->centreAroundComponent(juce::TopLevelWindow::getActiveTopLevelWindow(), window->getWidth(),
                                  window->getHeight());
    window->setVisible(true);
    // With its third argument true, the window is deleted once dismissed. The call returns at
    // once, and the Lua function returns no values while the dialog stays up.
    window->enterModalState(true, nullptr, true);
    return 0;
}

} // namespace

TextboxDialog::Style::Style(TextboxDialog& owner, juce::Font labelFont, juce::Font buttonFont,
                            juce::Colour buttonBorder)
    : owner_(&owner), labelFont_(std::move(labelFont)), buttonFont_(std::move(buttonFont)), buttonBorder_(buttonBorder)
{
}

void TextboxDialog::Style::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    // A focused button is drawn more saturated (×1.3) than an unfocused one (×0.9), and a disabled
    // button is drawn at half alpha.
    auto base = backgroundColour.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    if (down || highlighted)
        base = base.contrasting(down ? 0.2f : 0.05f);
    const auto bounds = button.getLocalBounds().toFloat();
    // The half-pixel inset puts the 1-pixel outline on pixel centres. For example, a 94×18 button
    // is drawn as 93×17 at (0.5, 0.5).
    const juce::Rectangle<float> area(bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                      std::max(0.0f, bounds.getWidth() - 1.0f), std::max(0.0f, bounds.getHeight() - 1.0f));
    g.setColour(base);
    g.fillRoundedRectangle(area, 3.0f);
    g.setColour(buttonBorder_);
    g.drawRoundedRectangle(area, 3.0f, 1.0f);
}

juce::Font TextboxDialog::Style::getTextButtonFont(juce::TextButton&, int) { return buttonFont_; }

void TextboxDialog::Style::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle(0.5f, 0.5f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f, 3.0f, 1.0f);
}

juce::Font TextboxDialog::Style::getLabelFont(juce::Label&) { return labelFont_; }

TextboxDialog::TextboxDialog(lua_State* L, int options)
{
    // A relative index is made absolute so later pushes do not move it, while pseudo-indices at or
    // below LUA_REGISTRYINDEX are left alone. For example, with a top of 3, an index of -1 becomes
    // 3.
    if (options < 0 && options > LUA_REGISTRYINDEX)
        options = lua_gettop(L) + options + 1;
    setWantsKeyboardFocus(false);

    LuaComponent* main = getMainLuaComponent(L, false);
    owner_ = main;
    owned_ = main != nullptr;
    // The callbacks' references and calls use the main component's state when it has one, and the
    // calling state otherwise.
    L_ = main && main->luaState() ? main->luaState() : L;
    lock_ = LuaGetLock(L);

    // The look, its options read in this order (the first error is the one reported).
    background_ = colourOption(L, options, "backgroundColor", 0xFF252525);
    juce::Font labelFont = fontOption(L, options, "labelFont");
    juce::Font buttonFont = fontOption(L, options, "buttonFont");
    const juce::Colour labelColour = colourOption(L, options, "labelColor", 0xFFBDBDBD);
    const juce::Colour fieldBackground = colourOption(L, options, "textboxBackgroundColor", 0xFF2B2B2B);
    const juce::Colour buttonColour = colourOption(L, options, "buttonColor", 0xFFA1353A);
    const juce::Colour buttonText = colourOption(L, options, "buttonTextColor", 0xFFD8D8D8);
    const juce::Colour buttonBorder = colourOption(L, options, "buttonBorderColor", 0x00000000);
    // Every child points at look_, so each child's look is cleared before look_ itself is
    // destroyed.
    look_ = std::make_unique<Style>(*this, labelFont, buttonFont, buttonBorder);
    look_->setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
    look_->setColour(juce::Label::textColourId, labelColour);
    look_->setColour(juce::TextEditor::backgroundColourId, fieldBackground);
    look_->setColour(juce::TextEditor::outlineColourId, juce::Colour(kFieldOutline));
    look_->setColour(juce::TextEditor::textColourId, juce::Colour(kFieldText));
    look_->setColour(juce::TextEditor::highlightColourId, juce::Colour(kFieldHighlight));
    look_->setColour(juce::CaretComponent::caretColourId, juce::Colour(kCaret));
    look_->setColour(juce::TextButton::buttonColourId, buttonColour);
    look_->setColour(juce::TextButton::buttonOnColourId, juce::Colour(kButtonOn));
    look_->setColour(juce::TextButton::textColourOnId, juce::Colour(kButtonTextOn));
    look_->setColour(juce::TextButton::textColourOffId, buttonText);

    // Absent or 0 sets no limit. A negative limit clamps to 0, which also means no limit, and
    // anything above 0x7FFFFFFF is cut to fit an int.
    if (const auto limit = integerOption(L, options, "maximumTextLength"); limit && *limit != 0)
        field_.setInputRestrictions(static_cast<int>(std::clamp<lua_Integer>(*limit, 0, 0x7FFFFFFF)));
    const juce::String labelText = stringOption(L, options, "label", "Name");
    // The references are taken only after the options that can raise above, so an error there
    // leaves none behind.
    acceptCallback_ = callbackOption(L, L_, options, "callback");
    cancelCallback_ = callbackOption(L, L_, options, "cancelCallback");

    // Anything that raises below must not leave the references behind.
    try {
        label_.setLookAndFeel(look_.get());
        label_.setWantsKeyboardFocus(false);
        label_.setJustificationType(juce::Justification::centredLeft);
        label_.setText(labelText, juce::dontSendNotification);
        addAndMakeVisible(label_);

        field_.setLookAndFeel(look_.get());
        field_.setMultiLine(false);
        field_.setFont(fontOption(L, options, "textFont"));
        if (const auto text = stringOption(L, options, "defaultText"))
            field_.setText(*text, true);
        field_.setSelectAllWhenFocused(true);
        field_.setMouseClickGrabsKeyboardFocus(true);
        field_.addListener(this);
        addAndMakeVisible(field_);

        accept_.setLookAndFeel(look_.get());
        accept_.setWantsKeyboardFocus(false);
        accept_.setButtonText(stringOption(L, options, "acceptLabel", "Accept"));
        accept_.addListener(this);
        addAndMakeVisible(accept_);

        cancel_.setLookAndFeel(look_.get());
        cancel_.setWantsKeyboardFocus(false);
        cancel_.setButtonText("Cancel");
        cancel_.addListener(this);
        addAndMakeVisible(cancel_);
    } catch (...) {
        // luaL_unref ignores LUA_NOREF, so an absent callback needs no check.
        luaL_unref(L_, LUA_REGISTRYINDEX, acceptCallback_);
        luaL_unref(L_, LUA_REGISTRYINDEX, cancelCallback_);
        for (juce::Component* part : {static_cast<juce::Component*>(&label_), static_cast<juce::Component*>(&field_),
                                      static_cast<juce::Component*>(&accept_), static_cast<juce::Component*>(&cancel_)})
            part->setLookAndFeel(nullptr);
        // The original error is rethrown after the references and looks are cleaned up, because
        // the destructor does not run for a constructor that throws.
        throw;
    }
    // The size is fixed, and the widths in resized assume this width of 300.
    setSize(300, 104);
}

TextboxDialog::~TextboxDialog()
{
    // The references are released under the script's lock, and only while the state they live in
    // is still there.
    if (stateAlive()) {
        enterLock(lock_);
        LockGuard hold(lock_);
        luaL_unref(L_, LUA_REGISTRYINDEX, acceptCallback_);
        luaL_unref(L_, LUA_REGISTRYINDEX, cancelCallback_);
    }
    for (juce::Component* part : {static_cast<juce::Component*>(&label_), static_cast<juce::Component*>(&field_),
                                  static_cast<juce::Component*>(&accept_), static_cast<juce::Component*>(&cancel_)})
        part->setLookAndFeel(nullptr);
}

void TextboxDialog::declare_lua(lua_State* L)
{
    lua::LuaBinding(L).beginModule("platformGUI").addFunction("showTextboxDialog", &showTextboxDialog).endModule();
}

void TextboxDialog::paint(juce::Graphics& g) { g.fillAll(background_); }

void TextboxDialog::resized()
{
    // Only the buttons follow the height: at 104 high they sit at y 70, while the label and the
    // field stay at fixed places.
    const int h = getHeight();
    label_.setBounds(6, 10, 278, 19);
    field_.setBounds(11, 32, 278, 18);
    accept_.setBounds(155, h - 34, 94, 18);
    cancel_.setBounds(51, h - 34, 94, 18);
}

void TextboxDialog::buttonClicked(juce::Button* button)
{
    if (button == &accept_)
        acceptText();
    else if (button == &cancel_)
        cancel();
}

void TextboxDialog::textEditorReturnKeyPressed(juce::TextEditor&) { acceptText(); }

void TextboxDialog::textEditorEscapeKeyPressed(juce::TextEditor&) { cancel(); }

void TextboxDialog::acceptText()
{
    // Once closing, further clicks or Return presses before the window goes are ignored, so no
    // callback runs twice.
    if (closing_)
        return;
    // The text is copied as UTF-8 before the lock is taken.
    const std::string text = field_.getText().toStdString();
    bool refused = false;
    if (acceptCallback_ != LUA_NOREF && stateAlive()) {
        enterLock(lock_);
        LockGuard hold(lock_);
        lua_State* L = L_;
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, acceptCallback_);
        lua_pushlstring(L, text.data(), text.size());
        // The callback gets the text as its one argument, and its first two results are read at -2
        // and -1.
        if (!callWidgetCallback(L, 1, kCallbackName, 2)) {
            // A failed check refuses the text: the user keeps it and may try again.
            refused = true;
        } else if (lua_type(L, -2) == LUA_TBOOLEAN && !lua_toboolean(L, -2)) {
            refused = true;
            if (lua_type(L, -1) == LUA_TSTRING) {
                // The warning is copied into a juce::String because the Lua string's pointer is no
                // longer valid after the settop that follows.
                const juce::String warning = juce::String::fromUTF8(lua_tostring(L, -1));
                lua_settop(L, top);
                // Modal over the dialog, with the script's lock still held.
                juce::NativeMessageBox::showMessageBox(juce::MessageBoxIconType::WarningIcon, warning, {},
                                                       getTopLevelComponent());
            }
        }
        // This restores the stack on every path, including a call that accepts.
        lua_settop(L, top);
    }
    // With no accept callback, or with its state gone, the text is accepted at once.
    if (!refused)
        close();
}

void TextboxDialog::cancel()
{
    if (closing_)
        return;
    if (cancelCallback_ != LUA_NOREF && stateAlive()) {
        enterLock(lock_);
        LockGuard hold(lock_);
        lua_State* L = L_;
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, cancelCallback_);
        // The cancel callback's results and any error are discarded, and the dialog closes
        // whatever happens.
        callWidgetCallback(L, 0, kCallbackName);
        lua_settop(L, top);
    }
    close();
}

void TextboxDialog::close()
{
    // closing_ is set before the modal state ends, so events during teardown do nothing. Ending
    // the modal state lets the window, marked to delete when dismissed, delete itself along with
    // the dialog.
    closing_ = true;
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(0);
}

} // namespace qel::ui
