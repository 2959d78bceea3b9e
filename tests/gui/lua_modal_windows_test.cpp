// Modal windows, dialogs, message boxes and the save-file chooser as GUI scripts open them, under
// the private Xvfb: argument errors, size and centring, every way a modal window closes with its
// close function called once, dialogs' results and their timer pause, deferred GUI deletion during
// a dialog, a dialog dragged by its content, and boxes and the chooser answered with xdotool.
#include "gui/gui_system.h"
#include "gui/lua_component.h"
#include "gui/lua_modal_windows.h"
#include "gui/message_loop.h"
#include "gui/plugin_gui_services.h"
#include "gui/private_xvfb.h"
#include "gui/shown_component.h"
#include "gui/x_windows.h"
#include "gui/qel_gui_imp.h"
#include "product_common/lua_calls.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

const char* const kScript = R"(
callbacks = {}
results = {}
ticks = 0
function close(r) results[#results + 1] = r end
function callbacks.onTimer() ticks = ticks + 1 end
function callbacks.onMouseDown(...) if onDown then onDown(...) end end
function callbacks.onMouseUp(...) if onUp then onUp(...) end end
function resultText() local t = {} for i, r in ipairs(results) do t[i] = tostring(r) end return table.concat(t, ',') end
)";

using test::pump;

// Sends a press or a release of the left button at a point of component through its window's peer.
void sendMouse(juce::Component& component, juce::Point<int> at, bool down)
{
    juce::Component* top = component.getTopLevelComponent();
    juce::ComponentPeer* peer = top->getPeer();
    ASSERT_NE(peer, nullptr);
    test::sendPeerMouse(*peer, top->getLocalPoint(&component, at).toFloat(),
                        down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys());
}

// Runs an xdotool command line on its own thread while this thread runs the GUI, which may sit in
// a nested loop of a box or dialog meanwhile.
class XdotoolRun {
public:
    explicit XdotoolRun(const std::string& command)
        : thread_([this, command] {
              result_ = test::runCommand(test::withTimeLimit(command + " 2>&1"));
              finished_ = true;
          })
    {
    }
    ~XdotoolRun()
    {
        while (!finished_)
            pump(10);
        thread_.join();
        EXPECT_EQ(result_.exitCode, 0) << result_.output;
    }
    bool finished() const noexcept { return finished_; }

private:
    std::atomic<bool> finished_{false};
    test::CommandResult result_;
    std::thread thread_;
};

class LuaModalWindowsTest : public test::ShownComponentTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(showComponent(kScript, {.holderWidth = 700, .holderHeight = 500, .x = 60, .y = 40}, "the test's windows"));
    }
    void TearDown() override
    {
        hideComponent(50);
    }

    // The chunk's first result as text, or the error it raised without the position that Lua
    // puts before it.
    std::string run(const std::string& chunk)
    {
        const std::string wrapped = "local ok, a, b = pcall(function() " + chunk
                                    + " end) if not ok then "
                                      "return 'error: ' .. (tostring(a):gsub('^%[string \".-\"%]:%d+: ', '')) end "
                                      "if b ~= nil then return tostring(a) .. ' ' .. tostring(b) end return tostring(a)";
        runLuaString(L, wrapped.c_str(), 1);
        const char* text = lua_tostring(L, -1);
        std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        return answer;
    }

    // The component whose reference the global name holds.
    LuaComponent* reference(const char* name)
    {
        lua_getglobal(L, name);
        auto* component = static_cast<LuaComponent*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return component;
    }

};

TEST_F(LuaModalWindowsTest, CreateModalWindowChecksItsArguments)
{
    struct Case {
        const char* call;
        const char* error;
    };
    const Case cases[] = {
        {"platformGUI.createModalWindow('t', close)",
         "error: createModalWindow: wrong number of arguments in function call; expected 4 to 7, got 2\n"},
        {"platformGUI.createModalWindow('t', close, 1, 2, 3, 4, 5, 6)",
         "error: createModalWindow: wrong number of arguments in function call; expected 4 to 7, got 8\n"},
        {"platformGUI.createModalWindow('t', 5, 100, 100)",
         "error: createModalWindow: expected function for 2nd argument, got number.\n"},
        {"platformGUI.createModalWindow('t', close, 'wide', 100)",
         "error: bad argument #3 to 'createModalWindow' (number expected, got string)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(run(std::string("return ") + c.call), c.error);
    }
    EXPECT_EQ(run("return platformGUI.closeModalWindow(nil, 1)"),
              "error: closeModalWindow: no DialogWindow top-level component found\n");
    EXPECT_EQ(run("return platformGUI.closeModalWindow(platformGUI.getMainComponentRef())"),
              "error: closeModalWindow: no DialogWindow top-level component found\n");
    EXPECT_EQ(run("return resultText()"), "");
}

TEST_F(LuaModalWindowsTest, AModalWindowIsCentredOnTheCurrentComponentWithOrWithoutItsCloseButton)
{
    for (const bool closeButton : {false, true}) {
        SCOPED_TRACE(closeButton ? "with a close button" : "without");
        ASSERT_EQ(run(std::string("ref = platformGUI.createModalWindow('Settings', close, 300, 200") +
                      (closeButton ? ", true)" : ")")),
                  "nil");
        pump(50);
        LuaComponent* content = reference("ref");
        ASSERT_NE(content, nullptr);
        auto* window = dynamic_cast<LuaDialogWindow*>(content->getTopLevelComponent());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->getName(), "Settings");
        EXPECT_TRUE(window->isCurrentlyModal());
        EXPECT_TRUE(window->isOnDesktop());
        EXPECT_EQ(content->getWidth(), 300);
        EXPECT_EQ(content->getHeight(), 200);
        EXPECT_EQ(window->getScreenBounds().getCentre(), component_->getScreenBounds().getCentre());
        EXPECT_EQ((window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasCloseButton) != 0, closeButton);
        EXPECT_EQ(run("platformGUI.closeModalWindow(ref, 0)"), "nil");
    }
    EXPECT_EQ(run("return resultText()"), "0,0");

    // A size beyond the window's own limits is held to them (placed, so that centring does not
    // fit it to the screen as well).
    ASSERT_EQ(run("ref = platformGUI.createModalWindow('t', close, 5, 6, 20000, -5)"), "nil");
    EXPECT_EQ(reference("ref")->getBounds(), juce::Rectangle<int>(0, 0, 10000, 1));
    EXPECT_EQ(run("platformGUI.closeModalWindow(ref)"), "nil");

    // With x and y both positive the window is not centred.
    ASSERT_EQ(run("ref = platformGUI.createModalWindow('t', close, 5, 6, 120, 90, false)"), "nil");
    LuaComponent* content = reference("ref");
    EXPECT_EQ(content->getWidth(), 120);
    EXPECT_NE(content->getTopLevelComponent()->getScreenBounds().getCentre(), component_->getScreenBounds().getCentre());
    EXPECT_EQ(run("platformGUI.closeModalWindow(ref)"), "nil");
}

TEST_F(LuaModalWindowsTest, ARawComponentSharesTheStateAndWaitsToBePlaced)
{
    ASSERT_EQ(run("raw = platformGUI.createRawLuaComponent(5, 6, 70.9, 40)"), "nil");
    std::unique_ptr<LuaComponent> raw(reference("raw"));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->getBounds(), juce::Rectangle<int>(5, 6, 70, 40));
    EXPECT_TRUE(raw->isVisible());
    EXPECT_EQ(raw->getParentComponent(), nullptr);
    EXPECT_FALSE(raw->isOnDesktop());
    EXPECT_EQ(raw->luaState(), L);
    EXPECT_EQ(run("return platformGUI.getComponentSize(raw)"), "70 40");
    EXPECT_EQ(run("return platformGUI.createRawLuaComponent(1, 2, 3)"),
              "error: bad argument #4 to 'createRawLuaComponent' (number expected, got no value)");
}

TEST_F(LuaModalWindowsTest, EveryWayAModalWindowClosesCallsItsCloseFunctionOnce)
{
    // The close button: -1, the window and then the content go with the message loop.
    ASSERT_EQ(run("results = {} ref = platformGUI.createModalWindow('t', close, 300, 200, true)"), "nil");
    LuaComponent* content = reference("ref");
    juce::Component::SafePointer<juce::Component> window(content->getTopLevelComponent());
    static_cast<LuaDialogWindow*>(window.getComponent())->closeButtonPressed();
    EXPECT_EQ(run("return resultText()"), "-1");
    EXPECT_TRUE(test::pumpUntil([&] { return window.getComponent() == nullptr && LuaComponent::isDeleted(content); }))
        << test::neverCame("the deletion of the window and its content");
    EXPECT_EQ(window.getComponent(), nullptr);
    EXPECT_TRUE(LuaComponent::isDeleted(content));
    ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the messages posted meanwhile");
    EXPECT_EQ(run("return resultText()"), "-1");

    // closeModalWindow: the given result, the window and the content go at once.
    ASSERT_EQ(run("results = {} ref = platformGUI.createModalWindow('t', close, 300, 200)"), "nil");
    content = reference("ref");
    window = content->getTopLevelComponent();
    EXPECT_EQ(run("platformGUI.closeModalWindow(ref, 7)"), "nil");
    EXPECT_EQ(window.getComponent(), nullptr);
    EXPECT_TRUE(LuaComponent::isDeleted(content));
    ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the messages posted meanwhile");
    EXPECT_EQ(run("return resultText()"), "7");
    EXPECT_EQ(run("platformGUI.closeModalWindow(ref, 8)"),
              "error: Trying to use component reference for a deleted object (cleanup bug in Lua)");

    // Destroyed for another reason: -1; the content stays the script's to close.
    ASSERT_EQ(run("results = {} ref = platformGUI.createModalWindow('t', close, 300, 200)"), "nil");
    content = reference("ref");
    delete content->getTopLevelComponent();
    ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the messages posted meanwhile");
    EXPECT_EQ(run("return resultText()"), "-1");
    EXPECT_FALSE(LuaComponent::isDeleted(content));
    delete content;

    // An error of the close function is dropped.
    ASSERT_EQ(run("results = {} ref = platformGUI.createModalWindow('t', function() error('no') end, 300, 200)"), "nil");
    EXPECT_EQ(run("platformGUI.closeModalWindow(ref, 1)"), "nil");
}

TEST_F(LuaModalWindowsTest, ClosingFromTheContentsOwnCallbackDeletesTheContentAfterIt)
{
    ASSERT_EQ(run("results = {} ref = platformGUI.createModalWindow('t', close, 300, 200) "
                  "onDown = function() "
                  "  seen = platformGUI.getComponentRef() == ref "
                  "  platformGUI.closeModalWindow(nil, 3) "
                  "  local w, h = platformGUI.getComponentSize() "
                  "  after = w .. 'x' .. h "
                  "end"),
              "nil");
    pump(50);
    LuaComponent* content = reference("ref");
    sendMouse(*content, {20, 20}, true);
    EXPECT_EQ(run("return tostring(seen) .. ' ' .. after"), "true 300x200");
    EXPECT_EQ(run("return resultText()"), "3");
    EXPECT_FALSE(LuaComponent::isDeleted(content));
    EXPECT_TRUE(test::pumpUntil([&] { return LuaComponent::isDeleted(content); }))
        << test::neverCame("the content's deletion after its callback");
    ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the messages posted meanwhile");
    EXPECT_EQ(run("return resultText()"), "3");
}

// Dialog scripts. Each closes itself from its timer (the dialog runs a timer of its own).
const char* const kDialogOk = "callbacks = {} "
                              "function callbacks.initModalDialog(a) argument = a return 120, 80 end "
                              "function callbacks.windowSizeChanged(w, h) end "
                              "function callbacks.onTimer() local w, h = platformGUI.getComponentSize() "
                              "  platformGUI.closeModalDialog(argument .. ' ' .. w .. 'x' .. h) end";

TEST_F(LuaModalWindowsTest, ADialogAnswersItsClosingStringOrItsResultCallback)
{
    struct Case {
        const char* name;
        std::string script;
        const char* answer;
        const char* printed;
    };
    const std::string sized = "callbacks = {} function callbacks.initModalDialog() return 50, 40 end "
                              "function callbacks.windowSizeChanged() end ";
    const Case cases[] = {
        {"closeModalDialog with a string", kDialogOk, "hello 120x80", ""},
        {"getDialogResult", sized + "function callbacks.onTimer() platformGUI.closeModalDialog() end "
                                    "function callbacks.getDialogResult() return 'x' end",
         "x", ""},
        {"neither", sized + "function callbacks.onTimer() platformGUI.closeModalDialog(5) end", "nil", ""},
        {"a failing getDialogResult", sized + "function callbacks.onTimer() platformGUI.closeModalDialog() end "
                                              "function callbacks.getDialogResult() error('broken', 0) end",
         "nil", "Error calling getDialogResult: broken"},
        {"no windowSizeChanged", "callbacks = {} function callbacks.initModalDialog() return 50, 40 end", "nil", ""},
        {"no initModalDialog", "callbacks = {} function callbacks.windowSizeChanged() end", "nil", ""},
        {"a failing initModalDialog",
         "callbacks = {} function callbacks.initModalDialog() error('bad', 0) end function callbacks.windowSizeChanged() end",
         "nil", "Error loading modal component script: bad"},
        {"initModalDialog answering a table",
         "callbacks = {} function callbacks.initModalDialog() return {}, 5 end function callbacks.windowSizeChanged() end",
         "nil", "Error loading modal component script: initModalDialog must answer two numbers"},
        {"a failing windowSizeChanged",
         "callbacks = {} function callbacks.initModalDialog() end function callbacks.windowSizeChanged() error('size', 0) end",
         "nil", "Error calling windowSizeChanged: size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lua_pushlstring(L, c.script.data(), c.script.size());
        lua_setglobal(L, "dialogScript");
        const int windows = juce::Desktop::getInstance().getNumComponents();
        testing::internal::CaptureStdout();
        const std::string answer = run("return platformGUI.showModalDialog(dialogScript, 'hello')");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), windows);
    }
}

TEST_F(LuaModalWindowsTest, TheCallersTimerPausesWhileADialogRuns)
{
    ASSERT_EQ(run("platformGUI.setTimerInterval(0.01)"), "nil");
    ASSERT_TRUE(test::pumpUntil([&] { return run("return ticks") != "0"; })) << test::notWithinGuard("the caller's first tick");
    // The dialog counts its own ticks and closes after twenty of them, answering the caller's
    // tick count that it can't see: the caller's count is read before and after.
    const std::string dialog = "callbacks = {} n = 0 function callbacks.initModalDialog() return 60, 60 end "
                               "function callbacks.windowSizeChanged() end "
                               "function callbacks.onTimer() n = n + 1 if n == 20 then platformGUI.closeModalDialog('done') end end";
    lua_pushstring(L, dialog.c_str());
    lua_setglobal(L, "dialogScript");
    EXPECT_EQ(run("local before = ticks local answer = platformGUI.showModalDialog(dialogScript) "
                  "return answer .. ' ' .. (ticks - before)"),
              "done 0");
    EXPECT_EQ(component_->runningModalDialog(), nullptr);
    // And it goes on once the dialog has closed.
    const std::string after = run("return ticks");
    EXPECT_TRUE(test::pumpUntil([&] { return run("return ticks") != after; })) << test::neverCame("the caller's tick after the dialog");
}

// Finds the dialog window among the desktop's windows, null when none shows.
TempDialogWindow* shownDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<TempDialogWindow*>(desktop.getComponent(i)))
            return window;
    return nullptr;
}

TEST_F(LuaModalWindowsTest, ADialogDragsItselfFromItsMouseDown)
{
    // The mouse-down and the mouse-up only note themselves: the gesture goes on once the dialog
    // has seen each step, and the test closes the dialog once the drag has ended, so that the last
    // position is seen however late a loaded machine delivers the events.
    const std::string dialog = "callbacks = {} function callbacks.initModalDialog() return 200, 150 end "
                               "function callbacks.windowSizeChanged() end "
                               "function callbacks.onMouseDown() platformGUI.startDraggingWindow() pressed = true end "
                               "function callbacks.onMouseUp() released = true end "
                               "function callbacks.getDialogResult() return released and 'up' or 'open' end";
    lua_pushstring(L, dialog.c_str());
    lua_setglobal(L, "dialogScript");
    // While the dialog's loop runs, a timer notes where it is and plays the drag with xdotool, a
    // step at a time: the press once the X server shows the window where the toolkit has it, the
    // moves and the release once the dialog has seen the press.
    std::vector<juce::Point<int>> positions;
    std::unique_ptr<XdotoolRun> press, drag;
    const auto flag = [](TempDialogWindow* window, const char* name) {
        auto* content = dynamic_cast<LuaComponent*>(window->getContentComponent());
        if (content == nullptr)
            return false;
        lua_State* D = content->luaState();
        enterLock(content->luaLock());
        LockGuard hold(content->luaLock());
        lua_getglobal(D, name);
        const bool set = lua_toboolean(D, -1) != 0;
        lua_pop(D, 1);
        return set;
    };
    struct Watch : juce::Timer {
        std::function<void()> tick;
        void timerCallback() override { tick(); }
    } watch;
    test::XWindows waker;
    watch.tick = [&] {
        TempDialogWindow* window = shownDialog();
        if (!window || !window->isShowing() || window->getPeer() == nullptr)
            return;
        positions.push_back(window->getScreenPosition());
        // The toolkit reads its X connection only when data arrives (XWindows::wake).
        waker.wake(reinterpret_cast<unsigned long>(window->getWindowHandle()));
        if (!press) {
            // The X server's place of the window, as xdotool reads it.
            const auto id = reinterpret_cast<std::uintptr_t>(window->getWindowHandle());
            const test::CommandResult place = test::runCommand(
                test::withTimeLimit("xdotool getwindowgeometry --shell " + std::to_string(id) + " 2>&1"));
            const juce::Rectangle<int> bounds = window->getPeer()->getBounds();
            if (place.output.find("X=" + std::to_string(bounds.getX()) + "\nY=" + std::to_string(bounds.getY()) + "\n")
                == std::string::npos)
                return;
            const juce::Point<int> from = window->getScreenBounds().getCentre();
            press = std::make_unique<XdotoolRun>("xdotool mousemove --sync " + std::to_string(from.x) + " "
                                                 + std::to_string(from.y) + " mousedown 1");
            return;
        }
        if (!drag) {
            if (press->finished() && flag(window, "pressed"))
                drag = std::make_unique<XdotoolRun>("xdotool mousemove_relative --sync 30 20 sleep 0.1 "
                                                    "mousemove_relative --sync 30 20 sleep 0.1 mouseup 1");
            return;
        }
        if (drag->finished() && flag(window, "released"))
            window->exitModalState(0);
    };
    watch.startTimer(20);
    EXPECT_EQ(run("return platformGUI.showModalDialog(dialogScript)"), "up");
    watch.stopTimer();
    press.reset();
    drag.reset();
    ASSERT_GE(positions.size(), 2u);
    EXPECT_EQ(positions.back() - positions.front(), juce::Point<int>(60, 40));
}

// Answers the window titled title with xdotool's keys once it shows. A box may replace its first
// X window while it sets itself up, so the keys wait until the window has kept one X window for a
// few ticks and then go to that window.
class KeyAnswer : public juce::Timer {
public:
    KeyAnswer(std::string title, std::string keys) : title_(std::move(title)), keys_(std::move(keys))
    {
        startTimer(50);
    }
    ~KeyAnswer() override { stopTimer(); }

    void timerCallback() override
    {
        if (tool_)
            return;
        void* handle = nullptr;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i) {
            juce::Component* window = desktop.getComponent(i);
            if (window->getName().toStdString() == title_ && window->isShowing() && window->getPeer())
                handle = window->getWindowHandle();
        }
        steady_ = handle && handle == handle_ ? steady_ + 1 : 0;
        handle_ = handle;
        if (steady_ < 4)
            return;
        const auto id = reinterpret_cast<std::uintptr_t>(handle);
        tool_ = std::make_unique<XdotoolRun>("xdotool windowfocus --sync " + std::to_string(id) + " sleep 0.2 key " + keys_);
    }

private:
    std::string title_, keys_;
    void* handle_ = nullptr;
    int steady_ = 0;
    std::unique_ptr<XdotoolRun> tool_;
};

TEST_F(LuaModalWindowsTest, MessageBoxesAndTheSaveChooserAreAnsweredWithTheKeyboard)
{
    setNativeFileChooserAllowed(false);
    struct Case {
        const char* call;
        const char* title;
        const char* keys;
        const char* answer;
    };
    const Case cases[] = {
        {"platformGUI.showYesNoBox('Replace', 'Replace the sound?')", "Replace", "Return", "true"},
        {"platformGUI.showYesNoBox('Replace it', 'Replace the sound?')", "Replace it", "Escape", "false"},
        {"platformGUI.showOkCancelBox('Reset', 'Reset all?')", "Reset", "Return", "true"},
        {"platformGUI.showOkCancelBox('Reset it', 'Reset all?')", "Reset it", "Escape", "false"},
        {"platformGUI.showMessageBox('Note', 'Saved.')", "Note", "Return", "nil"},
        {"platformGUI.showWarningMessageBox('Careful', 'Loud.')", "Careful", "Return", "nil"},
        {"platformGUI.showSaveDialog('Save the sound', '/tmp', '*.ksnd')", "Save the sound", "Escape", "nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.keys);
        deadline_.step(std::string("the box ") + c.title);
        std::string answer;
        {
            KeyAnswer keys(c.title, c.keys);
            answer = run(std::string("return ") + c.call);
        }
        EXPECT_EQ(answer, c.answer);
        pump(50);
    }
    setNativeFileChooserAllowed(true);
}

// The GUI object whose main component opens a dialog from its mouse-down; notes go to a C++ log.
std::vector<std::string> notes;
int note(lua_State* L)
{
    notes.emplace_back(luaL_checkstring(L, 1));
    return 0;
}

TEST(LuaModalDialogGuiTest, DestroyingTheGuiDuringADialogWaitsForTheMouseUpThatOpenedIt)
{
    ASSERT_TRUE(test::testScreen().running());
    test::StepDeadline deadline;
    deadline.step("the GUI with its dialog");
    const char* prelude = "package.preload.app = function() callbacks = callbacks or {} "
                          "function callbacks.onMouseDown() "
                          "  note('down') "
                          "  local answer = platformGUI.showModalDialog('callbacks = {} "
                          "    function callbacks.initModalDialog() return 80, 60 end "
                          "    function callbacks.windowSizeChanged() end') "
                          "  note('dialog ' .. tostring(answer)) "
                          "end "
                          "function callbacks.onMouseUp() note('up') end "
                          "return {} end";
    QelGUIImp* gui = createGui(nullptr, prelude, 300, 200, 1.0f, nullptr);
    ASSERT_NE(gui, nullptr);
    lua_register(getGuiLuaState(gui), "note", note);
    pump(100);
    notes.clear();
    const int guis = liveGuiCount();
    juce::Component::SafePointer<LuaComponent> main(gui->component());
    juce::Timer::callAfterDelay(300, [gui] {
        notes.emplace_back(shownDialog() ? "shown" : "no dialog");
        destroyGuiWhenIdle(gui);
    });
    sendMouse(*main, {30, 30}, true);
    EXPECT_EQ(notes, (std::vector<std::string>{"down", "shown", "dialog nil"}));
    ASSERT_NE(main.getComponent(), nullptr);
    EXPECT_EQ(liveGuiCount(), guis);
    sendMouse(*main, {30, 30}, false);
    EXPECT_EQ(notes, (std::vector<std::string>{"down", "shown", "dialog nil", "up"}));
    EXPECT_EQ(main.getComponent(), nullptr);
    EXPECT_EQ(liveGuiCount(), guis - 1);
    pump(50);
    // The last GUI went inside JUCE's handling of the mouse-up, which still used JUCE's objects:
    // the layer outlived that event and stops at the end of the next host call.
    ASSERT_EQ(liveGuiCount(), 0);
    EXPECT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    { HostGuiCallScope call; }
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
}

TEST(LuaModalDialogGuiTest, AModalWindowTheScriptLeavesOpenGoesWithItsGui)
{
    ASSERT_TRUE(test::testScreen().running());
    test::StepDeadline deadline;
    deadline.step("the GUI with a modal window left open");
    const char* prelude = "package.preload.app = function() callbacks = callbacks or {} return {} end";
    QelGUIImp* gui = createGui(nullptr, prelude, 300, 200, 1.0f, nullptr);
    ASSERT_NE(gui, nullptr);
    lua_State* L = getGuiLuaState(gui);
    lua_register(L, "note", note);
    notes.clear();
    lockGuiLua(gui);
    runLuaString(L, "left = platformGUI.createModalWindow('Left open', function(r) note('closed ' .. r) end, 120, 80)", 0);
    unlockGuiLua(gui);
    pump(100);
    const auto leftWindows = [] {
        int count = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            count += dynamic_cast<LuaDialogWindow*>(juce::Desktop::getInstance().getComponent(i)) != nullptr;
        return count;
    };
    ASSERT_EQ(leftWindows(), 1);
    HostGuiCallScope call;
    destroyGuiWhenIdle(gui);
    pump(50);
    EXPECT_EQ(liveGuiCount(), 0);
    EXPECT_EQ(notes, (std::vector<std::string>{"closed -1"}));
    EXPECT_EQ(leftWindows(), 0);
}

} // namespace
} // namespace qel
