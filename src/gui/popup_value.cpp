// The popup value bubble, the popup value editor, the wrapper that scales them to the GUI and their
// Lua classes.
#include "gui/popup_value.h"

#include "gui/platform_gui.h"

#include "gui/lua_component.h"
#include "gui/widget_options.h"
#include "product_common/lua_binding.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace qel::ui {
namespace {

// The height of every bubble and editor in unscaled pixels; the arrow tip sits at half of it,
// 12.5.
constexpr int kBubbleHeight = 25;

// Defaults apply when the script leaves a key out. cursorColor and highlightColor are read only
// for editors.
struct PopupValueOptions {
    juce::Colour backgroundColor{0xff000000};
    juce::Colour borderColor{0xff444444};
    juce::Colour textColor{0xffffffff};
    float borderWidth = 1.0f;
    float cornerRadius = 5.0f;
    juce::Font font;
    int width = 65;
    juce::Colour cursorColor{0xffff0000};
    juce::Colour highlightColor{0x33888888};
    int x = 0;
    int y = 0;
};

PopupValueOptions parsePopupValueOptions(lua_State* L, int table, bool editor)
{
    PopupValueOptions options;
    // Both keys are tested up front, so a missing coordinate raises before any other option is
    // read.
    lua_getfield(L, table, "x");
    lua_getfield(L, table, "y");
    const bool missing = lua_isnil(L, -2) || lua_isnil(L, -1);
    lua_pop(L, 2);
    if (missing)
        luaL_error(L, "x, y are required.");
    options.font = fontOption(L, table).font;
    options.backgroundColor = colourOption(L, table, "backgroundColor", options.backgroundColor);
    options.textColor = colourOption(L, table, "textColor", options.textColor);
    options.borderColor = colourOption(L, table, "borderColor", options.borderColor);
    // nil or absent gives the fallback, and any other non-number raises in luaL_optnumber. The
    // value is popped so the stack returns to its previous height.
    auto number = [&](const char* key, lua_Number fallback) {
        lua_getfield(L, table, key);
        const lua_Number value = luaL_optnumber(L, lua_gettop(L), fallback);
        lua_pop(L, 1);
        return value;
    };
    options.borderWidth = static_cast<float>(number("borderWidth", 1.0));
    options.cornerRadius = static_cast<float>(number("cornerRadius", 5.0));
    options.width = floatTruncated(number("width", 65.0));
    for (const char* key : {"x", "y"}) {
        lua_getfield(L, table, key);
        // x and y are already known to be non-nil, but luaL_checknumber still raises for a
        // non-number such as a string.
        const int value = floatTruncated(luaL_checknumber(L, lua_gettop(L)));
        lua_pop(L, 1);
        (key[0] == 'x' ? options.x : options.y) = value;
    }
    if (editor) {
        options.cursorColor = colourOption(L, table, "cursorColor", options.cursorColor);
        options.highlightColor = colourOption(L, table, "highlightColor", options.highlightColor);
    }
    return options;
}

// The bubble with its arrow pointing left from the middle of the left edge.
juce::Path bubblePath(const PopupValueOptions& options)
{
    // The body starts 8 px from the left, leaving a strip for the arrow whose tip is at (0, 12.5).
    // The border width insets the body at the top, bottom and right. With width 65 and border 1,
    // the body is {8, 1, 56, 23}.
    const float bw = options.borderWidth;
    const auto width = static_cast<float>(options.width);
    const auto height = static_cast<float>(kBubbleHeight);
    juce::Path path;
    path.addBubble({8.0f, bw, width - 8.0f - bw, height - 2.0f * bw}, {0.0f, 0.0f, width, height}, {0.0f, 12.5f},
                   options.cornerRadius, 5.0f);
    return path;
}

void paintBubble(juce::Graphics& g, const PopupValueOptions& options, const juce::Path& path)
{
    // The fill comes first and the stroke second, so the border is drawn over the fill's edge.
    g.setColour(options.backgroundColor);
    g.fillPath(path);
    g.setColour(options.borderColor);
    g.strokePath(path, juce::PathStrokeType(options.borderWidth));
}

class PopupValue : public juce::Component {
public:
    explicit PopupValue(const PopupValueOptions& options) : options_(options)
    {
        setSize(options.width, kBubbleHeight);
        path_ = bubblePath(options);
        const float bw = options.borderWidth;
        // Text is laid out only over the body, so the arrow's strip stays empty.
        textArea_ = {8.0f, bw + 0.2f, static_cast<float>(options.width) - 8.0f - bw, kBubbleHeight - 2.0f * bw};
    }

    void setText(std::string text)
    {
        // Stored as UTF-8 bytes and converted to a juce::String on every paint.
        text_ = std::move(text);
        repaint();
    }

    void paint(juce::Graphics& g) override
    {
        paintBubble(g, options_, path_);
        g.setColour(options_.textColor);
        g.setFont(options_.font);
        g.drawText(juce::String::fromUTF8(text_.data(), static_cast<int>(text_.size())), textArea_,
                   juce::Justification::centred, true);
    }

private:
    PopupValueOptions options_;
    juce::Path path_;
    std::string text_;
    juce::Rectangle<float> textArea_;
};

class PopupValueEditor : public juce::Component, public juce::TextEditor::Listener {
public:
    PopupValueEditor(const PopupValueOptions& options, lua_State* L, int callbackIndex, Lock* lock)
        : options_(options), lock_(lock)
    {
        setSize(options.width, kBubbleHeight);
        path_ = bubblePath(options);
        textEditor_.setMultiLine(false);
        textEditor_.setReturnKeyStartsNewLine(false);
        textEditor_.setEscapeAndReturnKeysConsumed(true);
        textEditor_.setScrollbarsShown(false);
        textEditor_.setSelectAllWhenFocused(true);
        // The editor's own background and outlines are made transparent, so the bubble painted
        // beneath shows through.
        for (const int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                             juce::TextEditor::focusedOutlineColourId})
            textEditor_.setColour(id, juce::Colours::transparentBlack);
        textEditor_.setColour(juce::TextEditor::textColourId, options.textColor);
        textEditor_.setColour(juce::CaretComponent::caretColourId, options.cursorColor);
        textEditor_.setColour(juce::TextEditor::highlightColourId, options.highlightColor);
        const float bw = options.borderWidth;
        // The text border is the border width truncated to whole pixels.
        textEditor_.setBorder(juce::BorderSize<int>(static_cast<int>(bw)));
        textEditor_.setFont(options.font);
        // The smallest whole-pixel rectangle around the bubble's body.
        const int top = static_cast<int>(std::floor(bw));
        // Example: width 65 and border 1.5 give top 1, width ceil(63.5) - 8 = 56 and height
        // ceil(23.5) - 1 = 23.
        textEditor_.setBounds(8, top, static_cast<int>(std::ceil(static_cast<float>(options.width) - bw)) - 8,
                              static_cast<int>(std::ceil(kBubbleHeight - bw)) - top);
        addAndMakeVisible(textEditor_);
        textEditor_.addListener(this);
        if (!lua_isnil(L, callbackIndex)) {
            lua_pushvalue(L, callbackIndex);
            // luaL_ref pops the copy and keeps the function in the registry until releaseCallback.
            // callbackState_ is set only alongside it, so a nil callback leaves both unset.
            callback_ = luaL_ref(L, LUA_REGISTRYINDEX);
            callbackState_ = L;
        }
    }

    ~PopupValueEditor() override
    {
        textEditor_.removeListener(this);
        // Lua's collection runs this, under the GUI Lua lock already.
        releaseCallback();
    }

    juce::TextEditor& textEditor() noexcept { return textEditor_; }

    // Later events call nothing.
    void close()
    {
        // Once released, nothing is left to do and no locks are taken.
        if (callback_ == LUA_REFNIL)
            return;
        // The message-manager lock is taken before the Lua lock, in the same order as notify.
        const juce::MessageManagerLock messageLock;
        enterLock(lock_);
        LockGuard hold(lock_);
        releaseCallback();
    }

    void paint(juce::Graphics& g) override { paintBubble(g, options_, path_); }

    void textEditorReturnKeyPressed(juce::TextEditor&) override { notify("returnPressed"); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { notify("escapePressed"); }
    void textEditorFocusLost(juce::TextEditor&) override { notify("lostFocus"); }

private:
    void releaseCallback()
    {
        // After the first release, callback_ is LUA_REFNIL, so repeated calls do nothing.
        if (callbackState_ && callback_ != LUA_REFNIL)
            luaL_unref(callbackState_, LUA_REGISTRYINDEX, callback_);
        callback_ = LUA_REFNIL;
    }

    void notify(const char* eventName)
    {
        const juce::MessageManagerLock messageLock;
        // The script may close or drop the editor from inside its callback: only locals afterwards.
        Lock* lock = lock_;
        lua_State* L = callbackState_;
        enterLock(lock);
        LockGuard hold(lock);
        // Tested under both locks, so a close from another thread has either finished or not yet
        // begun.
        if (!L || callback_ == LUA_REFNIL)
            return;
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, callback_);
        // A non-function in the reference is skipped. Errors inside the callback are printed by
        // callWidgetCallback and never thrown from here.
        if (lua_isfunction(L, -1)) {
            lua_pushstring(L, eventName);
            callWidgetCallback(L, 1, "popup value editor");
        }
        // Restores the stack whatever the callback left on it.
        lua_settop(L, top);
    }

    PopupValueOptions options_;
    juce::Path path_;
    lua_State* callbackState_ = nullptr;
    int callback_ = LUA_REFNIL;
    juce::TextEditor textEditor_;
    Lock* lock_ = nullptr;
};

// Shows one T drawn at the GUI's scale factor as its only child.
template <class T>
class ScalerWrapper : public juce::Component {
public:
    template <class... Args>
    ScalerWrapper(float scale, Args&&... args) : content_(std::forward<Args>(args)...)
    {
        // The wrapper's size is the content size times scale, truncated: 65 × 25 at 1.5 gives 97 ×
        // 37.
        setSize(static_cast<int>(static_cast<float>(content_.getWidth()) * scale),
                static_cast<int>(static_cast<float>(content_.getHeight()) * scale));
        content_.setTopLeftPosition(0, 0);
        // The content keeps its unscaled bounds. Only the transform enlarges what it draws and
        // where it receives the mouse.
        content_.setTransform(juce::AffineTransform::scale(scale));
        addAndMakeVisible(content_);
    }

    // Members are destroyed before the base class, so content_ is detached first and the base
    // Component no longer holds it as a child.
    ~ScalerWrapper() override { removeChildComponent(&content_); }

    T& content() noexcept { return content_; }

private:
    T content_;
};

using PopupValueWindow = ScalerWrapper<PopupValue>;
using PopupValueEditorWindow = ScalerWrapper<PopupValueEditor>;

// Puts a new wrapper on the desktop beside the point (x, y) of the current Lua component.
template <class W, class... Args>
std::shared_ptr<W> showBubble(LuaComponent& component, const PopupValueOptions& options, Args&&... args)
{
    const float scale = component.scale();
    // Any extra arguments go to T's constructor after the options.
    auto window = std::make_shared<W>(scale, options, std::forward<Args>(args)...);
    const juce::Point<int> corner = component.getScreenPosition();
    const int x = corner.x + static_cast<int>(static_cast<float>(options.x) * scale);
    // The bubble's vertical middle sits on the point. options.y 100 at scale 2 with a
    // 50-pixel-high window puts its top 200 - 25 = 175 below the component's screen top.
    const int y = corner.y +
                  static_cast<int>(static_cast<float>(options.y) * scale - 0.5f * static_cast<float>(window->getHeight()));
    window->setTopLeftPosition(x, y);
    window->setOpaque(false);
    // Each bubble is a top-level temporary window of its own, not a child of the component.
    window->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    window->setVisible(true);
    window->setAlwaysOnTop(true);
    return window;
}

// platformGUI.createPopupValue(options): the class table is argument 1, the options argument 2.
int createPopupValue(lua_State* L)
{
    // The message-manager lock is held while JUCE components are created and shown from the
    // calling thread.
    const juce::MessageManagerLock messageLock;
    const PopupValueOptions options = parsePopupValueOptions(L, 2, false);
    LuaComponent* component = getCurrentLuaComponent(L, true);
    // The shared pointer keeps the window alive for as long as Lua holds the object.
    lua::pushShared(L, showBubble<PopupValueWindow>(*component, options));
    return 1;
}

int createPopupValueEditor(lua_State* L)
{
    const juce::MessageManagerLock messageLock;
    const PopupValueOptions options = parsePopupValueOptions(L, 2, true);
    LuaComponent* component = getCurrentLuaComponent(L, true);
    // The callback sits on the stack only during construction. The editor copies it into the
    // registry when it is not nil, and the pop follows.
    lua_getfield(L, 2, "callback");
    const int callback = lua_gettop(L);
    auto window = showBubble<PopupValueEditorWindow>(*component, options, L, callback, component->luaLock());
    lua_pop(L, 1);
    window->setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    // Focus is taken at once so typing goes to the editor; losing it later sends "lostFocus".
    window->grabKeyboardFocus();
    lua::pushShared(L, window);
    return 1;
}

juce::String fromUtf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

} // namespace
} // namespace qel::ui

namespace qel {

void registerPopupValueLua(lua_State* L)
{
    using ui::PopupValueEditorWindow;
    using ui::PopupValueWindow;
    lua::LuaBinding(L)
        .beginModule("platformGUI")
        .beginClass<PopupValueWindow>("createPopupValue")
        .addFactory(&ui::createPopupValue)
        .addMethod("SetText", [](PopupValueWindow& w, std::string text) { w.content().setText(std::move(text)); })
        .addMethod("Close", [](PopupValueWindow& w) {
            const juce::MessageManagerLock messageLock;
            // This only leaves the desktop; the window lives on until Lua drops its object.
            w.removeFromDesktop();
        })
        .endClass()
        .beginClass<PopupValueEditorWindow>("createPopupValueEditor")
        .addFactory(&ui::createPopupValueEditor)
        .addMethod("SetText",
                   [](PopupValueEditorWindow& w, const std::string& text) {
                       juce::TextEditor& editor = w.content().textEditor();
                       // The true argument sends a change notification. selectAll then makes the
                       // next keystroke replace the whole text.
                       editor.setText(ui::fromUtf8(text), true);
                       editor.selectAll();
                   })
        .addMethod("GetText", [](PopupValueEditorWindow& w) { return w.content().textEditor().getText().toStdString(); })
        .addMethod("Close",
                   [](PopupValueEditorWindow& w) {
                       // The callback is released first, so focus lost during removal calls
                       // nothing.
                       w.content().close();
                       const juce::MessageManagerLock messageLock;
                       w.removeFromDesktop();
                   })
        .endClass()
        .endModule();
}

} // namespace qel
