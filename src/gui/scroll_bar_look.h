// qel::ScrollBarLook: the scroll-bar look of script-made viewports and views, a rounded thumb in
// one colour and nothing else.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel {

class ScrollBarLook : public juce::LookAndFeel_V4 {
public:
    // ARGB; 0 means none.
    juce::uint32 fixedThumbColour = 0;
    // An ARGB colour owned by someone else, read at every drawing (a view whose colour a script
    // changes points here); null means none.
    const juce::uint32* thumbColourSource = nullptr;

    // The thumb's colour: the source's, else the fixed one, else the bar's thumbColourId. Hovering
    // and pressing leave it as it is.
    juce::Colour thumbColour(const juce::ScrollBar& bar) const;

    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                       int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;
};

} // namespace qel
