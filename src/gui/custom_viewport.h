// qel::CustomViewport: the scrollable view GUI scripts make, with styled scroll bars and
// content it owns.
#pragma once

#include "gui/scroll_bar_look.h"
#include "gui/scroll_bar_overlap.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel {

class CustomViewport : public juce::Viewport {
public:
    // Thumb 0x1f4b6aff and track 0x2d2d2dff as scripts write colours; bars 10 pixels thick.
    CustomViewport();
    // The owned content goes first, then the bars' look, then the viewport.
    ~CustomViewport() override;

    // Deletes the content owned so far (unless it is this same component), then views and owns
    // component; null leaves the viewport empty.
    void setLuaComponentContents(juce::Component* component);
    juce::Component* ownedContent() const noexcept { return ownedContent_.getComponent(); }

    // Both scroll bars, ARGB.
    void setThumbColour(juce::Colour colour);
    void setTrackColour(juce::Colour colour);
    void setScrollBarAutoHide(bool autoHide);
    void setScrollBarsCanOverlapContent(bool overlap) { overlap_.setEnabled(overlap); }
    bool scrollBarsCanOverlapContent() const noexcept { return overlap_.isEnabled(); }

    ScrollBarLook scrollBarLook;

private:
    // Weak: JUCE deletes owned content itself when another component is viewed, and content may
    // be deleted by other means; the pointer then clears itself and nothing is deleted twice.
    juce::Component::SafePointer<juce::Component> ownedContent_;
    ScrollBarOverlap overlap_{*this};
};

} // namespace qel
