// The staged program korvex_2_standalone as a user runs it: under the private X server, on JACK's
// dummy backend, with the product's scripts and a settings file. Its window, a note from the MIDI
// pipe recorded on its JACK output by a client of the test, the setup dialog from the bar and from
// a GUI script, the close button, the settings written back, and a renamed copy's title.
#include "gui/private_xvfb.h"
#include "gui/x_windows.h"
#include "standalone/jack_dummy_server.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: X's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string scratchFolder(const std::string& name)
{
    const char* scratch = std::getenv("TEST_TMPDIR");
    const fs::path folder = fs::path(scratch ? scratch : "/tmp") / (name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How long the test waits for the program, its windows and the tools: only a guard against a hang,
// long enough for the sanitizers on a loaded machine.
constexpr std::chrono::seconds kHangGuard{120};
const char* const kGuardNote = " (a guard against a hang)";

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = kHangGuard)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The first line a command prints, trimmed.
std::string firstLine(const std::string& command)
{
    const CommandResult result = runCommand(command);
    std::string line = result.output.substr(0, result.output.find('\n'));
    return result.exitCode == 0 ? line : std::string();
}

// The program, started without a shell, its output in a log file.
class RunningProgram {
public:
    RunningProgram(const std::string& executable, const std::string& log)
        : log_(log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string program = executable;
        char* argv[] = {program.data(), nullptr};
        if (posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningProgram()
    {
        if (pid_ > 0)
            stopChildProcess(pid_, "korvex_2_standalone", 10);
    }

    bool started() const noexcept { return pid_ > 0; }
    // The exit code once it ended within the limit; -1 when it still runs (or was signalled).
    int waitForExit(std::chrono::seconds limit)
    {
        int code = -1;
        waitFor(
            [&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) != pid_)
                    return false;
                pid_ = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            limit);
        return code;
    }
    std::string output() const { return readFile(log_); }

private:
    pid_t pid_ = -1;
    std::string log_;
};

// The window of that exact title, once it is shown.
std::string findWindow(const std::string& title, std::chrono::seconds limit = kHangGuard)
{
    std::string id;
    waitFor(
        [&] {
            id = firstLine("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
            return !id.empty();
        },
        limit);
    return id;
}

bool geometry(const std::string& window, int& width, int& height)
{
    const CommandResult result = runCommand("xdotool getwindowgeometry --shell " + window);
    const auto value = [&](const std::string& key) {
        const std::size_t at = result.output.find(key + "=");
        return at == std::string::npos ? -1 : std::atoi(result.output.c_str() + at + key.size() + 1);
    };
    width = value("WIDTH");
    height = value("HEIGHT");
    return result.exitCode == 0 && width > 0 && height > 0;
}

void click(const std::string& window, int x, int y)
{
    runCommand("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
               " sleep 0.2 click 1");
}

// Clicks there until the setup dialog shows: a program still starting up may miss a click. A click
// more does nothing: the dialog is modal, and the window behind it takes no clicks.
bool clickOpensSetup(const std::string& window, int x, int y)
{
    const auto guard = Clock::now() + kHangGuard;
    do {
        click(window, x, y);
        if (!findWindow("Setup", std::chrono::seconds(3)).empty())
            return true;
    } while (Clock::now() < guard);
    return false;
}

// What the window manager sends when the close button is pressed.
void pressCloseButton(const std::string& window)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

// How many pixels of the rectangle are near the colour.
int pixelsNear(const std::vector<unsigned>& pixels, int width, int x0, int y0, int w, int h, unsigned colour, int tolerance)
{
    int count = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const unsigned p = pixels[static_cast<std::size_t>(y * width + x)];
            bool near = true;
            for (int shift : {0, 8, 16})
                near = near && std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) <= tolerance;
            count += near;
        }
    return count;
}

class StandaloneProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testScreen().running()) << "Xvfb did not start: " << testScreen().startError();
        deadline_.step("the standalone program's run", std::chrono::seconds(280));
        jack_ = std::make_unique<JackDummyServer>(48000, 256, 2);
        ASSERT_TRUE(jack_->running()) << jack_->startError();
        home_ = scratchFolder("standalone-home");
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        setenv("KORVEX_PROGRAM_FILES", KORVEX_PROGRAM_FILES_DIR, 1);
        pipe_ = home_ + "/midi";
        ASSERT_EQ(mkfifo(pipe_.c_str(), 0600), 0);
        setenv("KORVEX_STANDALONE_MIDI_PIPE", pipe_.c_str(), 1);
        settings_ = home_ + "/config/Qelmark/Korvex 2/Settings/Standalone Settings.json";
        fs::create_directories(fs::path(settings_).parent_path());
        std::ofstream(settings_) << R"({"version": "0.0.1", "audio": {"audio_device": "JACK", "audio_output": "system",
            "sampling_rate": 48000.0, "buffer_size": 256, "output_channel_index": 0}, "midi_channel": 0, "midi": {}})";
    }

    void TearDown() override
    {
        unsetenv("KORVEX_STANDALONE_MIDI_PIPE");
        fs::remove_all(home_);
    }

    void sendMidi(std::initializer_list<unsigned char> bytes)
    {
        const int pipe = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(pipe, 0);
        const std::vector<unsigned char> data(bytes);
        ASSERT_EQ(write(pipe, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(pipe);
    }

    StepDeadline deadline_;
    std::unique_ptr<JackDummyServer> jack_;
    std::string home_;
    std::string pipe_;
    std::string settings_;
};

TEST_F(StandaloneProgramTest, PlaysANoteShowsTheSetupAndQuitsSavingItsDevice)
{
    RunningProgram program(KORVEX_STAGED_STANDALONE, home_ + "/program.log");
    ASSERT_TRUE(program.started());
    const std::string window = findWindow("korvex_2_standalone");
    ASSERT_FALSE(window.empty()) << "no window within " << kHangGuard.count() << " s" << kGuardNote << "\n"
                                 << program.output();

    // The editor's size (the product's 900 by 560) and the bar of 25 pixels below it.
    // X may show the window a moment before it takes its size.
    int width = 0;
    int height = 0;
    ASSERT_TRUE(waitFor([&] { return geometry(window, width, height) && width == 900 && height == 585; }))
        << width << " by " << height << ": not the editor's size within " << kHangGuard.count() << " s" << kGuardNote;

    // The editor's background above, the bar's below; "Setup" on its grey button and the load's
    // light text on the bar at the right. JUCE's own logo covers the bar's right end for its first
    // seconds and then fades out: the window is read again until the bar shows whole.
    struct Patch {
        const char* what;
        int x, y, w, h;
        unsigned colour;
        int tolerance, fewest;
    };
    const Patch patches[] = {
        {"the editor's background", 0, 0, 40, 40, 0x1B1E23, 2, 1000},
        {"the Setup button", 10, height - 21, 60, 17, 0x323232, 6, 400},
        {"the Setup button's text", 10, height - 21, 60, 17, 0xC8C8C8, 40, 15},
        {"the load's text", width - 70, height - 20, 60, 17, 0xC8C8C8, 40, 10},
        {"the bar", 100, height - 20, 600, 17, 0x0A0A0A, 2, 9000},
    };
    XWindows x;
    ASSERT_TRUE(x.connected());
    std::vector<unsigned> pixels;
    const auto near = [&](const Patch& patch) {
        return pixelsNear(pixels, width, patch.x, patch.y, patch.w, patch.h, patch.colour, patch.tolerance);
    };
    const bool whole = waitFor([&] {
        pixels = x.capture(std::stoul(window), width, height);
        if (pixels.size() != static_cast<std::size_t>(width * height))
            return false;
        for (const Patch& patch : patches)
            if (near(patch) <= patch.fewest)
                return false;
        return true;
    });
    // The screenshot stays beside the test's scratch files for a look.
    const char* scratch = std::getenv("TEST_TMPDIR");
    runCommand("import -window " + window + " '" + (scratch ? scratch : "/tmp") + "/standalone-window-" +
               std::to_string(getpid()) + ".png' 2>/dev/null");
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width * height));
    for (const Patch& patch : patches)
        EXPECT_GT(near(patch), patch.fewest) << patch.what;
    EXPECT_TRUE(whole) << "the bar did not show whole within " << kHangGuard.count() << " s" << kGuardNote;

    // A note from the pipe sounds on the program's JACK output at its pitch (A 440 Hz).
    std::string port;
    ASSERT_TRUE(waitFor([&] {
        port = firstLine("jack_lsp 2>/dev/null | grep -v '^system:' | grep -i out");
        return !port.empty();
    })) << "the program's output port did not show within " << kHangGuard.count() << " s" << kGuardNote << "\n"
        << runCommand("jack_lsp").output;
    // The note sounds once the program's MIDI thread and a block got to it, and a device restart
    // (its channels settling, which a loaded machine shows late) silences it. A note is played and
    // 3 s recorded (JACK's time, not the machine's) until one sounds for the second that begins
    // half a second after its start, which gives the level and the pitch.
    const std::string recording = home_ + "/note.wav";
    double peak = 0.0;
    double frequency = 0.0;
    std::string analysis;
    const bool sounded = waitFor([&] {
        sendMidi({0x80, 0x45, 0x00});
        sendMidi({0x90, 0x45, 0x64});
        const CommandResult recorded = runCommand(withTimeLimit(
            "jack_rec -f '" + recording + "' -d 3 -b 16 '" + port + "' 2>&1", static_cast<int>(kHangGuard.count())));
        EXPECT_EQ(recorded.exitCode, 0) << recorded.output;
        if (recorded.exitCode != 0)
            return true;
        const CommandResult pitch = runCommand(std::string(systemPython()) + " - '" + recording + "' <<'EOF'\n"
            "import sys, wave, numpy\n"
            "w = wave.open(sys.argv[1])\n"
            "rate = w.getframerate()\n"
            "x = numpy.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(float)\n"
            "loud = numpy.flatnonzero(numpy.abs(x) > 300)\n"
            "start = loud[0] if len(loud) else len(x)\n"
            "x = x[start + rate // 2:start + rate * 3 // 2]\n"
            "if len(x) < rate: print('0 0.0 note at %d of %d' % (start, w.getnframes())); sys.exit()\n"
            "peak = numpy.abs(x).max()\n"
            "spectrum = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x))))\n"
            "print('%d %.1f' % (peak, numpy.argmax(spectrum) * rate / len(x)))\n"
            "EOF");
        analysis = pitch.output;
        std::istringstream figures(pitch.output);
        figures >> peak >> frequency;
        return peak > 300.0;
    });
    ASSERT_NO_FATAL_FAILURE(sendMidi({0x80, 0x45, 0x00}));
    EXPECT_TRUE(sounded) << "the note did not sound within " << kHangGuard.count() << " s" << kGuardNote << ": "
                         << analysis;
    EXPECT_NEAR(frequency, 440.0, 4.0) << analysis;

    // "Setup" opens the setup dialog; the close button first closes it, then quits.
    EXPECT_TRUE(clickOpensSetup(window, 40, height - 12))
        << "no setup dialog within " << kHangGuard.count() << " s" << kGuardNote << "\n" << program.output();
    pressCloseButton(window);
    EXPECT_EQ(program.waitForExit(kHangGuard), 0)
        << "-1: still running after " << kHangGuard.count() << " s" << kGuardNote << ", or signalled\n" << program.output();

    // The settings file is written back with the device the program played on.
    const std::string saved = readFile(settings_);
    EXPECT_NE(saved.find("\"audio_device\": \"JACK\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"sampling_rate\": 48000.0"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"MIDI Pipe\": true"), std::string::npos) << saved;
}

TEST_F(StandaloneProgramTest, ARenamedCopyIsTitledByItsNameAndAScriptOpensTheSetup)
{
    // The copy finds its scripts in "<name> Data" beside it: the product's, with an editor whose
    // title strip opens the setup dialog.
    const std::string folder = home_ + "/bin";
    const std::string data = folder + "/Korvex Probe Data";
    fs::create_directories(folder);
    fs::copy(std::string(KORVEX_PROGRAM_FILES_DIR) + "/Qelmark/Korvex 2", data, fs::copy_options::recursive);
    fs::copy_file(KORVEX_STAGED_STANDALONE, folder + "/Korvex Probe");
    std::string app = readFile(data + "/app.lua");
    const std::size_t end = app.rfind("return callbacks");
    ASSERT_NE(end, std::string::npos);
    app.insert(end, "io.stderr:write('standaloneInterface is a ' .. type(standaloneInterface) .. '\\n')\n"
                    "local productMouseDown = callbacks.onMouseDown\n"
                    "function callbacks.onMouseDown(x, y, ...)\n"
                    "  if y < 20 then platformGUI.showAudioAndMidiSetup() return true end\n"
                    "  return productMouseDown(x, y, ...)\n"
                    "end\n");
    std::ofstream(data + "/app.lua", std::ios::binary | std::ios::trunc) << app;

    RunningProgram program(folder + "/Korvex Probe", home_ + "/probe.log");
    ASSERT_TRUE(program.started());
    const std::string window = findWindow("Korvex Probe");
    ASSERT_FALSE(window.empty()) << "no window within " << kHangGuard.count() << " s" << kGuardNote << "\n"
                                 << program.output();
    EXPECT_EQ(firstLine("xdotool getwindowname " + window), "Korvex Probe");
    EXPECT_TRUE(clickOpensSetup(window, 450, 10))
        << "no setup dialog within " << kHangGuard.count() << " s" << kGuardNote << "\n" << program.output();
    pressCloseButton(window);
    EXPECT_EQ(program.waitForExit(kHangGuard), 0)
        << "-1: still running after " << kHangGuard.count() << " s" << kGuardNote << ", or signalled\n" << program.output();
    EXPECT_NE(program.output().find("standaloneInterface is a table\n"), std::string::npos) << program.output();
}

} // namespace
} // namespace qel::test
