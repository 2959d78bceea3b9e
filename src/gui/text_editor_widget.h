// qel::ui::TextEditor: the free-standing multi-line text editor GUI scripts place with
// platformGUI.createTextEditor, with its own look and a focus-lost callback.
#pragma once

#include "gui/scroll_bar_overlap.h"
#include "platform/threads.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

namespace qel::ui {

class TextEditor : public juce::TextEditor, public juce::TextEditor::Listener {
public:
    // A rounded background over a square fill, a rounded one-pixel outline and a thin vertical
    // scroll bar drawn as a rounded thumb.
    class LookAndFeel : public juce::LookAndFeel_V4 {
    public:
        juce::Colour squareBackgroundColor{0xff262525};
        float cornerRadius = 2.0f;

        void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                           int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;
        int getMinimumScrollbarThumbSize(juce::ScrollBar&) override { return 25; }
        int getDefaultScrollbarWidth() override { return 5; }
        void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
        void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    };

    TextEditor();
    ~TextEditor() override;

    // Reads font, colours and corner radius from the options table at index.
    void applyOptions(lua_State* L, int options);
    // Keeps a registry reference to the value at index (nil included), releasing the one held.
    void setFocusLostCallback(lua_State* L, int index);
    void setLuaLock(Lock* lock) noexcept { luaLock_ = lock; }
    // Ends the focus-lost reports and drops the callback; the editor stays editable.
    void cleanUp();

    void setCursorAtMousePosition(int x, int y);
    int scrollPosition() const;
    void setScrollPosition(int y);

    LookAndFeel& look() noexcept { return look_; }
    int focusLostReference() const noexcept { return focusLostCallback_; }

    void textEditorFocusLost(juce::TextEditor&) override;

private:
    juce::Viewport* textViewport() const;

    LookAndFeel look_;
    lua_State* callbackState_ = nullptr;
    int focusLostCallback_ = LUA_NOREF;
    Lock* luaLock_ = nullptr;
    // Lays the inner viewport's bars over the text instead of beside it.
    ScrollBarOverlap overlap_;
};

} // namespace qel::ui

namespace qel {

// The class platformGUI.createTextEditor and its methods.
void registerTextEditorLua(lua_State* L);

} // namespace qel
