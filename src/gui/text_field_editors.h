// The native editors of a Lua component's in-place text fields: the single-line and the multi-line
// field, twins that add Tab and visible-area events to JUCE's text editor.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel {

class LuaComponent;

// Registry keys that both fields of every component of a Lua state share: the owner the script
// named (nil while no field is open), its callback table and its flag bits.
inline constexpr const char* kTextFieldOwnerKey = "platformGUI_textFieldOwner";
inline constexpr const char* kTextFieldCallbacksKey = "platformGUI_textFieldCallbacks";
inline constexpr const char* kTextFieldFlagsKey = "platformGUI_textFieldFlags";
inline constexpr int kTextFieldMultiLine = 1;
inline constexpr int kTextFieldSelectAll = 2;
inline constexpr int kTextFieldReadOnly = 4;
// Return or Escape, having ended the field, goes on to the component's own key handling.
inline constexpr int kTextFieldPassKeyOn = 8;

// JUCE's editor events plus the two only the field editors raise.
class TextFieldListener : public juce::TextEditor::Listener {
public:
    ~TextFieldListener() override = default;
    virtual void textFieldTabPressed(juce::TextEditor& editor, bool shiftDown) = 0;
    // The part of the text that the field shows, in the text's own coordinates.
    virtual void textFieldVisibleAreaChanged(const juce::Rectangle<int>& area) = 0;
};

// What both field editors share: transparent looks, Tab handed to the listener, text changes
// reported at once, and the visible area watched. JUCE's editor scrolls a text holder inside its
// own viewport (its first child) and tells nobody; listening to both tells every scroll and resize.
class ScriptTextFieldEditor : public juce::TextEditor, private juce::ComponentListener {
public:
    ~ScriptTextFieldEditor() override;

    void setFieldListener(TextFieldListener* listener) noexcept { fieldListener_ = listener; }
    TextFieldListener* fieldListener() const noexcept { return fieldListener_; }

    // The viewport that scrolls the text.
    juce::Viewport* textViewport() const noexcept { return viewport_; }
    // The caret index nearest to a point of the text itself, wherever the view is scrolled.
    int indexAtTextPoint(int x, int y) const;

    bool keyPressed(const juce::KeyPress& key) override;
    void insertTextAtCaret(const juce::String& text) override;

protected:
    explicit ScriptTextFieldEditor(bool popupMenu);

private:
    void componentMovedOrResized(juce::Component& component, bool moved, bool resized) override;

    TextFieldListener* fieldListener_ = nullptr;
    juce::Viewport* viewport_ = nullptr;
    juce::Component* textHolder_ = nullptr;
    juce::Rectangle<int> lastVisibleArea_;
};

// The single-line field (multi-line too when its script asks): its popup menu is on.
class TabAwareTextEditor : public ScriptTextFieldEditor {
public:
    TabAwareTextEditor() : ScriptTextFieldEditor(true) {}
};

// The multi-line field; its listener lives in the component that shows it.
class MultiLineTextEditor : public ScriptTextFieldEditor {
public:
    MultiLineTextEditor() : ScriptTextFieldEditor(false) {}

    // Hands the field's events to the script's text-field callbacks of its component.
    class Listener : public TextFieldListener {
    public:
        explicit Listener(LuaComponent& component) noexcept : component_(component) {}
        void textEditorTextChanged(juce::TextEditor& editor) override;
        void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
        void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
        void textEditorFocusLost(juce::TextEditor& editor) override;
        void textFieldTabPressed(juce::TextEditor& editor, bool shiftDown) override;
        void textFieldVisibleAreaChanged(const juce::Rectangle<int>& area) override;

    private:
        LuaComponent& component_;
    };
};

// The single-line field's listener, owned by its component.
class LuaTextFieldListener : public TextFieldListener {
public:
    explicit LuaTextFieldListener(LuaComponent& component) noexcept : component_(component) {}
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;
    void textFieldTabPressed(juce::TextEditor& editor, bool shiftDown) override;
    void textFieldVisibleAreaChanged(const juce::Rectangle<int>& area) override;

private:
    LuaComponent& component_;
};

} // namespace qel
