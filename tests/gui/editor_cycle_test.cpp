// The editor's whole cycle with the plug-in linked into the test program, so that
// ThreadSanitizer (tools/sanitize.sh thread) sees every thread involved: the host's GUI thread, the plug-in's
// message thread while the editor is closed, the controller's worker and the audio thread.
#include "gui/gui_system.h"
#include "gui/private_xvfb.h"
#include "platform/vst2/vst2_interface.h"
#include "plugin_frame/generic_vst_plugin_legacy.h"
#include "vst2_host/vst2_test_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace qel::tools {
namespace {

class EditorCycle : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
        deadline_.step("the set-up");
        setenv("KORVEX_PROGRAM_FILES", (KORVEX_TEST_DIR + "/fixtures/editor").c_str(), 1);
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        unsetenv("KORVEX_GUI_LOG");
    }

    test::StepDeadline deadline_;

    static void create(Vst2TestHost& host)
    {
        std::string error;
        ASSERT_TRUE(host.create(&VSTPluginMain, &error)) << error;
        host.dispatch(vst::effOpen);
        host.dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.dispatch(vst::effSetBlockSize, 0, 256);
        host.dispatch(vst::effMainsChanged, 0, 1);
    }
};

TEST_F(EditorCycle, OpenIdleCloseReopenTwoInstancesAndDestructionWhileClosed)
{
    Vst2TestHost first;
    Vst2TestHost second;
    deadline_.step("creating two instances");
    create(first);
    create(second);
    // The audio thread plays all along, as in a host.
    std::atomic<bool> playing{true};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        while (playing.load()) {
            first.processBlock(left.data(), right.data(), 256);
            second.processBlock(left.data(), right.data(), 256);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    deadline_.step("opening and idling both editors");
    ASSERT_TRUE(first.openEditor());
    ASSERT_TRUE(second.openEditor());
    for (int i = 0; i < 30; ++i) {
        first.idleEditor();
        second.idleEditor();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(pluginMessageThreadRunning());
    deadline_.step("closing both editors");
    first.closeEditor();
    second.runEditor(0.2);
    second.closeEditor();
    // Both closed: the plug-in's own thread runs their timers.
    EXPECT_TRUE(pluginMessageThreadRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    deadline_.step("reopening the first editor");
    ASSERT_TRUE(first.openEditor());
    EXPECT_FALSE(pluginMessageThreadRunning());
    first.runEditor(0.2);
    first.closeEditor();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    deadline_.step("stopping the audio thread and closing both instances");
    playing.store(false);
    audio.join();
    first.close();
    EXPECT_TRUE(pluginMessageThreadRunning()) << "the second GUI still lives";
    second.close();
    EXPECT_FALSE(pluginMessageThreadRunning()) << "no thread outlives the last GUI";
    EXPECT_EQ(liveGuiCount(), 0);
}

} // namespace
} // namespace qel::tools
