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
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// The waits of this test poll every 50 ms: most of their polls start a tool (xdotool, jack_lsp).
bool waitForTools(const std::function<bool()>& condition)
{
    return waitFor(condition, kHangGuardMilliseconds, 50);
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
    // Waits for the program's end: whether it came, and the exit code (-1 when a signal ended it).
    bool ended(int& code)
    {
        return waitForTools([&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_)
                return false;
            pid_ = -1;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        });
    }
    std::string output() const { return readFile(log_); }

private:
    pid_t pid_ = -1;
    std::string log_;
};

// The window of that exact title, once it is shown; empty when it never was.
std::string findWindow(const std::string& title)
{
    std::string id;
    waitForTools([&] {
        id = firstLine("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
        return !id.empty();
    });
    return id;
}

// The editor's size (the product's 900 by 560) and the bar of 25 pixels below it.
constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 585;

// A rectangle of the window and how many of its pixels must be near its colour.
struct Patch {
    const char* what;
    int x, y, w, h;
    unsigned colour;
    int tolerance, fewest;
};

// The editor's background above, the bar's below; "Setup" on its grey button and the load's light
// text on the bar at the right.
const Patch kPatches[] = {
    {"the editor's background", 0, 0, 40, 40, 0x1B1E23, 2, 1000},
    {"the Setup button", 10, kWindowHeight - 21, 60, 17, 0x323232, 6, 400},
    {"the Setup button's text", 10, kWindowHeight - 21, 60, 17, 0xC8C8C8, 40, 15},
    {"the load's text", kWindowWidth - 70, kWindowHeight - 20, 60, 17, 0xC8C8C8, 40, 10},
    {"the bar", 100, kWindowHeight - 20, 600, 17, 0x0A0A0A, 2, 9000},
};

// How many pixels of the patch are near its colour.
int pixelsNear(const std::vector<unsigned>& pixels, const Patch& patch)
{
    int count = 0;
    for (int y = patch.y; y < patch.y + patch.h; ++y)
        for (int x = patch.x; x < patch.x + patch.w; ++x) {
            const unsigned p = pixels[static_cast<std::size_t>(y * kWindowWidth + x)];
            bool near = true;
            for (int shift : {0, 8, 16}) {
                const int have = static_cast<int>((p >> shift) & 0xFF);
                const int want = static_cast<int>((patch.colour >> shift) & 0xFF);
                near = near && std::abs(have - want) <= patch.tolerance;
            }
            count += near;
        }
    return count;
}

// Reads the window until it has the editor's size and shows every patch: X may show a window a
// moment before it takes its size, and JUCE's own logo covers the bar's right end for its first
// seconds and then fades out. Empty once it did; else what the window showed last.
std::string waitUntilWhole(const std::string& window)
{
    XWindows x;
    if (!x.connected())
        return "no connection to the X server";
    std::string shown;
    waitForTools([&] {
        int width = 0;
        int height = 0;
        if (!x.size(std::stoul(window), width, height) || width != kWindowWidth || height != kWindowHeight) {
            shown = "the window is " + std::to_string(width) + " by " + std::to_string(height);
            return false;
        }
        const std::vector<unsigned> pixels = x.capture(std::stoul(window), width, height);
        if (pixels.size() != static_cast<std::size_t>(width * height)) {
            shown = "the window's pixels could not be read";
            return false;
        }
        shown.clear();
        for (const Patch& patch : kPatches)
            if (const int near = pixelsNear(pixels, patch); near <= patch.fewest)
                shown += std::string(patch.what) + ": " + std::to_string(near) + " pixels near its colour; ";
        return shown.empty();
    });
    return shown;
}

// One click there, made once the X server finds the window under the pointer (a click before the
// window is mapped would go to the screen behind it); false when the pointer never got there.
bool clickOnce(const std::string& window, int x, int y)
{
    const std::string move = "xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y);
    XWindows screen;
    const bool over = waitForTools(
        [&] { return runCommand(move).exitCode == 0 && screen.windowUnderPointer() == std::stoul(window); });
    return over && runCommand("xdotool click 1").exitCode == 0;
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

// The close button ends the program, with the exit code 0.
void expectQuitAtTheCloseButton(RunningProgram& program, const std::string& window)
{
    ASSERT_NO_FATAL_FAILURE(pressCloseButton(window));
    int code = -1;
    if (program.ended(code))
        EXPECT_EQ(code, 0) << "(-1: a signal ended it)\n" << program.output();
    else
        ADD_FAILURE() << neverCame("the program's end after its close button") << "\n" << program.output();
}

// The product's scripts copied to the folder (not the VST 2 plug-in beside them: the program holds
// its own), with the test's lines at the end of app.lua, before it hands over its callbacks.
void copyScriptsWith(const std::string& folder, const std::string& lines)
{
    const fs::path product = fs::path(KORVEX_PROGRAM_FILES_DIR) / "Qelmark" / "Korvex 2";
    fs::create_directories(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(product))
        if (entry.path().filename() != "bin64")
            fs::copy(entry.path(), fs::path(folder) / entry.path().filename(), fs::copy_options::recursive);
    std::string app = readFile(folder + "/app.lua");
    const std::size_t end = app.rfind("return callbacks");
    ASSERT_NE(end, std::string::npos);
    app.insert(end, lines);
    std::ofstream(folder + "/app.lua", std::ios::binary | std::ios::trunc) << app;
}

// A line in the program's output at each device change, from the script's update callback: whether
// the pair 1/2 is on then.
const std::string kDeviceUpdate = "device update: pair 1/2 ";
const std::string kDeviceUpdateLines =
    "standaloneInterface.setUpdateCallback(function()\n"
    "  local pair = standaloneInterface.isAudioOutputChannelEnabled(0) and 'on' or 'off'\n"
    "  io.stderr:write('" + kDeviceUpdate + "' .. pair .. '\\n')\n"
    "end)\n";

// "on" or "off" for each device change the output tells of, in order.
std::vector<std::string> deviceUpdates(const std::string& output)
{
    std::vector<std::string> updates;
    for (std::size_t at = output.find(kDeviceUpdate); at != std::string::npos;
         at = output.find(kDeviceUpdate, at + 1)) {
        const std::size_t state = at + kDeviceUpdate.size();
        updates.push_back(output.substr(state, output.find('\n', state) - state));
    }
    return updates;
}

// JACK's connections (jack_lsp -c): each port with the ports connected to it.
std::map<std::string, std::vector<std::string>> jackConnections()
{
    std::map<std::string, std::vector<std::string>> connections;
    std::istringstream lines(runCommand("jack_lsp -c 2>/dev/null").output);
    std::string line;
    std::string port;
    while (std::getline(lines, line)) {
        const std::size_t text = line.find_first_not_of(' ');
        if (text == 0)
            connections[port = line];
        else if (text != std::string::npos)
            connections[port].push_back(line.substr(text));
    }
    return connections;
}

// The program's MIDI pipe, open for writing while the program reads it.
class MidiPipe {
public:
    explicit MidiPipe(const std::string& path)
        : fd_(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~MidiPipe()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    MidiPipe(const MidiPipe&) = delete;
    MidiPipe& operator=(const MidiPipe&) = delete;

    // False when no program reads the pipe.
    bool opened() const noexcept { return fd_ >= 0; }
    bool send(std::initializer_list<unsigned char> bytes)
    {
        const std::vector<unsigned char> data(bytes);
        return write(fd_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }
    // Whether the program has read every byte written.
    bool drained() const
    {
        int waiting = -1;
        return ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0;
    }

private:
    int fd_ = -1;
};

// How long a take of the note records, in seconds of JACK's time.
constexpr int kTakeSeconds = 4;

// The recording's analysis (16-bit samples). Its first line has the figures, times in seconds of
// the recording and -1 for none: the note's onset (its first sample above 300); where it fell
// silent for good (no such sample in its last tenth of a second); its pitch, of how many windows,
// and how many of them are off it. The pitch is the median of the pitches of half-overlapping
// windows of 4096 samples from a quarter of a second after the onset on, each from the period its
// autocorrelation shows: a gap in the recording (a cycle JACK skipped) spoils a window or two at
// most, and the median stands on the rest. The windows more than 1 % off it are named.
const char* const kNoteAnalysis = R"(
import sys, wave, numpy
w = wave.open(sys.argv[1])
rate = w.getframerate()
x = numpy.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(float)
loud = numpy.flatnonzero(numpy.abs(x) > 300)
onset = loud[0] if len(loud) else -1
silent = loud[-1] + 1 if len(loud) and len(x) - loud[-1] > rate // 10 else -1
stop = silent if silent >= 0 else len(x)
size = 4096
times, pitches = [], []
for start in range(onset + rate // 4, stop - size + 1, size // 2) if onset >= 0 else []:
    window = x[start:start + size] - x[start:start + size].mean()
    lags = numpy.fft.irfft(numpy.abs(numpy.fft.rfft(window, 2 * size)) ** 2)[:size]
    low, high = rate // 2000, rate // 50
    k = low + numpy.argmax(lags[low:high])
    a, b, c = lags[k - 1:k + 2]
    times.append(start / rate)
    pitches.append(rate / (k + 0.5 * (a - c) / (a - 2 * b + c)))
pitch = numpy.median(pitches) if pitches else 0.0
off = ['%.2f s (%.1f Hz)' % (t, p) for t, p in zip(times, pitches) if abs(p - pitch) > pitch / 100]
seconds = lambda sample: sample / rate if sample >= 0 else -1
print('%.3f %.3f %.2f %d %d' % (seconds(onset), seconds(silent), pitch, len(pitches), len(off)))
print('%.2f s recorded, the peak %d; windows off the median: %s'
      % (len(x) / rate, numpy.abs(x).max() if len(x) else 0, ', '.join(off) if off else 'none'))
)";

// One take of the note as the analysis found it: times in seconds of its recording, -1 for none.
struct Take {
    double onset = -1.0;
    double silent = -1.0;
    double pitch = 0.0;
    int windows = 0;
    int off = 0;
    std::string report; // the analysis's words, and what went wrong around the recording
};

class StandaloneProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testScreen().running()) << "Xvfb did not start: " << testScreen().startError();
        deadline_.step("the standalone program's run", std::chrono::seconds(280));
        // The pointer away from where the window opens: a test before may have left it there, over
        // the Setup button, which it lights up.
        ASSERT_EQ(runCommand("xdotool mousemove 0 0").exitCode, 0);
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

    // Records the port for kTakeSeconds of JACK's time (not the machine's) with the note held: the
    // note-on is written once JACK connects the recorder, the note-off once the recording ended.
    Take playNote(MidiPipe& pipe, const std::string& port, int number)
    {
        const std::string recording = home_ + "/note-" + std::to_string(number) + ".wav";
        bool sent = false;
        bool written = false;
        bool read = false;
        const CommandResult recorded = runCommandWhile(
            withTimeLimit("jack_rec -f '" + recording + "' -d " + std::to_string(kTakeSeconds) + " -b 16 '" + port
                          + "' 2>&1"),
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!sent) {
                    if (jackConnections()["jackrec:input1"] == std::vector<std::string>{port}) {
                        sent = true;
                        written = pipe.send({0x90, 0x45, 0x64});
                    }
                } else if (!read) {
                    read = pipe.drained();
                }
            });
        pipe.send({0x80, 0x45, 0x00});
        Take take;
        if (recorded.exitCode != 0) {
            take.report = "jack_rec failed: " + recorded.output;
            return take;
        }
        const CommandResult analysis = runCommand(std::string(systemPython()) + " - '" + recording + "' 2>&1 <<'EOF'\n"
                                                  + kNoteAnalysis + "EOF");
        std::istringstream figures(analysis.output);
        figures >> take.onset >> take.silent >> take.pitch >> take.windows >> take.off;
        take.report = analysis.output;
        if (!sent)
            take.report += "JACK did not show the recorder's connection before its recording ended: no note was sent\n";
        else if (!written)
            take.report += "the note-on could not be written to the pipe\n";
        else if (!read)
            take.report += "the program had not read the note from its pipe when the recording ended\n";
        return take;
    }

    StepDeadline deadline_;
    std::unique_ptr<JackDummyServer> jack_;
    std::string home_;
    std::string pipe_;
    std::string settings_;
};

TEST_F(StandaloneProgramTest, PlaysANoteShowsTheSetupAndQuitsSavingItsDevice)
{
    // The product's scripts, with a line in the output at each device change.
    const std::string programFiles = home_ + "/program-files";
    ASSERT_NO_FATAL_FAILURE(copyScriptsWith(programFiles + "/Qelmark/Korvex 2", kDeviceUpdateLines));
    setenv("KORVEX_PROGRAM_FILES", programFiles.c_str(), 1);
    RunningProgram program(KORVEX_STAGED_STANDALONE, home_ + "/program.log");
    ASSERT_TRUE(program.started());
    const std::string window = findWindow("korvex_2_standalone");
    ASSERT_FALSE(window.empty()) << neverCame("the window titled korvex_2_standalone") << "\n" << program.output();

    // The editor at its size above the whole bar. The screenshot stays beside the test's scratch
    // files for a look.
    const std::string shown = waitUntilWhole(window);
    const char* scratch = std::getenv("TEST_TMPDIR");
    runCommand("import -window " + window + " '" + (scratch ? scratch : "/tmp") + "/standalone-window-" +
               std::to_string(getpid()) + ".png' 2>/dev/null");
    EXPECT_EQ(shown, "") << neverCame("the window at the editor's size above the whole bar");

    // The device settles before the note: the saved devices are applied at the device manager's
    // first change, which opens the device again, and JACK shows its connections to JUCE a cycle
    // late, so that the channels may settle later still, each change restarting the device. The
    // script's update callback tells of the changes: the last one told has the pair 1/2 on, and
    // JACK connects the program's outputs 1 and 2 to the playback ports, as the settings ask.
    std::string port;
    const bool settled = waitForTools([&] {
        const std::vector<std::string> updates = deviceUpdates(program.output());
        if (updates.empty() || updates.back() != "on")
            return false;
        auto connections = jackConnections();
        const std::vector<std::string>& first = connections["system:playback_1"];
        const std::vector<std::string>& second = connections["system:playback_2"];
        if (first.size() != 1 || second.size() != 1)
            return false;
        port = first[0];
        const std::string client = port.substr(0, port.rfind(':'));
        return port == client + ":out_1" && second[0] == client + ":out_2";
    });
    ASSERT_TRUE(settled) << neverCame("the settled device (the pair 1/2 on, the program's outputs 1 and 2 on the "
                                      "playback ports)")
                         << "\n" << runCommand("jack_lsp -c").output << program.output();

    // One note from the pipe, held: it sounds to the end of the recording, at its pitch (A 440 Hz).
    // A device restart silences a note it finds playing: only a recording that shows the note's
    // onset and then silence for good, as a restart later than the settling would leave it, plays
    // the note once more.
    MidiPipe pipe(pipe_);
    ASSERT_TRUE(pipe.opened()) << "the program does not read its MIDI pipe";
    const std::size_t changes = deviceUpdates(program.output()).size();
    Take take = playNote(pipe, port, 1);
    if (take.silent >= 0.0) {
        std::printf("The note sounded at %.3f s of its recording and fell silent for good at %.3f s, as a device "
                    "restart leaves it (%zu device changes told since the settling): playing it once more, "
                    "try 2 of 2\n",
                    take.onset, take.silent, deviceUpdates(program.output()).size() - changes);
        std::fflush(stdout);
        take = playNote(pipe, port, 2);
    }
    ASSERT_GE(take.onset, 0.0) << "the note did not sound in the " << kTakeSeconds << " s recorded: " << take.report;
    EXPECT_LT(take.silent, 0.0) << "the held note fell silent: " << take.report;
    ASSERT_GE(take.windows, 10) << "too little of the note recorded to measure its pitch: " << take.report;
    if (take.off > 0) {
        std::printf("%d of the note's %d windows are off its pitch, a gap in the recording: the median stands on the "
                    "rest. The analysis: %s",
                    take.off, take.windows, take.report.c_str());
        std::fflush(stdout);
    }
    EXPECT_NEAR(take.pitch, 440.0, 4.0) << take.report;

    // "Setup" opens the setup dialog at one click; the close button first closes it, then quits.
    ASSERT_TRUE(clickOnce(window, 40, kWindowHeight - 12)) << notWithinGuard("the pointer over the window");
    EXPECT_FALSE(findWindow("Setup").empty()) << neverCame("the setup dialog after a click on Setup") << "\n"
                                              << program.output();
    expectQuitAtTheCloseButton(program, window);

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
    ASSERT_NO_FATAL_FAILURE(copyScriptsWith(folder + "/Korvex Probe Data",
                                            "io.stderr:write('standaloneInterface is a ' .. type(standaloneInterface)"
                                            " .. '\\n')\n"
                                            "local productMouseDown = callbacks.onMouseDown\n"
                                            "function callbacks.onMouseDown(x, y, ...)\n"
                                            "  if y < 20 then platformGUI.showAudioAndMidiSetup() return true end\n"
                                            "  return productMouseDown(x, y, ...)\n"
                                            "end\n"));
    fs::copy_file(KORVEX_STAGED_STANDALONE, folder + "/Korvex Probe");

    RunningProgram program(folder + "/Korvex Probe", home_ + "/probe.log");
    ASSERT_TRUE(program.started());
    const std::string window = findWindow("Korvex Probe");
    ASSERT_FALSE(window.empty()) << neverCame("the window titled Korvex Probe") << "\n" << program.output();
    EXPECT_EQ(firstLine("xdotool getwindowname " + window), "Korvex Probe");
    // The editor shows whole before its title strip is clicked, once.
    ASSERT_EQ(waitUntilWhole(window), "") << notWithinGuard("the window at the editor's size above the whole bar");
    ASSERT_TRUE(clickOnce(window, 450, 10)) << notWithinGuard("the pointer over the window");
    EXPECT_FALSE(findWindow("Setup").empty()) << neverCame("the setup dialog after a click on the title strip") << "\n"
                                              << program.output();
    expectQuitAtTheCloseButton(program, window);
    EXPECT_NE(program.output().find("standaloneInterface is a table\n"), std::string::npos) << program.output();
}

} // namespace
} // namespace qel::test
