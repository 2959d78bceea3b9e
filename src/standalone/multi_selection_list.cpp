// The setup dialog's list of checkable rows.
#include "standalone/multi_selection_list.h"

#include <algorithm>

namespace qel {
namespace {

const juce::Colour kBackground(245, 245, 245);
const juce::Colour kOutline(189, 189, 189);
const juce::Colour kUnchecked(158, 158, 158);

} // namespace

// The list is its own model, so its rows are names_. Clicking toggles a row instead of replacing
// the selection, which makes each row behave as a checkbox.
MultiSelectionList::MultiSelectionList()
    : juce::ListBox(juce::String(), nullptr)
{
    setModel(this);
    setMultipleSelectionEnabled(true);
    setClickingTogglesRowSelection(true);
    setOutlineThickness(1);
    setColour(juce::ListBox::backgroundColourId, kBackground);
    setColour(juce::ListBox::outlineColourId, kOutline);
}

MultiSelectionList::~MultiSelectionList()
{
    // A click still waiting to be reported would otherwise reach handleAsyncUpdate on a destroyed
    // list. Dropping the model stops the base list box calling back into this object.
    cancelPendingUpdate();
    setModel(nullptr);
}

void MultiSelectionList::addItem(const std::string& name, bool checked)
{
    names_.push_back(name);
    // updateContent has to run before selectRow so the list box knows the new row; without it, the
    // index names_.size() - 1 would be out of range.
    updateContent();
    if (checked) {
        selectRow(static_cast<int>(names_.size()) - 1, true, false);
        updateContent();
    }
}

void MultiSelectionList::clearItems()
{
    names_.clear();
    updateContent();
}

void MultiSelectionList::addListener(Listener* listener)
{
    // A null listener is ignored.
    if (listener != nullptr && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void MultiSelectionList::removeListener(Listener* listener)
{
    // Removing a listener that was never added changes nothing.
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

int MultiSelectionList::getNumRows()
{
    return static_cast<int>(names_.size());
}

void MultiSelectionList::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool checked)
{
    if (row < 0 || row >= getNumRows())
        return;
    g.setColour(kBackground);
    g.fillRect(0, 0, width, height);
    g.setColour(checked ? juce::Colours::black : kUnchecked);
    // The box is a square of height - 10 at (5, 4). For example, a 20-pixel row gives a 10-pixel
    // box ending at x 15, y 14, and a tick from (7, 9) through (10, 11) to (12, 6). The text
    // starts at x 25, clear of the box.
    const float box = static_cast<float>(height - 10);
    g.drawRoundedRectangle(5.0f, 4.0f, box, box, 3.0f, 1.0f);
    if (checked) {
        juce::Path tick;
        tick.startNewSubPath(7.0f, static_cast<float>(height - 11));
        tick.lineTo(10.0f, static_cast<float>(height - 9));
        tick.lineTo(static_cast<float>(height - 8), 6.0f);
        g.strokePath(tick, juce::PathStrokeType(1.5f));
    }
    g.setFont(juce::Font("Helvetica", 12.0f, juce::Font::plain));
    g.drawText(juce::String::fromUTF8(names_[static_cast<std::size_t>(row)].c_str()), 25, 0, width - 25, height,
               juce::Justification::centredLeft, true);
}

void MultiSelectionList::listBoxItemClicked(int /*row*/, const juce::MouseEvent& /*event*/)
{
    // The list box has toggled the row already; the listeners hear of it once the clicks settle.
    triggerAsyncUpdate();
}

void MultiSelectionList::handleAsyncUpdate()
{
    // A listener may close the dialog, and this list with it: nothing of it is touched then.
    const juce::Component::SafePointer<juce::Component> alive(this);
    // Walking from the back and rechecking the bound lets a listener remove itself or others
    // during its call without an index running past the shrunken vector.
    for (std::size_t i = listeners_.size(); i-- > 0;) {
        if (i >= listeners_.size())
            continue;
        listeners_[i]->selectionChanged(*this);
        if (alive == nullptr)
            return;
    }
}

} // namespace qel
