// qel::LuaComponent: a JUCE component whose looks and behaviour are a Lua script's, the anchor every
// GUI Lua function acts on; and the accessors through which those functions find it.
#pragma once

#include "gui/text_field_editors.h"
#include "platform/threads.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qel {

// Registry keys shared by every GUI Lua function.
inline constexpr const char* kLuaComponentInitializedKey = "LuaComponentInitialized";
inline constexpr const char* kLuaMainComponentKey = "LuaMainComponent";
inline constexpr const char* kLuaCurrentComponentKey = "LuaCurrentComponent";

class LuaComponent : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer {
public:
    // Any string may be null. Without an external state the component makes its own state and
    // lock, installs the GUI interface, loads the script and runs startupChunk; raw skips all that
    // a scripted top-level component does.
    LuaComponent(const char* scriptPath, const char* prelude, const char* startupChunk, int width, int height,
                 float scale, lua_State* externalState, bool raw, Lock* externalLock);
    ~LuaComponent() override;

    void setScale(float scale);
    // callbacks.cm2CloseModalWindows() under the lock.
    void closeModalWindowsLocked();
    // Runs function(argument) after the next mouse-up callback instead of now.
    void deferCall(void (*function)(void*), void* argument);
    bool hasDeferredCall() const noexcept { return deferredFunction_ != nullptr; }

    lua_State* luaState() const noexcept { return L_; }
    Lock* luaLock() const noexcept { return lock_; }
    bool ownsState() const noexcept { return ownsState_; }
    float scale() const noexcept { return scale_; }
    float baseWidth() const noexcept { return baseWidth_; }
    float baseHeight() const noexcept { return baseHeight_; }
    float wheelFactor() const noexcept { return wheelFactor_; }
    juce::Component* runningModalDialog() const noexcept { return runningModalDialog_; }
    void setRunningModalDialog(juce::Component* dialog) noexcept { runningModalDialog_ = dialog; }
    const std::string& scriptPath() const noexcept { return scriptPath_; }
    const std::string& prelude() const noexcept { return prelude_; }
    // What further components made for this one's script load with (modal windows, raw components).
    void setScriptOrigin(const std::string& scriptPath, const std::string& prelude)
    {
        scriptPath_ = scriptPath;
        prelude_ = prelude;
    }
    bool isInCallback() const noexcept { return inCallback_; }
    void requestFitToDisplay() noexcept { fitToDisplayPending_ = true; }
    // The images of this state's scripts that may be rendered into; the set does not own them.
    std::set<const juce::Image*>& editableBitmaps() noexcept { return editableBitmaps_; }
    bool fitToDisplayPending() const noexcept { return fitToDisplayPending_; }

    // The script's timer: off for 0 or less; a new interval starts counting from now.
    void setLuaTimerInterval(double milliseconds);
    double luaTimerInterval() const noexcept { return luaTimerInterval_; }
    // The size limits of the resize corner and of setComponentSize.
    const juce::ComponentBoundsConstrainer& sizeLimits() const noexcept { return constraints_; }
    // With enabled, the limits become the given ones (minima at least 0, maxima at least their
    // minima), the resize corner shows and the next timer tick fits the component to its display;
    // without, the corner goes.
    void setSizerEnabled(bool enabled, int minWidth, int minHeight, int maxWidth, int maxHeight);

    // The clock of the Lua timer, in milliseconds; tests replace it to place ticks exactly.
    using Clock = double (*)();
    static void setClock(Clock clock) noexcept;
    static double now();

    // True (and the function pushed) when the global callbacks is a table whose field name is a
    // function; otherwise the stack is left as it was.
    static bool hasLuaCallback(lua_State* L, const char* name);
    // Whether the address belongs to a destroyed component.
    static bool isDeleted(const void* component);

    // Input: the toolkit's events handed to the script.
    enum class MouseKind { move, button, wheel };
    // Calls callbacks.<name> with the event's arguments of that kind; whether it answered true.
    bool callMouseCallback(const juce::MouseEvent& event, const char* name, MouseKind kind, float dx = 0.0f,
                           float dy = 0.0f);
    // The event of the mouse callback that runs now, else null.
    const juce::MouseEvent* currentMouseEvent() const noexcept { return currentMouseEvent_; }
    juce::Point<int> lastMouseScreenPosition() const noexcept { return lastMouseScreenPosition_; }
    // The component that receives the drags and the next mouse-up instead (a dialog window dragged
    // by its content), until that mouse-up.
    void setDragRedirect(juce::Component* component) noexcept { dragRedirect_ = component; }
    juce::Component* dragRedirect() const noexcept { return dragRedirect_; }
    // During a mouse callback: lets the drag run past the screen's edges until the mouse-up, which
    // puts the cursor back (with keepCursor) where the drag and the warp offset left it. False
    // outside a mouse callback.
    bool enableUnboundedMouseDrag(bool keepCursor);
    void offsetMouseWarp(float dx, float dy) noexcept;
    juce::Point<float> mouseWarp() const noexcept { return {mouseWarpX_, mouseWarpY_}; }
    bool unboundedDragActive() const noexcept { return unboundedDrag_; }

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

    // In-place text fields (lua_component_text_fields.cpp): one single-line and one multi-line
    // field, each reporting to the callbacks the script stored when it opened one.
    TabAwareTextEditor* createTextField();
    // Calls endEdit (nil text when cancelled); byKey marks Return or Escape, which flag 8 then
    // hands on to keyPressed. Nothing without an open field.
    void stopTextField(bool cancelled, bool byKey);
    void removeTextField();
    TabAwareTextEditor* textField() const noexcept { return textField_.get(); }
    void textFieldTextChanged();
    void textFieldTabPressed(bool shiftDown);
    void textFieldVisibleAreaChanged(const juce::Rectangle<int>& area);
    std::shared_ptr<MultiLineTextEditor> createMultiLineTextField();
    void stopMultiLineTextField(bool cancelled, bool byKey);
    void removeMultiLineTextField();
    std::shared_ptr<MultiLineTextEditor> multiLineTextField() const { return multiLineField_; }
    void multiLineTextChanged();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    bool isInterestedInFileDrag(const juce::StringArray&) override { return false; }
    void filesDropped(const juce::StringArray&, int, int) override {}

private:
    void negotiateSize();
    void callLifeCycle(const char* name, int argCount);
    void callFocusCallback(const char* name);
    void releaseUnboundedDrag();

    lua_State* L_ = nullptr;
    bool ownsState_ = false;
    bool fitToDisplayPending_ = false;
    juce::ComponentBoundsConstrainer constraints_;
    std::unique_ptr<juce::ResizableCornerComponent> resizeCorner_;
    double luaTimerInterval_ = 0.0;
    double lastTickTime_ = 0.0;
    double tickCarry_ = 0.0;
    float wheelFactor_ = 128.0f;
    Lock* lock_ = nullptr;
    bool ownsLock_ = false;
    juce::Component* runningModalDialog_ = nullptr;
    const juce::MouseEvent* currentMouseEvent_ = nullptr;
    juce::Point<int> lastMouseScreenPosition_;
    juce::Component* dragRedirect_ = nullptr;
    void (*deferredFunction_)(void*) = nullptr;
    void* deferredArgument_ = nullptr;
    float mouseWarpX_ = -1.0f;
    float mouseWarpY_ = -1.0f;
    bool unboundedDrag_ = false;
    bool keepCursorInPlace_ = true;
    std::string prelude_;
    std::string scriptPath_;
    bool inCallback_ = false;
    float scale_ = 1.0f;
    float baseWidth_ = 200.0f;
    float baseHeight_ = 200.0f;
    bool timerRunning_ = false;
    std::set<const juce::Image*> editableBitmaps_;

    // The text fields, each declared after its listener so that it goes first. A closed field's
    // editor may still be running the key press that closed it: it waits in retiredFields_ until
    // the message loop comes back.
    void retireTextField(std::shared_ptr<void> editor, std::shared_ptr<void> listener);
    void reportTextSize(juce::TextEditor& editor, int& lastWidth, int& lastHeight);
    MultiLineTextEditor::Listener multiLineListener_{*this};
    std::shared_ptr<MultiLineTextEditor> multiLineField_;
    int lastTextWidth_ = 0;
    int lastTextHeight_ = 0;
    std::unique_ptr<LuaTextFieldListener> textFieldListener_;
    std::unique_ptr<TabAwareTextEditor> textField_;
    int lastTextFieldHeight_ = 0;
    int lastTextFieldWidth_ = 0;
    const juce::TextEditor* endingTextField_ = nullptr;
    const juce::TextEditor* endingMultiLineField_ = nullptr;
    std::vector<std::shared_ptr<void>> retiredFields_;
};

// Sets "LuaCurrentComponent" for its lifetime and restores what was there before.
class CurrentComponentScope {
public:
    CurrentComponentScope(lua_State* L, LuaComponent* component);
    ~CurrentComponentScope();
    CurrentComponentScope(const CurrentComponentScope&) = delete;
    CurrentComponentScope& operator=(const CurrentComponentScope&) = delete;

private:
    lua_State* L_;
    int saved_ = LUA_NOREF;
};

// The component whose callback runs, else the state's main one; with required, a Lua error when
// there is none.
LuaComponent* getCurrentLuaComponent(lua_State* L, bool required);
// The state's main component; with required, a Lua error when there is none (also after it was
// destroyed).
LuaComponent* getMainLuaComponent(lua_State* L, bool required);

// Installs, in their order, the functions, classes and metatables every GUI state carries.
void installLuaComponentInterface(lua_State* L);

} // namespace qel
