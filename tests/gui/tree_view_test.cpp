// The scripts' tree view as a GUI script uses it: look tables, rows built from items, the events a
// user's clicks, keys and drags send to the callback, selecting and ticking rows by their data,
// failing callbacks, trees that contain themselves, and a screenshot on the private Xvfb.
#include "gui/component_bindings.h"
#include "gui/lua_fonts.h"
#include "gui/shown_component.h"
#include "gui/tree_view.h"
#include "gui/tree_view_events.h"
#include "gui/x_windows.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_calls.h"
#include "support/lock_probe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qel {
namespace {

// items[text] keeps every item that sections() makes; sections{Lead = true} makes Lead initially
// selected, sections(nil, {Drums = false}) Drums initially closed.
const char* const kScript = R"(
events = {}
function record(name, item, a, b)
  local parts = {name, item and item.text or 'nil'}
  if a ~= nil then parts[#parts + 1] = tostring(a) end
  if b ~= nil then parts[#parts + 1] = tostring(b) end
  events[#events + 1] = table.concat(parts, ' ')
end
function takeEvents() local t = table.concat(events, ';') events = {} return t end
items = {}
function item(text, fields, selected, open)
  local i = platformGUI.SylvarinTreeViewItem()
  i.text = text
  for k, v in pairs(fields or {}) do i[k] = v end
  if selected and selected[text] then i.initialSelected = true end
  if open and open[text] ~= nil then i.initialOpen = open[text] end
  items[text] = i
  return i
end
function sections(selected, open)
  local function make(text, fields) return item(text, fields, selected, open) end
  local bass = make('Bass', {data = 'bass', needsEllipsisCircle = true})
  local lead = make('Lead', {data = 'lead'})
  local kick = make('Kick', {data = 'kick'})
  local drums = make('Drums', {data = 'drums', isContainer = true, sub = {kick}})
  local soundsTitle = make('Sounds', {isTitle = true, isContainer = true, sub = {bass, lead}})
  local kits = make('Kits', {isTitle = true, isContainer = true, sub = {drums}})
  local note = make('Note', {isTitle = true, data = 'note'})
  return make('root', {isContainer = true, initialOpen = false, sub = {soundsTitle, kits, note}})
end
)";

// Rows of sections() under an invisible root with the default look, in content coordinates:
// Sounds [0, 18), Bass [18, 36), Lead [36, 54), Kits [54, 90) with its text in [72, 90),
// Drums [90, 108), Kick [108, 126), Note [126, 144).
constexpr int kBassY = 27, kLeadY = 45, kKitsTextY = 81, kDrumsY = 99, kNoteY = 135;
// Bass's ellipsis circle in a view 300 wide: 14 across, 5 from the right, centred in the row.
constexpr int kCircleX = 288;

// Each test gets a shown 400 by 300 holder with kScript loaded, and the views it makes live in the
// Lua global view.
class TreeViewTest : public test::ShownComponentTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            showComponent(kScript, {.holderWidth = 400, .holderHeight = 300, .width = 400, .height = 300, .settle = 50},
                          "the test's steps"));
    }
    void TearDown() override
    {
        // Going through run keeps a failing chunk from stopping the teardown. Clearing view and
        // collecting lets the collector take the last view before the component is hidden.
        run("view = nil collectgarbage()");
        hideComponent();
    }

    // The chunk's results as text joined by spaces, or "error: " and the message it raised.
    std::string run(const std::string& chunk)
    {
        // Up to four results are kept and nil ones are skipped. A chunk returning true, nil, 3
        // answers "true 3", one returning nothing or only nil answers "", and a raised error
        // answers "error: " plus its message.
        const std::string wrapped = "local ok, a, b, c, d = pcall(function() " + chunk +
                                    " end) if not ok then return 'error: ' .. tostring(a) end "
                                    "local parts = {} for i = 1, 4 do local v = ({a, b, c, d})[i] "
                                    "if v ~= nil then parts[#parts + 1] = tostring(v) end end "
                                    "return table.concat(parts, ' ')";
        EXPECT_TRUE(runLuaString(L, wrapped.c_str(), 1));
        // When the top of the stack is no string, the answer is "nil". The pop leaves the stack as
        // it was before run.
        const char* text = lua_tostring(L, -1);
        std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        return answer;
    }

    // A view made from the look chunk, 300 x 200, recording its events, in the global "view".
    TreeView* makeView(const std::string& look = "nil")
    {
        // look is spliced in as Lua source, so "nil" builds a view without a look table. Every
        // event then goes to record and collects in events.
        run("view = platformGUI.SylvarinTreeView(" + look +
            ") view:SetBounds(0, 0, 300, 200) view:SetTreeViewCallback(record)");
        lua_getglobal(L, "view");
        TreeView* view = lua::toObject<TreeView>(L, -1);
        lua_pop(L, 1);
        return view;
    }

    // Walks the rows depth first from the root, taking each as a CustomTreeViewItem and keeping
    // the first whose item's current text matches; that text can differ from the row's displayText
    // until the rows are rebuilt. Gives nullptr when there is no root or no match.
    CustomTreeViewItem* row(TreeView& view, const std::string& text)
    {
        CustomTreeViewItem* found = nullptr;
        std::function<void(juce::QelTreeViewItem*)> visit = [&](juce::QelTreeViewItem* r) {
            auto* custom = static_cast<CustomTreeViewItem*>(r);
            if (found == nullptr && custom->item()->text == text)
                found = custom;
            for (int i = 0; i < r->getNumSubItems(); ++i)
                visit(r->getSubItem(i));
        };
        if (view.getRootItem() != nullptr)
            visit(view.getRootItem());
        return found;
    }

    // Mouse events go to the viewport's viewed component, so every x and y the tests pass is in
    // content coordinates. key calls keyPressed directly and answers whether the view used the
    // key.
    static test::TreeViewMouse mouse(TreeView& view) { return test::TreeViewMouse(*view.getViewport()->getViewedComponent()); }
    static bool key(TreeView& view, int code) { return view.keyPressed(juce::KeyPress(code)); }

    // Pixels of the area that something drew on the view's background, as (x, y) in the view.
    static std::vector<juce::Point<int>> litPixels(TreeView& view, juce::Rectangle<int> area)
    {
        // The snapshot is rendered fresh, so it shows what the rows read from their items at this
        // moment. A pixel is lit when any channel is more than 24 from the look's background
        // colour.
        const juce::Image image = view.createComponentSnapshot(view.getLocalBounds(), true, 1.0f);
        const juce::Colour background(view.look().backgroundColor);
        const auto apart = [](juce::uint8 a, juce::uint8 b) { return std::abs(int(a) - int(b)) > 24; };
        std::vector<juce::Point<int>> lit;
        for (int y = area.getY(); y < area.getBottom(); ++y) {
            for (int x = area.getX(); x < area.getRight(); ++x) {
                const juce::Colour c = image.getPixelAt(x, y);
                if (apart(c.getRed(), background.getRed()) || apart(c.getGreen(), background.getGreen()) ||
                    apart(c.getBlue(), background.getBlue()))
                    lit.push_back({x, y});
            }
        }
        return lit;
    }
};

TEST_F(TreeViewTest, LookTablesKeepTheDefaultsForWhatTheyLeaveOutOrGiveInAnotherType)
{
    struct Case {
        const char* look;
        int itemHeight;
        bool titleIsUpperCase;
        juce::uint32 itemTextColor;
        juce::uint32 titleTextSelectedColor;
        const char* titleShown;
    };
    // A look that is no table keeps every default, while a table without titleIsUpperCase gives
    // false. 0 counts as true, as in Lua. A string itemHeight is ignored and 20.9 is cut to 20.
    // Colours given as 0xRRGGBBAA come back as ARGB, so 0xFF0000FF reads 0xFFFF0000.
    const Case cases[] = {
        {"nil", 18, true, 0xFFDFDFDF, 0xFFFFFFFF, "SOUNDS"},
        {"5", 18, true, 0xFFDFDFDF, 0xFFFFFFFF, "SOUNDS"},
        {"{}", 18, false, 0xFFDFDFDF, 0xFFFFFFFF, "Sounds"},
        {"{titleIsUpperCase = false}", 18, false, 0xFFDFDFDF, 0xFFFFFFFF, "Sounds"},
        {"{titleIsUpperCase = 0}", 18, true, 0xFFDFDFDF, 0xFFFFFFFF, "SOUNDS"},
        {"{titleIsUpperCase = true, itemTextColor = 0xFF0000FF}", 18, true, 0xFFFF0000, 0xFFFFFFFF, "SOUNDS"},
        {"{titleIsUpperCase = true, titleTextSelectedColor = 0xFF0000FF}", 18, true, 0xFFDFDFDF, 0xFF0000FF, "SOUNDS"},
        {"{titleIsUpperCase = true, itemHeight = '20'}", 18, true, 0xFFDFDFDF, 0xFFFFFFFF, "SOUNDS"},
        {"{titleIsUpperCase = true, itemHeight = 20.9}", 20, true, 0xFFDFDFDF, 0xFFFFFFFF, "SOUNDS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.look);
        // Each case makes a new view in the global view, replacing the one before.
        TreeView* view = makeView(c.look);
        ASSERT_NE(view, nullptr);
        const TreeView::Look& look = view->look();
        EXPECT_EQ(look.itemHeight, c.itemHeight);
        EXPECT_EQ(look.titleIsUpperCase, c.titleIsUpperCase);
        EXPECT_EQ(look.itemTextColor, c.itemTextColor);
        EXPECT_EQ(look.titleTextSelectedColor, c.titleTextSelectedColor);
        EXPECT_EQ(look.itemTextFontName, "Roboto-Droid-Regular.ttf");
        EXPECT_EQ(run("view:SetRoot(sections(), false)"), "");
        ASSERT_NE(row(*view, "Sounds"), nullptr);
        EXPECT_EQ(row(*view, "Sounds")->displayText(), c.titleShown);
        EXPECT_EQ(row(*view, "Lead")->getItemPosition(false).getHeight(), c.itemHeight);
    }
    // The look reaches the view's colours and its scroll bars.
    TreeView* view = makeView("{backgroundColor = 0x10203040, selectionColor = 0x506070FF, scrollBarWidth = 7}");
    // 0x10203040 in RRGGBBAA becomes ARGB 0x40102030, with its alpha 0x40 moved to the front.
    EXPECT_EQ(view->findColour(juce::QelTreeView::backgroundColourId).getARGB(), 0x40102030u);
    EXPECT_EQ(view->findColour(juce::QelTreeView::selectedItemBackgroundColourId).getARGB(), 0xFF506070u);
    EXPECT_EQ(view->getViewport()->getScrollBarThickness(), 7);
    EXPECT_NE(dynamic_cast<ScrollBarLook*>(&view->getViewport()->getVerticalScrollBar().getLookAndFeel()), nullptr);
}

TEST_F(TreeViewTest, AnInvisibleRootIsOpenAndShowsItsChildrenOneLevelIn)
{
    TreeView* view = makeView("{}");
    run("root = item('root', {isContainer = true, initialOpen = false, sub = {item('MMMM')}}) view:SetRoot(root, false)");
    ASSERT_NE(row(*view, "root"), nullptr);
    // The root asked for initialOpen = false, yet it is open. Its hidden row takes no space, so
    // MMMM starts at y 0 and the contents are one row of 18 high.
    EXPECT_TRUE(row(*view, "root")->isOpen());
    EXPECT_EQ(row(*view, "MMMM")->getItemPosition(false).getY(), 0);
    // Text at gutterWidth + indentWidth = 23, give or take the glyph's side bearing.
    const std::vector<juce::Point<int>> lit = litPixels(*view, {0, 0, 300, 18});
    ASSERT_FALSE(lit.empty());
    int left = 300;
    for (const auto& p : lit)
        left = std::min(left, p.x);
    EXPECT_GE(left, 23);
    EXPECT_LE(left, 26);
    EXPECT_EQ(run("local w, h = view:GetContentsSize() return h"), "18");
}

TEST_F(TreeViewTest, ASecondTitleContainerHasItsSpacingAboveItsTextArrowAndHitArea)
{
    TreeView* view = makeView("{titleIsUpperCase = true}");
    run("view:SetRoot(sections(), false) takeEvents()");
    CustomTreeViewItem* sounds = row(*view, "Sounds");
    CustomTreeViewItem* kits = row(*view, "Kits");
    // Kits, a title container after another section, gets 18 pixels of spacing added to its
    // 18-pixel row. It starts at 54, below Sounds, Bass and Lead.
    EXPECT_EQ(sounds->getItemHeight(), 18);
    EXPECT_EQ(kits->getItemHeight(), 36);
    EXPECT_EQ(kits->getItemPosition(false).getY(), 54);
    // The spacing shows background only; text and arrow lie in the lower 18 pixels.
    EXPECT_TRUE(litPixels(*view, {0, 54, 300, 18}).empty());
    EXPECT_FALSE(litPixels(*view, {0, 72, 300, 18}).empty());
    EXPECT_FALSE(litPixels(*view, {0, 72, 18, 18}).empty()); // the arrow, left of the text
    // A press in the spacing does nothing; one below it closes the section, without events.
    mouse(*view).click(100, 60);
    EXPECT_TRUE(kits->isOpen());
    mouse(*view).click(100, kKitsTextY);
    EXPECT_FALSE(kits->isOpen());
    EXPECT_EQ(run("return takeEvents()"), "");
}

TEST_F(TreeViewTest, UserActionsSendTheirEventsInOrder)
{
    struct Case {
        const char* name;
        const char* setup; // run after the view is made, before the actions
        std::function<void(TreeView&)> act;
        const char* events;
        const char* selectedAfter;
        bool drumsOpenAfter = true;
    };
    const juce::ModifierKeys right = juce::ModifierKeys::rightButtonModifier;
    // The arrow keys skip titles, and a title that is no container is only clicked. On an
    // unselected row, the circle's place acts like the rest of the row; on a selected one it opens
    // the menu at the press point instead of sending ItemClicked. A right click sends no
    // ItemClicked, and a double click on a leaf sends ItemClicked once, for its first press.
    const Case cases[] = {
        {"a title that is no container is clicked, never selected", "view:SetRoot(sections{Lead = true}, false)",
         [](TreeView& v) { mouse(v).click(100, kNoteY); }, "ItemClicked Note", "Lead"},
        {"arrow keys skip titles", "view:SetRoot(sections{Lead = true}, false)",
         [](TreeView& v) {
             EXPECT_TRUE(key(v, juce::KeyPress::downKey));
             EXPECT_TRUE(key(v, juce::KeyPress::upKey));
         },
         "ItemSelectionChanged Lead false;ItemSelectionChanged Drums true;"
         "ItemSelectionChanged Drums false;ItemSelectionChanged Lead true",
         "Lead"},
        {"the first click on the circle's place selects, the next opens the menu",
         "view:SetRoot(sections{Lead = true}, false)",
         [](TreeView& v) {
             mouse(v).click(kCircleX, kBassY);
             mouse(v).click(kCircleX, kBassY);
             mouse(v).click(100, kBassY);
         },
         "ItemSelectionChanged Lead false;ItemSelectionChanged Bass true;ItemClicked Bass;PopupMenu Bass 288 27;"
         "ItemClicked Bass",
         "Bass"},
        {"a right click selects the row, then opens the menu", "view:SetRoot(sections{Bass = true}, false)",
         [&](TreeView& v) { mouse(v).click(100, kLeadY, right); },
         "ItemSelectionChanged Bass false;ItemSelectionChanged Lead true;PopupMenu Lead 100 45", "Lead"},
        {"a container toggles on its click only, without ItemClicked", "view:SetRoot(sections(), false)",
         [](TreeView& v) { mouse(v).doubleClick(100, kDrumsY); }, "ItemSelectionChanged Drums true", "Drums", false},
        {"a double click on a leaf is its action", "view:SetRoot(sections(), false)",
         [](TreeView& v) { mouse(v).doubleClick(100, kLeadY); },
         "ItemSelectionChanged Lead true;ItemClicked Lead;DoItemAction Lead", "Lead"},
        {"Return on a leaf is its action", "view:SetRoot(sections{Lead = true}, false)",
         [](TreeView& v) { EXPECT_TRUE(key(v, juce::KeyPress::returnKey)); }, "DoItemAction Lead", "Lead"},
        {"Return on a container toggles it", "view:SetRoot(sections{Drums = true}, false)",
         [](TreeView& v) { EXPECT_TRUE(key(v, juce::KeyPress::returnKey)); }, "", "Drums", false},
        {"a drag from a row", "view:SetRoot(sections(), false)", [](TreeView& v) { mouse(v).drag(100, kLeadY, 0, 10); },
         "ItemSelectionChanged Lead true;ItemClicked Lead;DragStarted Lead", "Lead"},
    };
    // Every case starts from a new view without a look. The takeEvents after the setup drops the
    // events of building the tree, so only those of act are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeView* view = makeView();
        ASSERT_EQ(run(c.setup), "");
        run("takeEvents()");
        c.act(*view);
        EXPECT_EQ(run("return takeEvents()"), c.events);
        EXPECT_EQ(run("local i = view:GetSelectedItem() return i and i.text or 'nothing'"), c.selectedAfter);
        // drumsOpenAfter defaults to true, the state sections() gives Drums unless told otherwise.
        EXPECT_EQ(row(*view, "Drums")->isOpen(), c.drumsOpenAfter);
    }
}

TEST_F(TreeViewTest, SelectingByDataSendsEventsOnlyForRowsThatLoseTheirSelection)
{
    struct Case {
        const char* name;
        const char* setup;
        const char* call;
        const char* events;
        const char* selectedAfter;
        bool drumsOpenAfter = true;
    };
    // SelectItemWithData takes the key, then reveal, then clearIfNotFound, as the case names read.
    // The row it selects sends no event; only rows losing their selection do, in tree order.
    const Case cases[] = {
        {"an empty key with reveal and clearIfNotFound clears", "view:SetRoot(sections{Lead = true}, false)",
         "view:SelectItemWithData('', true, true)", "ItemSelectionChanged Lead false", "nothing"},
        {"a found row is selected silently", "view:SetMultiSelectEnabled(true) view:SetRoot(sections{Bass = true, Lead = true}, false)",
         "view:SelectItemWithData('kick')", "ItemSelectionChanged Bass false;ItemSelectionChanged Lead false", "Kick"},
        {"a missing key keeps the selection", "view:SetRoot(sections{Lead = true}, false)",
         "view:SelectItemWithData('none', true, false)", "", "Lead"},
        {"a missing key with clearIfNotFound clears", "view:SetRoot(sections{Lead = true}, false)",
         "view:SelectItemWithData('none', false, true)", "ItemSelectionChanged Lead false", "nothing"},
        {"a title is not selected and the selection stays", "view:SetRoot(sections{Lead = true}, false)",
         "view:SelectItemWithData('note', true, true)", "", "Lead"},
        {"reveal opens the closed ancestors", "view:SetRoot(sections(nil, {Drums = false}), false)",
         "view:SelectItemWithData('kick', true)", "", "Kick"},
        {"without reveal they stay closed", "view:SetRoot(sections(nil, {Drums = false}), false)",
         "view:SelectItemWithData('kick', false)", "", "Kick", false},
        {"GetSelectedItem answers in tree order, a parent before its child",
         "view:SetMultiSelectEnabled(true) view:SetRoot(sections{Kick = true, Drums = true}, false)", "", "", "Drums"},
        {"ClearSelection sends one event per selected row",
         "view:SetMultiSelectEnabled(true) view:SetRoot(sections{Kick = true, Bass = true}, false)", "view:ClearSelection()",
         "ItemSelectionChanged Bass false;ItemSelectionChanged Kick false", "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeView* view = makeView();
        ASSERT_EQ(run(c.setup), "");
        run("takeEvents()");
        // An empty call string runs nothing and answers "", so the GetSelectedItem case checks
        // only the setup.
        EXPECT_EQ(run(c.call), "");
        EXPECT_EQ(run("return takeEvents()"), c.events);
        EXPECT_EQ(run("local i = view:GetSelectedItem() return i and i.text or 'nothing'"), c.selectedAfter);
        EXPECT_EQ(row(*view, "Drums")->isOpen(), c.drumsOpenAfter);
    }
    // A view without a root has no selected item, and run drops the nil result, giving "".
    EXPECT_EQ(run("local v = platformGUI.SylvarinTreeView() return v:GetSelectedItem()"), "");
}

TEST_F(TreeViewTest, TicksAndTextsOfItemsShowWhenTheRowsReadThem)
{
    TreeView* view = makeView();
    run("view:SetRoot(sections(), false)");
    // CheckItemWithData sets isChecked on the item whose data matches and leaves the others as
    // they were.
    EXPECT_EQ(run("view:CheckItemWithData('lead') view:CheckItemWithData('kick') "
                  "return items.Lead.isChecked, items.Kick.isChecked, items.Bass.isChecked"),
              "true true false");
    EXPECT_EQ(run("view:UncheckAllItems() return items.Lead.isChecked, items.Kick.isChecked"), "false false");

    // Lead sits two levels in: its text at 28, its tick from x 18 to 24 over y 6.5 to 11 of the row.
    const juce::Rectangle<int> tickArea(17, 36 + 5, 9, 8);
    // Lead's row is [36, 54), and the area starts 5 below the row's top to hold the tick.
    EXPECT_TRUE(litPixels(*view, tickArea).empty());
    // Setting isChecked alone, with no refresh, changes the next snapshot, because the rows read
    // the tick when they paint.
    run("items.Lead.isChecked = true");
    EXPECT_FALSE(litPixels(*view, tickArea).empty());

    run("items.Lead.text = 'Pad'");
    ASSERT_NE(row(*view, "Pad"), nullptr);
    // The row still shows the text it had when it was built. SetRoot rebuilds the rows, after
    // which they show Pad.
    EXPECT_EQ(row(*view, "Pad")->displayText(), "Lead");
    run("view:SetRoot(items.root, false)");
    ASSERT_NE(row(*view, "Pad"), nullptr);
    EXPECT_EQ(row(*view, "Pad")->displayText(), "Pad");
    // Seven rows of 18 plus the 18 of spacing above Kits give 144.
    EXPECT_EQ(run("local w, h = view:GetContentsSize() return w, h"), "300 144");

    // Kinds are read again at every layout: Kits, no title any more, loses its spacing.
    run("items.Kits.isTitle = false view:RefreshContents()");
    // The pump gives the refresh time to lay the rows out. Without the spacing above Kits, Drums
    // moves up from 90 to 72 and the contents shrink to 7 * 18 = 126.
    pump(50);
    EXPECT_EQ(row(*view, "Drums")->getItemPosition(false).getY(), 72);
    EXPECT_EQ(run("local w, h = view:GetContentsSize() return h"), "126");
}

TEST_F(TreeViewTest, AFailingCallbackIsReportedAndLeavesTheLockFree)
{
    TreeView* view = makeView();
    // The callback records before raising, so events that fail still show in events. It raises on
    // ItemClicked and when Drums loses its selection.
    run("view:SetRoot(sections(), false) "
        "view:SetTreeViewCallback(function(name, item, a, b) record(name, item, a, b) "
        "if name == 'ItemClicked' or (name == 'ItemSelectionChanged' and item.text == 'Drums' and a == false) then "
        "error('boom') end end)");
    testing::internal::CaptureStderr();
    mouse(*view).click(100, kLeadY);
    const std::string printed = testing::internal::GetCapturedStderr();
    // The report goes to stderr, starting with its own header, then the message and a Lua
    // traceback. Afterwards the Lua lock must be free for another thread.
    EXPECT_EQ(printed.rfind("Error in tree view callback:\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("boom"), std::string::npos);
    EXPECT_NE(printed.find("stack traceback"), std::string::npos);
    EXPECT_TRUE(test::otherThreadCanTake(LuaGetLock(L)));
    // The selection made before the failure stays; the next event arrives.
    EXPECT_EQ(run("return takeEvents()"), "ItemSelectionChanged Lead true;ItemClicked Lead");
    EXPECT_TRUE(key(*view, juce::KeyPress::downKey));
    EXPECT_EQ(run("return takeEvents()"), "ItemSelectionChanged Lead false;ItemSelectionChanged Drums true");

    // Raised by a method of the view, the failure is that method's Lua error.
    const std::string answer = run("view:SelectItemWithData('kick')");
    // SelectItemWithData('kick') deselects Drums, whose callback raises, and the error comes back
    // out of that call.
    EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("boom"), std::string::npos);
    EXPECT_TRUE(test::otherThreadCanTake(LuaGetLock(L)));
    // The "Drums false" recorded before the raise is still in events, so takeEvents returns it
    // even though the callback is gone before ClearSelection.
    EXPECT_EQ(run("view:SetTreeViewCallback(nil) view:ClearSelection() return takeEvents()"),
              "ItemSelectionChanged Drums false");
}

TEST_F(TreeViewTest, CallbacksReachTheirStateFromCoroutinesAndWithoutALock)
{
    // Set from a coroutine that has ended since: the events still arrive.
    TreeView* view = makeView();
    // The callback is set inside a coroutine that then ends and is collected, and the click must
    // still reach record.
    run("view:SetRoot(sections(), false) view:SetTreeViewCallback(nil) "
        "coroutine.wrap(function() view:SetTreeViewCallback(record) end)() collectgarbage()");
    mouse(*view).click(100, kLeadY);
    EXPECT_EQ(run("return takeEvents()"), "ItemSelectionChanged Lead true;ItemClicked Lead");

    // A state without the GUI's lock: the callback runs unlocked, after a warning.
    lua_State* bare = luaL_newstate();
    // This fresh state gets the platformGUI extensions without the GUI lock. Setting the callback
    // prints the warning below, and the click still calls the callback.
    luaL_openlibs(bare);
    RegisterLuaPlatformGUIExtensions(bare, "platformGUI");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(runLuaString(bare, "v = platformGUI.SylvarinTreeView() v:SetTreeViewCallback(function(n) seen = n end)", 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TreeView::SetTreeViewCallback: missing GlobalLuaLock in Lua state. Expect unexpected behaviour.\n");
    // true makes the lone item's row visible, so a press at (10, 5) in a 100 by 100 view lands on
    // it and sends ItemClicked, which the callback stores in seen.
    ASSERT_TRUE(runLuaString(bare, "v:SetRoot(platformGUI.SylvarinTreeViewItem(), true)", 0));
    lua_getglobal(bare, "v");
    TreeView* unlocked = lua::toObject<TreeView>(bare, -1);
    lua_pop(bare, 1);
    ASSERT_NE(unlocked, nullptr);
    unlocked->setSize(100, 100);
    mouse(*unlocked).click(10, 5);
    lua_getglobal(bare, "seen");
    EXPECT_STREQ(lua_tostring(bare, -1), "ItemClicked");
    lua_close(bare);
}

TEST_F(TreeViewTest, ACallbackThatRebuildsTheTreeEndsTheGestureOnTheOldRows)
{
    TreeView* view = makeView();
    run("view:SetRoot(sections{Bass = true}, false) view:SetTreeViewCallback(function(name, item, a) "
        "record(name, item, a) if name == 'ItemSelectionChanged' then view:SetRoot(sections(), false) end end)");
    // The deselection of Bass rebuilds the rows: Lead's row is gone before it could be selected or clicked.
    mouse(*view).click(100, kLeadY);
    // The press first deselects Bass. That event replaces the rows, and the gesture stops there.
    EXPECT_EQ(run("return takeEvents()"), "ItemSelectionChanged Bass false");
    // On the new rows nothing is selected: the press selects Lead, whose event rebuilds again, so
    // no click follows; Down from nothing selects Bass.
    mouse(*view).click(100, kLeadY);
    EXPECT_TRUE(key(*view, juce::KeyPress::downKey));
    // Bass's selection event rebuilds the tree once more and leaves nothing selected, so selecting
    // Kick silently adds no deselection of Bass.
    EXPECT_EQ(run("view:SelectItemWithData('kick', true) return takeEvents()"),
              "ItemSelectionChanged Lead true;ItemSelectionChanged Bass true");
    EXPECT_EQ(run("local i = view:GetSelectedItem() return i.text"), "Kick");
}

TEST_F(TreeViewTest, ATreeThatContainsItselfIsRefusedAndTheRowsStay)
{
    TreeView* view = makeView();
    run("view:SetRoot(sections(), false)");
    struct Case {
        const char* build;
        const char* named;
    };
    const Case cases[] = {
        {"a = item('Loop', {isContainer = true}) a.sub = {a}", "Loop"},
        {"a = item('Outer', {isContainer = true}) b = item('Inner', {isContainer = true, sub = {a}}) a.sub = {b}", "Outer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        // Both a direct and a two-step loop make SetRoot fail with a message naming the item given
        // as root. The rows of sections() stay, and the root stays hidden.
        const std::string answer = run(std::string(c.build) + " view:SetRoot(a, true)");
        const std::string message = std::string("SylvarinTreeView:SetRoot: item '") + c.named + "' contains itself";
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
        EXPECT_TRUE(answer.size() > message.size() && answer.compare(answer.size() - message.size(), message.size(), message) == 0)
            << answer;
        // Emptying a.sub breaks the cycle before the next case reuses the global a.
        run("a.sub = nil");
        EXPECT_NE(row(*view, "Lead"), nullptr);
        EXPECT_FALSE(view->isRootItemVisible());
    }
    // The same item twice in one list, or under two parents, is no cycle.
    EXPECT_EQ(run("local x = item('Twice') view:SetRoot(item('r', {isContainer = true, sub = {x, x}}), true) "
                  "local w, h = view:GetContentsSize() return h"),
              "54");
}

TEST_F(TreeViewTest, ItemsAndViewsAnswerTheirPropertiesAndRefuseWrongValues)
{
    struct Case {
        const char* chunk;
        const char* answer;
    };
    // A new item has empty text, is open, and is neither container nor selected. text takes
    // numbers as strings, isTitle treats 0 as true, and a nil isChecked reads false. Reading sub
    // gives the items again, but not the same Lua values as were stored.
    const Case cases[] = {
        {"local i = platformGUI.SylvarinTreeViewItem() return i.text == '', i.initialOpen, i.isContainer, i.initialSelected",
         "true true false false"},
        {"local i = view:NewItem() i.text = 12 i.data = 'k' i.isTitle = 0 return i.text, i.data, i.isTitle", "12 k true"},
        {"local i = view:NewItem() i.isChecked = nil return i.isChecked", "false"},
        {"local i, c = view:NewItem(), view:NewItem() c.text = 'c' i.sub = {c, c} local s = i.sub "
         "return #s, s[2].text, rawequal(s[1], c)",
         "2 c false"},
        {"local i = view:NewItem() i.sub = {view:NewItem()} i.sub = nil return #i.sub", "0"},
        {"local i = view:NewItem() i.sub = 5", "table expected, got number"},
        {"local i = view:NewItem() i.sub = {view:NewItem(), 'x'}", "expect userdata"},
        {"view:SetRoot(5, true)", "expect userdata, got number"},
        {"view:SetScrollY('x')", "number expected, got string"},
        {"local c = platformGUI.Viewport() c:SetBounds(0, 0, 5, 5) return c.GetContentsSize == nil", "true"},
    };
    makeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        const std::string answer = run(c.chunk);
        // An error is checked by substring unless the expected answer itself starts with "error:
        // ", so the expectations hold only the telling part of the message.
        if (answer.rfind("error: ", 0) == 0 && std::string(c.answer).rfind("error: ", 0) != 0)
            EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
        else
            EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(TreeViewTest, AComponentReferenceToATreeViewReachesLuaAsOne)
{
    run("view = platformGUI.SylvarinTreeView() view:SetBounds(0, 0, 300, 200) "
        "view:SetParentUnsafe(platformGUI.getMainComponentRef())");
    lua_getglobal(L, "view");
    TreeView* view = lua::toObject<TreeView>(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(view, nullptr);
    // Pushed as a juce::Component, the view still reaches Lua with the tree view's methods besides
    // the component ones.
    lua::pushObject<juce::Component>(L, view);
    lua_setglobal(L, "asComponent");
    EXPECT_EQ(run("return asComponent.SetRoot ~= nil, asComponent.GetWidth ~= nil"), "true true");
    // The 144-high contents fit the 200-high view, so there is nothing to scroll and 40 is held to
    // 0.
    EXPECT_EQ(run("view:SetRoot(sections(), false) asComponent:SetScrollY(40) return asComponent:GetScrollY()"), "0");
    // Clears the second reference to the view before the teardown clears view.
    run("asComponent = nil");
}

TEST_F(TreeViewTest, ScrollPositionsStayInsideTheScrollableRange)
{
    TreeView* view = makeView();
    run("view:SetBounds(0, 0, 300, 60) view:SetRoot(sections(), false)");
    // The view is 60 high over 144 of contents: 50.9 is cut to 50, and 5000 is held to 144 - 60 =
    // 84.
    EXPECT_EQ(run("view:SetScrollY(50.9) return view:GetScrollY(), view:GetScrollX()"), "50 0");
    EXPECT_EQ(run("view:SetScrollY(5000) return view:GetScrollY()"), std::to_string(144 - 60));
    EXPECT_EQ(run("view:ScrollToTop() return view:GetScrollY()"), "0");
    // Revealing a row below the visible area brings its bottom to the view's bottom.
    run("view:SelectItemWithData('kick', true)");
    // Kick's row [108, 126) is revealed by scrolling until its bottom meets the view's bottom: 126
    // - 60 = 66.
    EXPECT_EQ(view->getViewport()->getViewPositionY(), 126 - 60);
}

} // namespace
} // namespace qel
