// The tree view beneath the scripts' tree view: full-width rows that the view never indents, selection
// that a click on a selected row leaves alone, keyboard moves, drag and drop and per-row components.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

namespace juce {

class QelTreeViewItem;

class QelTreeView : public Component,
                    public SettableTooltipClient,
                    public FileDragAndDropTarget,
                    public DragAndDropTarget {
public:
    // The toolkit's own tree-view colour ids, so a look-and-feel colours both views alike.
    enum ColourIds {
        backgroundColourId = TreeView::backgroundColourId,
        linesColourId = TreeView::linesColourId,
        dragAndDropIndicatorColourId = TreeView::dragAndDropIndicatorColourId,
        selectedItemBackgroundColourId = TreeView::selectedItemBackgroundColourId,
        oddItemsColourId = TreeView::oddItemsColourId,
        evenItemsColourId = TreeView::evenItemsColourId,
    };

    class TreeViewport;
    class ContentComponent;
    class InsertPointHighlight;
    class TargetGroupHighlight;

    explicit QelTreeView(const String& name = {});
    ~QelTreeView() override;

    // The view never owns its root: whoever sets one deletes it.
    void setRootItem(QelTreeViewItem* newRootItem);
    QelTreeViewItem* getRootItem() const noexcept { return rootItem; }
    void setRootItemVisible(bool shouldBeVisible);
    bool isRootItemVisible() const noexcept { return rootItemVisible; }
    void setDefaultOpenness(bool isOpenByDefault);
    bool areItemsOpenByDefault() const noexcept { return defaultOpenness; }
    void setMultiSelectEnabled(bool canMultiSelect) noexcept { multiSelectEnabled = canMultiSelect; }
    bool isMultiSelectEnabled() const noexcept { return multiSelectEnabled; }
    void setOpenCloseButtonsVisible(bool shouldBeVisible);
    bool areOpenCloseButtonsVisible() const noexcept { return openCloseButtonsVisible; }
    // The view itself indents nothing; items that indent their contents read these.
    void setIndentSize(int newIndentSize);
    int getIndentSize() const noexcept { return indentSize; }
    void setGutterWidth(int newGutterWidth);
    int getGutterWidth() const noexcept { return gutterWidth; }

    Viewport* getViewport() const noexcept;

    void clearSelectedItems();
    int getNumSelectedItems(int maximumDepthToSearchTo = -1) const noexcept;
    // The index-th selected item in tree order (an item before its children), or null.
    QelTreeViewItem* getSelectedItem(int index) const noexcept;
    int getNumRowsInTree() const;
    QelTreeViewItem* getItemOnRow(int index) const;
    // The item whose row holds y, in the view's own coordinates.
    QelTreeViewItem* getItemAt(int yInView) const noexcept;
    // The item whose row holds y, in the coordinates of the scrolled content.
    QelTreeViewItem* findItemAt(int yInContent) const noexcept;
    // The item's per-row component, when it made one and its row is in view.
    Component* getItemComponent(const QelTreeViewItem* item) const;

    void scrollToKeepItemVisible(const QelTreeViewItem* item);
    void moveSelectedRow(int delta);
    void moveByPages(int numPages);
    bool toggleOpenSelectedItem();
    void moveOutOfSelectedItem();
    void moveIntoSelectedItem();

    // Marks the positions stale and asks for an asynchronous layout.
    void itemsChanged() noexcept;
    // Lays the rows out now when their positions are stale.
    void recalculateIfNeeded();

    void enablementChanged() override;
    void paint(Graphics& g) override;
    bool keyPressed(const KeyPress& key) override;
    void resized() override;
    void colourChanged() override;

    bool isInterestedInFileDrag(const StringArray& files) override;
    void fileDragEnter(const StringArray& files, int x, int y) override;
    void fileDragMove(const StringArray& files, int x, int y) override;
    void fileDragExit(const StringArray& files) override;
    void filesDropped(const StringArray& files, int x, int y) override;
    bool isInterestedInDragSource(const SourceDetails& dragSourceDetails) override;
    void itemDragEnter(const SourceDetails& dragSourceDetails) override;
    void itemDragMove(const SourceDetails& dragSourceDetails) override;
    void itemDragExit(const SourceDetails& dragSourceDetails) override;
    void itemDropped(const SourceDetails& dragSourceDetails) override;

    // The drag highlights while shown (null otherwise).
    Component* getInsertionMarker() const noexcept;
    Component* getTargetFrame() const noexcept;

private:
    friend class QelTreeViewItem;
    struct InsertPoint;

    ContentComponent* content() const noexcept;
    void showDragHighlight(const InsertPoint& insertPos) noexcept;
    void hideDragHighlight() noexcept;
    void handleDrag(const StringArray& files, const SourceDetails& dragSourceDetails);
    void handleDrop(const StringArray& files, const SourceDetails& dragSourceDetails);

    std::unique_ptr<TreeViewport> viewport;
    CriticalSection lock;
    QelTreeViewItem* rootItem = nullptr;
    std::unique_ptr<InsertPointHighlight> insertionMarker;
    std::unique_ptr<TargetGroupHighlight> targetFrame;
    int indentSize = 5;
    int gutterWidth = 14;
    bool defaultOpenness = false;
    bool needsRecalculating = true;
    bool rootItemVisible = true;
    bool multiSelectEnabled = false;
    bool openCloseButtonsVisible = true;
    // Counts replaced roots and deleted attached items: a handler whose callback rebuilt the tree
    // stops before it touches an item it held.
    int structureChanges = 0;

    JUCE_DECLARE_NON_COPYABLE(QelTreeView)
};

class QelTreeViewItem {
public:
    enum class Openness { opennessDefault, opennessClosed, opennessOpen };

    QelTreeViewItem();
    // Deletes the child items.
    virtual ~QelTreeViewItem();

    virtual bool mightContainSubItems() = 0;
    virtual String getUniqueName() const;
    virtual void itemOpennessChanged(bool isNowOpen);
    // -1: the row is as wide as the view.
    virtual int getItemWidth() const { return -1; }
    virtual int getItemHeight() const { return 20; }
    virtual bool canBeSelected() const { return true; }
    virtual std::unique_ptr<Component> createItemComponent() { return nullptr; }
    // The item receives its whole row: x 0 is the view's left edge at every depth.
    virtual void paintItem(Graphics& g, int width, int height);
    virtual void paintOpenCloseButton(Graphics& g, const Rectangle<float>& area, Colour backgroundColour,
                                      bool isMouseOver);
    virtual void paintHorizontalConnectingLine(Graphics& g, const Line<float>& line);
    virtual void paintVerticalConnectingLine(Graphics& g, const Line<float>& line);
    // wasNotSelected: single selection, and the row was not selected before the press. The event's
    // position is in the row's coordinates, its mouse-down position in the content's.
    virtual void itemClicked(const MouseEvent& e, bool wasNotSelected);
    virtual void itemDoubleClicked(const MouseEvent& e);
    // Return on the first selected item that has no children; true takes the key.
    virtual bool itemReturnKeyPressed();
    virtual void itemSelectionChanged(bool isNowSelected);
    virtual void ownerViewChanged(QelTreeView* newOwner);
    virtual String getTooltip();
    virtual var getDragSourceDescription();
    virtual bool isInterestedInFileDrag(const StringArray& files);
    virtual void filesDropped(const StringArray& files, int insertIndex);
    virtual bool isInterestedInDragSource(const DragAndDropTarget::SourceDetails& dragSourceDetails);
    virtual void itemDropped(const DragAndDropTarget::SourceDetails& dragSourceDetails, int insertIndex);

    QelTreeView* getOwnerView() const noexcept { return ownerView; }
    QelTreeViewItem* getParentItem() const noexcept { return parentItem; }
    int getNumSubItems() const noexcept { return subItems.size(); }
    QelTreeViewItem* getSubItem(int index) const noexcept { return subItems[index]; }
    // At the end for a negative index, at most at the end for a larger one; takes ownership.
    void addSubItem(QelTreeViewItem* newItem, int insertPosition = -1);
    void clearSubItems();

    void setOpen(bool shouldBeOpen);
    void setOpenness(Openness newOpenness);
    Openness getOpenness() const noexcept { return openness; }
    bool isOpen() const noexcept;

    // A request to select an item that can't be selected does nothing.
    void setSelected(bool shouldBeSelected, bool deselectOtherItemsFirst,
                     NotificationType notify = sendNotification);
    bool isSelected() const noexcept { return selected; }
    void deselectAllRecursively(QelTreeViewItem* itemToIgnore);

    // x 0, y the row's top, the row's width (the view's visible width for -1), the total height.
    Rectangle<int> getItemPosition(bool relativeToTreeViewTopLeft) const noexcept;
    int getRowNumberInTree() const noexcept;
    int getIndexInParent() const noexcept;
    bool isLastOfSiblings() const noexcept;
    // The number of ancestors.
    int getDepth() const noexcept;
    int getUniqueNumber() const noexcept { return uid; }
    bool areAllParentsOpen() const noexcept;
    void repaintItem() const;
    void treeHasChanged() const noexcept;
    void setDrawsInLeftMargin(bool canDrawInLeftMargin) noexcept { drawsInLeftMargin = canDrawInLeftMargin; }
    void setDrawsInRightMargin(bool canDrawInRightMargin) noexcept { drawsInRightMargin = canDrawInRightMargin; }
    void setLinesDrawnForSubItems(bool drawLines) noexcept;

private:
    friend class QelTreeView;

    void setOwnerView(QelTreeView* newOwner) noexcept;
    void updatePositions(int newY);
    void paintRecursively(Graphics& g, int width);
    int getNumRows() const noexcept;
    QelTreeViewItem* getItemOnRow(int index) noexcept;
    QelTreeViewItem* findItemRecursively(int targetY) noexcept;
    QelTreeViewItem* getTopLevelItem() noexcept;
    QelTreeViewItem* getNextVisibleItem(bool forwards) const noexcept;
    const QelTreeViewItem* getDeepestOpenParentItem() const noexcept;
    int countSelectedItemsRecursively(int depth) const noexcept;
    QelTreeViewItem* getSelectedItemWithIndex(int index) noexcept;

    QelTreeView* ownerView = nullptr;
    QelTreeViewItem* parentItem = nullptr;
    OwnedArray<QelTreeViewItem> subItems;
    int y = 0, itemHeight = 0, totalHeight = 0, itemWidth = 0, totalWidth = 0;
    int uid = 0;
    bool selected = false;
    bool redrawNeeded = true;
    bool drawLinesInside = false;
    bool drawLinesSet = false;
    bool drawsInLeftMargin = false;
    bool drawsInRightMargin = false;
    Openness openness = Openness::opennessDefault;

    JUCE_DECLARE_NON_COPYABLE(QelTreeViewItem)
};

} // namespace juce
