// Secondary windows that GUI scripts open: modal windows sharing the caller's Lua state, blocking
// dialogs with a state of their own, raw components, message boxes and the save-file chooser.
#pragma once

#include "platform/threads.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

namespace qel {

class LuaComponent;

// Tells a modal window's Lua close function its result, at most once. The function lives in the
// registry under this object's address until the object goes.
class LuaComponentModalState : public juce::ModalComponentManager::Callback {
public:
    LuaComponentModalState(Lock* lock, lua_State* state);
    ~LuaComponentModalState() override;
    void modalStateFinished(int result) override;

    bool done() const noexcept { return done_; }

private:
    Lock* lock_;
    lua_State* state_;
    bool done_ = false;
};

// The titled window of createModalWindow. Its content is not the toolkit window's to delete: the
// ways the window closes decide when the content goes.
class LuaDialogWindow : public juce::DialogWindow {
public:
    LuaDialogWindow(const juce::String& title, LuaComponent* content);
    ~LuaDialogWindow() override;
    void closeButtonPressed() override;

    LuaComponent* content() const noexcept { return content_; }
    LuaComponentModalState* modalState() const noexcept { return modalState_; }
    void setModalState(LuaComponentModalState* state) noexcept { modalState_ = state; }

private:
    LuaComponent* content_;
    LuaComponentModalState* modalState_ = nullptr;
};

// The borderless window of showModalDialog: no title bar, never consumes a key itself.
class TempDialogWindow : public juce::DialogWindow {
public:
    TempDialogWindow();
    ~TempDialogWindow() override;
    bool keyPressed(const juce::KeyPress&) override { return false; }
    juce::BorderSize<int> getContentComponentBorder() override { return {}; }
    void closeButtonPressed() override { setVisible(false); }
    // Starts dragging the window as a press on it would (the press came to its content).
    void startDragging(const juce::MouseEvent& event) { mouseDown(event); }
};

// Closes the modal windows whose content runs on L as closing them by their title bar would: the
// owner of a Lua state calls it before the state closes, for the windows its script left open.
void closeModalWindowsOn(lua_State* L);

// Whether the save-file chooser may use a desktop program (kdialog, zenity) where one is
// installed; the tests turn it off so that the toolkit's own browser shows on every machine.
void setNativeFileChooserAllowed(bool allowed) noexcept;

// The bitmap functions, then createModalWindow, closeModalWindow, createRawLuaComponent,
// showModalDialog, closeModalDialog, startDraggingWindow, the message boxes and showSaveDialog in
// platformGUI.
void registerBitmapAndWindowFunctions(lua_State* L);

} // namespace qel
