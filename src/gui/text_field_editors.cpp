// The field editors' shared looks and their Tab, insertion and visible-area events.
#include "gui/text_field_editors.h"

#include <algorithm>

namespace qel {

ScriptTextFieldEditor::ScriptTextFieldEditor(bool popupMenu) : juce::TextEditor(juce::String(), 0)
{
    // The script draws the field itself; only the selection and the caret show.
    for (const int id : {backgroundColourId, outlineColourId, focusedOutlineColourId, shadowColourId, textColourId,
                         highlightedTextColourId})
        setColour(id, juce::Colours::transparentBlack);
    const auto grey = static_cast<juce::uint8>(200);
    setColour(highlightColourId, juce::Colour(grey, grey, grey, static_cast<juce::uint8>(128)));
    juce::LookAndFeel::getDefaultLookAndFeel().setColour(juce::CaretComponent::caretColourId,
                                                          juce::Colour(grey, grey, grey));
    setIndents(0, 0);
    setScrollbarsShown(false);
    setVisible(false);
    setPopupMenuEnabled(popupMenu);

    viewport_ = dynamic_cast<juce::Viewport*>(getChildComponent(0));
    if (viewport_) {
        textHolder_ = viewport_->getViewedComponent();
        viewport_->addComponentListener(this);
        if (textHolder_)
            textHolder_->addComponentListener(this);
    }
}

ScriptTextFieldEditor::~ScriptTextFieldEditor()
{
    // JUCE's destructor deletes the viewport and the holder after this part of the object is gone.
    if (textHolder_)
        textHolder_->removeComponentListener(this);
    if (viewport_)
        viewport_->removeComponentListener(this);
}

int ScriptTextFieldEditor::indexAtTextPoint(int x, int y) const
{
    // JUCE's own lookup takes editor coordinates: the border, the indents and the scroll come off.
    const juce::BorderSize<int> border = getBorder();
    const juce::Point<int> view = viewport_ ? viewport_->getViewPosition() : juce::Point<int>();
    return getTextIndexAt(x + getLeftIndent() + border.getLeft() - view.x, y + getTopIndent() + border.getTop() - view.y);
}

bool ScriptTextFieldEditor::keyPressed(const juce::KeyPress& key)
{
    if (fieldListener_ && key.getKeyCode() == juce::KeyPress::tabKey) {
        // The script moves between its fields itself; the focus stays.
        fieldListener_->textFieldTabPressed(*this, key.getModifiers().isShiftDown());
        return true;
    }
    return juce::TextEditor::keyPressed(key);
}

void ScriptTextFieldEditor::insertTextAtCaret(const juce::String& text)
{
    if (isReadOnly() || !isEnabled())
        return;
    juce::TextEditor::insertTextAtCaret(text);
    // JUCE tells its listeners later, through the message loop; the script hears it now as well.
    if (fieldListener_)
        fieldListener_->textEditorTextChanged(*this);
}

void ScriptTextFieldEditor::componentMovedOrResized(juce::Component&, bool, bool)
{
    // Worked out from the holder itself, as the viewport does: the viewport may hear of the move
    // after this listener. The field never shows scroll bars.
    if (!viewport_ || !textHolder_)
        return;
    const juce::Point<int> origin = -textHolder_->getPosition();
    const juce::Rectangle<int> area(origin.x, origin.y,
                                    std::min(textHolder_->getWidth() - origin.x, viewport_->getWidth()),
                                    std::min(textHolder_->getHeight() - origin.y, viewport_->getHeight()));
    if (area == lastVisibleArea_)
        return;
    lastVisibleArea_ = area;
    if (fieldListener_)
        fieldListener_->textFieldVisibleAreaChanged(area);
}

} // namespace qel
