// The waveform display end to end, through the built plug-in in the test host's window: the GUI
// script attaches its display to the graph's "waveform" module with host.specialRequest while the
// host's audio thread plays a sine into it, and the editor then shows bars of the sine's level.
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
    for (int i = 0; i < 50 && readLines(log).size() < 4; ++i)
        host.runEditor(0.1);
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
    for (int i = 0; i < 100 && frames.load() < 65000; ++i)
        host.runEditor(0.05);
    playing.store(false);
    audio.join();
    host.runEditor(0.3);

    deadline.step("reading the screen");
    test::XWindows x;
    ASSERT_TRUE(x.connected());
    const std::vector<unsigned> pixels = x.capture(host.editorWindow(), width, height);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto lit = [&](int px, int py) { return ((pixels[static_cast<std::size_t>(py * width + px)] >> 16) & 0xFF) > 0x80; };
    int left = width, right = -1, top = height, bottom = -1;
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px)
            if (lit(px, py)) {
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
            }
    ASSERT_GE(right, left) << "no bars on the screen";

    // The bars span 6.667 .. 193.333 of the display at (20, 30), whatever the editor's scale; the
    // sine's level 0.5 reaches a quarter of the display's height of 100 each side of its centre.
    const double scale = (right - left + 1) / (200.0 - 2 * 140.0 / 21.0);
    EXPECT_NEAR(left, (20 + 140.0 / 21.0) * scale, 2.0);
    EXPECT_NEAR(top, (80 - 25) * scale, 2.0);
    EXPECT_NEAR(bottom, (80 + 25) * scale, 2.0);
    // Twenty bars cross the centre line, the outer ones shorter.
    const int centre = static_cast<int>(std::lround(80 * scale));
    int bars = 0;
    for (int px = left; px <= right + 1; ++px)
        if (lit(px, centre) && !lit(px - 1, centre))
            ++bars;
    EXPECT_EQ(bars, 20);
    int firstTop = centre;
    while (firstTop > 0 && lit(left + 1, firstTop - 1))
        --firstTop;
    EXPECT_NEAR(centre - firstTop, 0.2 * 25 * scale, 2.0);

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
