// qel::ui::TextboxDialog: the small modal window in which a GUI script asks the user for one line
// of text (platformGUI.showTextboxDialog), with its look and its Lua function.
#pragma once

#include "gui/lua_component.h"
#include "platform/threads.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <memory>

namespace qel::ui {

class TextboxDialog : public juce::Component, public juce::Button::Listener, public juce::TextEditor::Listener {
public:
    class Style : public juce::LookAndFeel_V4 {
    public:
        Style(TextboxDialog& owner, juce::Font labelFont, juce::Font buttonFont, juce::Colour buttonBorder);

        void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                  bool highlighted, bool down) override;
        juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
        void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
        juce::Font getLabelFont(juce::Label& label) override;

    private:
        TextboxDialog* owner_;
        juce::Font labelFont_;
        juce::Font buttonFont_;
        juce::Colour buttonBorder_;
    };

    // Builds the dialog from the options table at index of L; a missing font or a value of the
    // wrong kind raises a Lua error (and nothing is left behind).
    TextboxDialog(lua_State* L, int options);
    ~TextboxDialog() override;

    // Stores platformGUI.showTextboxDialog; the table "platformGUI" must exist.
    static void declare_lua(lua_State* L);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;

    juce::Label& label() noexcept { return label_; }
    juce::TextEditor& field() noexcept { return field_; }
    juce::TextButton& acceptButton() noexcept { return accept_; }
    juce::TextButton& cancelButton() noexcept { return cancel_; }
    juce::Colour backgroundColour() const noexcept { return background_; }

private:
    void acceptText();
    void cancel();
    void close();
    // Whether the callbacks' Lua state still exists (its component may have gone).
    bool stateAlive() const noexcept { return !owned_ || owner_ != nullptr; }

    std::unique_ptr<Style> look_;
    juce::Label label_;
    juce::TextEditor field_;
    juce::TextButton accept_;
    juce::TextButton cancel_;
    juce::Colour background_{0xFF252525};
    Lock* lock_ = nullptr;
    // The callbacks run on the GUI's own state, never on a coroutine that opened the dialog.
    lua_State* L_ = nullptr;
    int acceptCallback_ = LUA_NOREF;
    int cancelCallback_ = LUA_NOREF;
    juce::Component::SafePointer<LuaComponent> owner_;
    bool owned_ = false;
    bool closing_ = false;
};

} // namespace qel::ui
