// The Lua component's input: gestures driven through JUCE's own event entry and through the X
// server (xdotool), the callbacks they give, the wheel and a parent viewport, keys, focus, errors,
// unbounded dragging with the cursor put back, the drag redirect and the deferred call that
// destroys the GUI during its mouse-up.
#include "gui/gui_system.h"
#include "gui/lua_component.h"
#include "gui/message_loop.h"
#include "gui/private_xvfb.h"
#include "gui/shown_component.h"
#include "gui/x_windows.h"
#include "gui/plugin_gui_services.h"
#include "gui/qel_gui_imp.h"
#include "product_common/lua_calls.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

// Records every input callback as one line: its name and arguments (numbers as %g); answer is
// what each callback returns.
const char* const kRecorder = R"(
log = {}
answer = nil
local function text(v)
  if type(v) == 'number' then return string.format('%.6g', v) end
  return tostring(v)
end
local function record(name, count)
  return function(...)
    local parts = {name}
    for i = 1, count do parts[#parts + 1] = text((select(i, ...))) end
    log[#log + 1] = table.concat(parts, ' ')
    if failing then error(name .. ' failed') end
    return answer
  end
end
callbacks = {
  onMouseMove = record('move', 2), onMouseDrag = record('drag', 2),
  onMouseDown = record('down', 4), onMouseUp = record('up', 4),
  onMouseWheel = record('wheel', 5), onKeyPressed = record('key', 6),
  onModKeyPressed = record('mod', 6),
  onFocusGained = function() error('focus gained failed') end,
  onFocusLost = function() error('focus lost failed') end,
}
function takeLog()
  local all = table.concat(log, '\n')
  log = {}
  return all
end
)";

// The chunk's first result as text.
std::string runOn(lua_State* L, const std::string& chunk)
{
    runLuaString(L, chunk.c_str(), 1);
    const char* text = lua_tostring(L, -1);
    std::string answer = text ? text : "nil";
    lua_pop(L, 1);
    return answer;
}

// The lines, consecutive repeats once (an enter and a move at one point are one line); moves only
// when asked for.
std::vector<std::string> logLines(const std::vector<std::string>& recorded, bool withMoves)
{
    std::vector<std::string> lines;
    for (const std::string& line : recorded) {
        if (!withMoves && line.rfind("move ", 0) == 0)
            continue;
        if (lines.empty() || lines.back() != line)
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> recordedLines(LuaComponent* component)
{
    std::vector<std::string> lines;
    std::istringstream all(runOn(component->luaState(), "return takeLog()"));
    for (std::string line; std::getline(all, line);)
        lines.push_back(line);
    return lines;
}

// The recorded lines as logLines gives them; the log is emptied.
std::vector<std::string> takeLog(LuaComponent* component, bool withMoves)
{
    return logLines(recordedLines(component), withMoves);
}

// A gesture step in the component's own (unscaled) coordinates.
struct Step {
    enum Kind { move, down, up } kind;
    int x = 0, y = 0;
    int button = 1; // 1 left, 2 middle, 3 right (X's numbering)
};

struct Gesture {
    const char* name;
    std::vector<Step> steps;
    bool withMoves;
    std::vector<std::string> callbacks;
};

Step moveTo(int x, int y)
{
    return {Step::move, x, y};
}
Step press(int button = 1)
{
    return {Step::down, 0, 0, button};
}
Step release(int button = 1)
{
    return {Step::up, 0, 0, button};
}

// The table both drivers play: a component of 500 x 300 drawn at scale 2.
const std::vector<Gesture>& gestures()
{
    static const std::vector<Gesture> table = {
        {"entering calls onMouseMove before any move inside",
         {moveTo(520, 320), moveTo(50, 40), moveTo(60, 45)},
         true,
         {"move 50 40", "move 60 45"}},
        {"a click without movement gives no drag",
         {moveTo(10, 20), press(), release()},
         false,
         {"down 10 20 1 1", "up 10 20 1 1"}},
        {"a right click is button 2", {moveTo(10, 20), press(3), release(3)}, false, {"down 10 20 2 1", "up 10 20 2 1"}},
        {"a middle click calls neither down nor up, its drag reaches onMouseDrag",
         {moveTo(10, 20), press(2), moveTo(40, 60), release(2)},
         false,
         {"drag 40 60"}},
        {"a left drag", {moveTo(10, 20), press(), moveTo(40, 60), release()}, false,
         {"down 10 20 1 1", "drag 40 60", "up 40 60 1 1"}},
        {"coordinates are unscaled at scale 2", {moveTo(499, 299), press(), release()}, false,
         {"down 499 299 1 1", "up 499 299 1 1"}},
    };
    return table;
}

juce::ModifierKeys buttonModifier(int button)
{
    return juce::ModifierKeys(button == 1   ? juce::ModifierKeys::leftButtonModifier
                              : button == 2 ? juce::ModifierKeys::middleButtonModifier
                                            : juce::ModifierKeys::rightButtonModifier);
}

class LuaComponentInputTest : public test::ShownComponentTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(showComponent(kRecorder, {.holderWidth = 1100, .holderHeight = 700, .scale = 2.0f},
                                              "the test's gestures"));
    }
    void TearDown() override { hideComponent(); }

    // Plays the steps through the window's peer, as the X event handler hands events to JUCE.
    void playSynthetic(const std::vector<Step>& steps)
    {
        juce::ComponentPeer* peer = holder_->getPeer();
        ASSERT_NE(peer, nullptr);
        juce::Point<float> at;
        juce::ModifierKeys buttons;
        for (const Step& step : steps) {
            if (step.kind == Step::move)
                at = holder_->getLocalPoint(component_.get(), juce::Point<int>(step.x, step.y)).toFloat();
            else
                buttons = step.kind == Step::down ? buttonModifier(step.button) : juce::ModifierKeys();
            test::sendPeerMouse(*peer, at, buttons);
        }
        pump(20);
    }

    // Plays the steps with xdotool on the private X server.
    void play(const std::vector<Step>& steps)
    {
        // Half a second first, so that no click makes a double click with one just before ($DISPLAY
        // names the private X server).
        std::string command = "xdotool sleep 0.5";
        for (const Step& step : steps) {
            if (step.kind == Step::move) {
                const juce::Point<int> screen = component_->localPointToGlobal(juce::Point<int>(step.x, step.y));
                command += " mousemove --sync " + std::to_string(screen.x) + " " + std::to_string(screen.y);
            } else {
                command += std::string(step.kind == Step::down ? " mousedown " : " mouseup ") + std::to_string(step.button);
            }
            command += " sleep 0.05";
        }
        xdotool(command);
    }

    // Plays the steps with xdotool on the private X server and answers the callbacks they gave, as
    // takeLog does. The steps go between two moves that the log shows, so that the answer has what
    // the steps gave however late a loaded machine delivers it: from a point inside the component
    // out of it (a move at the leaving point), the steps, then into it at another point.
    std::vector<std::string> playWithXdotool(const std::vector<Step>& steps, bool withMoves)
    {
        const Step start = moveTo(2, 2), out = moveTo(540, 340), end = moveTo(3, 3);
        std::vector<Step> all{start, out};
        all.insert(all.end(), steps.begin(), steps.end());
        all.push_back(end);
        play(all);
        const auto line = [](const Step& move) { return "move " + std::to_string(move.x) + " " + std::to_string(move.y); };
        std::vector<std::string> recorded;
        EXPECT_TRUE(waitForX([&] {
            for (const std::string& more : recordedLines(component_.get()))
                recorded.push_back(more);
            return !recorded.empty() && recorded.back() == line(end);
        })) << test::notWithinGuard("the move that ends the steps");
        // What lies between the leaving move after the last start and the end.
        auto from = std::find(recorded.rbegin(), recorded.rend(), line(start)).base();
        from = std::find(from, recorded.end(), line(out));
        if (from != recorded.end())
            ++from;
        const auto last = recorded.empty() ? recorded.end() : recorded.end() - 1;
        if (from > last)
            from = last;
        return logLines(std::vector<std::string>(from, last), withMoves);
    }
};

TEST_F(LuaComponentInputTest, GesturesGiveTheirCallbacks)
{
    for (const Gesture& gesture : gestures()) {
        SCOPED_TRACE(gesture.name);
        {
            SCOPED_TRACE("JUCE's own events");
            // Each gesture starts with the pointer outside the component.
            playSynthetic({moveTo(540, 340)});
            takeLog(component_.get(), true);
            playSynthetic(gesture.steps);
            EXPECT_EQ(takeLog(component_.get(), gesture.withMoves), gesture.callbacks);
        }
        {
            SCOPED_TRACE("xdotool");
            takeLog(component_.get(), true);
            EXPECT_EQ(playWithXdotool(gesture.steps, gesture.withMoves), gesture.callbacks);
        }
    }
    // Leaving calls onMouseMove too.
    playSynthetic({moveTo(30, 30)});
    takeLog(component_.get(), true);
    playSynthetic({moveTo(540, 340)});
    EXPECT_EQ(takeLog(component_.get(), true), std::vector<std::string>{"move 540 340"});
}

TEST_F(LuaComponentInputTest, TheWheelReachesLuaScaledAndElseScrollsTheParentViewport)
{
    LuaComponent scrolled(nullptr, nullptr, kRecorder, 500, 300, 1.0f, nullptr, false, nullptr);
    juce::Viewport viewport;
    viewport.setViewedComponent(&scrolled, false);
    viewport.setSize(200, 100);
    viewport.addToDesktop(0);
    viewport.setVisible(true);
    struct Case {
        const char* name;
        const char* script;
        bool scrolls;
        const char* printed;
    };
    const Case cases[] = {
        {"nil lets the viewport scroll", "answer = nil failing = false", true, ""},
        {"true consumes the wheel", "answer = true failing = false", false, ""},
        {"an error is printed and lets it scroll", "answer = true failing = true", true, "wheel failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewport.setViewPosition(0, 0);
        runOn(scrolled.luaState(), c.script);
        juce::MouseWheelDetails wheel{};
        wheel.deltaY = -0.1f;
        testing::internal::CaptureStdout();
        viewport.getPeer()->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, {10.0f, 20.0f}, juce::Time::currentTimeMillis(),
                                             wheel);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(takeLog(&scrolled, false), std::vector<std::string>{"wheel 10 20 0 -12.8 false"});
        EXPECT_EQ(viewport.getViewPositionY() > 0, c.scrolls);
        EXPECT_EQ(printed.substr(printed.size() - std::min(printed.size(), std::strlen(c.printed))), c.printed);
        EXPECT_EQ(printed.empty(), *c.printed == 0) << printed;
    }
}

TEST_F(LuaComponentInputTest, KeysReachLuaWithTheirCharacterNameAndModifiers)
{
    const juce::ModifierKeys none;
    struct Case {
        juce::KeyPress key;
        const char* line;
    };
    const Case cases[] = {
        {juce::KeyPress('A', juce::ModifierKeys::shiftModifier, 'A'), "key A A true false false false"},
        {juce::KeyPress('a', none, 'a'), "key a A false false false false"},
        {juce::KeyPress('1', juce::ModifierKeys::altModifier, '1'), "key 1 1 false false true false"},
        {juce::KeyPress(juce::KeyPress::leftKey, juce::ModifierKeys::ctrlModifier, 0), "key nil left false true false true"},
        {juce::KeyPress(juce::KeyPress::F13Key, none, 0), "key nil F13 false false false false"},
        {juce::KeyPress(juce::KeyPress::numberPad5, none, '5'), "key 5 numberPad5 false false false false"},
        {juce::KeyPress(juce::KeyPress::F17Key, none, 0), "key nil nil false false false false"},
        {juce::KeyPress(0x20AC, none, 0x20AC), "key \u20AC nil false false false false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_FALSE(component_->keyPressed(c.key)) << "nil is not used";
        EXPECT_EQ(takeLog(component_.get(), false), std::vector<std::string>{c.line});
    }

    // The answer decides whether the key was used; an error is printed and leaves it unused.
    runOn(component_->luaState(), "answer = true");
    EXPECT_TRUE(component_->keyPressed(juce::KeyPress('x', none, 'x')));
    runOn(component_->luaState(), "failing = true");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(component_->keyPressed(juce::KeyPress('x', none, 'x')));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("key failed\n"), std::string::npos) << printed;
    takeLog(component_.get(), false);

    // Through the X server, to the focused window.
    // (Whether shift's own press reaches onModKeyPressed first depends on timing: not asked here.)
    runOn(component_->luaState(), "answer = nil failing = false callbacks.onModKeyPressed = nil");
    component_->grabKeyboardFocus();
    pump(100);
    // F13 has a keycode of its own while the keys arrive, however late the toolkit reads them.
    test::XWindows keymap;
    ASSERT_TRUE(keymap.bindKeysym("F13"));
    xdotool("xdotool key shift+a sleep 0.05 key F13 sleep 0.05");
    std::vector<std::string> recorded;
    EXPECT_TRUE(waitForX([&] {
        for (const std::string& line : recordedLines(component_.get()))
            recorded.push_back(line);
        return logLines(recorded, false).size() >= 2;
    })) << test::neverCame("two keys");
    EXPECT_EQ(logLines(recorded, false),
              (std::vector<std::string>{"key A A true false false false", "key nil F13 false false false false"}));
}

TEST_F(LuaComponentInputTest, ModifiersFocusAndMouseErrors)
{
    component_->modifierKeysChanged(juce::ModifierKeys(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier));
    EXPECT_EQ(takeLog(component_.get(), false), std::vector<std::string>{"mod nil nil true false true false"});

    // Focus callbacks' errors are dropped; a mouse callback's is printed and the click goes on.
    testing::internal::CaptureStdout();
    component_->focusGained(juce::Component::focusChangedDirectly);
    component_->focusLost(juce::Component::focusChangedDirectly);
    runOn(component_->luaState(), "failing = true");
    playSynthetic({moveTo(10, 20), press(), release()});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("focus"), std::string::npos) << printed;
    EXPECT_NE(printed.find("down failed\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("up failed\n"), std::string::npos) << printed;
    EXPECT_EQ(takeLog(component_.get(), false), (std::vector<std::string>{"down 10 20 1 1", "up 10 20 1 1"}));
    // Outside a callback no mouse event is current.
    EXPECT_EQ(component_->currentMouseEvent(), nullptr);
}

int enableUnbounded(lua_State* L)
{
    LuaComponent* component = getCurrentLuaComponent(L, true);
    if (!component->enableUnboundedMouseDrag(lua_toboolean(L, 1) != 0))
        luaL_error(L, "no mouse event");
    component->offsetMouseWarp(static_cast<float>(lua_tonumber(L, 2)), static_cast<float>(lua_tonumber(L, 3)));
    return 0;
}

juce::Point<int> pointer()
{
    const test::CommandResult result = test::runCommand(
        test::withTimeLimit("xdotool getmouselocation --shell"));
    int x = -1, y = -1;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("X=", 0) == 0)
            x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0)
            y = std::stoi(line.substr(2));
    }
    return {x, y};
}

TEST_F(LuaComponentInputTest, AnUnboundedDragPutsThePointerBackWithItsWarpOffset)
{
    static const char* const kReleased =
        "for _, line in ipairs(log) do if line:sub(1, 3) == 'up ' then return 'true' end end return 'false'";
    lua_register(component_->luaState(), "enableUnbounded", &enableUnbounded);
    const juce::Point<int> origin = component_->getScreenPosition();
    struct Case {
        const char* name;
        bool keep;
        int warpX, warpY;
        juce::Point<int> end; // of the drag, in the component's coordinates
        juce::Point<int> pointer; // afterwards, on the screen
    };
    const Case cases[] = {
        {"back where the drag ended, moved by the warp offset", true, 10, 5, {100, 80}, origin + juce::Point<int>(210, 165)},
        {"at least 4 pixels inside the component", true, 0, 0, {1, 1}, origin + juce::Point<int>(4, 4)},
        {"without keeping the cursor it stays", false, 10, 5, {100, 80}, origin + juce::Point<int>(200, 160)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runOn(component_->luaState(), "callbacks.onMouseDown = function() enableUnbounded(" + std::string(c.keep ? "true" : "false")
                                        + ", " + std::to_string(c.warpX) + ", " + std::to_string(c.warpY)
                                        + ") log[#log + 1] = 'pressed' end");
        // A step at a time, each once the component has handled the one before: the unbounded
        // drag reads where the pointer is as it handles an event.
        const auto logged = [&](const std::string& line) {
            return [this, line] {
                return runOn(component_->luaState(), "for _, line in ipairs(log) do if line == '" + line
                                                         + "' then return 'true' end end return 'false'")
                       == "true";
            };
        };
        play({moveTo(50, 40), press()});
        EXPECT_TRUE(waitForX(logged("pressed"))) << test::notWithinGuard("the mouse-down");
        play({moveTo(60, 50)});
        EXPECT_TRUE(waitForX(logged("drag 60 50"))) << test::notWithinGuard("the first drag");
        play({moveTo(c.end.x, c.end.y)});
        EXPECT_TRUE(waitForX(logged("drag " + std::to_string(c.end.x) + " " + std::to_string(c.end.y))))
            << test::notWithinGuard("the second drag");
        play({release()});
        // The pointer is put back as the mouse-up is handled.
        EXPECT_TRUE(waitForX([&] { return runOn(component_->luaState(), kReleased) == "true"; }))
            << test::notWithinGuard("the mouse-up");
        EXPECT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the messages of the mouse-up");
        EXPECT_TRUE(waitForX([&] { return pointer() == c.pointer; })) << test::neverCame("the pointer's place");
        EXPECT_EQ(pointer(), c.pointer);
        EXPECT_FALSE(juce::Desktop::getInstance().getMainMouseSource().isUnboundedMouseMovementEnabled());
        takeLog(component_.get(), false);
    }
}

// Counts the events a drag redirect receives.
struct Receiver : juce::Component {
    void mouseDrag(const juce::MouseEvent&) override { ++drags; }
    void mouseUp(const juce::MouseEvent&) override { ++ups; }
    int drags = 0, ups = 0;
};

Receiver* receiver = nullptr;

int redirectDrags(lua_State* L)
{
    getCurrentLuaComponent(L, true)->setDragRedirect(receiver);
    return 0;
}

TEST_F(LuaComponentInputTest, ADragRedirectReceivesTheDragAndTheMouseUpOnce)
{
    Receiver window;
    receiver = &window;
    lua_register(component_->luaState(), "redirectDrags", &redirectDrags);
    runOn(component_->luaState(), "local down = callbacks.onMouseDown "
                                "callbacks.onMouseDown = function(...) down(...) redirectDrags() end");
    playSynthetic({moveTo(10, 20), press(), moveTo(40, 60), moveTo(50, 60), release()});
    EXPECT_EQ(takeLog(component_.get(), false), (std::vector<std::string>{"down 10 20 1 1", "up 50 60 1 1"}));
    EXPECT_EQ(window.drags, 2);
    EXPECT_EQ(window.ups, 1);
    EXPECT_EQ(component_->dragRedirect(), nullptr);
    receiver = nullptr;
}

// The GUI the deferred call of the next mouse-up destroys.
QelGUIImp* doomed = nullptr;
bool destroyed = false;

void destroyDoomed(void*)
{
    delete doomed;
    doomed = nullptr;
    destroyed = true;
}

int deferDestruction(lua_State* L)
{
    getCurrentLuaComponent(L, true)->deferCall(&destroyDoomed, nullptr);
    return 0;
}

TEST_F(LuaComponentInputTest, ADeferredCallMayDestroyTheGuiDuringItsMouseUp)
{
    const char* const prelude = "package.preload.app = function() callbacks = callbacks or {} "
                                "function callbacks.onMouseDown() enableUnbounded(true, 0, 0) deferDestruction() end "
                                "function callbacks.onMouseUp() released = true end return {} end";
    doomed = createGui(nullptr, prelude, 300, 200, 1.0f, nullptr);
    ASSERT_NE(doomed, nullptr);
    lua_register(getGuiLuaState(doomed), "enableUnbounded", &enableUnbounded);
    lua_register(getGuiLuaState(doomed), "deferDestruction", &deferDestruction);
    const LuaComponent* component = doomed->component();
    const int guis = liveGuiCount();
    pump(100);
    juce::ComponentPeer* peer = doomed->wrapper()->getPeer();
    ASSERT_NE(peer, nullptr);
    const auto event = [&](float x, juce::ModifierKeys buttons) {
        test::sendPeerMouse(*peer, {x, 50.0f}, buttons);
    };
    event(50.0f, {});
    event(50.0f, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    event(80.0f, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE(destroyed);
    event(80.0f, {});
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(liveGuiCount(), guis - 1);
    EXPECT_TRUE(LuaComponent::isDeleted(component));
    pump(50);
}

} // namespace
} // namespace qel
