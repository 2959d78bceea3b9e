// qel::ScrollBarOverlap: lets the scroll bars of any juce::Viewport lie over its content instead
// of taking room from it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel {

// Attached to one viewport (which must outlive it, or be deleted first: the attachment notices).
// While enabled, every layout the viewport makes is followed at once by this one: the content
// area keeps the viewport's full size whether bars are shown or not, a bar shows when the content
// overflows the full area (or always, where the bar does not auto-hide), and the bars lie inside
// the viewport along its right and bottom edges, over the content. Works on viewports this
// program does not make itself (a text editor's inner one), since JUCE's layout is left alone
// and only followed.
class ScrollBarOverlap : private juce::ComponentListener, private juce::ScrollBar::Listener {
public:
    explicit ScrollBarOverlap(juce::Viewport& viewport);
    ~ScrollBarOverlap() override;
    ScrollBarOverlap(const ScrollBarOverlap&) = delete;
    ScrollBarOverlap& operator=(const ScrollBarOverlap&) = delete;

    // Off by default; switching lays the viewport out again at once.
    void setEnabled(bool overlap);
    bool isEnabled() const noexcept { return enabled_; }

private:
    void layOut();
    void attach();
    void detach();
    juce::Component* contentHolder() const;

    void componentMovedOrResized(juce::Component&, bool, bool) override { layOut(); }
    void componentVisibilityChanged(juce::Component&) override { layOut(); }
    void componentBeingDeleted(juce::Component& component) override;
    void scrollBarMoved(juce::ScrollBar*, double) override { layOut(); }

    juce::Component::SafePointer<juce::Viewport> viewport_;
    // What the listeners are attached to, so that they can be taken off again.
    juce::Component::SafePointer<juce::Component> watched_[4];
    bool enabled_ = false;
    bool laying_ = false;
};

} // namespace qel
