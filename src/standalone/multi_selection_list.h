// A list box of checkable rows: a click toggles a row, and the user's clicks (never the program's
// own selection changes) reach the listeners once per burst, asynchronously.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace qel {

class MultiSelectionList : public juce::ListBox, public juce::ListBoxModel, public juce::AsyncUpdater {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void selectionChanged(MultiSelectionList& list) = 0;
    };

    MultiSelectionList();
    ~MultiSelectionList() override;

    // Appends a row; a selected one is selected without scrolling and without deselecting others.
    void addItem(const std::string& name, bool checked);
    void clearItems();
    const std::vector<std::string>& itemNames() const noexcept { return names_; }

    // A listener is added once however often it is given.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool checked) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
    void handleAsyncUpdate() override;

private:
    std::vector<std::string> names_;
    std::vector<Listener*> listeners_;
};

} // namespace qel
