// The look of script-built context menus and their three non-selectable row kinds: headers,
// spacers and drawn separators.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel::ui {

// Every text row of a script menu is this tall, whatever its font.
inline constexpr int kContextMenuRowHeight = 17;

// A rounded, outlined menu window in a colour of the script's, fixed-height rows widened to a
// minimum width, the native shadow on request, scaled with the component that opened it. The
// menu builder writes the members and colours once, before the menu opens.
class ContextMenuLook : public juce::LookAndFeel_V4 {
public:
    ContextMenuLook() = default;
    ~ContextMenuLook() override;

    juce::Font font;
    juce::Colour backgroundColour = juce::Colours::transparentBlack;
    bool hasShadow = true;
    int minWidth = 0;

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    int getMenuWindowFlags() override;
    bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options& options) override;
};

// A bold label row in the header colour; clicking it chooses nothing.
class CustomHeaderItemComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit CustomHeaderItemComponent(const juce::String& label);
    ~CustomHeaderItemComponent() override;

    void paint(juce::Graphics& g) override;
    void getIdealSize(int& width, int& height) override;
    // The size the row asks of a menu drawn by look (the menu window's look, which the row only
    // reaches once it sits in that window).
    void idealSizeIn(juce::LookAndFeel& look, int& width, int& height) const;
};

// An empty row of a given height; three pixels wide, so it never widens the menu.
class CustomSpacerItemComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit CustomSpacerItemComponent(int height);
    ~CustomSpacerItemComponent() override;

    void getIdealSize(int& width, int& height) override;

    const int height;
};

// A row of a given height with a grey line through its middle.
class CustomSeparatorItemComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit CustomSeparatorItemComponent(int height);
    ~CustomSeparatorItemComponent() override;

    void paint(juce::Graphics& g) override;
    void getIdealSize(int& width, int& height) override;

    const int height;
};

} // namespace qel::ui
