// The tree view beneath the scripts' view, driven with synthetic mouse, key and drag events: rows
// that start at the left edge at every depth, selection on press, keyboard moves, layout on new
// indent and gutter values, and the insertion point of a drop.
#include "gui/gui_system.h"
#include "gui/message_loop.h"
#include "gui/private_xvfb.h"
#include "gui/tree_view_core.h"
#include "gui/tree_view_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qel {
namespace {

using juce::QelTreeView;
using juce::QelTreeViewItem;

constexpr int kRowHeight = 10;

// A row that logs what the view asks of it.
class Row : public QelTreeViewItem {
public:
    Row(std::string rowName, std::vector<std::string>& log, bool container = false, bool selectable = true)
        : name(std::move(rowName)), log_(log), container_(container), selectable_(selectable)
    {
    }

    Row* add(Row* child)
    {
        addSubItem(child);
        return child;
    }

    bool mightContainSubItems() override { return container_; }
    int getItemHeight() const override
    {
        ++heightQueries;
        return kRowHeight;
    }
    bool canBeSelected() const override { return selectable_; }
    std::unique_ptr<juce::Component> createItemComponent() override
    {
        if (!makesComponent)
            return nullptr;
        ++componentsMade;
        return std::make_unique<juce::Component>();
    }
    void paintItem(juce::Graphics& g, int width, int height) override
    {
        paintedWidth = width;
        // A mark at the row's own x 0, in a colour of the row's depth.
        g.setColour(juce::Colour(static_cast<juce::uint8>(40 * (getDepth() + 1)), 0, 0));
        g.fillRect(0, 0, 3, height);
    }
    void itemClicked(const juce::MouseEvent& e, bool wasNotSelected) override
    {
        clicks.push_back({e.getPosition(), e.getMouseDownPosition(), wasNotSelected});
        log_.push_back("clicked " + name);
    }
    void itemDoubleClicked(const juce::MouseEvent& e) override
    {
        log_.push_back("double " + name);
        QelTreeViewItem::itemDoubleClicked(e);
    }
    bool itemReturnKeyPressed() override
    {
        log_.push_back("return " + name);
        return returnAnswer;
    }
    void itemSelectionChanged(bool isNowSelected) override
    {
        log_.push_back((isNowSelected ? "selected " : "deselected ") + name);
    }
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails&) override { return interested; }
    void itemDropped(const juce::DragAndDropTarget::SourceDetails&, int insertIndex) override
    {
        log_.push_back("dropped on " + name + " at " + std::to_string(insertIndex));
    }

    struct Click {
        juce::Point<int> position;
        juce::Point<int> mouseDown;
        bool wasNotSelected;
    };

    std::string name;
    std::vector<Click> clicks;
    int paintedWidth = -1;
    mutable int heightQueries = 0;
    bool returnAnswer = false;
    bool interested = false;
    bool makesComponent = false;
    int componentsMade = 0;

private:
    std::vector<std::string>& log_;
    bool container_;
    bool selectable_;
};

class TreeViewCoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
        acquireGuiSystem();
        view = std::make_unique<QelTreeView>();
        view->setSize(200, 100);
    }
    void TearDown() override
    {
        view.reset();
        root.reset();
        releaseGuiSystem();
    }

    // Rows of an invisible root, 10 pixels each from y 0: the title T0, the open container A with
    // A1 and A2, the leaf B, the title T, the closed container C with C1.
    void buildSections()
    {
        root = std::make_unique<Row>("root", log, true);
        t0 = root->add(new Row("T0", log, false, false));
        a = root->add(new Row("A", log, true));
        a1 = a->add(new Row("A1", log));
        a2 = a->add(new Row("A2", log));
        b = root->add(new Row("B", log));
        t = root->add(new Row("T", log, false, false));
        c = root->add(new Row("C", log, true));
        c->add(new Row("C1", log));
        a->setOpen(true);
        c->setOpen(false);
        view->setRootItemVisible(false);
        view->setRootItem(root.get());
    }

    juce::Component& content() { return *view->getViewport()->getViewedComponent(); }

    void press(int x, int y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        test::TreeViewMouse(content()).click(x, y, mods);
    }
    void doubleClick(int x, int y) { test::TreeViewMouse(content()).doubleClick(x, y); }

    std::set<std::string> selectedNames() const
    {
        std::set<std::string> names;
        for (int i = 0; i < view->getNumSelectedItems(); ++i)
            names.insert(static_cast<Row*>(view->getSelectedItem(i))->name);
        return names;
    }

    std::vector<std::string> log;
    std::unique_ptr<QelTreeView> view;
    std::unique_ptr<Row> root;
    Row *t0 = nullptr, *a = nullptr, *a1 = nullptr, *a2 = nullptr, *b = nullptr, *t = nullptr, *c = nullptr;
};

TEST_F(TreeViewCoreTest, RowsTheirPaintWidthAndTheirHitAreasStartAtTheLeftEdgeAtEveryDepth)
{
    // A visible root with a chain of open containers three deep, and indent and gutter that an
    // indenting view would use.
    view->setIndentSize(30);
    view->setGutterWidth(25);
    root = std::make_unique<Row>("d0", log, true);
    std::vector<Row*> rows{root.get()};
    for (int depth = 1; depth <= 3; ++depth)
        rows.push_back(rows.back()->add(new Row("d" + std::to_string(depth), log, depth < 3)));
    for (Row* row : rows)
        row->setOpen(true);
    view->setRootItem(root.get());

    const juce::Image image = view->createComponentSnapshot(view->getLocalBounds(), true, 1.0f);
    for (int depth = 0; depth <= 3; ++depth) {
        SCOPED_TRACE(depth);
        Row& row = *rows[static_cast<std::size_t>(depth)];
        EXPECT_EQ(row.getItemPosition(false), juce::Rectangle<int>(0, depth * kRowHeight, 200, (4 - depth) * kRowHeight));
        EXPECT_EQ(row.paintedWidth, 200);
        EXPECT_EQ(image.getPixelAt(0, depth * kRowHeight + 5).getRed(), 40 * (depth + 1));
        press(0, depth * kRowHeight + 5);
        ASSERT_EQ(row.clicks.size(), 1u);
        EXPECT_EQ(row.clicks[0].position, juce::Point<int>(0, 5));
        EXPECT_EQ(row.clicks[0].mouseDown, juce::Point<int>(0, depth * kRowHeight + 5));
    }
}

TEST_F(TreeViewCoreTest, PressesSelectInSingleSelectionAndKeepRowsThatWereSelected)
{
    struct Case {
        const char* name;
        std::vector<std::string> selectedBefore;
        int pressY;
        std::set<std::string> selectedAfter;
        bool wasNotSelected;
    };
    const Case cases[] = {
        {"an unselected container", {}, 15, {"A"}, true},
        {"one of two selected rows", {"A1", "B"}, 25, {"A1", "B"}, false},
        {"an unselected selectable row", {"A1", "B"}, 35, {"A2"}, true},
        {"an unselected title", {"A1", "B"}, 55, {"A1", "B"}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        view->setRootItem(nullptr);
        log.clear();
        buildSections();
        for (const std::string& name : k.selectedBefore)
            (name == "A1" ? a1 : b)->setSelected(true, false);
        log.clear();
        press(120, k.pressY);
        EXPECT_EQ(selectedNames(), k.selectedAfter);
        Row* pressed = static_cast<Row*>(view->findItemAt(k.pressY));
        ASSERT_EQ(pressed->clicks.size(), 1u);
        EXPECT_EQ(pressed->clicks[0].wasNotSelected, k.wasNotSelected);
        EXPECT_EQ(log.back(), "clicked " + pressed->name);
        // The view itself never toggles a container on a press.
        EXPECT_TRUE(a->isOpen());
    }
    // The base item's double click toggles a container, each time.
    doubleClick(120, 15);
    EXPECT_FALSE(a->isOpen());
    doubleClick(120, 15);
    EXPECT_TRUE(a->isOpen());
}

TEST_F(TreeViewCoreTest, PressesInMultipleSelectionFollowTheModifiers)
{
    using Mods = juce::ModifierKeys;
    const Mods left = Mods::leftButtonModifier;
    const Mods ctrl(Mods::leftButtonModifier | Mods::commandModifier);
    const Mods shift(Mods::leftButtonModifier | Mods::shiftModifier);
    const Mods right = Mods::rightButtonModifier;
    struct Case {
        const char* name;
        Mods mods;
        int pressY;
        std::set<std::string> selectedAfter;
    };
    // A1 and B are selected before each press.
    const Case cases[] = {
        {"a plain press on an unselected row", left, 35, {"A2"}},
        {"Ctrl on an unselected row adds it", ctrl, 35, {"A1", "A2", "B"}},
        {"Ctrl on a selected row takes it out at the release", ctrl, 25, {"B"}},
        {"Shift below the selection selects up to the row, titles left out", shift, 65, {"A1", "B", "C"}},
        {"a plain press on a selected row keeps only it at the release", left, 25, {"A1"}},
        {"a right press on a selected row keeps the selection", right, 25, {"A1", "B"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        view->setRootItem(nullptr);
        buildSections();
        view->setMultiSelectEnabled(true);
        a1->setSelected(true, false);
        b->setSelected(true, false);
        press(120, k.pressY, k.mods);
        EXPECT_EQ(selectedNames(), k.selectedAfter);
        Row* pressed = static_cast<Row*>(view->findItemAt(k.pressY));
        ASSERT_EQ(pressed->clicks.size(), 1u);
        EXPECT_FALSE(pressed->clicks[0].wasNotSelected);
    }
}

TEST_F(TreeViewCoreTest, RowComponentsCoverTheirRowsWhileTheRowsAreInView)
{
    root = std::make_unique<Row>("root", log, true);
    std::vector<Row*> rows;
    for (int i = 0; i < 30; ++i) {
        rows.push_back(root->add(new Row("r" + std::to_string(i), log)));
        rows.back()->makesComponent = true;
    }
    view->setRootItemVisible(false);
    view->setRootItem(root.get());
    ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the tree's updates");
    const int width = content().getWidth();
    ASSERT_NE(view->getItemComponent(rows[0]), nullptr);
    EXPECT_EQ(view->getItemComponent(rows[0])->getBounds(), juce::Rectangle<int>(0, 0, width, kRowHeight));
    EXPECT_EQ(view->getItemComponent(rows[25]), nullptr);
    EXPECT_EQ(view->getItemComponent(root.get()), nullptr); // the invisible root has no row

    view->getViewport()->setViewPosition(0, 200);
    ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the tree's updates");
    EXPECT_EQ(view->getItemComponent(rows[0]), nullptr);
    ASSERT_NE(view->getItemComponent(rows[25]), nullptr);
    EXPECT_EQ(view->getItemComponent(rows[25])->getBounds(), juce::Rectangle<int>(0, 250, width, kRowHeight));
    // Each row asks its item once while it stays in view.
    view->getViewport()->setViewPosition(0, 201);
    ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the tree's updates");
    EXPECT_EQ(rows[25]->componentsMade, 1);
}

TEST_F(TreeViewCoreTest, KeysMoveTheSelectionOverTheRowsOfAnInvisibleRoot)
{
    buildSections();
    const auto key = [&](int code, juce::ModifierKeys mods = {}) { return view->keyPressed(juce::KeyPress(code, mods, 0)); };

    // Home selects the first selectable row below the root, past the title on the first row; Up
    // from there finds no other.
    EXPECT_TRUE(key(juce::KeyPress::homeKey));
    EXPECT_EQ(selectedNames(), std::set<std::string>{"A"});
    EXPECT_TRUE(key(juce::KeyPress::upKey));
    EXPECT_EQ(selectedNames(), std::set<std::string>{"A"});
    EXPECT_TRUE(key(juce::KeyPress::endKey));
    EXPECT_EQ(selectedNames(), std::set<std::string>{"C"});
    // Down from B skips the title T.
    b->setSelected(true, true);
    EXPECT_TRUE(key(juce::KeyPress::downKey));
    EXPECT_EQ(selectedNames(), std::set<std::string>{"C"});
    // Left on a closed top-level row: nothing, the invisible root is never selected.
    EXPECT_TRUE(key(juce::KeyPress::leftKey));
    EXPECT_EQ(selectedNames(), std::set<std::string>{"C"});
    EXPECT_FALSE(root->isSelected());
    // Left on an open one closes it.
    a->setSelected(true, true);
    EXPECT_TRUE(key(juce::KeyPress::leftKey));
    EXPECT_FALSE(a->isOpen());
    EXPECT_EQ(selectedNames(), std::set<std::string>{"A"});
    // Return on a container toggles it without asking the item.
    log.clear();
    EXPECT_TRUE(key(juce::KeyPress::returnKey));
    EXPECT_TRUE(a->isOpen());
    EXPECT_TRUE(log.empty());
    // Return on a leaf answers what the leaf answers.
    a1->setSelected(true, true);
    EXPECT_FALSE(key(juce::KeyPress::returnKey));
    a1->returnAnswer = true;
    EXPECT_TRUE(key(juce::KeyPress::returnKey));
    EXPECT_EQ(log.back(), "return A1");
    // Keys with modifiers are not the view's.
    EXPECT_FALSE(key(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ(selectedNames(), std::set<std::string>{"A1"});
}

TEST_F(TreeViewCoreTest, IndentAndGutterLayOutAgainOnlyForANewValue)
{
    buildSections();
    struct Case {
        bool indent;
        int value;
        bool laysOut;
    };
    // The view starts with indent 5 and gutter 14.
    const Case cases[] = {{true, 5, false}, {true, 7, true}, {true, 7, false},
                          {false, 14, false}, {false, 20, true}, {false, 20, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.indent ? "indent " : "gutter ") << k.value);
        const int before = b->heightQueries;
        if (k.indent)
            view->setIndentSize(k.value);
        else
            view->setGutterWidth(k.value);
        ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the tree's updates");
        EXPECT_EQ(b->heightQueries > before, k.laysOut);
        EXPECT_EQ(k.indent ? view->getIndentSize() : view->getGutterWidth(), k.value);
    }
}

TEST_F(TreeViewCoreTest, ADragShowsTheInsertionPointAndADropReachesTheParentWithItsIndex)
{
    buildSections();
    root->interested = true;
    a->interested = true;
    c->interested = true;
    juce::Component source;
    const auto details = [&](int y) {
        return juce::DragAndDropTarget::SourceDetails(juce::var("row"), &source, juce::Point<int>(100, y));
    };
    struct Case {
        int y;
        int markerY;     // the marker's centre line
        int frameY;      // the top of the target frame: the parent's row
        const char* dropped;
    };
    const Case cases[] = {
        {21, 20, 10, "dropped on A at 0"},  // upper half of A1: before it
        {28, 30, 10, "dropped on A at 1"},  // lower half of A1: after it
        {65, 70, 60, "dropped on C at 0"},  // the middle of the closed container C: into it
        {95, 70, -10, "dropped on root at 5"}, // beyond the last row: the end of the root
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.y);
        view->itemDragEnter(details(k.y));
        juce::Component* marker = view->getInsertionMarker();
        ASSERT_NE(marker, nullptr);
        ASSERT_NE(view->getTargetFrame(), nullptr);
        EXPECT_TRUE(marker->isVisible());
        EXPECT_EQ(marker->getY() + marker->getHeight() / 2, k.markerY);
        EXPECT_EQ(marker->getX(), -marker->getHeight() / 2); // from the row's left edge, never indented
        EXPECT_EQ(view->getTargetFrame()->getY(), k.frameY);
        view->itemDropped(details(k.y));
        EXPECT_EQ(view->getInsertionMarker(), nullptr);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), k.dropped);
    }
    // Nobody interested: nothing shown; leaving hides what was shown.
    a->interested = false;
    view->itemDragMove(details(21));
    EXPECT_EQ(view->getInsertionMarker(), nullptr);
    view->itemDragMove(details(65));
    EXPECT_NE(view->getInsertionMarker(), nullptr);
    view->itemDragExit(details(65));
    EXPECT_EQ(view->getInsertionMarker(), nullptr);
    EXPECT_EQ(view->getTargetFrame(), nullptr);
}

} // namespace
} // namespace qel
