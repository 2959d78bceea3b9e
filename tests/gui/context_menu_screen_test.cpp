// Context menus opened by a script on the private Xvfb: where they open, what they show (a
// screenshot is kept), choices made with xdotool, columns under a fixed height, callback errors
// and a component that goes while its menu is open.
#include "gui/context_menu.h"
#include "gui/gui_system.h"
#include "gui/lua_component.h"
#include "gui/message_loop.h"
#include "gui/private_xvfb.h"
#include "gui/shown_component.h"
#include "gui/x_windows.h"
#include "product_common/lua_calls.h"
#include "support/lock_probe.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

const char* const kScript = R"(
results = {}
function record(result) results[#results + 1] = result end
font = platformGUI.createFont(1, 0, 12)
nested = {{'A', id = 1}, {'Sub', id = 1, submenu = {{'B', id = 1}, {'E', id = 1}}}, {'D', id = 1}}
)";

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class ContextMenuScreenTest : public test::ShownComponentTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(showComponent(kScript, {800, 600}, "the test's steps"));
        // Menus close at once while no window of the process has the focus, as when the user
        // switches to another program.
        component_->grabKeyboardFocus();
        pump(100);
    }
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump(50);
        hideComponent();
    }

    // The chunk's first result as text, or "error: <message>"; run as a callback is, under the
    // component's lock.
    std::string run(const std::string& chunk)
    {
        enterLock(component_->luaLock());
        LockGuard hold(component_->luaLock());
        const std::string wrapped = "local ok, a = pcall(function() " + chunk
                                    + " end) if not ok then return 'error: ' .. tostring(a) end return tostring(a)";
        runLuaString(L, wrapped.c_str(), 1);
        const char* text = lua_tostring(L, -1);
        std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        return answer;
    }

    std::string results() { return run("local t = {} for i, r in ipairs(results) do t[i] = tostring(r) end "
                                       "results = {} return table.concat(t, ' ')"); }
    // The results once the callback has run, however late a loaded machine delivers the event.
    std::string awaitResults()
    {
        EXPECT_TRUE(waitForX([&] { return run("return #results") != "0"; })) << test::neverCame("the menu's callback");
        return results();
    }

    // The open menu windows, the first opened first.
    static std::vector<juce::Component*> menuWindows()
    {
        std::vector<juce::Component*> windows;
        juce::Desktop& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (juce::Component* c = desktop.getComponent(i); c->getName() == "menu" && c->isVisible())
                windows.push_back(c);
        return windows;
    }

    // The open menu windows once count of them are open, placed and sized on the X server as
    // the toolkit has them.
    std::vector<juce::Component*> waitForMenus(std::size_t count)
    {
        EXPECT_TRUE(waitForX([&] {
            const std::vector<juce::Component*> windows = menuWindows();
            if (windows.size() != count)
                return false;
            for (juce::Component* window : windows) {
                juce::ComponentPeer* peer = window->getPeer();
                if (peer == nullptr)
                    return false;
                // The peer's bounds are the window's in screen pixels, at the menu's own scale.
                const juce::Rectangle<int> bounds = peer->getBounds();
                const Geometry g = geometryOf(window);
                if (g.x != bounds.getX() || g.y != bounds.getY() || g.width != bounds.getWidth()
                    || g.height != bounds.getHeight())
                    return false;
            }
            return true;
        })) << test::neverCame(std::to_string(count) + " menu windows, placed");
        return menuWindows();
    }

    // Pumps until every menu is closed and its callback has run (the callback is posted as the
    // menu closes).
    void waitUntilClosed()
    {
        waitForMenus(0);
        EXPECT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the messages of the closing");
    }

    // Whether the window shows the menus' highlight colour across most of the row from top to
    // bottom (window pixels), as once the menu has seen the pointer over that row.
    static bool highlighted(juce::Component* window, const Geometry& g, int top, int bottom)
    {
        test::XWindows x;
        const std::vector<unsigned> pixels = x.capture(windowId(window), g.width, g.height);
        if (pixels.size() != static_cast<std::size_t>(g.width * g.height))
            return false;
        int count = 0;
        for (int py = top; py < bottom; ++py)
            for (int px = 0; px < g.width; ++px)
                count += pixels[static_cast<std::size_t>(py * g.width + px)] == 0x488C2Au;
        return count > (bottom - top) * g.width / 2;
    }

    static unsigned long windowId(juce::Component* window)
    {
        return reinterpret_cast<unsigned long>(window->getWindowHandle());
    }

    // The window's place and size in screen pixels, as the X server has it.
    static Geometry geometryOf(juce::Component* window)
    {
        const test::CommandResult result = test::runCommand(
            test::withTimeLimit("xdotool getwindowgeometry --shell " + std::to_string(windowId(window))));
        Geometry g;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string key = line.substr(0, equals);
            const int value = std::atoi(line.c_str() + equals + 1);
            if (key == "X")
                g.x = value;
            else if (key == "Y")
                g.y = value;
            else if (key == "WIDTH")
                g.width = value;
            else if (key == "HEIGHT")
                g.height = value;
        }
        return g;
    }


    void closeMenus()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        waitUntilClosed();
    }

};

TEST_F(ContextMenuScreenTest, AMenuOpensAtTheMouseOrAtAPointOfTheComponent)
{
    struct Case {
        const char* name;
        float scale;
        const char* placement;
        int x;
        int top, bottom; // the window's top lies in [top, bottom]
    };
    // The component's origin is (40, 30) on the screen; the pointer rests at (300, 250). The menu
    // opens just below its target point.
    const Case cases[] = {
        {"at the mouse", 1.0f, "", 300, 251, 251},
        {"only x: at the mouse", 1.0f, ", x = 10", 300, 251, 251},
        {"at a point", 1.0f, ", x = 10, y = 20", 50, 51, 51},
        {"at a point of a component shown at scale 2", 2.0f, ", x = 10, y = 20", 60, 70, 72},
    };
    xdotool("xdotool mousemove --sync 300 250");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        component_->setScale(c.scale);
        pump(50);
        EXPECT_EQ(run(std::string("return platformGUI.showContextMenu(nested, record, {font = font") + c.placement + "})"),
                  "0");
        const std::vector<juce::Component*> windows = waitForMenus(1);
        ASSERT_EQ(windows.size(), 1u);
        const Geometry g = geometryOf(windows[0]);
        EXPECT_EQ(g.x, c.x);
        EXPECT_GE(g.y, c.top);
        EXPECT_LE(g.y, c.bottom);
        // Rows scale with the component: 2 + 3 + 17 * 3 + 3 + 2 pixels at scale 1.
        EXPECT_NEAR(g.height, 61 * c.scale, 2 * c.scale);
        // Closed without a choice: the callback has 0.
        closeMenus();
        EXPECT_EQ(results(), "0");
    }
}

TEST_F(ContextMenuScreenTest, ChoosingAnItemWithTheMouseGivesItsNumberAndEscapeGivesZero)
{
    deadline_.step("choosing E in the submenu");
    // Each move waits until the menus have seen the pointer: a click that comes before the menu
    // has highlighted E is taken as a click beside it. A machine loaded by other tests' servers
    // still now and then has the click choose B (2), the row the pointer came from; only then is
    // the gesture played again from a fresh menu, a few times at most and each time said so. Any
    // other choice is the verdict at once. Every try starts as the first: the component has the
    // focus (a menu closes at once without it) and the pointer rests away from the menus.
    const int tries = 3;
    const std::string cameFrom = "2";
    std::string chosen;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        component_->grabKeyboardFocus();
        xdotool("xdotool mousemove --sync 700 500");
        EXPECT_EQ(run("return platformGUI.showContextMenu(nested, record, {font = font, x = 100, y = 50})"), "0");
        std::vector<juce::Component*> windows = waitForMenus(1);
        ASSERT_EQ(windows.size(), 1u);
        juce::Component* const first = windows[0];
        const Geometry menu = geometryOf(first);
        // Rows from the top: the border (2), a spacer (3), A (17), then Sub; the submenu's rows B
        // and E alike.
        const int subY = menu.y + 2 + 3 + 17 + 8;
        xdotool("xdotool mousemove --sync " + std::to_string(menu.x + 20) + " " + std::to_string(subY));
        windows = waitForMenus(2);
        ASSERT_EQ(windows.size(), 2u);
        // The submenu is the window that is not the first one, whichever the desktop lists first.
        juce::Component* const second = windows[0] == first ? windows[1] : windows[0];
        const Geometry submenu = geometryOf(second);
        xdotool("xdotool mousemove --sync " + std::to_string(submenu.x + 20) + " " + std::to_string(subY));
        EXPECT_TRUE(waitForX([&] { return highlighted(second, submenu, 2 + 3 + 2, 2 + 3 + 15); }))
            << test::notWithinGuard("B's highlight");
        const int eY = submenu.y + 2 + 3 + 17 + 8;
        xdotool("xdotool mousemove --sync " + std::to_string(submenu.x + 20) + " " + std::to_string(eY));
        EXPECT_TRUE(waitForX([&] {
            return highlighted(second, submenu, 2 + 3 + 17 + 2, 2 + 3 + 17 + 15)
                   && !highlighted(second, submenu, 2 + 3 + 2, 2 + 3 + 15);
        })) << test::notWithinGuard("E's highlight");
        xdotool("xdotool click 1");
        chosen = awaitResults();
        waitUntilClosed();
        if (chosen != cameFrom || attempt == tries)
            break;
        std::printf("The click on E chose B, the row the pointer came from (try %d of %d); the gesture is played again.\n",
                    attempt, tries);
    }
    EXPECT_EQ(chosen, "3");
    EXPECT_TRUE(menuWindows().empty());

    deadline_.step("escape");
    xdotool("xdotool mousemove --sync 700 500");
    EXPECT_EQ(run("return platformGUI.showContextMenu(nested, record, {font = font})"), "0");
    ASSERT_EQ(waitForMenus(1).size(), 1u);
    xdotool("xdotool key Escape");
    EXPECT_EQ(awaitResults(), "0");
    waitUntilClosed();
    EXPECT_TRUE(menuWindows().empty());
}

TEST_F(ContextMenuScreenTest, TheScreenshotShowsTheRoundedOutlinedBackgroundAndTheCustomRows)
{
    // Rows from the window's top: border 2, spacer [2, 5), header [5, 22), drawn separator [22, 42),
    // the toolkit's separator [42, 52), A [52, 69), spacer [69, 79), B [79, 96), spacer [96, 99),
    // border 2.
    EXPECT_EQ(run("return platformGUI.showContextMenu({{'Header'}, {'-', height = 20}, {'---'}, {'A', id = 1},"
                  " {'--', spaceHeight = 10}, {'B', id = 1}}, record, {font = font, x = 100, y = 50,"
                  " backgroundColor = 0x203040ff, headerTextColor = 0xff8000ff, minWidth = 150})"),
              "0");
    const std::vector<juce::Component*> windows = waitForMenus(1);
    ASSERT_EQ(windows.size(), 1u);
    const Geometry g = geometryOf(windows[0]);
    EXPECT_EQ(g.height, 101);
    EXPECT_GE(g.width, 150);

    deadline_.step("taking the screenshot");
    test::XWindows x;
    ASSERT_TRUE(x.connected());
    // The screen once the menu is painted: its fill in the spacers.
    std::vector<unsigned> shown;
    EXPECT_TRUE(waitForX([&] {
        shown = x.capture(windowId(windows[0]), g.width, g.height);
        const auto pixel = [&](int px, int py) { return shown[static_cast<std::size_t>(py * g.width + px)]; };
        return shown.size() == static_cast<std::size_t>(g.width * g.height) && pixel(g.width / 2, 3) == 0x203040u
               && pixel(g.width / 2, 73) == 0x203040u && pixel(g.width / 2, 97) == 0x203040u;
    })) << test::neverCame("the menu painted in its background colour");
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(g.width * g.height));
    const auto at = [&](int px, int py) { return juce::Colour(0xFF000000u | shown[static_cast<std::size_t>(py * g.width + px)]); };
    {
        juce::Image image(juce::Image::RGB, g.width, g.height, false);
        for (int py = 0; py < g.height; ++py)
            for (int px = 0; px < g.width; ++px)
                image.setPixelAt(px, py, at(px, py));
        const juce::File file(juce::String(testing::TempDir()) + "korvex_2_context_menu_" + juce::String(getpid()) + ".png");
        file.deleteFile();
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk());
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, stream));
        std::printf("the context menu's screenshot: %s\n", file.getFullPathName().toRawUTF8());
    }

    const juce::Colour background(0xff203040);
    const auto grey = [](juce::Colour c) { return c.getRed() == c.getGreen() && c.getGreen() == c.getBlue(); };
    const int middle = g.width / 2;
    // The fill, in the spacers and beside the labels.
    for (const int row : {3, 73, 97})
        EXPECT_EQ(at(middle, row), background) << row;
    // The rounded corner leaves the fill out; the outline is a grey line over the edge.
    EXPECT_NE(at(0, 0), background);
    EXPECT_NE(at(1, 50), background);
    EXPECT_GT(at(1, 50).getRed(), at(1, 50).getBlue() - 0x30);
    // The header's bold label in the header colour, orange.
    int orange = 0;
    for (int py = 5; py < 22; ++py)
        for (int px = 0; px < g.width; ++px)
            orange += at(px, py).getRed() > 200 && at(px, py).getGreen() > 90 && at(px, py).getBlue() < 60;
    EXPECT_GT(orange, 10);
    // The drawn separator: grey through the middle of its 20 pixels, across the row.
    for (int px = 6; px < g.width - 6; px += 7) {
        SCOPED_TRACE(px);
        EXPECT_FALSE(at(px, 31) == background && at(px, 32) == background);
        EXPECT_EQ(at(px, 26), background);
        EXPECT_EQ(at(px, 38), background);
    }
    EXPECT_TRUE(grey(at(middle, 31)) || grey(at(middle, 32)) || at(middle, 31).getRed() > 0x40);
    // The toolkit's separator: darker, then lighter, 4 pixels into its row.
    EXPECT_LT(at(middle, 46).getBrightness(), background.getBrightness());
    EXPECT_GT(at(middle, 47).getBrightness(), background.getBrightness());
    // Text rows hold white labels.
    int white = 0;
    for (int py = 52; py < 69; ++py)
        for (int px = 0; px < g.width; ++px)
            white += at(px, py).getRed() > 200 && at(px, py).getBlue() > 200;
    EXPECT_GT(white, 5);
    closeMenus();
}

TEST_F(ContextMenuScreenTest, AFixedHeightWrapsALongMenuIntoColumnsThatMaxColumnsLimits)
{
    run("long = {} for i = 1, 30 do long[i] = {'Item ' .. i, id = 1} end");
    struct Case {
        const char* name;
        const char* options;
        int columns;
    };
    const Case cases[] = {
        {"no fixed height: one column", "", 1},
        {"200 pixels: three columns of 11 rows", ", fixedHeight = 200", 3},
        {"at most two columns", ", fixedHeight = 200, maxColumns = 2", 2},
    };
    int oneColumn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(std::string("return platformGUI.showContextMenu(long, record, {font = font, x = 10, y = 10")
                      + c.options + "})"),
                  "0");
        const std::vector<juce::Component*> windows = waitForMenus(1);
        ASSERT_EQ(windows.size(), 1u);
        const Geometry g = geometryOf(windows[0]);
        if (c.columns == 1) {
            oneColumn = g.width;
            // 32 rows: 30 of 17 pixels and 2 of 3, and the borders.
            EXPECT_EQ(g.height, 30 * 17 + 6 + 4);
        } else {
            EXPECT_NEAR(g.width, c.columns * oneColumn, c.columns * 4);
        }
        if (c.columns == 3) {
            EXPECT_LE(g.height, 200 + 4);
        }
        closeMenus();
        EXPECT_EQ(results(), "0");
    }
}

TEST_F(ContextMenuScreenTest, AnErrorInTheCallbackIsPrintedWithItsTracebackAndLeavesTheLockFree)
{
    EXPECT_EQ(run("return platformGUI.showContextMenu(nested, function(r) got = r error('menu broke') end, {font = font})"),
              "0");
    ASSERT_EQ(waitForMenus(1).size(), 1u);
    testing::internal::CaptureStderr();
    closeMenus();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("Error in menu callback:\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("menu broke\nstack traceback:\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_TRUE(test::otherThreadCanTake(component_->luaLock()));
    EXPECT_EQ(run("return got"), "0");

    // A callback that is no function: the menu works, its outcome goes nowhere.
    for (const char* callback : {"'record'", "nil"}) {
        SCOPED_TRACE(callback);
        EXPECT_EQ(run(std::string("return platformGUI.showContextMenu(nested, ") + callback + ", {font = font})"), "0");
        ASSERT_EQ(waitForMenus(1).size(), 1u);
        closeMenus();
        EXPECT_EQ(results(), "");
    }
}

TEST_F(ContextMenuScreenTest, AComponentGoneBeforeItsMenuClosesIsNeverCalledBack)
{
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "the component is gone" : "the component stays");
        // A raw component on the main component's state and lock opens the menu.
        auto raw = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, L, true,
                                                  component_->luaLock());
        holder_->addAndMakeVisible(*raw);
        {
            CurrentComponentScope current(L, raw.get());
            EXPECT_EQ(run("opener = platformGUI.getComponentRef() return platformGUI.showContextMenu(nested, "
                          "function(r) record(r) current = platformGUI.getComponentRef() end, {font = font})"),
                      "0");
        }
        ASSERT_EQ(waitForMenus(1).size(), 1u);
        if (gone)
            raw.reset();
        closeMenus();
        EXPECT_EQ(results(), gone ? "" : "0");
        // The callback runs with the component that opened the menu as the current one.
        EXPECT_EQ(run("local same = current == opener current = nil return same"), gone ? "false" : "true");
        EXPECT_TRUE(test::otherThreadCanTake(component_->luaLock()));
    }
}

} // namespace
} // namespace qel
