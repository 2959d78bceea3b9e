// The waveform display end to end, through the built plug-in in the test host's window: the GUI
// script attaches its display to the graph's "waveform" module with host.specialRequest while the
// host's audio thread plays a sine into it, and the editor then shows bars of the sine's level.
#include "gui/host_idle.h"
#include "gui/private_xvfb.h"
#include "gui/x_windows.h"
#include "platform/vst2/vst2_interface.h"
#include "vst2_host/vst2_test_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qel::tools {
namespace {

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The bars on the screen: the box of the lit pixels, the editor's scale it gives, how many bars
// cross the display's centre line and where the first bar's top is.
struct Picture {
    int left = 0, right = -1, top = 0, bottom = -1;
    double scale = 0.0;
    int centre = 0;
    int bars = 0;
    int firstTop = 0;
};

Picture picture(const std::vector<unsigned>& pixels, int width, int height)
{
    Picture shown;
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return shown;
    const auto lit = [&](int px, int py) {
        return px >= 0 && px < width && py >= 0 && py < height
               && ((pixels[static_cast<std::size_t>(py * width + px)] >> 16) & 0xFF) > 0x80;
    };
    shown.left = width;
    shown.top = height;
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px)
            if (lit(px, py)) {
                shown.left = std::min(shown.left, px);
                shown.right = std::max(shown.right, px);
                shown.top = std::min(shown.top, py);
                shown.bottom = std::max(shown.bottom, py);
            }
    if (shown.right < shown.left)
        return shown;
    shown.scale = (shown.right - shown.left + 1) / (200.0 - 2 * 140.0 / 21.0);
    shown.centre = static_cast<int>(std::lround(80 * shown.scale));
    for (int px = shown.left; px <= shown.right + 1; ++px)
        if (lit(px, shown.centre) && !lit(px - 1, shown.centre))
            ++shown.bars;
    shown.firstTop = shown.centre;
    while (shown.firstTop > 0 && lit(shown.left + 1, shown.firstTop - 1))
        --shown.firstTop;
    return shown;
}

// One plug-in instance switched on at each rate in turn (a rate change rebuilds the graph), its
// editor opened at the last; the screen's bars, and the log of the requests' answers.
void playAndShow(const std::vector<float>& rates)
{
    test::StepDeadline deadline;
    const std::string log = std::string(testing::TempDir()) + "waveform_gui_log_" + std::to_string(getpid()) + ".txt";
    std::remove(log.c_str());
    setenv("KORVEX_GUI_LOG", log.c_str(), 1);
    setenv("KORVEX_PROGRAM_FILES", (KORVEX_TEST_DIR + "/fixtures/waveform").c_str(), 1);
    unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");

    Vst2TestHost host;
    deadline.step("loading the plug-in");
    std::string error;
    ASSERT_TRUE(host.load(KORVEX_VST2_PLUGIN, &error)) << error;
    host.dispatch(vst::effOpen);
    host.dispatch(vst::effSetBlockSize, 0, 256);
    for (const float rate : rates) {
        host.dispatch(vst::effMainsChanged, 0, 0);
        host.dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
        host.dispatch(vst::effMainsChanged, 0, 1);
    }
    vst::ERect* rect = nullptr;
    ASSERT_EQ(host.dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;

    deadline.step("opening the editor");
    ASSERT_TRUE(host.openEditor(&error)) << error;
    EXPECT_TRUE(test::idleUntil(host, [&] { return readLines(log).size() >= 4; })) << test::neverCame("four answers");
    EXPECT_EQ(readLines(log),
              (std::vector<std::string>{"ghost -1", "number error bad field 'buffer' (SharedBuffer expected, got number)",
                                        "other 0", "scope 1"}));

    // More than the display's 20 x 50 ms of sound, played on the host's audio thread while the GUI
    // paints from the same array.
    deadline.step("playing the sine");
    std::atomic<bool> playing{true};
    std::atomic<long> frames{0};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        while (playing.load()) {
            host.processBlock(left.data(), right.data(), 256);
            frames.fetch_add(256);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(test::idleUntil(host, [&] { return frames.load() >= 65000; })) << test::notWithinGuard("65000 frames of sound");
    playing.store(false);
    audio.join();

    // The bars span 6.667 .. 193.333 of the display at (20, 30), whatever the editor's scale; the
    // sine's level 0.5 reaches a quarter of the display's height of 100 each side of its centre;
    // twenty bars cross the centre line, the outer ones shorter. A paint from before the display
    // was full may still show: the screen is read until the GUI has painted the sound played.
    deadline.step("reading the screen");
    test::XWindows x;
    ASSERT_TRUE(x.connected());
    Picture shown;
    const auto expected = [](const Picture& p) {
        return p.right >= p.left && std::abs(p.left - (20 + 140.0 / 21.0) * p.scale) <= 2.0
               && std::abs(p.top - (80 - 25) * p.scale) <= 2.0 && std::abs(p.bottom - (80 + 25) * p.scale) <= 2.0
               && p.bars == 20 && std::abs(p.centre - p.firstTop - 0.2 * 25 * p.scale) <= 2.0;
    };
    EXPECT_TRUE(test::idleUntil(host, [&] {
        shown = picture(x.capture(host.editorWindow(), width, height), width, height);
        return expected(shown);
    })) << test::neverCame("the display of the sine's level");
    ASSERT_GE(shown.right, shown.left) << "no bars on the screen";
    EXPECT_NEAR(shown.left, (20 + 140.0 / 21.0) * shown.scale, 2.0);
    EXPECT_NEAR(shown.top, (80 - 25) * shown.scale, 2.0);
    EXPECT_NEAR(shown.bottom, (80 + 25) * shown.scale, 2.0);
    EXPECT_EQ(shown.bars, 20);
    EXPECT_NEAR(shown.centre - shown.firstTop, 0.2 * 25 * shown.scale, 2.0);

    host.closeEditor();
    host.close();
    unsetenv("KORVEX_GUI_LOG");
    std::remove(log.c_str());
}

TEST(WaveformEditor, TheGuiScriptAttachesItsDisplayAndShowsTheSinesLevel)
{
    ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
    const std::vector<std::vector<float>> cases = {{44100.0f}, {44100.0f, 48000.0f}};
    for (const auto& rates : cases) {
        SCOPED_TRACE(testing::Message() << rates.size() << " rates, the last " << rates.back());
        playAndShow(rates);
    }
}

} // namespace
} // namespace qel::tools
