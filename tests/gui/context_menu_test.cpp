// Context menus as a script describes them, inspected before they open: the grammar of items and
// their numbers, the options read into the menu's look, the errors of bad tables and values, and
// the column breaks of a menu laid out against a fixed height.
#include "gui/context_menu.h"
#include "gui/gui_system.h"
#include "gui/lua_component.h"
#include "gui/message_loop.h"
#include "gui/private_xvfb.h"
#include "product_common/lua_calls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace qel::ui {
namespace {

// A row by row text of a menu: "space3", "line9" (a drawn separator), "[Header]", "---" (the
// toolkit's separator), "Label number" with " off", " ticked", " #AARRGGBB" and "{submenu}".
std::string describe(const juce::PopupMenu& menu)
{
    // Rows are joined by ", " and a submenu's rows sit inside braces, so the whole tree reads as
    // one string that a case can compare exactly.
    std::string out;
    // The iterator walks only this menu's own items; submenus are reached through the recursive
    // call at the end of the loop.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item& item = it.getItem();
        if (!out.empty())
            out += ", ";
        // Custom rows are tested first, so spacers, drawn separators and headers are named by
        // their component type and never show a label or number.
        if (item.customComponent != nullptr) {
            // Custom rows choose nothing, whatever is clicked.
            if (item.itemID != -1 || item.customComponent->isTriggeredAutomatically() || item.isSectionHeader)
                out += "(choosable!) ";
            // The casts are tried in order, and a custom component of any other type prints "?",
            // which no expected string contains.
            if (auto* spacer = dynamic_cast<CustomSpacerItemComponent*>(item.customComponent.get()))
                out += "space" + std::to_string(spacer->height);
            else if (auto* line = dynamic_cast<CustomSeparatorItemComponent*>(item.customComponent.get()))
                out += "line" + std::to_string(line->height);
            else if (dynamic_cast<CustomHeaderItemComponent*>(item.customComponent.get()))
                out += "[" + item.customComponent->getName().toStdString() + "]";
            else
                out += "?";
            // A custom row's text and flags are skipped, since only its kind and height matter.
            continue;
        }
        // The toolkit's own separator has no custom component and prints "---".
        if (item.isSeparator) {
            out += "---";
            continue;
        }
        // The number is the item's itemID as built, so "A 1" means the first numbered item; a
        // submenu parent given no id shows 0.
        out += item.text.toStdString() + " " + std::to_string(item.itemID);
        // A disabled item keeps its number and only gains " off".
        if (!item.isEnabled)
            out += " off";
        if (item.isTicked)
            out += " ticked";
        // Colours equal to a default juce::Colour count as unset; toDisplayString(true) includes
        // alpha, so an item with 0xffff0000 prints "#FFFF0000".
        if (item.colour != juce::Colour())
            out += " #" + item.colour.toDisplayString(true).toStdString();
        // The submenu's own two edge spacers appear inside its braces, as in "{space3, B 2, E 3,
        // space3}".
        if (item.subMenu)
            out += " {" + describe(*item.subMenu) + "}";
    }
    // An empty menu gives an empty string, though built menus always hold at least their two edge
    // spacers.
    return out;
}

// A registered C function has no fixture to reach, so this pointer carries the fixture's request_
// to buildForTest; SetUp must set it before any build.
ContextMenuRequest* currentRequest = nullptr;

// build(menu, unused, options): the preparation of showContextMenu, kept for inspection; true when
// a menu was built.
int buildForTest(lua_State* L)
{
    *currentRequest = ContextMenuRequest();
    // The menu is read from stack slot 1 and the options from slot 3; slot 2, the callback, is
    // passed as nil. The request is reset first, so no earlier case's look or menu survives into
    // this one. Errors raised here reach the pcall in build().
    lua_pushboolean(L, prepareContextMenu(L, 1, 3, *currentRequest));
    return 1;
}

class ContextMenuTest : public testing::Test {
protected:
    // Each test gets a fresh component and Lua state, with the global build function registered on
    // it.
    void SetUp() override
    {
        // The GUI system needs the private Xvfb display, so a missing server stops the test here
        // with its start error.
        ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
        deadline_.step("the test's steps");
        // Paired with releaseGuiSystem in TearDown.
        acquireGuiSystem();
        // The start script defines the global font that the default options "{font = font}" refer
        // to.
        component_ = std::make_unique<LuaComponent>(nullptr, nullptr, "font = platformGUI.createFont()", 300, 200,
                                                     1.0f, nullptr, false, nullptr);
        // L belongs to the component and is valid only while component_ lives.
        L = component_->luaState();
        currentRequest = &request_;
        lua_register(L, "build", buildForTest);
    }
    void TearDown() override
    {
        // The request's menu and look are emptied before the component is destroyed and before the
        // GUI system is released.
        request_ = ContextMenuRequest();
        component_.reset();
        releaseGuiSystem();
    }

    // Builds the menu expression with the options expression ("{font = font}" when empty); the
    // menu's text, or "error: <message>".
    std::string build(const std::string& menu, const std::string& options = "{font = font}")
    {
        // pcall turns a raised error into the text "error: <message>", so bad input is checked as
        // a returned string and does not end the test.
        const std::string chunk = "local ok, built = pcall(build, " + menu + ", nil, " + options
                                  + ") if not ok then return 'error: ' .. tostring(built) end "
                                    "return built and 'built' or 'not built'";
        runLuaString(L, chunk.c_str(), 1);
        // A result that is neither a string nor a number reads as "nil".
        const char* text = lua_tostring(L, -1);
        const std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        // Only a built menu is described; "not built" and error texts come back unchanged.
        return answer == "built" ? describe(request_.menu) : answer;
    }

    std::unique_ptr<LuaComponent> component_;
    lua_State* L = nullptr;
    ContextMenuRequest request_;
    test::StepDeadline deadline_;
};

TEST_F(ContextMenuTest, ItemsBecomeRowsNumberedInBuildOrder)
{
    struct Case {
        const char* name;
        const char* menu;
        const char* rows;
    };
    // Numbers follow build order: B and E become 2 and 3 while Sub's submenu is built, so Sub
    // itself takes 4 and D 5.
    const Case cases[] = {
        {"a submenu's items number before the submenu itself",
         "{{'A', id = 1}, {'Sub', id = 1, submenu = {{'B', id = 1}, {'E', id = 1}}}, {'D', id = 1}}",
         "space3, A 1, Sub 4 {space3, B 2, E 3, space3}, D 5, space3"},
        {"a label alone is a header without a number; false is an id",
         "{{'Head'}, {'A', id = 'x'}, {'B', id = false}}", "space3, [Head], A 1, B 2, space3"},
        {"a disabled item still takes its number", "{{'A', id = 1, disabled = true}, {'B', id = 1}}",
         "space3, A 1 off, B 2, space3"},
        {"a submenu without an id takes none", "{{'Sub', subMenu = {{'B', id = 1}}}, {'C', id = 1}}",
         "space3, Sub 0 {space3, B 1, space3}, C 2, space3"},
        {"submenu before subMenu, and a subMenu only where submenu is no table",
         "{{'S', submenu = {{'a', id = 1}}, subMenu = {{'b', id = 1}}}, {'T', submenu = 5, subMenu = {}}}",
         "space3, S 0 {space3, a 1, space3}, T 0 {space3, space3}, space3"},
        {"drawn separators are 9 pixels unless told", "{{'-'}, {'-', height = 20}, {'-', height = '20'}}",
         "space3, line9, line20, line9, space3"},
        {"spacers are 3 pixels unless told", "{{'--'}, {'--', spaceHeight = 12.7}}", "space3, space3, space12, space3"},
        {"consecutive toolkit separators make one", "{{'---'}, {'---'}, {'A', id = 1}, {'---'}}",
         "space3, ---, A 1, ---, space3"},
        {"an empty menu is its two edge spacers", "{}", "space3, space3"},
        {"only booleans and functions disable", "{{'A', id = 1, disabled = 1}, {'B', id = 1, disabled = 'yes'}}",
         "space3, A 1, B 2, space3"},
        {"a function decides from the item table",
         "{{'A', id = 1, locked = true, disabled = function(item) return item.locked end,"
         " checked = function(item) return item[1] == 'A' end}, {'B', id = 1, checked = true}}",
         "space3, A 1 off ticked, B 2 ticked, space3"},
        {"a number label is its decimal text", "{{5, id = 1}, {1.5, id = 1}, {-2}}",
         "space3, 5 1, 1.5 2, [-2], space3"},
        {"an item's colour is 0xAARRGGBB; 0 is none",
         "{{'A', id = 1, color = 0xffff0000}, {'B', id = 1, color = 0}, {'C', id = 1, color = 'red'}}",
         "space3, A 1 #FFFF0000, B 2, C 3, space3"},
        {"the keys don't matter, only the values", "{x = {'A', id = 1}}", "space3, A 1, space3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build(c.menu), c.rows);
    }
}

// A non-table value in an item list prints a line to stdout and is skipped, not raised as an
// error.
TEST_F(ContextMenuTest, ValuesThatAreNoTablesAreReportedAndSkipped)
{
    testing::internal::CaptureStdout();
    // 'A', 7 and the true inside the submenu are three non-tables, so exactly three lines are
    // printed, and the submenu ends up holding only its spacers.
    EXPECT_EQ(build("{'A', {'B', id = 1}, 7, {'Sub', submenu = {true}}}"), "space3, B 1, Sub 0 {space3, space3}, space3");
    const std::string line = "ERROR : ContextMenu - Value is not a table\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line + line);
}

// With a clickable disabled item, no row shows " off". textColor 0x00ff00ff is RRGGBBAA, giving
// FF00FF00 for enabled B in place of its own red; disabledTextColor 0x0000ffff gives FF0000FF for
// A and S.
TEST_F(ContextMenuTest, ClickableDisabledItemsTakeTheDisabledColourInsteadOfTheirOwn)
{
    const std::string options = "{font = font, disabledItemClickable = 1, textColor = 0x00ff00ff,"
                                " disabledTextColor = 0x0000ffff}";
    EXPECT_EQ(build("{{'A', id = 1, disabled = true, color = 0xffff0000}, {'B', id = 1, color = 0xffff0000},"
                    " {'S', id = 1, disabled = true, submenu = {}}}",
                    options),
              "space3, A 1 #FF0000FF, B 2 #FF00FF00, S 3 #FF0000FF {space3, space3}, space3");
}

// Each case must answer "error: " followed by a message containing the listed fragment.
TEST_F(ContextMenuTest, BadMenusAndOptionsEndTheCallWithTheirErrors)
{
    struct Case {
        const char* name;
        const char* menu;
        const char* options;
        const char* error; // a part of the message
    };
    // The self-holding menu recurses until Lua's stack overflows, and the last case shows that the
    // options are checked before the menu's type.
    const Case cases[] = {
        {"a label of another type", "{{true, id = 1}}", "{font = font}", "string expected, got boolean"},
        {"no label", "{{id = 1}}", "{font = font}", "string expected, got nil"},
        {"a bad label in a submenu", "{{'S', submenu = {{{}}}}}", "{font = font}", "string expected, got table"},
        {"options without a font", "{}", "{}", "Field 'font' is required to be a 'LuaComponent.font'."},
        {"a font that is no font object", "{}", "{font = 12}", "LuaComponent.font expected, got number"},
        {"another userdata for a font", "{}", "{font = newproxy()}", "LuaComponent.font expected, got userdata"},
        {"a colour that is no number", "{}", "{font = font, highlightColor = {}}", "number expected, got table"},
        {"a text that is no number", "{}", "{font = font, minWidth = 'wide'}", "number expected, got string"},
        {"a column count that is no number", "{}", "{font = font, maxColumns = true}", "number expected, got boolean"},
        {"an error in a disabled function, with its traceback",
         "{{'A', id = 1, disabled = function() error('not now') end}}", "{font = font}", "not now\nstack traceback:"},
        {"a command item: no command manager is bound", "{{'-cmd-', commandId = 1}}", "{font = font}",
         "expect userdata, got nil"},
        {"a command item with another object", "{{'-cmd-', commandId = 1, commandManager = font}}", "{font = font}",
         "unknown class"},
        {"a menu that holds itself", "(function() local m = {} m[1] = {'loop', submenu = m} return m end)()",
         "{font = font}", "stack overflow"},
        {"the options are read even for a menu that is no table", "'menu'", "{}",
         "Field 'font' is required to be a 'LuaComponent.font'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = build(c.menu, c.options);
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
        EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
    }
    // A number that reads as a colour is taken.
    EXPECT_EQ(build("{}", "{font = font, textColor = '255'}"), "space3, space3");
}

// The look and placement are read back from request_ after each build of an empty menu.
TEST_F(ContextMenuTest, OptionsStyleTheLookAndPlaceTheMenu)
{
    const auto hex = [](juce::Colour c) { return c.toDisplayString(true).toStdString(); };
    // The look's state and the request's placement in one text.
    const auto state = [&] {
        const ContextMenuLook& look = *request_.look;
        std::string s = std::string("shadow ") + (look.hasShadow ? "on" : "off");
        s += " back " + hex(look.backgroundColour);
        s += " text " + hex(look.findColour(juce::PopupMenu::textColourId));
        s += " high " + hex(look.findColour(juce::PopupMenu::highlightedBackgroundColourId));
        s += " hightext " + hex(look.findColour(juce::PopupMenu::highlightedTextColourId));
        s += " header " + hex(look.findColour(juce::PopupMenu::headerTextColourId));
        s += " window " + hex(look.findColour(juce::PopupMenu::backgroundColourId));
        // Prints the look's minWidth and the request's minWidth side by side, so both copies are
        // checked.
        s += " min " + std::to_string(look.minWidth) + "/" + std::to_string(request_.minWidth);
        // The request is placed at a point only when both x and y are numbers; otherwise it opens
        // at the mouse.
        s += request_.atPoint ? " at " + std::to_string(request_.x) + "," + std::to_string(request_.y) : " at mouse";
        s += " columns " + std::to_string(request_.maxColumns) + " fixed " + std::to_string(request_.fixedHeight);
        return s;
    };
    const std::string defaults = "back FF333333 text FFFFFFFF high FF488C2A hightext FFFFFFFF header FFAAAAAA "
                                 "window 00000000 min 0/0 at mouse columns 0 fixed 0";
    struct Case {
        const char* name;
        const char* options;
        std::string state;
    };
    // Colours are RRGGBBAA and print as AARRGGBB: 0x00ff0080 gives 8000FF00; -1 wraps to
    // 0xFFFFFFFF; 0x1000000ff reduces to 0x000000ff and gives FF000000; 0x12345678 gives 78123456.
    const Case cases[] = {
        {"no options", "nil", "shadow on " + defaults},
        {"options that are no table", "'big'", "shadow on " + defaults},
        {"only the font", "{font = font}", "shadow on " + defaults},
        {"a shadow of 0 is true", "{font = font, hasShadow = 0}", "shadow on " + defaults},
        {"no shadow", "{font = font, hasShadow = false}", "shadow off " + defaults},
        {"colours are 0xRRGGBBAA, reduced modulo 2^32",
         "{font = font, backgroundColor = 0xff0000ff, textColor = -1, highlightColor = 0x00ff0080,"
         " highlightTextColor = 0x1000000ff, headerTextColor = 0x12345678}",
         "shadow on back FFFF0000 text FFFFFFFF high 8000FF00 hightext FF000000 header 78123456 window 00000000 "
         "min 0/0 at mouse columns 0 fixed 0"},
        {"a point, sizes and columns", "{font = font, x = 10.7, y = -20, minWidth = 200, maxColumns = 2, fixedHeight = 150}",
         "shadow on back FF333333 text FFFFFFFF high FF488C2A hightext FFFFFFFF header FFAAAAAA window 00000000 "
         "min 200/200 at 10,-20 columns 2 fixed 150"},
        {"a point needs both numbers", "{font = font, x = 10}", "shadow on " + defaults},
        {"texts are no point", "{font = font, x = '10', y = '20'}", "shadow on " + defaults},
        {"a column count of 0 is none", "{font = font, maxColumns = 0}", "shadow on " + defaults},
    };
    // Every case builds the same empty menu, so only the options differ between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build("{}", c.options), "space3, space3");
        EXPECT_EQ(state(), c.state);
    }
    // The font object's font is the look's, and the menu draws with the look.
    EXPECT_EQ(build("{}", "{font = platformGUI.createFont(1, 1, 23)}"), "space3, space3");
    // createFont(1, 1, 23) yields a bold 23-pixel font on the look.
    EXPECT_NEAR(request_.look->font.getHeight(), 23.0f, 0.01f);
    EXPECT_TRUE(request_.look->font.isBold());
    // Options of nil rebuild the look with the default font, so the previous bold 23-pixel font
    // does not carry over.
    EXPECT_EQ(build("{}", "nil"), "space3, space3");
    EXPECT_EQ(request_.look->font.getHeight(), juce::Font().getHeight());
}

// A non-table menu makes showContextMenu return -1.
TEST_F(ContextMenuTest, AMenuThatIsNoTableAnswersMinusOneAndNeverCallsBack)
{
    for (const char* menu : {"'menu'", "nil", "42"}) {
        SCOPED_TRACE(menu);
        const std::string chunk = std::string("called = false return platformGUI.showContextMenu(") + menu
                                  + ", function() called = true end, {font = font})";
        runLuaString(L, chunk.c_str(), 1);
        EXPECT_EQ(lua_tonumber(L, -1), -1);
        lua_pop(L, 1);
        // Draining posted messages lets any callback that had been posted run before called is
        // checked.
        ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the messages posted meanwhile");
        runLuaString(L, "return called", 1);
        EXPECT_FALSE(lua_toboolean(L, -1));
        lua_pop(L, 1);
    }
}

// The menu is 30 items, the More submenu and two edge spacers, 33 rows in all; the submenu has 12
// items and two spacers, 14 rows.
TEST_F(ContextMenuTest, AFixedHeightBreaksRowsIntoColumnsAsTheToolkitWould)
{
    // 30 rows of 17 pixels between the two 3-pixel spacers, and a submenu of 12 rows.
    ASSERT_EQ(build("(function() local m = {} for i = 1, 30 do m[i] = {'Item ' .. i, id = 1} end"
                    " local s = {} for i = 1, 12 do s[i] = {'Sub ' .. i, id = 1} end"
                    " m[31] = {'More', submenu = s} return m end)()")
                  .substr(0, 18),
              "space3, Item 1 1, ");
    // Row counts per column of a menu and of its submenu.
    const auto columns = [](const juce::PopupMenu& menu) {
        // Counts every row, spacers included, and starts a new column after each row flagged
        // shouldBreakAfter.
        std::string counts;
        int rows = 0;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
            ++rows;
            if (it.getItem().shouldBreakAfter) {
                counts += std::to_string(rows) + " ";
                rows = 0;
            }
        }
        return counts + std::to_string(rows);
    };
    // Returns the last item that has a submenu; this menu has only More.
    const auto submenuOf = [](const juce::PopupMenu& menu) {
        const juce::PopupMenu* found = nullptr;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().subMenu)
                found = it.getItem().subMenu.get();
        return found;
    };
    struct Case {
        const char* name;
        int height;
        int maxColumns;
        int maxWidth;
        const char* menuColumns;
        const char* submenuColumns;
    };
    // At 100 pixels the seven-column cap gives six columns of 5 and one of 3, which is 33 rows. A
    // cap of two columns, or a width of 250, gives 17 and 16, and the submenu splits 7 and 7.
    const Case cases[] = {
        // 33 rows: 2 columns of 17 are still taller than 200 pixels, 3 columns of 11 are not; the
        // submenu's 14 rows are 210 pixels.
        {"tall enough for all", 1000, 0, 2000, "33", "14"},
        {"200 pixels", 200, 0, 2000, "11 11 11", "7 7"},
        // Seven columns at most where none are given.
        {"100 pixels", 100, 0, 2000, "5 5 5 5 5 5 3", "5 5 4"},
        {"at most two columns", 100, 2, 2000, "17 16", "7 7"},
        {"no wider than the display allows", 100, 0, 250, "17 16", "7 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The laid-out menu is a new menu; request_.menu is passed in and keeps its rows, which
        // the describe comparison below relies on.
        const juce::PopupMenu laidOut =
            withColumnsForHeight(request_.menu, *request_.look, c.height, c.maxColumns, 0, c.maxWidth);
        EXPECT_EQ(columns(laidOut), c.menuColumns);
        // The submenu must survive the layout, since its columns are checked next.
        ASSERT_NE(submenuOf(laidOut), nullptr);
        EXPECT_EQ(columns(*submenuOf(laidOut)), c.submenuColumns);
        // The rows themselves are kept.
        EXPECT_EQ(describe(laidOut), describe(request_.menu));
    }
}

} // namespace
} // namespace qel::ui
