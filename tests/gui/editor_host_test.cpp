// The plug-in's editor as a Linux host drives it: the built library through VSTPluginMain, the
// editor in the test host's own X window, effEditIdle about every 10 ms, closing, reopening, two
// instances at once and the closing callbacks at effClose; and the screen factor of a process.
#include "gui/host_idle.h"
#include "gui/private_xvfb.h"
#include "gui/x_windows.h"
#include "platform/vst2/vst2_interface.h"
#include "support/test_support.h"
#include "vst2_host/vst2_test_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qel::tools {
namespace {

const std::string kPlugin = KORVEX_VST2_PLUGIN;
const std::string kFixture = KORVEX_TEST_DIR + "/fixtures/editor";

struct Geometry {
    int children = -1;
    int width = 0, height = 0, x = 0, y = 0;
};

// The first child of the window as xwininfo -tree reports it.
Geometry childOf(unsigned long window)
{
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    const test::CommandResult result =
        test::runCommand(test::withTimeLimit(std::string("xwininfo -tree -id ") + id + " 2>&1"));
    Geometry geometry;
    EXPECT_NE(result.exitCode, 124) << "xwininfo did not answer in time";
    std::smatch match;
    std::string text = result.output;
    if (std::regex_search(text, match, std::regex("(\\d+) child(ren)?:")))
        geometry.children = std::stoi(match[1]);
    else if (text.find("no children") != std::string::npos || text.find("0 children") != std::string::npos)
        geometry.children = 0;
    const std::size_t list = text.find("child");
    if (list != std::string::npos) {
        const std::string rest = text.substr(list);
        if (std::regex_search(rest, match, std::regex("(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)"))) {
            geometry.width = std::stoi(match[1]);
            geometry.height = std::stoi(match[2]);
            geometry.x = std::stoi(match[3]);
            geometry.y = std::stoi(match[4]);
        }
    }
    return geometry;
}

bool showsBlack(unsigned long window, int width, int height)
{
    test::XWindows x;
    return x.connected() && x.showsBlack(window, width, height);
}

// The ids of the process's threads now.
std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// The threads of now that are not among those of before.
std::set<std::string> threadsBeyond(const std::set<std::string>& before)
{
    std::set<std::string> more;
    for (const std::string& id : threadIds())
        if (before.count(id) == 0)
            more.insert(id);
    return more;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The log of the fixture GUI scripts: "<state> timer <n>", "<state> deleted", ...
struct GuiLog {
    std::vector<std::string> lines;
    int timerCalls(const std::string& tag = "") const
    {
        int count = 0;
        for (const std::string& line : lines)
            if (line.find(" timer ") != std::string::npos && (tag.empty() || line.rfind(tag + " ", 0) == 0))
                ++count;
        return count;
    }
    int lastTick() const
    {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (const std::size_t at = it->find(" timer "); at != std::string::npos)
                return std::stoi(it->substr(at + 7));
        return 0;
    }
    std::set<std::string> tags() const
    {
        std::set<std::string> all;
        for (const std::string& line : lines)
            all.insert(line.substr(0, line.find(' ')));
        return all;
    }
    // Every line but the timer's, without the state's tag.
    std::vector<std::string> events() const
    {
        std::vector<std::string> kept;
        for (const std::string& line : lines)
            if (line.find(" timer ") == std::string::npos)
                kept.push_back(line.substr(line.find(' ') + 1));
        return kept;
    }
};

class EditorHostTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
        // Test programs run in parallel and share their scratch folder: one log per process.
        log_ = std::string(testing::TempDir()) + "editor_gui_log_" + std::to_string(getpid()) + ".txt";
        std::remove(log_.c_str());
        setenv("KORVEX_GUI_LOG", log_.c_str(), 1);
        setenv("KORVEX_PROGRAM_FILES", kFixture.c_str(), 1);
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
    }
    void TearDown() override { unsetenv("KORVEX_GUI_LOG"); }

    void load(Vst2TestHost& host, const std::string& plugin = kPlugin)
    {
        std::string error;
        ASSERT_TRUE(host.load(plugin, &error)) << error;
        host.dispatch(vst::effOpen);
        ASSERT_NE(host.effect()->flags & vst::effFlagsHasEditor, 0);
    }

    GuiLog log() const { return GuiLog{readLines(log_)}; }
    // Waits without idling an editor until the condition holds; it reads files (the log, the
    // process's list of threads), and so is polled every kPollMilliseconds.
    template <class Condition>
    static bool waitWithoutIdle(Condition condition)
    {
        return test::waitFor(condition, test::kHangGuardMilliseconds, kPollMilliseconds);
    }
    static constexpr int kPollMilliseconds = 10;

    std::string log_;
    test::StepDeadline deadline_;
};

TEST_F(EditorHostTest, TheEditorOpensInTheHostsWindowTicksAndSurvivesClosingAndReopening)
{
    Vst2TestHost host;
    deadline_.step("loading the plug-in");
    load(host);
    vst::ERect* rect = nullptr;
    ASSERT_EQ(host.dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, 960);
    EXPECT_EQ(rect->bottom, 600);
    std::string error;
    deadline_.step("opening the editor");
    const auto opening = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.openEditor(&error)) << error;
    const Geometry child = childOf(host.editorWindow());
    EXPECT_EQ(child.children, 1);
    EXPECT_EQ(child.width, 960);
    EXPECT_EQ(child.height, 600);
    EXPECT_EQ(child.x, 0);
    EXPECT_EQ(child.y, 0);

    deadline_.step("idling the open editor");
    // About 30 calls a second of idle: the host's idle makes the timer tick, and however long a
    // loaded machine held the idle back, the calls it made up later never put the timer ahead of
    // 30 a second since the opening.
    const int start = log().timerCalls();
    EXPECT_TRUE(test::idleUntil(host, [&] { return log().timerCalls() >= start + 15; })) << test::neverCame("15 timer calls");
    const int calls = log().timerCalls();
    const double sinceOpening = std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
    EXPECT_LE(calls, static_cast<int>(sinceOpening * 30.0) + 1) << sinceOpening << " s";
    EXPECT_TRUE(test::idleUntil(host, [&] { return showsBlack(host.editorWindow(), 960, 600); }))
        << test::neverCame("the black editor (the fixture paints no panel)");

    // Closed, the GUI lives on its own message thread: the timer goes on without any idle.
    deadline_.step("closing the editor");
    host.closeEditor();
    const int closedAt = log().timerCalls();
    EXPECT_TRUE(waitWithoutIdle([&] { return log().timerCalls() >= closedAt + 5; }))
        << test::neverCame("5 timer calls of the closed editor");

    // Reopened, the same Lua state goes on counting.
    deadline_.step("reopening the editor");
    ASSERT_TRUE(host.openEditor(&error)) << error;
    const int before = log().lastTick();
    EXPECT_TRUE(test::idleUntil(host, [&] { return log().lastTick() > before; })) << test::neverCame("a tick after reopening");
    EXPECT_EQ(log().tags().size(), 1u);
    const std::vector<std::string> opened = log().events();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "created"), 1);
    EXPECT_EQ(childOf(host.editorWindow()).width, 960);

    // effClose (after the host's effEditClose): closing, then the destruction in its order.
    deadline_.step("closing the plug-in");
    host.close();
    const std::vector<std::string> events = log().events();
    ASSERT_GE(events.size(), 5u);
    const std::vector<std::string> tail(events.end() - 5, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"modal", "deleted", "willClose", "modal", "modal"}));
}

TEST_F(EditorHostTest, AnEditorClosedBeforeEffCloseIsDestroyedFromThePluginsThread)
{
    const std::set<std::string> threadsBefore = threadIds();
    Vst2TestHost host;
    deadline_.step("loading the plug-in and opening its editor");
    load(host);
    ASSERT_TRUE(host.openEditor());
    host.runEditor(0.2);
    deadline_.step("closing the editor");
    host.closeEditor();
    // The closed editor ticks on a thread of the plug-in's own.
    const int closedAt = log().timerCalls();
    EXPECT_TRUE(waitWithoutIdle([&] { return log().timerCalls() > closedAt; })) << test::neverCame("a tick of the closed editor");
    EXPECT_FALSE(threadsBeyond(threadsBefore).empty()) << "the plug-in's threads, its message thread among them, show";
    deadline_.step("closing the plug-in while its editor is closed");
    host.close();
    // A thread that ends as it is joined may show among the process's threads for a moment after
    // the join; one that outlives the last GUI never goes.
    EXPECT_TRUE(waitWithoutIdle([&] { return threadsBeyond(threadsBefore).empty(); }))
        << test::neverCame("the end of every thread the plug-in started (no thread outlives the last GUI)");
    const std::vector<std::string> events = log().events();
    ASSERT_GE(events.size(), 4u);
    const std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"deleted", "willClose", "modal", "modal"}));
}

TEST_F(EditorHostTest, TwoInstancesKeepTheirEditorsOpenAtOnce)
{
    Vst2TestHost first;
    Vst2TestHost second;
    deadline_.step("loading two instances and opening their editors");
    load(first);
    load(second);
    ASSERT_TRUE(first.openEditor());
    ASSERT_TRUE(second.openEditor());
    EXPECT_EQ(childOf(first.editorWindow()).children, 1);
    EXPECT_EQ(childOf(second.editorWindow()).children, 1);
    // Each instance's timer ticks, both idled by the one host thread.
    const auto ticking = [&] {
        const GuiLog both = log();
        const std::set<std::string> tags = both.tags();
        if (tags.size() < 2)
            return false;
        for (const std::string& tag : tags)
            if (both.timerCalls(tag) < 5)
                return false;
        return true;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(test::kHangGuardSeconds);
    while (!ticking() && std::chrono::steady_clock::now() < end) {
        first.idleEditor();
        second.idleEditor();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ticking()) << test::neverCame("5 timer calls of each instance");
    const std::set<std::string> tags = log().tags();
    ASSERT_EQ(tags.size(), 2u);
    deadline_.step("closing the first instance");
    first.close();
    // The other editor still runs.
    const int secondTicks = log().timerCalls(*tags.rbegin()) + log().timerCalls(*tags.begin());
    deadline_.step("idling and closing the second instance");
    EXPECT_TRUE(test::idleUntil(second, [&] {
        return log().timerCalls(*tags.rbegin()) + log().timerCalls(*tags.begin()) > secondTicks;
    })) << test::neverCame("a tick of the second instance");
    second.close();
}

TEST_F(EditorHostTest, TheStagedProductsEditorOpensAtItsAppInfoSize)
{
    setenv("KORVEX_PROGRAM_FILES", KORVEX_PROGRAM_FILES_DIR, 1);
    Vst2TestHost host;
    deadline_.step("loading the staged plug-in");
    load(host, KORVEX_STAGED_PLUGIN);
    vst::ERect* rect = nullptr;
    ASSERT_EQ(host.dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, 900);
    EXPECT_EQ(rect->bottom, 560);
    deadline_.step("opening the staged plug-in's editor");
    ASSERT_TRUE(host.openEditor());
    host.runEditor(0.3);
    const Geometry child = childOf(host.editorWindow());
    EXPECT_EQ(child.width, 900);
    EXPECT_EQ(child.height, 560);
    // The product's own editor paints its panel (product/app.lua's background).
    EXPECT_TRUE(test::idleUntil(host, [&] {
        test::XWindows x;
        const std::vector<unsigned> pixels = x.capture(host.editorWindow(), 900, 560);
        return pixels.size() == 900u * 560u && pixels[2 * 900 + 2] == 0x1B1E23u;
    })) << test::neverCame("the editor's panel");
    deadline_.step("closing the staged plug-in");
    host.close();
}

TEST(ScreenFactorTest, IsMeasuredOncePerProcessFromTheDisplaysDotsPerInch)
{
    struct Case {
        const char* name;
        int dpi; // 0: no X server
        const char* argument;
        const char* answer;
    };
    const Case cases[] = {
        {"96 dots per inch", 96, "", "500\n"},
        {"144 dots per inch", 144, "", "750\n"},
        {"the standalone program at 144", 144, "standalone", "500\n"},
        {"no X server", 0, "", "500\n"},
    };
    test::StepDeadline deadline;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deadline.step(std::string("measuring at ") + c.name);
        std::unique_ptr<test::PrivateXvfb> screen;
        std::string display = "env -u DISPLAY";
        if (c.dpi) {
            screen = std::make_unique<test::PrivateXvfb>(c.dpi);
            ASSERT_TRUE(screen->running()) << screen->startError();
            display = "env DISPLAY=" + screen->display();
        }
        const test::CommandResult result =
            test::runCommand(test::withTimeLimit(display + " '" KORVEX_GUI_DPI_PROBE "' " + c.argument));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, c.answer);
    }
}

} // namespace
} // namespace qel::tools
