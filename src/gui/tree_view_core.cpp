// The tree view beneath the scripts' tree view: layout, painting, mouse, keyboard and drag and drop.
#include "gui/tree_view_core.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <vector>

namespace juce {
namespace {

// An item operation that failed (a script's callback behind it) leaves the event handler here, so
// one faulty script never ends the program.
void reportHandlerFailure(const std::exception& error)
{
    // Writes the exception's message to standard error and flushes it at once, so the report is
    // not left in a buffer.
    std::fprintf(stderr, "Error in tree view callback:\n%s\n", error.what());
    std::fflush(stderr);
}

// Runs handle and catches std::exception and its subclasses; an exception of any other type still
// leaves the caller. The mouse, key and drag handlers below wrap their work in this.
template <class F>
void guarded(F&& handle)
{
    try {
        handle();
    } catch (const std::exception& error) {
        reportHandlerFailure(error);
    }
}

} // namespace

//==============================================================================
class QelTreeView::ContentComponent : public Component, public TooltipClient, public AsyncUpdater {
public:
    // The component that the viewport scrolls: it paints every row through the root item and keeps
    // a component for each row in view. The view creates it and hands it to its viewport, which
    // then owns it.
    explicit ContentComponent(QelTreeView& tree) : owner(tree) {}

    void paint(Graphics& g) override
    {
        // Positions are brought up to date before painting, since painting reads each item's y and
        // heights.
        if (QelTreeViewItem* root = owner.rootItem) {
            owner.recalculateIfNeeded();
            // With the root hidden, recalculateIfNeeded places the root at y = -itemHeight. Moving
            // the origin up by that height puts the first child at y 0. For example, with a root
            // 18 high, its first child sits at 18 relative to the root and is drawn at 0.
            if (!owner.rootItemVisible)
                g.setOrigin(0, -root->itemHeight);
            root->paintRecursively(g, getWidth());
        }
    }

    // Components are rebuilt later, on the message thread, and several resizes in a row lead to
    // one update.
    void resized() override { triggerAsyncUpdate(); }

    String getTooltip() override
    {
        // The tooltip comes from the row under the mouse, and otherwise from the view itself.
        if (QelTreeViewItem* item = owner.findItemAt(getMouseXYRelative().y))
            return item->getTooltip();
        return owner.getTooltip();
    }

    void mouseDown(const MouseEvent& event) override
    {
        // The event may come from a row's child component, so it is first converted to this
        // component's coordinates, in which rows are found by y.
        guarded([&] { pressed(event.getEventRelativeTo(this)); });
    }

    void mouseUp(const MouseEvent& event) override
    {
        guarded([&] {
            const MouseEvent e = event.getEventRelativeTo(this);
            // Selects only when pressed() put the selection off (a multi-select press on a row
            // already selected) and the mouse did not move far enough to count as a drag.
            if (isEnabled() && needSelectionOnMouseUp && e.mouseWasClicked())
                if (QelTreeViewItem* item = owner.findItemAt(e.y))
                    selectBasedOnModifiers(*item, e.mods);
        });
    }

    void mouseDoubleClick(const MouseEvent& event) override
    {
        guarded([&] {
            const MouseEvent e = event.getEventRelativeTo(this);
            // A third click in a row is ignored, so a triple click does not toggle a group twice.
            // The item gets the position relative to its own top-left.
            if (!isEnabled() || e.getNumberOfClicks() == 3)
                return;
            if (QelTreeViewItem* item = owner.findItemAt(e.y))
                item->itemDoubleClicked(e.withNewPosition(e.position - item->getItemPosition(false).getPosition().toFloat()));
        });
    }

    void mouseDrag(const MouseEvent& event) override
    {
        guarded([&] { dragged(event.getEventRelativeTo(this)); });
    }

    void handleAsyncUpdate() override
    {
        // Recalculates before positioning components, because updateComponents reads item
        // positions without checking whether they are stale.
        owner.recalculateIfNeeded();
        updateComponents();
    }

    // Creates the components of rows that came into view and drops those of rows that left it (kept,
    // at zero size, while the mouse drags inside them).
    void updateComponents()
    {
        // The content is moved up inside the viewport by the scroll offset. When scrolled 100 px,
        // getY() is -100, so the visible range runs from 100 to 100 plus the viewport's height.
        const int visibleTop = -getY();
        const int visibleBottom = visibleTop + getParentHeight();
        // Every row is first marked for removal, and the walk below marks again those still in
        // view.
        for (RowComponent& row : rows)
            row.shouldKeep = false;

        QelTreeViewItem* item = owner.rootItem;
        // Starting at minus the root's height when the root is hidden matches the offset used by
        // recalculateIfNeeded, so rowBottom follows content coordinates.
        int rowBottom = (item != nullptr && !owner.rootItemVisible) ? -item->itemHeight : 0;
        // Walks the visible items in display order and stops at the first row that starts below
        // the visible area.
        while (item != nullptr && rowBottom < visibleBottom) {
            rowBottom += item->itemHeight;
            // Takes each row whose bottom reaches the visible top, and never the hidden root.
            if (rowBottom >= visibleTop && (item != owner.rootItem || owner.rootItemVisible)) {
                // Rows are matched by uid. findRow skips entries whose item pointer was cleared,
                // so a forgotten row gets a new component.
                if (RowComponent* row = findRow(item->uid)) {
                    row->shouldKeep = true;
                } else if (std::unique_ptr<Component> made = item->createItemComponent()) {
                    addAndMakeVisible(*made);
                    // A new entry is marked to keep, so the second pass places it.
                    rows.push_back({item, std::move(made), item->uid, true});
                }
            }
            item = item->getNextVisibleItem(true);
        }

        // The second pass places the components that stay and erases the others; erasing destroys
        // the component.
        for (auto row = rows.begin(); row != rows.end();) {
            bool keep = false;
            // Entries whose component is no longer a child of this one are dropped.
            if (isParentOf(row->component.get())) {
                if (row->shouldKeep) {
                    // getItemPosition spans the row and its open descendants, so the height is cut
                    // to the row's own height.
                    Rectangle<int> position = row->item->getItemPosition(false);
                    position.setHeight(row->item->itemHeight);
                    // The row must still overlap the visible range, since positions may have moved
                    // after the walk.
                    if (position.getBottom() >= visibleTop && position.getY() < visibleBottom) {
                        keep = true;
                        row->component->setBounds(position);
                    }
                }
                // A component that the mouse is dragging in is kept alive so the drag is not cut
                // off. Clearing its item keeps findRow and componentFor from using it, and zero
                // size hides it.
                if (!keep && isMouseDraggingIn(*row->component)) {
                    keep = true;
                    row->item = nullptr;
                    row->component->setSize(0, 0);
                }
            }
            // erase returns the next entry, so the loop moves on in both cases.
            row = keep ? row + 1 : rows.erase(row);
        }
    }

    // A null item never matches, so entries whose item was cleared are never reported.
    Component* componentFor(const QelTreeViewItem* item) const
    {
        for (const RowComponent& row : rows)
            if (row.item == item && item != nullptr)
                return row.component.get();
        return nullptr;
    }

    // Called from the item's destructor: it removes the item's first entry, and with it its
    // component, so that no entry is left with the deleted pointer.
    void itemBeingDeleted(const QelTreeViewItem* item)
    {
        for (auto row = rows.begin(); row != rows.end(); ++row) {
            if (row->item == item) {
                rows.erase(row);
                return;
            }
        }
    }

    // Drops the item pointers of rows whose items leave the view (a replaced root); their
    // components go at the next update.
    void forgetItems() noexcept
    {
        // Entries stay in place, but findRow and componentFor skip them from now on.
        for (RowComponent& row : rows)
            row.item = nullptr;
    }

private:
    // A row's component together with its item. uid lets the row be found again after updates, and
    // shouldKeep lasts for a single update.
    struct RowComponent {
        QelTreeViewItem* item = nullptr;
        std::unique_ptr<Component> component;
        int uid = 0;
        bool shouldKeep = false;
    };

    // Only entries whose item is still known can be reused.
    RowComponent* findRow(int uid)
    {
        for (RowComponent& row : rows)
            if (row.uid == uid && row.item != nullptr)
                return &row;
        return nullptr;
    }

    static bool isMouseDraggingIn(const Component& component)
    {
        // Looks at the mouse sources that are dragging, and answers for the first one that has a
        // component under it: whether that component is this one or inside it.
        for (const MouseInputSource& source : Desktop::getInstance().getMouseSources())
            if (source.isDragging())
                if (Component* under = source.getComponentUnderMouse())
                    return &component == under || component.isParentOf(under);
        return false;
    }

    void pressed(const MouseEvent& e)
    {
        // Both flags are reset on each press, so a drag or a deferred selection never carries over
        // from an earlier gesture.
        isDragging = false;
        needSelectionOnMouseUp = false;
        if (!isEnabled())
            return;
        QelTreeViewItem* item = owner.findItemAt(e.y);
        if (item == nullptr)
            return;

        // A selection callback may rebuild the tree; the pressed item is then gone.
        const int structure = owner.structureChanges;
        bool wasNotSelected = false;
        // With multi-select, a press on a row already selected leaves the selection as it is until
        // mouse-up, so that dragging a multiple selection keeps it whole. A popup-menu press never
        // defers.
        if (owner.multiSelectEnabled) {
            if (item->isSelected())
                needSelectionOnMouseUp = !e.mods.isPopupMenu();
            else
                selectBasedOnModifiers(*item, e.mods);
        } else if (!item->isSelected()) {
            // wasNotSelected tells itemClicked that this press is the one that selected the row.
            wasNotSelected = true;
            if (item->canBeSelected())
                item->setSelected(true, true);
        }
        // A selection callback rebuilt the tree, so item may be deleted and itemClicked is
        // skipped.
        if (owner.structureChanges != structure)
            return;
        // The item gets the click relative to its own top-left.
        item->itemClicked(e.withNewPosition(e.position - item->getItemPosition(false).getPosition().toFloat()),
                          wasNotSelected);
    }

    void dragged(const MouseEvent& e)
    {
        // A drag starts once per gesture, and only after the mouse has moved at least 5 px without
        // popup-menu modifiers.
        if (!isEnabled() || isDragging || e.mouseWasClicked() || e.getDistanceFromDragStart() < 5 ||
            e.mods.isPopupMenu())
            return;
        isDragging = true;
        // Uses the y where the mouse went down, so the dragged item is the one pressed and not the
        // one now under the mouse.
        QelTreeViewItem* item = owner.findItemAt(e.getMouseDownY());
        if (item == nullptr)
            return;
        const var description = item->getDragSourceDescription();
        // A void description or an empty string means the item cannot be dragged.
        if (description.isVoid() || (description.isString() && description.toString().isEmpty()))
            return;
        // Dragging needs a DragAndDropContainer among the ancestors; without one, the gesture does
        // nothing more.
        if (auto* container = DragAndDropContainer::findParentDragContainerFor(this)) {
            Rectangle<int> position = item->getItemPosition(false);
            position.setHeight(item->itemHeight);
            // The snapshot covers only the row, at 60% alpha. With the row top at y 36 and the
            // mouse at (40, 45), imageOffset is (-40, -9), so the image keeps its place under the
            // cursor.
            Image image = createComponentSnapshot(position, true, 1.0f);
            image.multiplyAllAlphas(0.6f);
            const Point<int> imageOffset = position.getPosition() - e.getPosition();
            container->startDragging(description, &owner, ScaledImage(image, 1.0), true, &imageOffset, &e.source);
        }
    }

    // With Shift and an existing selection, the range from the clicked row to the far end of that
    // selection is added. Take a selection over rows 3 to 7: a click on 10 adds 7 to 10, a click
    // on 1 adds 1 to 3, and a click on 5 adds 3 to 5. Earlier selections stay selected.
    void selectBasedOnModifiers(QelTreeViewItem& item, ModifierKeys modifiers)
    {
        QelTreeViewItem* firstSelected = nullptr;
        if (modifiers.isShiftDown() && (firstSelected = owner.getSelectedItem(0)) != nullptr) {
            QelTreeViewItem* lastSelected = owner.getSelectedItem(owner.getNumSelectedItems() - 1);
            if (lastSelected == nullptr)
                return;
            int rowStart = firstSelected->getRowNumberInTree();
            int rowEnd = lastSelected->getRowNumberInTree();
            if (rowStart > rowEnd)
                std::swap(rowStart, rowEnd);
            int ourRow = item.getRowNumberInTree();
            int otherEnd = ourRow < rowEnd ? rowStart : rowEnd;
            if (ourRow > otherEnd)
                std::swap(ourRow, otherEnd);
            const int structure = owner.structureChanges;
            // Stops as soon as a selection callback rebuilds the tree, because the row numbers no
            // longer hold.
            for (int i = ourRow; i <= otherEnd && owner.structureChanges == structure; ++i)
                if (QelTreeViewItem* row = owner.getItemOnRow(i))
                    row->setSelected(true, false);
        } else {
            // Without Command, the item is selected alone. With Command, its state is toggled and
            // the rest of the selection stays: a selected item is deselected and an unselected one
            // is added.
            const bool command = modifiers.isCommandDown();
            item.setSelected(!command || !item.isSelected(), !command);
        }
    }

    QelTreeView& owner;
    std::vector<RowComponent> rows;
    bool isDragging = false;
    bool needSelectionOnMouseUp = false;

    JUCE_DECLARE_NON_COPYABLE(ContentComponent)
};

//==============================================================================
class QelTreeView::TreeViewport : public Viewport {
public:
    // The viewport around the content. It forwards keys to the view and updates the row components
    // whenever the visible area changes.
    explicit TreeViewport(QelTreeView& tree) : owner(tree) {}

    void visibleAreaChanged(const Rectangle<int>& newVisibleArea) override
    {
        // lastX starts at -1, so the first change counts as a sideways scroll. A sideways scroll
        // goes through the asynchronous resize path, while vertical scrolling updates the
        // components at once.
        const bool scrolledSideways = newVisibleArea.getX() != lastX;
        lastX = newVisibleArea.getX();
        updateComponents(scrolledSideways);
    }

    // The view takes the keys first; the viewport scrolls with the others.
    bool keyPressed(const KeyPress& key) override
    {
        if (owner.keyPressed(key))
            return true;
        return Viewport::keyPressed(key);
    }

    // Relies on the viewed component being the ContentComponent set in the view's constructor.
    ContentComponent* content() const noexcept { return static_cast<ContentComponent*>(getViewedComponent()); }

    // A call with triggerResize only schedules the update, while one without it places components
    // now; both repaint.
    void updateComponents(bool triggerResize)
    {
        if (ContentComponent* c = content()) {
            if (triggerResize)
                c->resized();
            else
                c->updateComponents();
        }
        repaint();
    }

private:
    QelTreeView& owner;
    int lastX = -1;
};

//==============================================================================
struct QelTreeView::InsertPoint {
    // Where a drag at the view's point would insert: the parent item and the index among its
    // children. Rows are never indented, so the marker starts at the left edge.
    InsertPoint(QelTreeView& view, const StringArray& files, const DragAndDropTarget::SourceDetails& details)
        : pos(details.localPosition), item(view.getItemAt(details.localPosition.y))
    {
        // An item under the pointer becomes the default target: its own index in its parent, with
        // pos.y moved to the top of its row. Positions here are relative to the view's top-left.
        if (item != nullptr) {
            Rectangle<int> itemPos = item->getItemPosition(true);
            insertIndex = item->getIndexInParent();
            const int oldY = pos.y;
            pos.y = itemPos.getY();

            // Over a closed or empty item that accepts the drag, the middle half of the row means
            // "into this item at index 0". With a row 18 high at y 36, that band is y 41 to 49,
            // and the marker goes to the row bottom at 54.
            if (item->getNumSubItems() == 0 || !item->isOpen()) {
                if (files.size() > 0 ? item->isInterestedInFileDrag(files) : item->isInterestedInDragSource(details)) {
                    // Into an empty or closed group.
                    if (oldY > itemPos.getY() + itemPos.getHeight() / 4 &&
                        oldY < itemPos.getBottom() - itemPos.getHeight() / 4) {
                        insertIndex = 0;
                        pos.x = itemPos.getX();
                        pos.y = itemPos.getBottom();
                        return;
                    }
                }
            }

            // In the lower half, the drop goes after the item. While the item is the last of its
            // siblings, the target climbs to the parent, so the drop falls after the group. The
            // climb stops when the pointer is right of the item's left edge, or when the parent is
            // the root.
            if (oldY > itemPos.getCentreY()) {
                pos.y += item->getItemHeight();
                while (item->isLastOfSiblings() && item->getParentItem() != nullptr &&
                       item->getParentItem()->getParentItem() != nullptr) {
                    if (pos.x > itemPos.getX())
                        break;
                    item = item->getParentItem();
                    itemPos = item->getItemPosition(true);
                    insertIndex = item->getIndexInParent();
                }
                // Insertion goes after the item found, hence the index plus one.
                ++insertIndex;
            }
            pos.x = itemPos.getX();
            // From here on, item is the parent that receives the drop. A visible root's row gives
            // null, and handleDrag then hides the markers.
            item = item->getParentItem();
        } else if (QelTreeViewItem* root = view.getRootItem()) {
            // Beyond the last row: the end of the root.
            item = root;
            insertIndex = root->getNumSubItems();
            pos = root->getItemPosition(true).getBottomLeft();
        }
    }

    Point<int> pos;
    QelTreeViewItem* item;
    int insertIndex = 0;
};

// A marker 12 px high: a small circle on the left and a line to the right edge. It ignores the
// mouse, so drop events still reach the view.
class QelTreeView::InsertPointHighlight : public Component {
public:
    InsertPointHighlight()
    {
        setSize(100, 12);
        setAlwaysOnTop(true);
        setInterceptsMouseClicks(false, false);
    }

    void setTargetPosition(const InsertPoint& insertPos, int width) noexcept
    {
        // The last target is kept so that handleDrag can skip repositioning while the target is
        // unchanged.
        lastItem = insertPos.item;
        lastIndex = insertPos.insertIndex;
        const int offset = getHeight() / 2;
        // The marker is centred on pos and shifted left by half its height, so the circle sits on
        // pos.x. It reaches to the view width given.
        setBounds(insertPos.pos.x - offset, insertPos.pos.y - offset, width - (insertPos.pos.x - offset), getHeight());
    }

    void paint(Graphics& g) override
    {
        Path p;
        const float h = static_cast<float>(getHeight());
        p.addEllipse(2.0f, 2.0f, h - 4.0f, h - 4.0f);
        p.startNewSubPath(h - 2.0f, h / 2.0f);
        p.lineTo(static_cast<float>(getWidth()), h / 2.0f);
        g.setColour(findColour(QelTreeView::dragAndDropIndicatorColourId, true));
        g.strokePath(p, PathStrokeType(2.0f));
    }

    QelTreeViewItem* lastItem = nullptr;
    int lastIndex = 0;
};

class QelTreeView::TargetGroupHighlight : public Component {
public:
    // A rounded frame around the row of the parent that will receive the drop; it ignores the
    // mouse.
    TargetGroupHighlight()
    {
        setAlwaysOnTop(true);
        setInterceptsMouseClicks(false, false);
    }

    void setTargetPosition(QelTreeViewItem* item) noexcept
    {
        // The frame covers the row's own height, not its descendants.
        setBounds(item->getItemPosition(true).withHeight(item->getItemHeight()));
    }

    void paint(Graphics& g) override
    {
        g.setColour(findColour(QelTreeView::dragAndDropIndicatorColourId, true));
        g.drawRoundedRectangle(1.0f, 1.0f, static_cast<float>(getWidth()) - 2.0f, static_cast<float>(getHeight()) - 2.0f,
                               3.0f, 2.0f);
    }
};

//==============================================================================
QelTreeView::QelTreeView(const String& name) : Component(name)
{
    // The viewport owns the content component and deletes it.
    viewport = std::make_unique<TreeViewport>(*this);
    addAndMakeVisible(viewport.get());
    viewport->setViewedComponent(new ContentComponent(*this));
    setWantsKeyboardFocus(true);
}

QelTreeView::~QelTreeView()
{
    // The root and its descendants are detached so they no longer point to this view; the items
    // themselves are not deleted here. The markers go before the viewport.
    if (rootItem != nullptr)
        rootItem->setOwnerView(nullptr);
    insertionMarker.reset();
    targetFrame.reset();
    viewport.reset();
}

QelTreeView::ContentComponent* QelTreeView::content() const noexcept
{
    return viewport->content();
}

// Replacing the root with the same item does nothing.
void QelTreeView::setRootItem(QelTreeViewItem* newRootItem)
{
    if (rootItem == newRootItem)
        return;
    // A root attached to another view is first removed from that view.
    if (newRootItem != nullptr && newRootItem->ownerView != nullptr)
        newRootItem->ownerView->setRootItem(nullptr);
    if (rootItem != nullptr)
        rootItem->setOwnerView(nullptr);
    // Increasing structureChanges tells handlers still running that items may be gone, and
    // forgetItems clears the row pointers into the old tree.
    ++structureChanges;
    content()->forgetItems();
    rootItem = newRootItem;
    if (rootItem != nullptr) {
        rootItem->setOwnerView(this);
        // setOpen(false) followed by setOpen(true) leaves the root explicitly open whatever its
        // previous state. If it was open by default, its listener sees closed and then open. A
        // hidden root must be open, or no rows would show.
        if (defaultOpenness || !rootItemVisible) {
            rootItem->setOpen(false);
            rootItem->setOpen(true);
        }
    }
    // Recalculates at once, so positions and the content size match the new tree before the next
    // paint.
    needsRecalculating = true;
    recalculateIfNeeded();
}

void QelTreeView::setRootItemVisible(bool shouldBeVisible)
{
    rootItemVisible = shouldBeVisible;
    // The same close and open sequence as in setRootItem, so that hiding the root never hides its
    // children.
    if (rootItem != nullptr && (defaultOpenness || !rootItemVisible)) {
        rootItem->setOpen(false);
        rootItem->setOpen(true);
    }
    itemsChanged();
}

void QelTreeView::setDefaultOpenness(bool isOpenByDefault)
{
    if (defaultOpenness != isOpenByDefault) {
        defaultOpenness = isOpenByDefault;
        itemsChanged();
    }
}

void QelTreeView::setOpenCloseButtonsVisible(bool shouldBeVisible)
{
    if (openCloseButtonsVisible != shouldBeVisible) {
        openCloseButtonsVisible = shouldBeVisible;
        itemsChanged();
    }
}

// resized() refreshes both the viewport bounds and the layout, so the new size takes effect.
void QelTreeView::setIndentSize(int newIndentSize)
{
    if (indentSize != newIndentSize) {
        indentSize = newIndentSize;
        resized();
    }
}

void QelTreeView::setGutterWidth(int newGutterWidth)
{
    if (gutterWidth != newGutterWidth) {
        gutterWidth = newGutterWidth;
        resized();
    }
}

Viewport* QelTreeView::getViewport() const noexcept
{
    return viewport.get();
}

void QelTreeView::clearSelectedItems()
{
    // Deselects every item, since no item is passed to be spared.
    if (rootItem != nullptr)
        rootItem->deselectAllRecursively(nullptr);
}

// A negative depth searches the whole tree, and 0 counts only the root.
int QelTreeView::getNumSelectedItems(int maximumDepthToSearchTo) const noexcept
{
    return rootItem != nullptr ? rootItem->countSelectedItemsRecursively(maximumDepthToSearchTo) : 0;
}

QelTreeViewItem* QelTreeView::getSelectedItem(int index) const noexcept
{
    return rootItem != nullptr ? rootItem->getSelectedItemWithIndex(index) : nullptr;
}

int QelTreeView::getNumRowsInTree() const
{
    // The hidden root's own row is not counted.
    return rootItem != nullptr ? rootItem->getNumRows() - (rootItemVisible ? 0 : 1) : 0;
}

QelTreeViewItem* QelTreeView::getItemOnRow(int index) const
{
    // With the root hidden, row 0 of the view is the root's row 1.
    if (!rootItemVisible)
        ++index;
    if (rootItem != nullptr && index >= 0)
        return rootItem->getItemOnRow(index);
    return nullptr;
}

QelTreeViewItem* QelTreeView::getItemAt(int yInView) const noexcept
{
    // Converts from view to content coordinates. Scrolled down 100 px, a view y of 10 becomes
    // content y 110.
    return findItemAt(content()->getLocalPoint(this, Point<int>(0, yInView)).y);
}

QelTreeViewItem* QelTreeView::findItemAt(int yInContent) const noexcept
{
    if (rootItem == nullptr)
        return nullptr;
    // Positions are computed lazily, even from this const lookup.
    const_cast<QelTreeView*>(this)->recalculateIfNeeded();
    if (!rootItemVisible)
        yInContent += rootItem->itemHeight;
    QelTreeViewItem* found = rootItem->findItemRecursively(yInContent);
    return (found == rootItem && !rootItemVisible) ? nullptr : found;
}

Component* QelTreeView::getItemComponent(const QelTreeViewItem* item) const
{
    return content()->componentFor(item);
}

void QelTreeView::scrollToKeepItemVisible(const QelTreeViewItem* item)
{
    // Items of other views, and null, are ignored.
    if (item == nullptr || item->ownerView != this)
        return;
    recalculateIfNeeded();
    // An item inside a closed group is replaced by its outermost closed ancestor, which is the
    // visible row standing for it.
    item = item->getDeepestOpenParentItem();
    const int top = item->y;
    const int viewTop = viewport->getViewPositionY();
    // Scrolls as little as it can: up to the row's top, or down until its bottom touches the view
    // bottom. With the view at 0 to 200, a row at y 210 that is 18 high moves the view top to 28.
    if (top < viewTop)
        viewport->setViewPosition(viewport->getViewPositionX(), top);
    else if (top + item->itemHeight > viewTop + viewport->getViewHeight())
        viewport->setViewPosition(viewport->getViewPositionX(), top + item->itemHeight - viewport->getViewHeight());
}

void QelTreeView::moveSelectedRow(int delta)
{
    const int rowCount = getNumRowsInTree();
    if (rowCount <= 0)
        return;
    int row = 0;
    // With nothing selected, the move starts from row 0.
    if (QelTreeViewItem* first = getSelectedItem(0))
        row = first->getRowNumberInTree();
    // The sum is taken in 64 bits and then clamped to the rows. Home and End pass ±0x3fffffff, so
    // from row 3 out of 10, End gives row 9 and beyondEnd is true.
    const juce::int64 wanted = static_cast<juce::int64>(row) + delta;
    row = static_cast<int>(jlimit<juce::int64>(0, rowCount - 1, wanted));
    // A move beyond either end (Home, End) that meets only unselectable rows there, such as a title
    // on the first row, turns back to the nearest selectable one.
    const bool beyondEnd = wanted != row;
    bool turned = false;
    int step = delta < 0 ? -1 : 1;
    for (;;) {
        QelTreeViewItem* item = getItemOnRow(row);
        if (item == nullptr)
            return;
        // Unselectable rows, such as titles, are skipped in the direction of the move. At an edge
        // the walk turns back only for moves beyond the end, and only once. Otherwise the
        // selection stays where it was.
        if (!item->canBeSelected()) {
            int next = row + step;
            if (next < 0 || next >= rowCount) {
                if (!beyondEnd || turned)
                    return;
                turned = true;
                step = -step;
                next = row + step;
                if (next < 0 || next >= rowCount)
                    return;
            }
            row = next;
            continue;
        }
        // The row is scrolled into view only if the selection callback did not rebuild the tree.
        const int structure = structureChanges;
        item->setSelected(true, true);
        if (structure == structureChanges)
            scrollToKeepItemVisible(item);
        return;
    }
}

void QelTreeView::moveByPages(int numPages)
{
    QelTreeViewItem* current = getSelectedItem(0);
    if (current == nullptr)
        return;
    const Rectangle<int> position = current->getItemPosition(false);
    // The target is one view height less one row away. With a height of 200, rows 18 high and the
    // selection at y 54, Page Down aims for y 236.
    const int targetY = position.getY() + numPages * (getHeight() - position.getHeight());
    int currentRow = current->getRowNumberInTree();
    // Steps one selectable row at a time until the target is reached, or until a step no longer
    // changes the row.
    for (;;) {
        moveSelectedRow(numPages);
        current = getSelectedItem(0);
        if (current == nullptr)
            return;
        const int top = current->getItemPosition(false).getY();
        if ((numPages < 0 && top <= targetY) || (numPages > 0 && top >= targetY))
            return;
        const int newRow = current->getRowNumberInTree();
        if (newRow == currentRow)
            return;
        currentRow = newRow;
    }
}

bool QelTreeView::toggleOpenSelectedItem()
{
    QelTreeViewItem* first = getSelectedItem(0);
    if (first == nullptr)
        return false;
    // Return opens or closes a group. For other rows, the item's itemReturnKeyPressed decides
    // whether the key counts as taken.
    if (first->mightContainSubItems()) {
        first->setOpen(!first->isOpen());
        return true;
    }
    return first->itemReturnKeyPressed();
}

void QelTreeView::moveOutOfSelectedItem()
{
    QelTreeViewItem* first = getSelectedItem(0);
    if (first == nullptr)
        return;
    // Left closes an open item, and otherwise selects its parent, except a hidden root.
    if (first->isOpen()) {
        first->setOpen(false);
        return;
    }
    QelTreeViewItem* parent = first->parentItem;
    if (!rootItemVisible && parent == rootItem)
        parent = nullptr;
    if (parent != nullptr) {
        const int structure = structureChanges;
        parent->setSelected(true, true);
        if (structure == structureChanges)
            scrollToKeepItemVisible(parent);
    }
}

void QelTreeView::moveIntoSelectedItem()
{
    if (QelTreeViewItem* first = getSelectedItem(0)) {
        // Right opens a closed group, and otherwise moves down one row.
        if (first->isOpen() || !first->mightContainSubItems())
            moveSelectedRow(1);
        else
            first->setOpen(true);
    }
}

void QelTreeView::itemsChanged() noexcept
{
    // Marks positions stale, repaints, and schedules an update of the row components.
    needsRecalculating = true;
    repaint();
    content()->triggerAsyncUpdate();
}

void QelTreeView::recalculateIfNeeded()
{
    if (!needsRecalculating)
        return;
    // The flag is cleared before the work, so a nested call during it returns at once.
    needsRecalculating = false;
    {
        // Positions are rewritten under the view's lock, which addSubItem also takes while
        // inserting.
        const ScopedLock hold(lock);
        if (rootItem != nullptr) {
            // The root's height as it is now, so that the children of an invisible root start at 0.
            rootItem->itemHeight = rootItem->getItemHeight();
            rootItem->updatePositions(rootItemVisible ? 0 : -rootItem->itemHeight);
        }
    }
    viewport->updateComponents(false);
    if (rootItem == nullptr) {
        content()->setSize(0, 0);
        return;
    }
    // The content height leaves out the hidden root's row. The width is at least the visible
    // width, or the widest row plus 50.
    const int height = rootItem->totalHeight - (rootItemVisible ? 0 : rootItem->itemHeight);
    content()->setSize(jmax(viewport->getMaximumVisibleWidth(), rootItem->totalWidth + 50), height);
    // A vertical scroll bar that this size brought narrows the visible width: the rows follow it
    // rather than call for a horizontal bar.
    content()->setSize(jmax(viewport->getMaximumVisibleWidth(), rootItem->totalWidth + 50), height);
}

void QelTreeView::enablementChanged()
{
    repaint();
}

void QelTreeView::paint(Graphics& g)
{
    g.fillAll(findColour(backgroundColourId));
}

bool QelTreeView::keyPressed(const KeyPress& key)
{
    if (rootItem == nullptr)
        return false;
    // taken starts as true, so a key whose handler throws still counts as handled.
    bool taken = true;
    guarded([&] {
        if (key == KeyPress::upKey)
            moveSelectedRow(-1);
        else if (key == KeyPress::downKey)
            moveSelectedRow(1);
        else if (key == KeyPress::homeKey)
            moveSelectedRow(-0x3fffffff);
        else if (key == KeyPress::endKey)
            moveSelectedRow(0x3fffffff);
        else if (key == KeyPress::pageUpKey)
            moveByPages(-1);
        else if (key == KeyPress::pageDownKey)
            moveByPages(1);
        else if (key == KeyPress::returnKey)
            taken = toggleOpenSelectedItem();
        else if (key == KeyPress::leftKey)
            moveOutOfSelectedItem();
        else if (key == KeyPress::rightKey)
            moveIntoSelectedItem();
        else
            taken = false;
    });
    return taken;
}

void QelTreeView::resized()
{
    // The viewport fills the view, and the layout is recalculated at once for the new size.
    viewport->setBounds(getLocalBounds());
    itemsChanged();
    recalculateIfNeeded();
}

void QelTreeView::colourChanged()
{
    // The view is opaque only when its background colour is.
    setOpaque(findColour(backgroundColourId).isOpaque());
    repaint();
}

Component* QelTreeView::getInsertionMarker() const noexcept
{
    return insertionMarker.get();
}

Component* QelTreeView::getTargetFrame() const noexcept
{
    return targetFrame.get();
}

void QelTreeView::showDragHighlight(const InsertPoint& insertPos) noexcept
{
    // Drag events keep arriving every 100 ms while the mouse is still, so auto-scroll carries on.
    beginDragAutoRepeat(100);
    // The two markers are made together on first use, and hideDragHighlight destroys both.
    if (insertionMarker == nullptr) {
        insertionMarker = std::make_unique<InsertPointHighlight>();
        targetFrame = std::make_unique<TargetGroupHighlight>();
        addAndMakeVisible(insertionMarker.get());
        addAndMakeVisible(targetFrame.get());
    }
    insertionMarker->setTargetPosition(insertPos, viewport->getViewWidth());
    targetFrame->setTargetPosition(insertPos.item);
}

void QelTreeView::hideDragHighlight() noexcept
{
    insertionMarker.reset();
    targetFrame.reset();
}

void QelTreeView::handleDrag(const StringArray& files, const SourceDetails& details)
{
    // Scrolls when the pointer comes within 20 px of an edge, moving 10 px at a time.
    const bool scrolled = viewport->autoScroll(details.localPosition.x, details.localPosition.y, 20, 10);
    const InsertPoint insertPos(*this, files, details);
    if (insertPos.item == nullptr) {
        hideDragHighlight();
        return;
    }
    // The highlight is updated only after a scroll or a change of target, and only for a target
    // that accepts the drag.
    if (scrolled || insertionMarker == nullptr || insertionMarker->lastItem != insertPos.item ||
        insertionMarker->lastIndex != insertPos.insertIndex) {
        if (files.size() > 0 ? insertPos.item->isInterestedInFileDrag(files)
                             : insertPos.item->isInterestedInDragSource(details))
            showDragHighlight(insertPos);
        else
            hideDragHighlight();
    }
}

void QelTreeView::handleDrop(const StringArray& files, const SourceDetails& details)
{
    hideDragHighlight();
    InsertPoint insertPos(*this, files, details);
    // A drop with no target falls back to the root, keeping the index already computed.
    if (insertPos.item == nullptr)
        insertPos.item = rootItem;
    if (insertPos.item == nullptr)
        return;
    if (files.size() > 0) {
        if (insertPos.item->isInterestedInFileDrag(files))
            insertPos.item->filesDropped(files, insertPos.insertIndex);
    } else if (insertPos.item->isInterestedInDragSource(details)) {
        insertPos.item->itemDropped(details, insertPos.insertIndex);
    }
}

// The view accepts every drag, and the items decide row by row.
bool QelTreeView::isInterestedInFileDrag(const StringArray&)
{
    return true;
}

void QelTreeView::fileDragEnter(const StringArray& files, int x, int y)
{
    fileDragMove(files, x, y);
}

void QelTreeView::fileDragMove(const StringArray& files, int x, int y)
{
    // File drags carry a void description and this view as their source, so they share the
    // item-drag path.
    guarded([&] { handleDrag(files, SourceDetails(var(), this, {x, y})); });
}

void QelTreeView::fileDragExit(const StringArray&)
{
    hideDragHighlight();
}

void QelTreeView::filesDropped(const StringArray& files, int x, int y)
{
    guarded([&] { handleDrop(files, SourceDetails(var(), this, {x, y})); });
}

bool QelTreeView::isInterestedInDragSource(const SourceDetails&)
{
    return true;
}

void QelTreeView::itemDragEnter(const SourceDetails& details)
{
    itemDragMove(details);
}

void QelTreeView::itemDragMove(const SourceDetails& details)
{
    guarded([&] { handleDrag(StringArray(), details); });
}

void QelTreeView::itemDragExit(const SourceDetails&)
{
    hideDragHighlight();
}

void QelTreeView::itemDropped(const SourceDetails& details)
{
    guarded([&] { handleDrop(StringArray(), details); });
}

//==============================================================================
QelTreeViewItem::QelTreeViewItem()
{
    // Each item takes a number from a process-wide atomic counter, and rows are matched by it
    // across updates.
    static std::atomic<int> nextUid{0};
    uid = nextUid++;
}

QelTreeViewItem::~QelTreeViewItem()
{
    // Increasing structureChanges lets handlers still running notice the deletion. The item's row
    // entry and component are removed so no entry is left with the deleted pointer.
    if (ownerView != nullptr) {
        ++ownerView->structureChanges;
        ownerView->content()->itemBeingDeleted(this);
    }
}

String QelTreeViewItem::getUniqueName() const
{
    return {};
}

void QelTreeViewItem::itemOpennessChanged(bool) {}

void QelTreeViewItem::paintItem(Graphics&, int, int) {}

void QelTreeViewItem::paintOpenCloseButton(Graphics& g, const Rectangle<float>& area, Colour backgroundColour,
                                           bool isMouseOver)
{
    // Uses the owning view's look and feel, so it needs an owner.
    ownerView->getLookAndFeel().drawTreeviewPlusMinusBox(g, area, backgroundColour, isOpen(), isMouseOver);
}

void QelTreeViewItem::paintHorizontalConnectingLine(Graphics& g, const Line<float>& line)
{
    g.setColour(ownerView->findColour(QelTreeView::linesColourId));
    g.drawLine(line);
}

void QelTreeViewItem::paintVerticalConnectingLine(Graphics& g, const Line<float>& line)
{
    g.setColour(ownerView->findColour(QelTreeView::linesColourId));
    g.drawLine(line);
}

void QelTreeViewItem::itemClicked(const MouseEvent&, bool) {}

void QelTreeViewItem::itemDoubleClicked(const MouseEvent&)
{
    // Double-clicking a group toggles it open or closed.
    if (mightContainSubItems())
        setOpen(!isOpen());
}

bool QelTreeViewItem::itemReturnKeyPressed()
{
    return false;
}

void QelTreeViewItem::itemSelectionChanged(bool) {}

void QelTreeViewItem::ownerViewChanged(QelTreeView*) {}

String QelTreeViewItem::getTooltip()
{
    return {};
}

var QelTreeViewItem::getDragSourceDescription()
{
    return {};
}

bool QelTreeViewItem::isInterestedInFileDrag(const StringArray&)
{
    return false;
}

void QelTreeViewItem::filesDropped(const StringArray&, int) {}

bool QelTreeViewItem::isInterestedInDragSource(const DragAndDropTarget::SourceDetails&)
{
    return false;
}

void QelTreeViewItem::itemDropped(const DragAndDropTarget::SourceDetails&, int) {}

void QelTreeViewItem::addSubItem(QelTreeViewItem* newItem, int insertPosition)
{
    // A null item is ignored. The new item's cached geometry is reset until the next
    // recalculation.
    if (newItem == nullptr)
        return;
    newItem->parentItem = this;
    newItem->setOwnerView(ownerView);
    newItem->y = 0;
    newItem->itemHeight = newItem->getItemHeight();
    newItem->totalHeight = 0;
    newItem->itemWidth = newItem->getItemWidth();
    newItem->totalWidth = 0;
    if (ownerView != nullptr) {
        {
            // While attached, insertion happens under the view's lock, the same one
            // recalculateIfNeeded holds while it walks positions.
            const ScopedLock hold(ownerView->lock);
            subItems.insert(insertPosition, newItem);
        }
        treeHasChanged();
    } else {
        subItems.insert(insertPosition, newItem);
    }
    // An item added already open gets told that it is open.
    if (newItem->isOpen())
        newItem->itemOpennessChanged(true);
}

void QelTreeViewItem::clearSubItems()
{
    if (subItems.isEmpty())
        return;
    subItems.clear(true);
    treeHasChanged();
}

void QelTreeViewItem::setOpen(bool shouldBeOpen)
{
    // Only an actual change is stored, so an item open by default stays in default openness when
    // opened again.
    if (isOpen() != shouldBeOpen)
        setOpenness(shouldBeOpen ? Openness::opennessOpen : Openness::opennessClosed);
}

void QelTreeViewItem::setOpenness(Openness newOpenness)
{
    const bool wasOpen = isOpen();
    openness = newOpenness;
    const bool nowOpen = isOpen();
    if (nowOpen != wasOpen) {
        treeHasChanged();
        itemOpennessChanged(nowOpen);
    }
}

bool QelTreeViewItem::isOpen() const noexcept
{
    // Default openness follows the owning view, and a detached item reads as closed.
    if (openness == Openness::opennessDefault)
        return ownerView != nullptr && ownerView->defaultOpenness;
    return openness == Openness::opennessOpen;
}

void QelTreeViewItem::setSelected(bool shouldBeSelected, bool deselectOtherItemsFirst, NotificationType notify)
{
    // A request to select an unselectable item is ignored, but deselection always goes through.
    if (shouldBeSelected && !canBeSelected())
        return;
    if (deselectOtherItemsFirst) {
        QelTreeView* view = ownerView;
        const int structure = view != nullptr ? view->structureChanges : 0;
        // Deselects the whole tree except this item. If a callback rebuilt the tree meanwhile,
        // this item may be deleted, hence the early return.
        getTopLevelItem()->deselectAllRecursively(this);
        // A callback that rebuilt the tree took this item with it.
        if (view != nullptr && view->structureChanges != structure)
            return;
    }
    if (shouldBeSelected == selected)
        return;
    selected = shouldBeSelected;
    if (ownerView != nullptr)
        ownerView->repaint();
    // The listener runs only on a real change of state.
    if (notify != dontSendNotification)
        itemSelectionChanged(shouldBeSelected);
}

void QelTreeViewItem::deselectAllRecursively(QelTreeViewItem* itemToIgnore)
{
    QelTreeView* view = ownerView;
    const int structure = view != nullptr ? view->structureChanges : 0;
    const auto rebuilt = [&] { return view != nullptr && view->structureChanges != structure; };
    if (this != itemToIgnore)
        setSelected(false, false);
    // Stops descending once a callback changes the tree's structure, because subItems may no
    // longer be valid.
    for (int i = 0; !rebuilt() && i < subItems.size(); ++i)
        subItems.getUnchecked(i)->deselectAllRecursively(itemToIgnore);
}

Rectangle<int> QelTreeViewItem::getItemPosition(bool relativeToTreeViewTopLeft) const noexcept
{
    int width = itemWidth;
    // A negative width means the row spans the whole view width. The rectangle's height is
    // totalHeight, which covers the row and its open descendants, and x is always 0.
    if (ownerView != nullptr && width < 0)
        width = ownerView->viewport->getViewWidth();
    Rectangle<int> r(0, y, jmax(0, width), totalHeight);
    if (relativeToTreeViewTopLeft && ownerView != nullptr)
        r -= ownerView->viewport->getViewPosition();
    return r;
}

int QelTreeViewItem::getRowNumberInTree() const noexcept
{
    if (parentItem == nullptr || ownerView == nullptr)
        return 0;
    // An item inside a closed group reports the row of its parent. Otherwise its row is one below
    // its parent's, plus the rows of its earlier siblings. With a hidden root and children A
    // (closed) and B, A is row 0 and B is row 1.
    if (!parentItem->isOpen())
        return parentItem->getRowNumberInTree();
    int n = 1 + parentItem->getRowNumberInTree();
    for (int i = parentItem->subItems.indexOf(this); --i >= 0;)
        n += parentItem->subItems.getUnchecked(i)->getNumRows();
    if (parentItem->parentItem == nullptr && !ownerView->rootItemVisible)
        --n;
    return n;
}

int QelTreeViewItem::getIndexInParent() const noexcept
{
    return parentItem == nullptr ? 0 : parentItem->subItems.indexOf(this);
}

bool QelTreeViewItem::isLastOfSiblings() const noexcept
{
    return parentItem == nullptr || parentItem->subItems.getLast() == this;
}

int QelTreeViewItem::getDepth() const noexcept
{
    int depth = 0;
    for (const QelTreeViewItem* p = parentItem; p != nullptr; p = p->parentItem)
        ++depth;
    return depth;
}

bool QelTreeViewItem::areAllParentsOpen() const noexcept
{
    return parentItem == nullptr || (parentItem->isOpen() && parentItem->areAllParentsOpen());
}

void QelTreeViewItem::repaintItem() const
{
    // Only a visible item is repainted, and only over its own row.
    if (ownerView != nullptr && areAllParentsOpen()) {
        const Rectangle<int> r = getItemPosition(true).withHeight(itemHeight);
        ownerView->repaint(r.getX(), r.getY(), r.getWidth(), r.getHeight());
    }
}

void QelTreeViewItem::treeHasChanged() const noexcept
{
    if (ownerView != nullptr)
        ownerView->itemsChanged();
}

void QelTreeViewItem::setLinesDrawnForSubItems(bool drawLines) noexcept
{
    drawLinesInside = drawLines;
    drawLinesSet = true;
}

void QelTreeViewItem::setOwnerView(QelTreeView* newOwner) noexcept
{
    ownerView = newOwner;
    // Each child's subtree is updated before the child is notified, so grandchildren hear of the
    // change before their parents. This item's own ownerViewChanged is not called here.
    for (QelTreeViewItem* child : subItems) {
        child->setOwnerView(newOwner);
        child->ownerViewChanged(newOwner);
    }
}

void QelTreeViewItem::updatePositions(int newY)
{
    // Lays out this item and, when it is open, its children below it. Take an open item at y 0, 18
    // high, with two leaf children 18 high: the children land at 18 and 36, and totalHeight is 54.
    // totalWidth is the widest of them, with negative widths counted as 0.
    y = newY;
    itemHeight = getItemHeight();
    totalHeight = itemHeight;
    itemWidth = getItemWidth();
    totalWidth = jmax(itemWidth, 0);
    if (isOpen()) {
        newY += totalHeight;
        for (QelTreeViewItem* child : subItems) {
            child->updatePositions(newY);
            newY += child->totalHeight;
            totalHeight += child->totalHeight;
            totalWidth = jmax(totalWidth, child->totalWidth);
        }
    }
}

void QelTreeViewItem::paintRecursively(Graphics& g, int width)
{
    if (ownerView == nullptr)
        return;
    {
        Graphics::ScopedSaveState saved(g);
        // The row fills the given width when its width is negative or when it draws in the right
        // margin.
        const int rowWidth = (itemWidth < 0 || drawsInRightMargin) ? width : itemWidth;
        if (g.reduceClipRegion(0, 0, rowWidth, itemHeight)) {
            // Unselected rows alternate by row number: even rows, counting from 0, use
            // oddItemsColourId, and odd rows evenItemsColourId.
            if (isSelected())
                g.fillAll(ownerView->findColour(QelTreeView::selectedItemBackgroundColourId));
            else
                g.fillAll(ownerView->findColour(getRowNumberInTree() % 2 == 0 ? QelTreeView::oddItemsColourId
                                                                              : QelTreeView::evenItemsColourId));
            paintItem(g, itemWidth < 0 ? width : itemWidth, itemHeight);
        }
    }

    // Depth counts from the visible top level. The button sits at depth times indentSize: a
    // grandchild of a hidden root with an indent of 5 gets its button at x 5.
    const int depth = getDepth() - (ownerView->rootItemVisible ? 0 : 1);
    if (depth >= 0 && ownerView->openCloseButtonsVisible && mightContainSubItems()) {
        const Colour background = ownerView->findColour(QelTreeView::backgroundColourId);
        const float indent = static_cast<float>(ownerView->indentSize);
        paintOpenCloseButton(g, Rectangle<float>(static_cast<float>(depth) * indent, 0.0f, indent, static_cast<float>(itemHeight)),
                             background.isTransparent() ? Colours::white : background, false);
    }

    if (!isOpen())
        return;
    const Rectangle<int> clip = g.getClipBounds();
    for (QelTreeViewItem* child : subItems) {
        // Children are laid out in order of y, so painting stops at the first child below the clip
        // and skips those above it.
        const int relativeY = child->y - y;
        if (relativeY >= clip.getBottom())
            break;
        if (relativeY + child->totalHeight < clip.getY())
            continue;
        Graphics::ScopedSaveState saved(g);
        g.setOrigin(0, relativeY);
        if (g.reduceClipRegion(0, 0, width, child->totalHeight))
            child->paintRecursively(g, width);
    }
}

int QelTreeViewItem::getNumRows() const noexcept
{
    // An item counts its own row, plus the rows of its children when it is open.
    int rows = 1;
    if (isOpen())
        for (const QelTreeViewItem* child : subItems)
            rows += child->getNumRows();
    return rows;
}

QelTreeViewItem* QelTreeViewItem::getItemOnRow(int index) noexcept
{
    // Index 0 is this item. For an open item with children A (3 rows) and B, index 1 is A, indexes
    // 2 and 3 fall inside A, and index 4 is B.
    if (index == 0)
        return this;
    if (index > 0 && isOpen()) {
        --index;
        for (QelTreeViewItem* child : subItems) {
            if (index == 0)
                return child;
            const int rows = child->getNumRows();
            if (rows > index)
                return child->getItemOnRow(index);
            index -= rows;
        }
    }
    return nullptr;
}

QelTreeViewItem* QelTreeViewItem::findItemRecursively(int targetY) noexcept
{
    // targetY is relative to this item's top, and anything outside 0 to totalHeight misses.
    if (!isPositiveAndBelow(targetY, totalHeight))
        return nullptr;
    if (targetY < itemHeight)
        return this;
    if (!isOpen())
        return nullptr;
    targetY -= itemHeight;
    for (QelTreeViewItem* child : subItems) {
        if (targetY < child->totalHeight)
            return child->findItemRecursively(targetY);
        targetY -= child->totalHeight;
    }
    return nullptr;
}

QelTreeViewItem* QelTreeViewItem::getTopLevelItem() noexcept
{
    return parentItem == nullptr ? this : parentItem->getTopLevelItem();
}

QelTreeViewItem* QelTreeViewItem::getNextVisibleItem(bool forwards) const noexcept
{
    // Going forwards, an open item leads to its first child. Otherwise the next sibling follows,
    // or the next item after an ancestor when this item is the last child.
    if (forwards && isOpen() && !subItems.isEmpty())
        return subItems.getFirst();
    if (parentItem != nullptr) {
        const int next = parentItem->subItems.indexOf(this) + 1;
        if (next >= parentItem->subItems.size())
            return parentItem->getNextVisibleItem(false);
        return parentItem->subItems[next];
    }
    return nullptr;
}

const QelTreeViewItem* QelTreeViewItem::getDeepestOpenParentItem() const noexcept
{
    // The loop keeps the highest closed ancestor, or this item when every ancestor is open.
    const QelTreeViewItem* result = this;
    for (const QelTreeViewItem* item = parentItem; item != nullptr; item = item->parentItem)
        if (!item->isOpen())
            result = item;
    return result;
}

int QelTreeViewItem::countSelectedItemsRecursively(int depth) const noexcept
{
    int total = isSelected() ? 1 : 0;
    // A negative depth never reaches 0, so the whole subtree is counted.
    if (depth != 0)
        for (const QelTreeViewItem* child : subItems)
            total += child->countSelectedItemsRecursively(depth - 1);
    return total;
}

QelTreeViewItem* QelTreeViewItem::getSelectedItemWithIndex(int index) noexcept
{
    // Counts selected items in depth-first order, parents before children. Each child's selected
    // count is subtracted from index before the next child is searched.
    if (isSelected()) {
        if (index == 0)
            return this;
        --index;
    }
    if (index >= 0) {
        for (QelTreeViewItem* child : subItems) {
            if (QelTreeViewItem* found = child->getSelectedItemWithIndex(index))
                return found;
            index -= child->countSelectedItemsRecursively(-1);
        }
    }
    return nullptr;
}

} // namespace juce
