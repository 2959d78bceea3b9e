// product/app.lua, the instrument's editor, in a Lua component of its own with a stand-in for the
// library "controller" that records what the editor asks: its font folder and font, a control
// painted per parameter, a drag as one edit, and the host's values shown when they arrive.
#include "gui/gui_folders.h"
#include "gui/gui_system.h"
#include "gui/lua_component.h"
#include "gui/message_loop.h"
#include "gui/private_xvfb.h"
#include "gui/shown_component.h"
#include "product_common/lua_calls.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::pump;

// The stand-in: host values by 1-based index; every call noted as one line.
const char* const kStartup = R"(
calls = {}
hostValues = {}
local params = require 'korvex_2_params'
for i, p in ipairs(params) do hostValues[i] = p.default end
local synced = {}
controller = {
  beginParameterChange = function(i) calls[#calls + 1] = 'begin ' .. i end,
  endParameterChange = function(i) calls[#calls + 1] = 'end ' .. i end,
  setParameter = function(i, v) calls[#calls + 1] = 'set ' .. i hostValues[i] = v synced[i] = v end,
  getParameter = function(i) return hostValues[i] end,
  syncParameters = function()
    for i, v in pairs(hostValues) do
      if synced[i] ~= v then synced[i] = v callbacks.parameterChanged(i, v) end
    end
  end,
}
require 'app'
for i, v in pairs(hostValues) do synced[i] = v end
)";

// Parameter 10 is the one the drag test moves: its default is 2400 and its range is 20 Hz to 16
// kHz.
constexpr int kWidth = 900;
constexpr int kHeight = 560;
constexpr int kCutoff = 10;

// Parameters are laid out six to a row, 148 px apart across and 127 px down. Parameter 10 is
// column 3, row 1, so its value box is at (458, 205), 128 × 26 px.
juce::Rectangle<int> valueBox(int parameter)
{
    const int column = (parameter - 1) % 6;
    const int row = (parameter - 1) / 6;
    return {8 + column * 148 + 6, 44 + row * 127 + 34, 128, 26};
}

// The name sits in the 20 px starting 26 px above the value box; for parameter 10 that is rows 179
// to 198.
juce::Rectangle<int> nameBox(int parameter)
{
    return valueBox(parameter).translated(0, -26).withHeight(20);
}

class AppScriptTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The editor needs a display, so every test stops here if the private X server failed to
        // start.
        ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
        deadline_.step("the test's steps");
        acquireGuiSystem();
        const std::string support = KORVEX_SOURCE_DIR + "/product/support.lua";
        // Output is captured only while the script loads, so printed_ holds exactly what the
        // editor printed at startup.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        component_ = std::make_unique<LuaComponent>(support.c_str(), nullptr, kStartup, kWidth, kHeight, 1.0f, nullptr,
                                                    false, nullptr);
        component_->setTopLeftPosition(0, 0);
        component_->addToDesktop(0);
        component_->setVisible(true);
        // Lets the window be mapped and painted before any snapshot is taken.
        pump(100);
        printed_ = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        L = component_->luaState();
    }
    void TearDown() override
    {
        // The component is destroyed and the loop pumped before the GUI system is released.
        component_.reset();
        pump(20);
        releaseGuiSystem();
    }

    std::string run(const std::string& chunk)
    {
        // The chunk is run for one result, which is converted to text ("nil" if it has none) and
        // popped so the Lua stack stays balanced between calls.
        runLuaString(L, chunk.c_str(), 1);
        const char* text = lua_tostring(L, -1);
        std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        return answer;
    }

    // What the editor paints, as the window would show it.
    juce::Image snapshot() { return component_->createComponentSnapshot(component_->getLocalBounds()); }

    static std::vector<juce::uint32> pixels(const juce::Image& image, juce::Rectangle<int> box)
    {
        std::vector<juce::uint32> all;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                all.push_back(image.getPixelAt(x, y).getARGB() & 0xFFFFFFu);
        return all;
    }

    void mouse(juce::Point<int> at, bool down)
    {
        // A move with the left button held is what makes a drag; the first move, with no button,
        // places the pointer.
        test::sendPeerMouse(*component_->getPeer(), at.toFloat(),
                            down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys());
    }

    std::unique_ptr<LuaComponent> component_;
    lua_State* L = nullptr;
    std::string printed_;
    test::StepDeadline deadline_;
};

TEST_F(AppScriptTest, PaintsEveryParameterInTheProductsFont)
{
    EXPECT_EQ(printed_, "") << "the editor loads and finds its font";
    EXPECT_EQ(guiFontFolder(), KORVEX_SOURCE_DIR + "/product/Fonts");
    EXPECT_EQ(run("return #require('korvex_2_params')"), "22");
    const juce::Image shown = snapshot();
    {
        const juce::File file(juce::String(testing::TempDir()) + "korvex_2_app_" + juce::String(getpid()) + ".png");
        file.deleteFile();
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk());
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(shown, stream));
        std::printf("the editor as painted: %s\n", file.getFullPathName().toRawUTF8());
    }
    for (int i = 1; i <= 22; ++i) {
        SCOPED_TRACE(i);
        const std::vector<juce::uint32> name = pixels(shown, nameBox(i));
        // At least ten pixels of the name colour in every name box, and of the value colour in
        // every value box, show that each of the 22 parameters is painted.
        EXPECT_GE(std::count(name.begin(), name.end(), 0xB8C0CCu), 10);
        const std::vector<juce::uint32> value = pixels(shown, valueBox(i));
        EXPECT_GE(std::count(value.begin(), value.end(), 0xF2F4F7u), 10);
    }
}

TEST_F(AppScriptTest, ADragIsOneEditAndTheHostsValuesShowAtTheNextTick)
{
    const juce::Image before = snapshot();
    const juce::Point<int> centre = valueBox(kCutoff).getCentre();
    // Clears the record so that only this test's edits are counted.
    run("calls = {}");
    mouse(centre, false);
    mouse(centre, true);
    mouse(centre.translated(0, -20), true);
    mouse(centre.translated(0, -50), true);
    mouse(centre.translated(0, -50), false);
    pump(50);
    EXPECT_EQ(run("return calls[1] .. ' | ' .. calls[#calls]"), "begin 10 | end 10");
    // Two sets, one for each move while the button is held; the press and the release set nothing.
    EXPECT_EQ(run("local set = 0 for _, c in ipairs(calls) do if c == 'set 10' then set = set + 1 end end return set"),
              "2");
    // 50 pixels up: a quarter of the logarithmic 20 Hz to 16 kHz range above the default 2400 Hz.
    runLuaString(L, "return hostValues[10]", 1);
    const double cutoff = lua_tonumber(L, -1);
    lua_pop(L, 1);
    // The default 2400 Hz sits at log(120) / log(800) ≈ 0.716 of the range. Adding 0.25 gives
    // 0.966, and 20 · 800^0.966 is about 12.8 kHz.
    const double expected = 20.0 * std::pow(800.0, std::log(2400.0 / 20.0) / std::log(800.0) + 0.25);
    EXPECT_NEAR(cutoff, expected, 1e-6 * expected);
    const juce::Image dragged = snapshot();
    EXPECT_NE(pixels(dragged, valueBox(kCutoff)), pixels(before, valueBox(kCutoff)));
    // The neighbouring box must be unchanged, so only the dragged parameter repaints.
    EXPECT_EQ(pixels(dragged, valueBox(kCutoff + 1)), pixels(before, valueBox(kCutoff + 1)));

    // The host sets it back: shown once the timer has synchronised.
    run("hostValues[10] = 2400");
    // Writing the host value alone does not repaint the box; it must still differ from its default
    // look.
    EXPECT_NE(pixels(snapshot(), valueBox(kCutoff)), pixels(before, valueBox(kCutoff)));
    // After the timer callback, the box is expected to show the host's 2400 again.
    run("callbacks.onTimer()");
    EXPECT_EQ(pixels(snapshot(), valueBox(kCutoff)), pixels(before, valueBox(kCutoff)));

    // At the first opening every value comes from the host.
    run("hostValues[1] = 4 callbacks.initParameters()");
    EXPECT_NE(pixels(snapshot(), valueBox(1)), pixels(before, valueBox(1)));
    // Four calls: begin, two sets and end. Neither the timer callback nor initParameters adds a
    // call.
    EXPECT_EQ(run("return #calls"), "4") << "only the drag's calls";
}

} // namespace
} // namespace qel
