// The look of script-built context menus and their header, spacer and separator rows.
#include "gui/context_menu_look.h"

#include <algorithm>

namespace qel::ui {
namespace {

// Outline colour shared by the menu window's border and the drawn separator rows.
const juce::Colour kOutlineGrey(0xff808080);

// A row's font never grows taller than its row leaves room for.
juce::Font fittedToRow(juce::Font font, int rowHeight)
{
    // A row leaves its font at most 1/1.3 of its height: a 17-pixel row caps the font at about
    // 13.1 pixels, so a 16-pixel font is cut to that and a 12-pixel one is kept.
    const float limit = static_cast<float>(rowHeight) / 1.3f;
    if (font.getHeight() > limit)
        font.setHeight(limit);
    return font;
}

} // namespace

ContextMenuLook::~ContextMenuLook() = default;

void ContextMenuLook::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // The window's own colour is transparent: only the rounded shape shows.
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    // Inset by one pixel, so the one-pixel outline, which is centred on the shape's edge, stays
    // inside the window.
    const juce::Rectangle<float> shape(1.0f, 1.0f, static_cast<float>(width - 2), static_cast<float>(height - 2));
    g.setColour(backgroundColour);
    g.fillRoundedRectangle(shape, 5.0f);
    g.setColour(kOutlineGrey);
    g.drawRoundedRectangle(shape, 5.0f, 1.0f);
}

void ContextMenuLook::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                        bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                        const juce::String& text, const juce::String& shortcutKeyText,
                                        const juce::Drawable* icon, const juce::Colour* textColour)
{
    const int x = area.getX();
    const int y = area.getY();
    const int w = area.getWidth();
    const int h = area.getHeight();
    // A negative row height is treated as zero, so the sizes derived from it below never go
    // negative.
    const int rowHeight = std::max(0, h);

    if (isSeparator) {
        // A dark line over a light one, as an engraving.
        const int top = std::min(rowHeight, rowHeight / 2 - 1);
        const int lineWidth = std::max(0, w - 10);
        g.setColour(juce::Colour(0x33000000));
        g.fillRect(x + 5, y + top, lineWidth, std::min(1, rowHeight - top));
        // The light line is drawn only when at least one pixel of the row is left under the dark
        // one.
        const int below = std::min(1, rowHeight - top - 1);
        if (below > 0) {
            g.setColour(juce::Colour(0x66ffffff));
            g.fillRect(x + 5, y + top + 1, lineWidth, below);
        }
        return;
    }

    const juce::Colour colour = textColour ? *textColour : findColour(juce::PopupMenu::textColourId);
    // Text rows are inset two pixels on each side; the highlight fills only this inner row.
    const int innerWidth = std::max(0, w - 4);
    const juce::Rectangle<int> row(x + 2, y, innerWidth, rowHeight);
    if (isHighlighted) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(row);
        g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
    } else {
        g.setColour(colour);
    }
    // After the colour: the opacity belongs to the fill, so text, tick and arrow all fade.
    if (!isActive)
        g.setOpacity(0.3f);

    // The look's font, shrunk to fit this row, so a large script font cannot overflow the fixed
    // row height.
    const juce::Font rowFont = fittedToRow(getPopupMenuFont(), h);
    g.setFont(rowFont);

    // The icon column is 5/4 of the row height. A 17-pixel row gives 21 pixels, and an icon is
    // drawn in 11 by 7 pixels inside it, with a 5-pixel margin.
    const int iconWidth = std::min(innerWidth, (5 * rowHeight) / 4);
    if (icon) {
        // The max with 10 keeps the icon area from getting a negative size on tiny rows.
        const juce::Rectangle<int> iconArea(x + 7, y + 5, std::max(iconWidth, 10) - 10, std::max(h, 10) - 10);
        icon->drawWithin(g, iconArea.toFloat(),
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    } else if (isTicked) {
        const juce::Path tick = getTickShape(1.0f);
        const juce::Rectangle<float> tickArea(static_cast<float>(x + 6), static_cast<float>(y + 4), 9.0f,
                                              static_cast<float>(std::max(0, rowHeight - 8)));
        g.fillPath(tick, tick.getTransformToScaleToFit(tickArea, true));
    }

    // The room right of the icon column, less the arrow when there is one; the shortcut text is
    // right-aligned within it.
    int spaceRight = innerWidth - iconWidth;
    if (hasSubMenu) {
        const float ascent = getPopupMenuFont().getAscent();
        // The arrow is half the font's ascent wide, but never wider than the room that is left.
        const int arrowWidth = std::min(spaceRight, static_cast<int>(0.5f * ascent));
        const float arrowX = static_cast<float>(x + 2 + innerWidth - arrowWidth) - 3.0f;
        const auto centreY = static_cast<float>(y + rowHeight / 2);
        juce::Path arrow;
        arrow.addTriangle(arrowX, centreY - 0.225f * ascent, arrowX, centreY + 0.225f * ascent,
                          arrowX + 0.25f * ascent, centreY);
        g.fillPath(arrow);
        spaceRight -= arrowWidth;
    }

    // The indent is fixed, so labels line up whether or not a row has a tick or an arrow.
    const int indent = std::min(18, innerWidth);
    g.drawFittedText(text, juce::Rectangle<int>(x + 2 + indent, y, innerWidth - indent, rowHeight),
                     juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty()) {
        juce::Font shortcutFont = rowFont;
        // Shortcut text is three quarters of the row font's height and slightly narrowed, so it
        // reads as secondary.
        shortcutFont.setHeight(shortcutFont.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale(0.95f);
        g.setFont(shortcutFont);
        g.drawText(shortcutKeyText, juce::Rectangle<int>(x + 2 + iconWidth, y, spaceRight, rowHeight),
                   juce::Justification::centredRight, true);
    }
}

juce::Font ContextMenuLook::getPopupMenuFont()
{
    return font;
}

void ContextMenuLook::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                                int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth,
                                                    idealHeight);
    // Every row is widened to the script's minimum width. Text rows get the fixed row height
    // whatever their font, while separators keep the base look's height.
    idealWidth = std::max(idealWidth, minWidth);
    if (!isSeparator)
        idealHeight = kContextMenuRowHeight;
}

int ContextMenuLook::getMenuWindowFlags()
{
    // The native drop shadow is requested only when the script left hasShadow on; otherwise no
    // extra window flags are set.
    return hasShadow ? juce::ComponentPeer::windowHasDropShadow : 0;
}

bool ContextMenuLook::shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&)
{
    // Always true, so the menu follows the scale transform of the component that opened it.
    return true;
}

CustomHeaderItemComponent::CustomHeaderItemComponent(const juce::String& label)
    : juce::PopupMenu::CustomComponent(false)
{
    setName(label);
}

CustomHeaderItemComponent::~CustomHeaderItemComponent() = default;

void CustomHeaderItemComponent::paint(juce::Graphics& g)
{
    juce::LookAndFeel& look = getLookAndFeel();
    // The same fitting as plain rows, then bold.
    g.setFont(fittedToRow(look.getPopupMenuFont(), getHeight()).boldened());
    g.setColour(look.findColour(juce::PopupMenu::headerTextColourId));
    // The label starts 6 pixels in and leaves 10 pixels free on the right.
    g.drawFittedText(getName(), juce::Rectangle<int>(6, 0, getWidth() - 16, getHeight()),
                     juce::Justification::centredLeft, 1);
}

void CustomHeaderItemComponent::getIdealSize(int& width, int& height)
{
    idealSizeIn(getLookAndFeel(), width, height);
}

void CustomHeaderItemComponent::idealSizeIn(juce::LookAndFeel& look, int& width, int& height) const
{
    // Measured as a plain text row of the given look, so it gets that look's font and minimum
    // width. Its height is then fixed and its width grows by a quarter: 80 becomes 100.
    look.getIdealPopupMenuItemSize(getName(), false, -1, width, height);
    height = kContextMenuRowHeight;
    // Bold text needs the room plain text would not.
    width += width / 4;
}

CustomSpacerItemComponent::CustomSpacerItemComponent(int rowHeight)
    : juce::PopupMenu::CustomComponent(false), height(rowHeight)
{
}

CustomSpacerItemComponent::~CustomSpacerItemComponent() = default;

void CustomSpacerItemComponent::getIdealSize(int& width, int& rowHeight)
{
    // Three pixels wide, as the type's comment says, and only the stored height counts.
    width = 3;
    rowHeight = height;
}

CustomSeparatorItemComponent::CustomSeparatorItemComponent(int rowHeight)
    : juce::PopupMenu::CustomComponent(false), height(rowHeight)
{
}

CustomSeparatorItemComponent::~CustomSeparatorItemComponent() = default;

void CustomSeparatorItemComponent::paint(juce::Graphics& g)
{
    // The middle is taken in whole pixels: a 9-pixel row draws its line at y 4.
    const auto middle = static_cast<float>(getHeight() / 2);
    g.setColour(kOutlineGrey);
    g.drawLine(0.0f, middle, static_cast<float>(getWidth()), middle, 1.0f);
}

void CustomSeparatorItemComponent::getIdealSize(int& width, int& rowHeight)
{
    width = 3;
    rowHeight = height;
}

} // namespace qel::ui
