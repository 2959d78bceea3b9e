// The thumb drawing of qel::ScrollBarLook.
#include "gui/scroll_bar_look.h"

#include <algorithm>

namespace qel {

// A set source pointer takes precedence over the fixed colour even when the value it points to is
// 0, which gives a fully transparent thumb; only the fixed colour treats 0 as absent.
juce::Colour ScrollBarLook::thumbColour(const juce::ScrollBar& bar) const
{
    if (thumbColourSource)
        return juce::Colour(*thumbColourSource);
    if (fixedThumbColour != 0)
        return juce::Colour(fixedThumbColour);
    return bar.findColour(juce::ScrollBar::thumbColourId);
}

void ScrollBarLook::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                  bool vertical, int thumbStart, int thumbSize, bool, bool)
{
    // Inset by 2.5 on every side, so that the thumb floats in the middle of its track.
    juce::Rectangle<float> thumb;
    // The corner radius is a quarter of the track's full thickness, not of the inset thumb. For
    // example, a 12-pixel vertical track gives a thumb 7 wide with a corner radius of 3.
    float corner = 0.0f;
    if (vertical) {
        // The max with 0 keeps a track or thumb thinner than 5 pixels from getting a negative
        // size. For example, a thumbSize of 3 gives height 0, so nothing is filled.
        thumb = {static_cast<float>(x) + 2.5f, static_cast<float>(thumbStart) + 2.5f,
                 static_cast<float>(std::max(width - 5, 0)), static_cast<float>(std::max(thumbSize - 5, 0))};
        corner = static_cast<float>(width) * 0.25f;
    } else {
        thumb = {static_cast<float>(thumbStart) + 2.5f, static_cast<float>(y) + 2.5f,
                 static_cast<float>(std::max(thumbSize - 5, 0)), static_cast<float>(std::max(height - 5, 0))};
        corner = static_cast<float>(height) * 0.25f;
    }
    g.setColour(thumbColour(bar));
    g.fillRoundedRectangle(thumb, corner);
}

} // namespace qel
