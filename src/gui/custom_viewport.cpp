// The viewport GUI scripts make: its defaults, its owned content and its scroll bars' styling.
#include "gui/custom_viewport.h"

#include "gui/widget_options.h"

#include <cmath>
#include <cstdint>

namespace qel {

CustomViewport::CustomViewport()
{
    getVerticalScrollBar().setLookAndFeel(&scrollBarLook);
    getHorizontalScrollBar().setLookAndFeel(&scrollBarLook);
    setScrollBarThickness(10);
    setTrackColour(colourFromScriptNumber(0x2d2d2dff));
    setThumbColour(colourFromScriptNumber(0x1f4b6aff));
}

CustomViewport::~CustomViewport()
{
    delete ownedContent_.getComponent();
    // The look is a member and goes before the bars that use it.
    getVerticalScrollBar().setLookAndFeel(nullptr);
    getHorizontalScrollBar().setLookAndFeel(nullptr);
}

void CustomViewport::setLuaComponentContents(juce::Component* component)
{
    if (component && component == ownedContent_.getComponent())
        return;
    // The weak pointer clears itself as the component goes, so the viewport's own record does.
    delete ownedContent_.getComponent();
    ownedContent_ = nullptr;
    if (component) {
        setViewedComponent(component, true);
        ownedContent_ = component;
    }
}

void CustomViewport::setThumbColour(juce::Colour colour)
{
    getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, colour);
    getHorizontalScrollBar().setColour(juce::ScrollBar::thumbColourId, colour);
}

void CustomViewport::setTrackColour(juce::Colour colour)
{
    getVerticalScrollBar().setColour(juce::ScrollBar::backgroundColourId, colour);
    getHorizontalScrollBar().setColour(juce::ScrollBar::backgroundColourId, colour);
}

void CustomViewport::setScrollBarAutoHide(bool autoHide)
{
    getVerticalScrollBar().setAutoHide(autoHide);
    getHorizontalScrollBar().setAutoHide(autoHide);
    // Whether a bar takes room is decided by the layout.
    resized();
}

} // namespace qel
