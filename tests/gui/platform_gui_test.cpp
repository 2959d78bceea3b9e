// platformGUI's own functions as a script calls them: repainting, the component-reference rule,
// sizes and the sizer, the timer interval, mouse warp and cursor, the pointer through the X
// server, and scaling, on components in a window of the private Xvfb.
#include "gui/gui_system.h"
#include "gui/lua_component.h"
#include "gui/lua_gui_types.h"
#include "gui/private_xvfb.h"
#include "gui/shown_component.h"
#include "gui/qel_gui_imp.h"
#include "product_common/lua_calls.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

// The time the timer test sets by hand; fakeClock hands it to LuaComponent in place of a real
// clock. The timer cases add their intervals to it directly, so it counts in the unit of
// luaTimerInterval, milliseconds by those cases.
double fakeNow = 0.0;
double fakeClock()
{
    return fakeNow;
}

// Records each onPaint's clip and each mouse-down, and runs the script's action in the mouse-down.
const char* const kScript = R"(
clips = {}
callbacks = {}
function callbacks.onPaint(x, y, w, h)
  clips[#clips + 1] = x .. ' ' .. y .. ' ' .. w .. ' ' .. h
  return {}
end
function callbacks.onMouseDown(...) if onDown then onDown(...) end end
function callbacks.onMouseDrag(...) if onDrag then onDrag(...) end end
function callbacks.onMouseUp(...) if onUp then onUp(...) end end
function lastClip() return clips[#clips] or 'none' end
)";

// Each test runs against kScript's component, shown in a window on the private X server. The
// redraw cases show the component is 500 by 300.
class PlatformGuiTest : public test::ShownComponentTest {
protected:
    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE stops the test here if the component could not be shown, so no
        // case runs against a missing window.
        ASSERT_NO_FATAL_FAILURE(showComponent(kScript, {1100, 700}, "the test's steps"));
    }
    void TearDown() override
    {
        // The timer test installs fakeClock. Resetting the clock here keeps a later test, or a
        // failing one, from running with a frozen time.
        hideComponent();
        LuaComponent::setClock(nullptr);
    }

    // A mouse-down, a drag and a mouse-up through the window's peer, at component points.
    void click(juce::Point<int> at, juce::Point<int> dragTo)
    {
        // Mouse events go through the top-level holder's peer, so the holder must already be on
        // screen.
        juce::ComponentPeer* peer = holder_->getPeer();
        ASSERT_NE(peer, nullptr);
        const auto send = [&](juce::Point<int> point, juce::ModifierKeys buttons) {
            // The peer works in holder coordinates, so each component point is converted first.
            test::sendPeerMouse(*peer, holder_->getLocalPoint(component_.get(), point).toFloat(), buttons);
        };
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        // The pointer first moves to the press point with no button, then presses, drags and
        // releases. This ends the drag before pump lets the component handle the events.
        send(at, {});
        send(at, left);
        send(dragTo, left);
        send(dragTo, {});
        pump(20);
    }
};

TEST_F(PlatformGuiTest, RedrawRepaintsTheRectangleItCoversOrTheWholeComponent)
{
    struct Case {
        const char* name;
        const char* call;
        const char* clip;
        const char* printed;
    };
    // Fractions widen outward. For (1.5, 2.5, 10, 10), left 1.5 becomes 1 and the right edge 11.5
    // becomes 12, giving width 11. Top 2.5 becomes 2 and the bottom 12.5 becomes 13, giving height
    // 11. Fewer than four numbers, or a non-number among the first four, repaint the whole
    // component. A non-number also prints the first four argument types on stderr.
    const Case cases[] = {
        {"fractions widen to whole pixels", "platformGUI.redraw(1.5, 2.5, 10, 10)", "1 2 11 11", ""},
        {"five arguments: the fifth is the component", "platformGUI.redraw(4, 5, 6, 7, nil)", "4 5 6 7", ""},
        {"no arguments: everything", "platformGUI.redraw()", "0 0 500 300", ""},
        {"three arguments: everything", "platformGUI.redraw(1, 2, 3)", "0 0 500 300", ""},
        {"a string among the four", "platformGUI.redraw(1, 2, 'x', 4)", "0 0 500 300",
         "Some of the redraw parameters are not numbers (number, number, string, number)\n"},
        {"a table and nil", "platformGUI.redraw({}, 2, 3, nil, nil)", "0 0 500 300",
         "Some of the redraw parameters are not numbers (table, number, number, nil)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exposure of the whole window may still arrive late on a busy machine and swallow
        // the call's own rectangle: the call is tried again then, a few times at most.
        std::string clip;
        // At most five attempts. A case passes as soon as one attempt sees the expected clip.
        for (int attempt = 0; attempt < 5 && clip != c.clip; ++attempt) {
            // Wait until no paint is pending, so that the clip seen is the call's own.
            for (int quiet = 0, round = 0; quiet < 3 && round < 250; ++round) {
                // The component counts as quiet only after three rounds in a row with no paint,
                // each round 20 pumps long. The loop gives up after 250 rounds.
                run("clips = {}");
                pump(20);
                quiet = run("return lastClip()") == "none" ? quiet + 1 : 0;
            }
            // Stderr is captured around the call alone, so only its own warning is compared.
            testing::internal::CaptureStderr();
            EXPECT_EQ(run(c.call), "");
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
            // The loop waits for the call's repaint to reach onPaint, up to 250 rounds.
            for (int round = 0; round < 250 && run("return lastClip()") == "none"; ++round)
                pump(20);
            clip = run("return lastClip()");
        }
        EXPECT_EQ(clip, c.clip);
    }
}

TEST_F(PlatformGuiTest, EveryComponentArgumentRefusesDestroyedAndForeignReferencesAndTakesNilAsCurrent)
{
    // This component shares the fixture's Lua state, so a light userdata pointing at it is a valid
    // component reference there.
    auto other = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 70, 40, 1.0f, L, true, nullptr);
    other->setSize(70, 40);
    lua_pushlightuserdata(L, other.get());
    lua_setglobal(L, "other");
    // The reference to this component is published, and then the component is destroyed. The
    // global is left pointing at a deleted component.
    auto gone = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 10, 10, 1.0f, L, true, nullptr);
    lua_pushlightuserdata(L, gone.get());
    lua_setglobal(L, "gone");
    gone.reset();
    // A userdata of another kind, so each call must name it as a foreign value at the argument's
    // position.
    pushLuaBitmap(L, new juce::Image(juce::Image::ARGB, 4, 4, true));
    lua_setglobal(L, "bitmap");

    struct Case {
        const char* call; // %s: the component argument
        // The argument number that the 'bad argument #' message must name.
        int position;
    };
    const Case cases[] = {
        {"platformGUI.getComponentSize(%s)", 1},
        {"platformGUI.forceOnTop(%s)", 1},
        {"platformGUI.setComponentSize(500, 300, %s)", 3},
        {"platformGUI.setWindowSizeLegacy(70, 40, %s)", 3},
        {"platformGUI.redraw(1, 2, 3, 4, %s)", 5},
    };
    // Replaces the %s in each call with the name of the global under test.
    const auto with = [](const char* call, const char* argument) {
        return std::regex_replace(call, std::regex("%s"), argument);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_NE(run(with(c.call, "gone"))
                      .find("Trying to use component reference for a deleted object (cleanup bug in Lua)"),
                  std::string::npos)
            << run(with(c.call, "gone"));
        const std::string foreign = run(with(c.call, "bitmap"));
        // The regex accepts any function name, but insists on the argument position and the
        // 'component reference expected' wording.
        EXPECT_TRUE(std::regex_search(foreign, std::regex("bad argument #" + std::to_string(c.position)
                                                           + " to '\\w+' \\(component reference expected, got userdata\\)")))
            << foreign;
        // A result that does not start with "error" means the call ran without raising.
        EXPECT_EQ(run(with(c.call, "nil")).rfind("error", 0), std::string::npos) << run(with(c.call, "nil"));
        EXPECT_EQ(run(with(c.call, "other")).rfind("error", 0), std::string::npos);
    }
    // nil is the current component, a reference its own component.
    other->setSize(70, 40);
    // nil resolves to the main component, which is 500 by 300.
    EXPECT_EQ(run("return platformGUI.getComponentSize(nil)"), "500 300");
    EXPECT_EQ(run("return platformGUI.getComponentSize(other)"), "70 40");
    // Resizing through a reference changes that component, not the main one.
    EXPECT_EQ(run("platformGUI.setComponentSize(90, 20, other) return platformGUI.getComponentSize(other)"), "90 20");
}

TEST_F(PlatformGuiTest, TheComponentRefIsTheCurrentComponentOrElseTheMainOne)
{
    auto other = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 70, 40, 1.0f, L, true, nullptr);
    other->setSize(70, 40);
    lua_pushlightuserdata(L, component_.get());
    lua_setglobal(L, "main");
    lua_pushlightuserdata(L, other.get());
    lua_setglobal(L, "other");
    EXPECT_EQ(run("return platformGUI.getComponentRef() == main, platformGUI.getMainComponentRef() == main"),
              "true true");
    {
        // For as long as this scope lasts, other is the current component. The main component ref
        // stays the shown one throughout.
        CurrentComponentScope current(L, other.get());
        EXPECT_EQ(run("return platformGUI.getComponentRef() == other, platformGUI.getMainComponentRef() == main, "
                      "platformGUI.getComponentSize()"),
                  "true true 70 40");
    }
    // Clearing the registry key by hand leaves no current component, and getComponentRef then
    // falls back to the main component.
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    EXPECT_EQ(run("return platformGUI.getComponentRef() == main"), "true");
    EXPECT_EQ(run("return platformGUI.isDebugBuild()"), "false");
}

TEST_F(PlatformGuiTest, TheSizerLimitsSizesAndTheNextTickFitsTheComponentToItsDisplay)
{
    struct Case {
        const char* name;
        const char* sizer; // nil: never enabled
        const char* size;
        const char* answer;
    };
    // With the sizer on, sizes are clamped into its limits. The defaults lift 10 by 10 to 200 by
    // 100. The limits 50, 60, 400, 300 turn 1000 by 10 into 400 by 60. Without the sizer,
    // fractions truncate instead.
    const Case cases[] = {
        {"without the sizer any size", nullptr, "10, 10", "10 10"},
        {"without the sizer fractions truncate", nullptr, "10.9, 20.9", "10 20"},
        {"the default limits", "true", "10, 10", "200 100"},
        {"limits given", "true, 50, 60, 400, 300", "1000, 10", "400 60"},
        {"negative minima are 0", "true, -5, -5, 100, 100", "0, 0", "0 0"},
        {"maxima below their minima are raised", "true, 300, 200, 100, 100", "1000, 1000", "300 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LuaComponent fresh(nullptr, nullptr, nullptr, 640, 480, 1.0f, nullptr, false, nullptr);
        // Each case gets a fresh 640 by 480 component with its own Lua state. L is pointed at that
        // state so run talks to it.
        L = fresh.luaState();
        if (c.sizer) {
            run(std::string("platformGUI.setJuceSizerEnabled(") + c.sizer + ")");
            // Enabling the sizer marks the component to be fitted to its display on the next timer
            // tick.
            EXPECT_TRUE(fresh.fitToDisplayPending());
        }
        EXPECT_EQ(run(std::string("platformGUI.setComponentSize(") + c.size + ") return platformGUI.getComponentSize()"),
                  c.answer);
    }

    // The corner sits at the bottom right; a component bigger than the display shrinks to it.
    LuaComponent big(nullptr, nullptr, nullptr, 640, 480, 1.0f, nullptr, false, nullptr);
    L = big.luaState();
    run("platformGUI.setJuceSizerEnabled(true)");
    // The sizer's corner is the component's only child. It is 20 by 20 at the bottom right: 640 -
    // 20 = 620 and 480 - 20 = 460.
    ASSERT_EQ(big.getNumChildComponents(), 1);
    EXPECT_TRUE(big.getChildComponent(0)->isVisible());
    EXPECT_EQ(big.getChildComponent(0)->getBounds(), juce::Rectangle<int>(620, 460, 20, 20));
    // setComponentSize takes the oversize value as it is; only the tick below fits it.
    run("platformGUI.setComponentSize(9000, 9000)");
    EXPECT_EQ(big.getWidth(), 9000);
    // The tick shrinks the component to the display's user area, keeping 50 pixels of the height
    // free, and clears the pending flag.
    big.timerCallback();
    const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_EQ(big.getWidth(), area.getWidth());
    EXPECT_EQ(big.getHeight(), area.getHeight() - 50);
    EXPECT_FALSE(big.fitToDisplayPending());
    run("platformGUI.setJuceSizerEnabled(false)");
    // Disabling the sizer removes the corner again.
    EXPECT_EQ(big.getNumChildComponents(), 0);
    // The canonical window size reports the fitted size, not the 9000 that was asked for.
    EXPECT_EQ(run("return platformGUI.getCanonicalWindowSize()"), std::to_string(area.getWidth()) + " "
                                                                      + std::to_string(area.getHeight() - 50));
}

TEST_F(PlatformGuiTest, TheLegacyWindowSizeAsksTheScriptAndKeepsTheDialogsCentreOnItsDisplay)
{
    // The content shares the fixture's Lua state, so a reference to it can be passed to
    // setWindowSizeLegacy.
    LuaComponent content(nullptr, nullptr, nullptr, 0, 0, 1.0f, L, true, nullptr);
    content.setSize(200, 100);
    lua_pushlightuserdata(L, &content);
    lua_setglobal(L, "content");
    // The callback logs each width, height and whether content is the current component during the
    // call. It raises when failing is set, so the error case can check what a failing callback
    // leaves behind.
    run("asked = {} function callbacks.windowSizeChanged(w, h) "
        "  asked[#asked + 1] = w .. ' ' .. h .. ' ' .. tostring(platformGUI.getComponentRef() == content) "
        "  if failing then error('no size') end end");
    // Outside a dialog window nothing happens.
    run("platformGUI.setWindowSizeLegacy(300, 150, content)");
    // content is not yet inside a dialog window, so the script's callback is never asked.
    EXPECT_EQ(run("return #asked"), "0");

    const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    struct Case {
        const char* name;
        juce::Point<int> at;
        const char* size;
        juce::Point<int> expected; // the window's new top-left; {-1, -1}: unchanged
        const char* printed;
    };
    const int border = 100; // fits any title bar and frame
    // The window keeps its centre when it changes size. From (500, 400), a 200 by 100 content that
    // grows to 300 by 150 moves the window by half the change, 50 and 25, to (450, 375). The -2
    // marker means the window must end flush with the display's right and bottom edges.
    const Case cases[] = {
        {"grows about its centre", {500, 400}, "300.7, 150", {450, 375}, ""},
        {"shrinks about its centre", {500, 400}, "100, 50", {550, 425}, ""},
        {"pushed back left and up from the display's edges", {area.getRight() - 250, area.getBottom() - 150},
         "700, 500", {-2, -2}, ""},
        {"held at the display's left and top edges", {area.getX() + 10, area.getY() + 10}, "600, 400",
         {area.getX(), area.getY()}, ""},
        {"an error resizes nothing", {500, 400}, "300, 150", {-1, -1}, "Error calling windowSizeChanged: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        juce::DialogWindow window("legacy", juce::Colours::black, true, false);
        window.setContentNonOwned(&content, false);
        content.setSize(200, 100);
        window.setContentComponentSize(200, 100);
        window.setTopLeftPosition(c.at);
        const juce::Rectangle<int> before = window.getBounds();
        // failing is set only for the case that expects the error message.
        run(std::string("asked = {} failing = ") + (*c.printed ? "true" : "false"));
        testing::internal::CaptureStdout();
        // The call without a component adds nothing to asked, as the expected list below shows;
        // only the call naming content does.
        run(std::string("platformGUI.setWindowSizeLegacy(") + c.size + ")");
        run(std::string("platformGUI.setWindowSizeLegacy(") + c.size + ", content)");
        const std::string printed = testing::internal::GetCapturedStdout();
        // The check is a prefix match, so an empty expected text accepts any output.
        EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
        // Called for the given component only, with integers, as the current component; the
        // resize that follows calls it again as every resize of the component does.
        const std::string w = std::string(c.size).substr(0, std::string(c.size).find(','));
        // The expected entry truncates the width and keeps the height text as written. "300.7,
        // 150" becomes "300 150 true", so the cases give whole heights.
        const std::string asked = std::to_string(static_cast<int>(std::stod(w))) + " "
                                  + std::string(c.size).substr(std::string(c.size).find(' ') + 1) + " true";
        // A failing callback leaves a single entry, because no resize follows it. Otherwise the
        // resize logs the same entry a second time.
        EXPECT_EQ(run("return table.concat(asked, ', ')"), *c.printed ? asked : asked + ", " + asked);
        if (c.expected.x == -1) {
            EXPECT_EQ(window.getBounds(), before);
            EXPECT_EQ(content.getBounds().getWidth(), 200);
            // content is detached before the window is destroyed at the end of the iteration.
            window.clearContentComponent();
            continue;
        }
        const int newWidth = static_cast<int>(std::stod(w));
        EXPECT_EQ(content.getWidth(), newWidth);
        if (c.expected.x == -2) {
            EXPECT_EQ(window.getRight(), area.getRight());
            EXPECT_EQ(window.getBottom(), area.getBottom());
        } else {
            EXPECT_EQ(window.getPosition(), c.expected);
        }
        // The window wraps the new content plus its frame rather than growing beyond it.
        EXPECT_LT(window.getWidth(), newWidth + border);
        window.clearContentComponent();
    }
}

TEST_F(PlatformGuiTest, TheTimerIntervalIsSecondsAndZeroOrLessSwitchesItOff)
{
    fakeNow = 1000.0;
    // The clock is installed before timed is built, so the component reads fakeNow from the start.
    LuaComponent::setClock(&fakeClock);
    LuaComponent timed(nullptr, nullptr, "ticks = 0 callbacks = {} function callbacks.onTimer() ticks = ticks + 1 end",
                       100, 100, 1.0f, nullptr, false, nullptr);
    L = timed.luaState();
    struct Case {
        const char* seconds;
        double interval;
    };
    // Seconds become milliseconds: 0.05 gives 50 and 2 gives 2000. Zero, negative and non-numeric
    // values switch the timer off.
    const Case cases[] = {{"0.05", 50.0}, {"0", 0.0}, {"-1", 0.0}, {"'fast'", 0.0}, {"2", 2000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The clock jumps far past any earlier interval, so that a missing catch-up would show up
        // as an extra tick.
        fakeNow += 10000.0;
        run(std::string("ticks = 0 platformGUI.setTimerInterval(") + c.seconds + ")");
        EXPECT_EQ(timed.luaTimerInterval(), c.interval);
        // The interval counts from the call: no catch-up of what went before.
        fakeNow += c.interval > 0.0 ? c.interval - 1.0 : 5000.0;
        timed.timerCallback();
        EXPECT_EQ(run("return ticks"), "0");
        // Reaching the interval exactly gives one tick, but only while the timer is on.
        fakeNow += 1.0;
        timed.timerCallback();
        EXPECT_EQ(run("return ticks"), c.interval > 0.0 ? "1" : "0");
    }
}

TEST_F(PlatformGuiTest, TheMouseWarpAndTheCursorFollowTheUnboundedDrag)
{
    // Outside any drag the offset stays unset and the cursor changes.
    run("platformGUI.offsetMouseWarp(5, 5) platformGUI.setMouseCursor('hand')");
    // Outside a drag the warp offset stays at its unset value of (-1, -1).
    EXPECT_EQ(component_->mouseWarp(), juce::Point<float>(-1.0f, -1.0f));
    EXPECT_EQ(run("return platformGUI.isUnboundedMouseDragEnabled()"), "false");
    // The name 'hand' selects the dragging-hand cursor.
    EXPECT_TRUE(component_->getMouseCursor() == juce::MouseCursor::DraggingHandCursor);

    run("platformGUI.setMouseCursor('normal') "
        "function onDown() platformGUI.enableUnboundedMouseDrag(0) platformGUI.offsetMouseWarp(2, 2) "
        "  platformGUI.offsetMouseWarp(-5, 1) warp = {platformGUI.isUnboundedMouseDragEnabled()} "
        "  platformGUI.setMouseCursor('hand') end "
        "function onDrag() platformGUI.setMouseCursor('crosshair') end");
    // The onDown and onDrag handlers above run inside this press and drag.
    click({100, 100}, {130, 120});
    EXPECT_EQ(component_->mouseWarp(), juce::Point<float>(0.0f, 3.0f));
    EXPECT_EQ(run("return warp[1]"), "true");
    // After the mouse-up the cursor is 'normal', the one set before the drag, not 'hand' or
    // 'crosshair', which were set during it.
    EXPECT_TRUE(component_->getMouseCursor() == juce::MouseCursor::NormalCursor);
    // The unbounded drag ends with the mouse-up.
    EXPECT_FALSE(component_->unboundedDragActive());

    // Every name, and an unknown one.
    const std::pair<const char*, juce::MouseCursor::StandardCursorType> names[] = {
        {"wait", juce::MouseCursor::WaitCursor},
        {"hidden", juce::MouseCursor::NoCursor},
        {"caret", juce::MouseCursor::IBeamCursor},
        {"copy", juce::MouseCursor::CopyingCursor},
        {"crosshair", juce::MouseCursor::CrosshairCursor},
        {"updown", juce::MouseCursor::UpDownResizeCursor},
        {"leftright", juce::MouseCursor::LeftRightResizeCursor},
        {"updownleftright", juce::MouseCursor::UpDownLeftRightResizeCursor},
        {"finger", juce::MouseCursor::PointingHandCursor},
        {"normal", juce::MouseCursor::NormalCursor},
    };
    // Each name must set its cursor without raising.
    for (const auto& [name, cursor] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(std::string("platformGUI.setMouseCursor('") + name + "')"), "");
        EXPECT_TRUE(component_->getMouseCursor() == cursor);
    }
    // Unknown names raise through the option check, which reports the name given.
    EXPECT_NE(run("platformGUI.setMouseCursor('pointer')").find("bad argument #1 to 'setMouseCursor' (invalid option 'pointer')"),
              std::string::npos);
    // A missing second coordinate raises on argument 2.
    EXPECT_NE(run("platformGUI.offsetMouseWarp(1)").find("bad argument #2"), std::string::npos);
    // Without a running mouse callback nothing is set up.
    run("platformGUI.enableUnboundedMouseDrag()");
    // Called with no mouse callback running, enableUnboundedMouseDrag leaves nothing active.
    EXPECT_FALSE(component_->unboundedDragActive());
    // dragFile returns normally when no drag is running.
    EXPECT_EQ(run("platformGUI.dragFile('/nothing') return 'back'"), "back");
}

TEST_F(PlatformGuiTest, SetMousePositionMovesThePointerInScaledComponentCoordinates)
{
    // Reads the X pointer through xdotool's shell-style output and gives "X Y", or the raw text
    // when it does not parse.
    const auto pointer = [] {
        const test::CommandResult result = test::runCommand(test::withTimeLimit("xdotool getmouselocation --shell"));
        std::smatch match;
        const std::string text = result.output;
        if (!std::regex_search(text, match, std::regex("X=(-?\\d+)\\nY=(-?\\d+)")))
            return std::string("unreadable: ") + text;
        return match[1].str() + " " + match[2].str();
    };
    struct Case {
        float scale;
        const char* at;
        const char* screen;
    };
    // Integers multiplied by the scale, then truncated.
    const Case cases[] = {{1.0f, "10, 20", "50 50"}, {2.0f, "10, 20", "60 70"}, {1.5f, "7, 3", "50 34"}};
    // Component coordinates are multiplied by the scale, truncated, and offset by the component's
    // screen origin, which is at (40, 30). At scale 1.5, (7, 3) gives 10.5 → 10 and 4.5 → 4, so 50
    // 34 on screen.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        // Pumping after setScale lets the new transform take effect before the pointer is moved.
        component_->setScale(c.scale);
        pump(50);
        run(std::string("platformGUI.setMousePosition(") + c.at + ")");
        // The toolkit's connection sends the move to the X server as its loop runs.
        EXPECT_TRUE(waitForX([&] { return pointer() == c.screen; })) << test::neverCame("the pointer's move");
        EXPECT_EQ(pointer(), c.screen);
    }
    // The pointer as the main component sees it.
    component_->setScale(1.0f);
    // Read back, the position comes out in the main component's own coordinates.
    run("platformGUI.setMousePosition(5, 7)");
    pump(50);
    EXPECT_EQ(run("return platformGUI.getMousePosition()"), "5 7");
}

TEST_F(PlatformGuiTest, ScalingIsTheComponentsAndTheMaximumLeavesRoomForTheSetupBar)
{
    // The private display is not high-DPI, and the component starts unscaled.
    EXPECT_EQ(run("return platformGUI.hasHighDPIScreen(), platformGUI.getScaling()"), "false 1");
    EXPECT_EQ(run("platformGUI.enableHighDPIMode() platformGUI.setScaling(1.5) return platformGUI.getScaling()"), "1.5");
    // setScaling applies the scale as the component's transform.
    EXPECT_EQ(component_->getTransform(), juce::AffineTransform::scale(1.5f));
    const int bottom = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getBottom();
    struct Case {
        float scale;
        int setupBar;
    };
    for (const Case c : {Case{1.0f, 0}, Case{1.0f, 25}, Case{2.0f, 25}}) {
        SCOPED_TRACE(c.setupBar);
        component_->setScale(c.scale);
        // The setup bar height is shared standalone state, so it is reset after the loop.
        getStandaloneInterfaceState()->setupBarHeight = c.setupBar;
        // At (40, 30), 300 high at scale 1.
        const double expected = (bottom - 30.0 - c.setupBar) * c.scale / (300.0 * c.scale);
        // The maximum scaling fills the height from the component's top at 30 down to the bottom
        // of the user area, minus the setup bar, divided by the 300-pixel height. The current
        // scale cancels out of the result.
        runLuaString(L, "return platformGUI.getCurrentMaximumScaling()", 1);
        EXPECT_NEAR(lua_tonumber(L, -1), expected, 1e-9);
        lua_pop(L, 1);
    }
    getStandaloneInterfaceState()->setupBarHeight = 0;
}

} // namespace
} // namespace qel
