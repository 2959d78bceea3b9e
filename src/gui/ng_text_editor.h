// qel::NGTextEditor: the single-line text entry scripts own as objects of the global class
// "NGTextEditor", reporting the end of each edit to callbacks.heavyControlCallback.
#pragma once

#include "platform/threads.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

namespace qel {

class NGTextEditor : public juce::TextEditor, public juce::TextEditor::Listener {
public:
    // Callbacks run on L (the state of the GUI, whatever coroutine made the editor), under lock
    // when there is one.
    NGTextEditor(lua_State* L, Lock* lock);
    ~NGTextEditor() override;

    // Binds the global class "NGTextEditor" on L; its editors report on L under lock.
    static void Register(lua_State* L, Lock* lock);

    virtual void tabPressed(bool shiftDown);
    void textEditorTextChanged(juce::TextEditor&) override {}
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override {}

    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

    void setMargins(int left, int right);
    void setClearSelectionOnFocusLost(bool clear) noexcept { clearSelectionOnFocusLost_ = clear; }
    void setFrame(int x, int y, int width, int height);
    void setEditorFont(const juce::Font& font);
    void setTextColour(juce::Colour colour);
    bool isEditing() const noexcept { return editing_; }

    // Ends the edit: the focus goes to the parent, then the script hears the reason.
    void stopEditing(const char* reason);

private:
    // Centres one line of the current font vertically between the margins.
    void updateBorder();

    lua_State* luaState_;
    Lock* lock_;
    int leftMargin_ = 0;
    int rightMargin_ = 0;
    bool clearSelectionOnFocusLost_ = true;
    bool editing_ = false;
};

} // namespace qel
