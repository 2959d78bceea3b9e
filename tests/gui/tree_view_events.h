// Synthetic mouse gestures on a tree view's content, as the toolkit delivers them, for the tree-view
// tests.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel::test {

class TreeViewMouse {
public:
    explicit TreeViewMouse(juce::Component& content) : content_(content) {}

    // Press and release at (x, y) of the content, the press being the clicks-th of a series.
    void click(int x, int y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
    {
        const juce::Point<float> at = point(x, y);
        content_.mouseDown(event(at, at, mods, clicks, false));
        content_.mouseUp(event(at, at, mods, clicks, false));
    }
    // A double click as the toolkit gives it: two presses, then the double-click call.
    void doubleClick(int x, int y)
    {
        click(x, y);
        click(x, y, juce::ModifierKeys::leftButtonModifier, 2);
        const juce::Point<float> at = point(x, y);
        content_.mouseDoubleClick(event(at, at, juce::ModifierKeys::leftButtonModifier, 2, false));
    }
    // A press at (x, y) dragged by (dx, dy), then released.
    void drag(int x, int y, int dx, int dy)
    {
        const juce::Point<float> from = point(x, y), to = point(x + dx, y + dy);
        const auto mods = juce::ModifierKeys::leftButtonModifier;
        content_.mouseDown(event(from, from, mods, 1, false));
        content_.mouseDrag(event(to, from, mods, 1, true));
        content_.mouseUp(event(to, from, mods, 1, true));
    }

    juce::MouseEvent event(juce::Point<float> at, juce::Point<float> down, juce::ModifierKeys mods, int clicks,
                           bool dragged) const
    {
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                juce::MouseInputSource::defaultTiltY, &content_, &content_, now, down, now, clicks,
                                dragged);
    }

private:
    static juce::Point<float> point(int x, int y) { return {static_cast<float>(x), static_cast<float>(y)}; }

    juce::Component& content_;
};

} // namespace qel::test
