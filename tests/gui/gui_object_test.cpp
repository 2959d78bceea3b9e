// The GUI object under a private X server: windows of its own and inside a host's window, closing
// and re-attaching, the shared start and stop of JUCE's GUI layer, and host keys.
#include "gui/gui_system.h"
#include "gui/message_loop.h"
#include "gui/private_xvfb.h"
#include "gui/qel_gui_imp.h"
#include "gui/x_windows.h"
#include "platform/vst2/vst2_interface.h"
#include "product_common/lua_calls.h"
#include "gui/plugin_gui_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

// The GUI script of these tests, as the module 'app' the editor's startup chunk requires.
const char* const kPrelude = "package.preload.app = function() "
                             "callbacks = callbacks or {} ticks = 0 "
                             "function callbacks.onTimer() ticks = ticks + 1 end "
                             "return {} end";

// Every test needs the private X server and a connection to it. Each test also runs under one step
// of the deadline.
class GuiObjectTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
        ASSERT_TRUE(x_.connected());
        // Each test makes, shows, pumps and destroys GUIs: well under a minute even on a loaded machine.
        deadline_.step("the test's GUIs");
    }

    // Creates a plain X window of the given size to act as the host's parent window.
    unsigned long hostWindow(int width, int height) { return x_.create(width, height); }
    unsigned long parentOf(unsigned long window) { return x_.parentOf(window); }

    // Runs a chunk in the GUI's own Lua state while holding its lock, and returns one result as
    // text. A number such as ticks is converted to text; a value that is neither string nor number
    // reads as "nil".
    static std::string run(QelGUIImp* gui, const char* chunk)
    {
        lua_State* L = getGuiLuaState(gui);
        lockGuiLua(gui);
        runLuaString(L, chunk, 1);
        const char* text = lua_tostring(L, -1);
        std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        unlockGuiLua(gui);
        return answer;
    }

    test::XWindows x_;
    test::StepDeadline deadline_;
};

TEST_F(GuiObjectTest, WithoutAParentTheGuiIsATitledWindowCentredOnItsMonitor)
{
    struct Case {
        int width, height;
    };
    // The window is placed at half the spare room of the primary display's user area, but never
    // closer than 20 pixels to it. A width of 1700 on a 1280-wide area would give -210, which
    // becomes 20.
    for (const Case c : {Case{300, 200}, Case{1700, 1300}}) {
        QelGUIImp* gui = createGui(nullptr, kPrelude, c.width, c.height, 1.0f, nullptr);
        juce::ComponentPeer* peer = gui->wrapper()->getPeer();
        ASSERT_NE(peer, nullptr);
        EXPECT_NE(peer->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
        EXPECT_NE(peer->getStyleFlags() & juce::ComponentPeer::windowHasCloseButton, 0);
        const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        const int x = std::max((area.getWidth() - c.width) / 2, 20);
        const int y = std::max((area.getHeight() - c.height) / 2, 20);
        EXPECT_EQ(gui->wrapper()->getPosition(), juce::Point<int>(x, y)) << c.width << " x " << c.height;
        EXPECT_TRUE(gui->wrapper()->isVisible());
        destroyGuiWhenIdle(gui);
    }
}

TEST_F(GuiObjectTest, TwoGuisStartJucesGuiLayerOnceAndStopItAfterTheSecond)
{
    // Counts are compared relative to the current start count, so earlier tests' starts do not
    // matter.
    const int starts = guiSystemStarts();
    QelGUIImp* first = createGui(nullptr, kPrelude, 100, 100, 1.0f, nullptr);
    QelGUIImp* second = createGui(nullptr, kPrelude, 100, 100, 1.0f, nullptr);
    EXPECT_EQ(guiSystemStarts(), starts + 1);
    EXPECT_EQ(liveGuiCount(), 2);
    destroyGuiWhenIdle(first);
    // With one GUI still live, the message manager stays.
    EXPECT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ(getGuiLuaState(second) != nullptr, true);
    destroyGuiWhenIdle(second);
    EXPECT_EQ(liveGuiCount(), 0);
    // Destroying the last GUI stops JUCE's GUI layer.
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    // And a later GUI starts it again.
    QelGUIImp* third = createGui(nullptr, kPrelude, 100, 100, 1.0f, nullptr);
    EXPECT_EQ(guiSystemStarts(), starts + 2);
    destroyGuiWhenIdle(third);
}

TEST_F(GuiObjectTest, InAHostWindowTheGuiIsItsChildAtTheScaledSizeAndSurvivesClosing)
{
    const unsigned long host = hostWindow(450, 300);
    // 300 x 200 at scale 1.5 gives the 450 x 300 host size checked below.
    QelGUIImp* gui = createGui(nullptr, kPrelude, 300, 200, 1.5f, reinterpret_cast<void*>(host));
    ASSERT_NE(gui, nullptr);
    auto window = reinterpret_cast<unsigned long>(gui->wrapper()->getWindowHandle());
    ASSERT_NE(window, 0u);
    EXPECT_EQ(parentOf(window), host);
    int width = 0, height = 0;
    ASSERT_TRUE(x_.size(window, width, height));
    EXPECT_EQ(width, 450);
    EXPECT_EQ(height, 300);
    EXPECT_EQ(gui->wrapper()->getWidth(), 450);
    EXPECT_EQ(gui->component()->scale(), 1.5f);

    lua_State* L = getGuiLuaState(gui);
    // The prelude's timer callback raises ticks, so waiting for a positive value shows the timer
    // is running.
    EXPECT_TRUE(test::pumpUntil([&] { return std::stoi(run(gui, "return ticks")) > 0; })) << test::neverCame("a tick");
    const int ticks = std::stoi(run(gui, "return ticks"));

    // Closing takes the wrapper off the desktop and drops its peer, but keeps the GUI object and
    // its Lua state.
    closeGui(gui);
    EXPECT_FALSE(gui->wrapper()->isOnDesktop());
    EXPECT_EQ(gui->wrapper()->getPeer(), nullptr);
    vst::VstKeyCode key{'a', 0, 0};
    EXPECT_FALSE(forwardGuiHostKey(gui, key)) << "no native window, no key";
    // Hidden, the timer goes on.
    EXPECT_TRUE(test::pumpUntil([&] { return std::stoi(run(gui, "return ticks")) > ticks; }))
        << test::neverCame("a tick of the hidden GUI");
    const int hiddenTicks = std::stoi(run(gui, "return ticks"));

    const unsigned long again = hostWindow(450, 300);
    // Re-attaching to a new host window keeps the same Lua state, so ticks never falls below the
    // hidden count.
    attachGuiToWindow(gui, reinterpret_cast<void*>(again));
    window = reinterpret_cast<unsigned long>(gui->wrapper()->getWindowHandle());
    EXPECT_EQ(parentOf(window), again);
    EXPECT_EQ(getGuiLuaState(gui), L);
    EXPECT_GE(std::stoi(run(gui, "return ticks")), hiddenTicks);
    closeGui(gui);
    destroyGuiWhenIdle(gui);
}

// Catches every key the wrapper's window receives.
struct KeyCatcher : juce::KeyListener {
    // Returning true consumes the key, so each key is recorded once.
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override
    {
        keys.push_back(key);
        return true;
    }
    std::vector<juce::KeyPress> keys;
};

TEST_F(GuiObjectTest, HostKeysReachTheGuiWindowWithTheToolkitsKeyCodes)
{
    using juce::KeyPress;
    struct Row {
        unsigned char virt;
        int key;
    };
    const Row table[] = {
        {vst::VKEY_BACK, KeyPress::backspaceKey},       {vst::VKEY_TAB, KeyPress::tabKey},
        {vst::VKEY_RETURN, KeyPress::returnKey},        {vst::VKEY_ENTER, KeyPress::returnKey},
        {vst::VKEY_ESCAPE, KeyPress::escapeKey},        {vst::VKEY_SPACE, KeyPress::spaceKey},
        {vst::VKEY_END, KeyPress::endKey},              {vst::VKEY_HOME, KeyPress::homeKey},
        {vst::VKEY_LEFT, KeyPress::leftKey},            {vst::VKEY_UP, KeyPress::upKey},
        {vst::VKEY_RIGHT, KeyPress::rightKey},          {vst::VKEY_DOWN, KeyPress::downKey},
        {vst::VKEY_PAGEUP, KeyPress::pageUpKey},        {vst::VKEY_PAGEDOWN, KeyPress::pageDownKey},
        {vst::VKEY_INSERT, KeyPress::insertKey},        {vst::VKEY_DELETE, KeyPress::deleteKey},
        {vst::VKEY_NUMPAD0, KeyPress::numberPad0},      {vst::VKEY_NUMPAD1, KeyPress::numberPad1},
        {vst::VKEY_NUMPAD2, KeyPress::numberPad2},      {vst::VKEY_NUMPAD3, KeyPress::numberPad3},
        {vst::VKEY_NUMPAD4, KeyPress::numberPad4},      {vst::VKEY_NUMPAD5, KeyPress::numberPad5},
        {vst::VKEY_NUMPAD6, KeyPress::numberPad6},      {vst::VKEY_NUMPAD7, KeyPress::numberPad7},
        {vst::VKEY_NUMPAD8, KeyPress::numberPad8},      {vst::VKEY_NUMPAD9, KeyPress::numberPad9},
        {vst::VKEY_MULTIPLY, KeyPress::numberPadMultiply}, {vst::VKEY_ADD, KeyPress::numberPadAdd},
        {vst::VKEY_SEPARATOR, KeyPress::numberPadSeparator}, {vst::VKEY_SUBTRACT, KeyPress::numberPadSubtract},
        {vst::VKEY_DECIMAL, KeyPress::numberPadDecimalPoint}, {vst::VKEY_DIVIDE, KeyPress::numberPadDivide},
        {vst::VKEY_F1, KeyPress::F1Key},   {vst::VKEY_F2, KeyPress::F2Key},   {vst::VKEY_F3, KeyPress::F3Key},
        {vst::VKEY_F4, KeyPress::F4Key},   {vst::VKEY_F5, KeyPress::F5Key},   {vst::VKEY_F6, KeyPress::F6Key},
        {vst::VKEY_F7, KeyPress::F7Key},   {vst::VKEY_F8, KeyPress::F8Key},   {vst::VKEY_F9, KeyPress::F9Key},
        {vst::VKEY_F10, KeyPress::F10Key}, {vst::VKEY_F11, KeyPress::F11Key}, {vst::VKEY_F12, KeyPress::F12Key},
    };
    // All 256 virtual codes are tried. Any code absent from the table must map to 0. VKEY_RETURN
    // and VKEY_ENTER both map to the return key.
    for (int virt = 0; virt < 256; ++virt) {
        int expected = 0;
        for (const Row& row : table)
            if (row.virt == virt)
                expected = row.key;
        EXPECT_EQ(toolkitKeyCode(static_cast<unsigned char>(virt)), expected) << "virtual key " << virt;
    }

    const unsigned long host = hostWindow(200, 200);
    QelGUIImp* gui = createGui(nullptr, kPrelude, 200, 200, 1.0f, reinterpret_cast<void*>(host));
    KeyCatcher catcher;
    gui->wrapper()->addKeyListener(&catcher);
    // The record fields are character, virtual key and modifier. NUMPAD5 yields a key code with no
    // text character. VKEY_HELP has no entry, so the 'h' press carries key code 0 and the
    // character alone.
    EXPECT_TRUE(forwardGuiHostKey(gui, vst::VstKeyCode{0, vst::VKEY_NUMPAD5, 0}));
    EXPECT_TRUE(forwardGuiHostKey(gui, vst::VstKeyCode{'h', vst::VKEY_HELP, 0}));
    EXPECT_TRUE(forwardGuiHostKey(gui, vst::VstKeyCode{'x', 0, vst::MODIFIER_COMMAND}));
    ASSERT_EQ(catcher.keys.size(), 3u);
    EXPECT_EQ(catcher.keys[0].getKeyCode(), KeyPress::numberPad5);
    EXPECT_EQ(catcher.keys[0].getTextCharacter(), 0);
    EXPECT_EQ(catcher.keys[1].getKeyCode(), 0);
    EXPECT_EQ(catcher.keys[1].getTextCharacter(), 'h');
    // The record's modifier byte is not used: the toolkit's own modifier keys are.
    EXPECT_FALSE(catcher.keys[2].getModifiers().isCtrlDown());
    gui->wrapper()->removeKeyListener(&catcher);
    closeGui(gui);
    destroyGuiWhenIdle(gui);
}

// Each entry point returns without effect on a null GUI. The two queries give null and false.
TEST_F(GuiObjectTest, NullGuisAreIgnoredByEveryEntry)
{
    closeGui(nullptr);
    attachGuiToWindow(nullptr, nullptr);
    resetGuiWindowPosition(nullptr);
    destroyGuiWhenIdle(nullptr);
    lockGuiLua(nullptr);
    unlockGuiLua(nullptr);
    EXPECT_EQ(getGuiLuaState(nullptr), nullptr);
    EXPECT_FALSE(forwardGuiHostKey(nullptr, vst::VstKeyCode{'a', 0, 0}));
}

} // namespace
} // namespace qel
