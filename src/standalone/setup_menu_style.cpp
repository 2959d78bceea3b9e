// The setup dialog's look.
#include "standalone/setup_menu_style.h"

#include <algorithm>

namespace qel {
namespace {

const juce::Colour kMenuText(33, 33, 33);
const juce::Colour kMenuHighlight(224, 224, 224);
const juce::Colour kMenuBackground(238, 238, 238);
const juce::Colour kArrow(97, 97, 97);
const juce::Colour kThumb(117, 117, 117);

} // namespace

SetupMenuStyle::SetupMenuStyle()
{
    // The standard item drawing reads these: the menu's colours are fixed whatever an item asks.
    setColour(juce::PopupMenu::textColourId, kMenuText);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, kMenuHighlight);
    setColour(juce::PopupMenu::highlightedTextColourId, kMenuText);
    setColour(juce::PopupMenu::backgroundColourId, kMenuBackground);
}

juce::Font SetupMenuStyle::font()
{
    // One font for the labels, the box texts and the popup menu items: the panel gives it to its
    // labels, and the boxes and menus get it through the overrides below.
    return juce::Font("Helvetica", 12.0f, juce::Font::plain);
}

void SetupMenuStyle::drawComboBox(juce::Graphics& g, int width, int height, bool /*isButtonDown*/, int /*buttonX*/,
                                  int /*buttonY*/, int /*buttonWidth*/, int /*buttonHeight*/, juce::ComboBox& box)
{
    // Only a background, an outline and an arrow are drawn, in the colours the box carries, so the
    // panel's colours reach it; the button state and button area are ignored.
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 2.0f);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // The outline is inset half a pixel so a 1-pixel line falls on whole pixels; std::max keeps
    // the sizes from going negative on an empty box.
    g.drawRoundedRectangle(0.5f, 0.5f, static_cast<float>(std::max(width - 1, 0)),
                           static_cast<float>(std::max(height - 1, 0)), 2.0f, 1.0f);
    juce::Path arrow;
    // A down-pointing arrow 10 wide and 6 high, 10 to 20 px from the right edge: in a 240 x 20 box
    // its corners are (220, 7), (230, 7) and (225, 13).
    arrow.addTriangle(static_cast<float>(width - 20), 7.0f, static_cast<float>(width - 10), 7.0f,
                      static_cast<float>(width - 15), 13.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrow);
}

juce::Font SetupMenuStyle::getComboBoxFont(juce::ComboBox& /*box*/)
{
    return font();
}

void SetupMenuStyle::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The text keeps clear of the arrow's 30 px on the right: 210 wide in a 240-wide box.
    label.setBounds(1, 2, box.getWidth() - 30, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

juce::Label* SetupMenuStyle::createComboBoxTextBox(juce::ComboBox& /*box*/)
{
    // A label with no name and no text; the combo box takes ownership of it.
    return new juce::Label(juce::String(), juce::String());
}

void SetupMenuStyle::drawPopupMenuBackground(juce::Graphics& g, int /*width*/, int /*height*/)
{
    g.fillAll(kMenuBackground);
}

juce::Font SetupMenuStyle::getPopupMenuFont()
{
    return font();
}

void SetupMenuStyle::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String& text, const juce::String& shortcutKeyText,
                                       const juce::Drawable* icon, const juce::Colour* /*textColour*/)
{
    juce::LookAndFeel_V4::drawPopupMenuItem(g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu,
                                            text, shortcutKeyText, icon, nullptr);
}

void SetupMenuStyle::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow)
{
    const float h = static_cast<float>(height);
    const float centre = static_cast<float>(width) / 2.0f;
    // The triangle is 0.6 h wide; an up arrow has its base at 0.6 h and its tip at 0.3 h, a down
    // arrow the reverse: for h = 10 the up arrow runs from y 6 up to y 3.
    const float a = isScrollUpArrow ? 0.6f * h : 0.3f * h;
    const float b = isScrollUpArrow ? 0.3f * h : 0.6f * h;
    juce::Path arrow;
    arrow.addTriangle(centre - 0.3f * h, a, centre + 0.3f * h, a, centre, b);
    g.setColour(kArrow.withAlpha(0.5f));
    g.fillPath(arrow);
}

void SetupMenuStyle::drawScrollbar(juce::Graphics& g, juce::ScrollBar& /*bar*/, int x, int y, int width, int height,
                                   bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool /*mouseDown*/)
{
    // Only the thumb is drawn, with no track: inset by 1 px, with round corners, lighter under the
    // mouse.
    const juce::Rectangle<int> thumb = vertical ? juce::Rectangle<int>(x, thumbStart, width, thumbSize)
                                                : juce::Rectangle<int>(thumbStart, y, thumbSize, height);
    g.setColour(mouseOver ? kThumb.brighter(0.25f) : kThumb);
    g.fillRoundedRectangle(thumb.reduced(1).toFloat(), 4.0f);
}

} // namespace qel
