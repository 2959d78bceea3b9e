// The setup dialog's look: flat light combo boxes, popup menus and scroll bars in fixed colours,
// with "Helvetica" 12.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel {

// A LookAndFeel_V4 with fixed light colours, set on the setup panel, its combo boxes and its
// lists; whatever it does not override is drawn as LookAndFeel_V4 draws it.
class SetupMenuStyle : public juce::LookAndFeel_V4 {
public:
    SetupMenuStyle();

    // Static so the panel's labels can take the same font without going through a style object.
    static juce::Font font();

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonWidth, int buttonHeight, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox& box) override;

    // Popup menus get a flat background, the shared font, items in the fixed colours and
    // half-transparent scroll arrows.
    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow) override;

    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                       int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;
};

} // namespace qel
