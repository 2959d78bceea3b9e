// The overlapping layout of a viewport's scroll bars, laid over JUCE's own after each of its
// layouts.
#include "gui/scroll_bar_overlap.h"

namespace qel {

ScrollBarOverlap::ScrollBarOverlap(juce::Viewport& viewport) : viewport_(&viewport) {}

// detach reaches only targets that are still alive, because each watched SafePointer has already
// become null if its component was deleted.
ScrollBarOverlap::~ScrollBarOverlap() { detach(); }

void ScrollBarOverlap::setEnabled(bool overlap)
{
    // Repeating the current state does nothing, so no extra layout happens; a viewport that is
    // already gone ignores every call.
    if (overlap == enabled_ || !viewport_)
        return;
    // enabled_ is set before layOut because layOut returns at once while it is false.
    enabled_ = overlap;
    if (enabled_) {
        attach();
        layOut();
    } else {
        // The listeners are taken off first, so the bar moves that JUCE's own layout makes no
        // longer call back into layOut.
        detach();
        // JUCE's own layout, from scratch.
        viewport_->resized();
    }
}

// The viewed component's parent is JUCE's inner holder. With no viewed component, the first child
// that is not a bar is taken as the holder, and null means no holder was found.
juce::Component* ScrollBarOverlap::contentHolder() const
{
    if (juce::Component* content = viewport_->getViewedComponent())
        return content->getParentComponent();
    juce::ScrollBar* bars[] = {&viewport_->getVerticalScrollBar(), &viewport_->getHorizontalScrollBar()};
    for (juce::Component* child : viewport_->getChildren())
        if (child != bars[0] && child != bars[1])
            return child;
    return nullptr;
}

void ScrollBarOverlap::attach()
{
    detach();
    // The slot order is fixed: 0 is the viewport, 1 the vertical bar, 2 the horizontal bar and 3
    // the holder. detach relies on slots 1 and 2 being the scroll bars.
    juce::Component* targets[4] = {viewport_.getComponent(), &viewport_->getVerticalScrollBar(),
                                   &viewport_->getHorizontalScrollBar(), contentHolder()};
    for (int i = 0; i < 4; ++i) {
        watched_[i] = targets[i];
        if (targets[i])
            targets[i]->addComponentListener(this);
    }
    // JUCE hands the ranges it set to the bars' listeners at the end of each of its layouts.
    viewport_->getVerticalScrollBar().addListener(this);
    viewport_->getHorizontalScrollBar().addListener(this);
}

void ScrollBarOverlap::detach()
{
    for (int i = 0; i < 4; ++i) {
        if (juce::Component* target = watched_[i].getComponent()) {
            target->removeComponentListener(this);
            // Only slots 1 and 2 also had a ScrollBar listener added, so only they are cast and
            // released here.
            if (i == 1 || i == 2)
                static_cast<juce::ScrollBar*>(target)->removeListener(this);
        }
        watched_[i] = nullptr;
    }
}

void ScrollBarOverlap::componentBeingDeleted(juce::Component& component)
{
    // Only the viewport's own deletion switches the overlap off. A deleted bar or holder just
    // nulls its SafePointer, and the next layOut re-attaches because the watched pointers no
    // longer match.
    if (&component == viewport_.getComponent()) {
        detach();
        enabled_ = false;
    }
}

void ScrollBarOverlap::layOut()
{
    // laying_ stops re-entry: the setBounds calls below fire componentMovedOrResized on watched
    // components, and those calls come straight back here.
    if (!enabled_ || laying_ || !viewport_)
        return;
    juce::Viewport& view = *viewport_;
    juce::Component* holder = contentHolder();
    if (!holder)
        return;
    const juce::ScopedValueSetter<bool> laying(laying_, true);
    // JUCE can swap the holder or the bars behind this object's back, so the listeners are moved
    // onto whatever the viewport holds now.
    if (watched_[1].getComponent() != &view.getVerticalScrollBar() ||
        watched_[2].getComponent() != &view.getHorizontalScrollBar() || watched_[3].getComponent() != holder)
        attach();

    const int width = view.getWidth();
    const int height = view.getHeight();
    const int thickness = view.getScrollBarThickness();
    juce::ScrollBar& hbar = view.getHorizontalScrollBar();
    juce::ScrollBar& vbar = view.getVerticalScrollBar();
    // A viewport no larger than one bar thickness in a direction shows no bars at all. For
    // example, with thickness 8, an 8×100 viewport hides both bars.
    const bool canShowAny = width > thickness && height > thickness;
    const bool canShowH = view.isHorizontalScrollBarShown() && canShowAny;
    const bool canShowV = view.isVerticalScrollBarShown() && canShowAny;
    // A bar that does not auto-hide shows whenever JUCE would show it; an auto-hiding bar shows
    // only if the overflow test below turns it on.
    bool hVisible = canShowH && !hbar.autoHides();
    bool vVisible = canShowV && !vbar.autoHides();

    const juce::Rectangle<int> area = view.getLocalBounds();
    juce::Component* content = view.getViewedComponent();
    if (content && !area.contains(content->getBounds())) {
        // Overflow is measured against the full area. For example, with width 200, content at x
        // -50 whose right edge is 300 makes the horizontal bar visible.
        hVisible = canShowH && (hVisible || content->getX() < 0 || content->getRight() > width);
        vVisible = canShowV && (vVisible || content->getY() < 0 || content->getBottom() > height);
    }
    // The holder takes the whole viewport, so the content no longer gives up room to the bars.
    holder->setBounds(area);

    juce::Rectangle<int> contentBounds;
    if (content)
        contentBounds = holder->getLocalArea(content, content->getLocalBounds());
    // The scroll position is the negated content offset. For example, content at x -40 in the
    // holder gives a range start of 40.
    const juce::Point<int> origin = -contentBounds.getPosition();

    // Placed as the ordinary layout places them on the full area, then moved inside it.
    const bool bottom = view.isHorizontalScrollbarAtBottom();
    const bool right = view.isVerticalScrollbarOnTheRight();
    // Both bars run the full length of their edge, so they overlap in the corner.
    hbar.setBounds(0, bottom ? height - thickness : 0, width, thickness);
    vbar.setBounds(right ? width - thickness : 0, 0, thickness, height);
    // Without notification: a changed range would scroll the content and start JUCE's layout over.
    hbar.setRangeLimits(0.0, contentBounds.getWidth(), juce::dontSendNotification);
    // The visible span is the full size. For example, 500-wide content in a 200-wide view at
    // origin 40 gives the range 40 to 240 of 0 to 500.
    hbar.setCurrentRange(origin.x, width, juce::dontSendNotification);
    vbar.setRangeLimits(0.0, contentBounds.getHeight(), juce::dontSendNotification);
    vbar.setCurrentRange(origin.y, height, juce::dontSendNotification);
    hbar.setVisible(hVisible);
    vbar.setVisible(vVisible);
}

} // namespace qel
