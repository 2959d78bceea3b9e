// The setting of the GUI tests that need a real window: a Lua component made from a script and
// shown in a desktop window of the private X server, and the message loop pumped in between.
#pragma once

#include "gui/gui_system.h"
#include "gui/lua_component.h"
#include "gui/message_loop.h"
#include "gui/private_xvfb.h"
#include "gui/x_windows.h"
#include "product_common/lua_calls.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

// Hands a mouse event to a window's peer as JUCE's X event handler does for a button press or
// release: JUCE's current button state changes first. Without that, a crossing event of the real
// pointer while a synthetic button is held (a window that opens under it) reads as the release.
inline void sendPeerMouse(juce::ComponentPeer& peer, juce::Point<float> at, juce::ModifierKeys buttons)
{
    static juce::int64 time = 0;
    time = std::max(time + 1, juce::Time::currentTimeMillis());
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags(
        buttons.getRawFlags() & juce::ModifierKeys::allMouseButtonModifiers);
    peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                          juce::MouseInputSource::defaultPressure, 0.0f, time);
}

// Where the component sits: its size and scale inside a holder window at (x, y) on the screen.
struct ShownLayout {
    int holderWidth = 600;
    int holderHeight = 400;
    int width = 500;
    int height = 300;
    float scale = 1.0f;
    int x = 40;
    int y = 30;
    int settle = 100; // milliseconds of message loop once the window is shown
};

class ShownComponentTest : public testing::Test {
protected:
    // Starts the GUI system and shows a component running script; call it through
    // ASSERT_NO_FATAL_FAILURE, as it fails at once without an X server.
    void showComponent(const char* script, const ShownLayout& layout, const char* steps)
    {
        ASSERT_TRUE(testScreen().running()) << "Xvfb did not start: " << testScreen().startError();
        deadline_.step(steps);
        acquireGuiSystem();
        holder_ = std::make_unique<juce::Component>();
        holder_->setSize(layout.holderWidth, layout.holderHeight);
        component_ = std::make_unique<LuaComponent>(nullptr, nullptr, script, layout.width, layout.height, layout.scale,
                                                    nullptr, false, nullptr);
        holder_->addAndMakeVisible(*component_);
        holder_->setTopLeftPosition(layout.x, layout.y);
        holder_->addToDesktop(0);
        holder_->setVisible(true);
        pump(layout.settle);
        L = component_->luaState();
    }
    // Destroys the component and its window, lets the loop settle, and releases the GUI system.
    void hideComponent(int settle = 20)
    {
        component_.reset();
        holder_.reset();
        pump(settle);
        releaseGuiSystem();
    }

    // The chunk's first four results as text joined by spaces, or "error: " and the message it
    // raised. Fixtures that want other rules for nil or error texts have a run of their own.
    std::string run(const std::string& chunk)
    {
        const std::string wrapped = "local ok, a, b, c, d = pcall(function() " + chunk
                                    + " end) "
                                      "if not ok then return 'error: ' .. tostring(a) end "
                                      "local parts = {} for _, v in ipairs({a, b, c, d}) do parts[#parts + 1] = "
                                      "tostring(v) end return table.concat(parts, ' ')";
        EXPECT_TRUE(runLuaString(L, wrapped.c_str(), 1));
        const char* text = lua_tostring(L, -1);
        std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        return answer;
    }

    // The message loop's pump (message_loop.h), by its short name in the fixtures' scope.
    static void pump(int milliseconds) { test::pump(milliseconds); }

    // Plays an xdotool command; JUCE reads the X events on this thread, so it pumps while the
    // tool plays, and a little after. Tests wait for the events' effects they assert on.
    static void xdotool(const std::string& command)
    {
        const CommandResult result = runCommandWhile(withTimeLimit(command + " 2>&1"), [] { pump(10); });
        EXPECT_EQ(result.exitCode, 0) << command << ": " << result.output;
        pump(150);
    }

    // Pumps until the condition holds, however late a loaded machine delivers the X events it
    // waits on; the holder's window is woken now and then (XWindows::wake), as the toolkit reads
    // its X connection only when data arrives. False once the guard against a hang struck.
    template <class Condition>
    bool waitForX(Condition condition)
    {
        XWindows x;
        const auto window = holder_ ? reinterpret_cast<unsigned long>(holder_->getWindowHandle()) : 0ul;
        int round = 0;
        return static_cast<bool>(pumpUntil([&] {
            if (condition())
                return true;
            if (++round % 8 == 0)
                x.wake(window);
            return false;
        }));
    }

    // Moves the pointer to a point of the screen over the holder's window and waits until the
    // holder has seen it there: the window takes pointer events, and the toolkit has handled every
    // X event that came before the move, as the X server sends a program its events in order.
    void movePointer(juce::Point<int> target)
    {
        struct Watch : juce::MouseListener {
            juce::Point<int> last{-1, -1};
            void mouseEnter(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
            void mouseMove(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
        } watch;
        holder_->addMouseListener(&watch, true);
        xdotool("xdotool mousemove --sync " + std::to_string(target.x) + " " + std::to_string(target.y));
        EXPECT_TRUE(waitForX([&] { return watch.last == target; }))
            << notWithinGuard("the pointer's move to " + target.toString().toStdString());
        holder_->removeMouseListener(&watch);
    }

    // Waits until the toolkit has handled the X events of the input played before: moves the
    // pointer by a pixel (into a corner of the holder's window when it is elsewhere, where no
    // component of the tests lies) and waits until the holder has seen the move; then the
    // messages posted meanwhile run.
    void awaitInput()
    {
        const juce::Rectangle<int> area = holder_->getScreenBounds();
        const juce::Point<int> at = juce::Desktop::getMousePosition();
        movePointer(area.reduced(2).contains(at) ? at.translated(at.x < area.getCentreX() ? 1 : -1, 0)
                                                 : area.getBottomRight().translated(-3, -3));
        EXPECT_TRUE(runPostedMessages()) << notWithinGuard("the messages the input posted");
    }

    // A click of the button at a point of the component, through the X server, once the toolkit
    // has handled it. The button goes down only once the window has seen the pointer resting on the
    // point: a click played before the window takes pointer events (one still setting itself up)
    // would be lost.
    void click(int x, int y, int button = 1)
    {
        const juce::Point<int> screen = component_->localPointToGlobal(juce::Point<int>(x, y));
        if (juce::Desktop::getMousePosition() == screen)
            movePointer(screen.translated(screen.x > 0 ? -1 : 1, 0)); // a move the window sees
        movePointer(screen);
        xdotool("xdotool click " + std::to_string(button));
        awaitInput();
    }

    // The pixels of the holder's window once the screen shows the component as it is now: the
    // messages posted before have run, the paints pending are done, and the screen shows a paint
    // (not all black) that a second read repeats. A paint waits for the X server's word that the
    // one before it is done, hence the waking.
    std::vector<unsigned> settledScreen(int width, int height)
    {
        XWindows x;
        EXPECT_TRUE(x.connected());
        const auto window = reinterpret_cast<unsigned long>(holder_->getWindowHandle());
        std::vector<unsigned> shown;
        EXPECT_TRUE(waitForX([&] {
            if (!runPostedMessages())
                return false;
            if (juce::ComponentPeer* peer = holder_->getPeer())
                peer->performAnyPendingRepaintsNow();
            std::vector<unsigned> again = x.capture(window, width, height);
            const bool settled = !again.empty() && again == shown
                                 && std::any_of(again.begin(), again.end(), [](unsigned rgb) { return rgb != 0; });
            shown = std::move(again);
            return settled;
        })) << notWithinGuard("the window's paint");
        return shown;
    }

    std::unique_ptr<juce::Component> holder_;
    std::unique_ptr<LuaComponent> component_;
    lua_State* L = nullptr;
    StepDeadline deadline_;
};

} // namespace qel::test
