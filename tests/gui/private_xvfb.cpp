// The private Xvfb of the GUI tests and the deadlines of their steps. The server is started with
// -displayfd so that it picks a free display number itself and reports it once it accepts
// connections; it dies with the test program (a crashed or killed test leaves no server behind
// that would hold the test runner's output open) and never writes into the runner's output.
#include "gui/private_xvfb.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Guards against a hang, long enough for a loaded machine.
constexpr auto kStartLimit = std::chrono::seconds(120);
constexpr auto kStopLimit = std::chrono::seconds(5);

// The servers now running, so that a step past its deadline can stop them before the program ends.
std::atomic<pid_t> liveServers[8];

void noteServer(pid_t pid, bool running) noexcept
{
    for (auto& slot : liveServers) {
        pid_t expected = running ? 0 : pid;
        if (slot.compare_exchange_strong(expected, running ? pid : 0))
            return;
    }
}

std::string findOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

} // namespace

PrivateXvfb::PrivateXvfb(int dpi)
{
    const std::string program = findOnPath("Xvfb");
    if (program.empty()) {
        error_ = "Xvfb is not installed (tools/setup.sh installs it)";
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "no pipe for Xvfb's display number";
        return;
    }
    // Everything the child needs is made before fork: between fork and exec only plain system calls.
    std::vector<std::string> args{program, "-displayfd", "3", "-screen", "0", "1600x1200x24", "-dpi",
                                  std::to_string(dpi), "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // The number comes back through descriptor 3; nothing else of the test program's is inherited.
        if (fds[1] == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(fds[1], 3) != 3)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
            _exit(127);
        close_range(4, ~0u, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        error_ = "Xvfb could not be started";
        return;
    }
    pid_ = pid;
    noteServer(pid_, true);

    // Xvfb writes the number and a newline once it listens; a loaded machine may take seconds.
    std::string number;
    const auto deadline = Clock::now() + kStartLimit;
    bool complete = false;
    while (!complete) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd wait{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) <= 0) {
            error_ = "Xvfb reported no display within " + std::to_string(kStartLimit.count()) + " s (a guard against a hang)";
            break;
        }
        char c = 0;
        if (read(fds[0], &c, 1) != 1) {
            error_ = "Xvfb ended before it reported a display";
            break;
        }
        if (c == '\n')
            complete = true;
        else
            number.push_back(c);
    }
    close(fds[0]);
    if (!complete || number.empty()) {
        stop();
        return;
    }
    display_ = ":" + number;
    prepareScreen();
}

void PrivateXvfb::prepareScreen()
{
    // A desktop's window manager and clients have made these atoms long before a plug-in opens;
    // a bare server lacks them, and JUCE sets some window properties without asking.
    static const char* const names[] = {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_SKIP_TASKBAR", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE",
    };
    Display* display = XOpenDisplay(display_.c_str());
    if (!display)
        return;
    Atom atoms[sizeof names / sizeof names[0]];
    XInternAtoms(display, const_cast<char**>(names), sizeof names / sizeof names[0], False, atoms);
    // The pointer starts at the screen's centre, where windows open; there its crossing events
    // would mix into a test's synthetic button presses. Tests that want it somewhere move it.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, DisplayWidth(display, DefaultScreen(display)) - 1,
                 DisplayHeight(display, DefaultScreen(display)) - 1);
    XSync(display, False);
    XCloseDisplay(display);
}

void PrivateXvfb::stop() noexcept
{
    if (pid_ <= 0)
        return;
    test::stopChildProcess(pid_, ("Xvfb " + display_).c_str(), static_cast<int>(kStopLimit.count()));
    noteServer(pid_, false);
    pid_ = -1;
}

PrivateXvfb::~PrivateXvfb()
{
    stop();
}

namespace {

class ScreenEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        screen_ = new PrivateXvfb(96);
        if (screen_->running())
            setenv("DISPLAY", screen_->display().c_str(), 1);
        else
            std::fprintf(stderr, "The GUI tests' X server did not start: %s\n", screen_->startError().c_str());
    }
    void TearDown() override
    {
        delete screen_;
        screen_ = nullptr;
    }
    static inline PrivateXvfb* screen_ = nullptr;
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ScreenEnvironment);

} // namespace

// The watch over the steps of a test: one thread that waits for the step's end or its deadline.
struct StepWatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::string test;
    std::string step;
    std::chrono::seconds limit{0};
    Clock::time_point deadline = Clock::now() + std::chrono::hours(24 * 365); // until the first step
    bool ended = false;
    std::thread thread;

    void watch()
    {
        std::unique_lock<std::mutex> hold(mutex);
        while (!ended) {
            if (changed.wait_until(hold, deadline) == std::cv_status::timeout && !ended && Clock::now() >= deadline) {
                std::fprintf(stderr, "%s: %s did not finish within %d s (a guard against a hang); the GUI test program stops here.\n",
                             test.c_str(), step.c_str(), static_cast<int>(limit.count()));
                std::fflush(stderr);
                for (auto& slot : liveServers)
                    if (const pid_t pid = slot.load(); pid > 0)
                        kill(pid, SIGKILL);
                std::_Exit(2);
            }
        }
    }
};

StepDeadline::StepDeadline()
{
    auto* watch = new StepWatch;
    if (const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info())
        watch->test = std::string(info->test_suite_name()) + "." + info->name();
    watch->thread = std::thread([watch] { watch->watch(); });
    watch_ = watch;
}

StepDeadline::~StepDeadline()
{
    {
        std::lock_guard<std::mutex> hold(watch_->mutex);
        watch_->ended = true;
    }
    watch_->changed.notify_all();
    watch_->thread.join();
    delete watch_;
}

void StepDeadline::step(const std::string& name, std::chrono::seconds limit)
{
    {
        std::lock_guard<std::mutex> hold(watch_->mutex);
        watch_->step = name;
        watch_->limit = limit;
        watch_->deadline = Clock::now() + limit;
    }
    watch_->changed.notify_all();
}

std::string withTimeLimit(const std::string& commandLine, int seconds)
{
    return "timeout -k 5 " + std::to_string(seconds) + " " + commandLine;
}

const PrivateXvfb& testScreen()
{
    return *ScreenEnvironment::screen_;
}

} // namespace qel::test
