// The tests' JACK server: jackd started without a shell, dying with the test program, and ready
// once a client opened through JACK's own library (loaded at run time, as JUCE loads it) connects.
#include "standalone/jack_dummy_server.h"

#include "support/test_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern char** environ;

namespace qel::test {
namespace {

using Clock = std::chrono::steady_clock;
// How long jackd may take to take a client, and a start to wait for one of the machine's few JACK
// servers to end: only guards against a hang, long enough for a loaded machine.
constexpr auto kStartLimit = std::chrono::seconds(120);
constexpr auto kBusyLimit = std::chrono::seconds(120);

bool fileContains(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

constexpr auto kStopLimit = std::chrono::seconds(10);

// jack_client_open and jack_client_close; JackNoStartServer (1) keeps libjack from starting a
// server of its own when ours is not up yet.
using ClientOpen = void* (*)(const char*, int, int*, ...);
using ClientClose = int (*)(void*);
using SetMessageFunction = void (*)(void (*)(const char*));
constexpr int kJackNoStartServer = 0x01;
constexpr int kJackServerName = 0x04;

bool clientConnects(const std::string& server)
{
    static void* const library = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    static const auto open = reinterpret_cast<ClientOpen>(dlsym(library, "jack_client_open"));
    static const auto close = reinterpret_cast<ClientClose>(dlsym(library, "jack_client_close"));
    if (open == nullptr || close == nullptr)
        return false;
    // Each refused try would print several lines while the server starts.
    static const bool quiet = [] {
        for (const char* setter : {"jack_set_error_function", "jack_set_info_function"})
            if (const auto set = reinterpret_cast<SetMessageFunction>(dlsym(library, setter)))
                set([](const char*) {});
        return true;
    }();
    (void)quiet;
    int status = 0;
    // JACK names a client's socket after the client alone: the probe's name is this program's.
    const std::string name = "korvex-probe-" + std::to_string(getpid());
    void* client = open(name.c_str(), kJackNoStartServer | kJackServerName, &status, server.c_str());
    if (client == nullptr)
        return false;
    close(client);
    return true;
}

} // namespace

JackDummyServer::JackDummyServer(int sampleRate, int bufferSize, int playbackPorts)
{
    static std::atomic<int> serial{0};
    name_ = "korvex-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    const char* scratch = std::getenv("TEST_TMPDIR");
    const std::string log = std::string(scratch ? scratch : "/tmp/") + "/" + name_ + ".log";
    std::vector<std::string> args{"jackd", "--no-realtime", "-n", name_, "-d", "dummy",
                                  "-r", std::to_string(sampleRate), "-p", std::to_string(bufferSize),
                                  "-P", std::to_string(playbackPorts), "-C", "0"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // No desktop session's device reservation over D-Bus: the dummy backend needs no device.
    std::vector<std::string> environment{"JACK_NO_AUDIO_RESERVATION=1"};
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // JACK runs at most a few servers at once on a machine: a test program that finds them all
    // taken (other test programs running side by side) waits for one to end and starts again.
    const auto busyDeadline = Clock::now() + kBusyLimit;
    for (int attempt = 0;; ++attempt) {
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            const int null = open("/dev/null", O_RDONLY);
            const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (null < 0 || output < 0 || dup2(null, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0)
                _exit(127);
            close_range(3, ~0u, 0);
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (pid < 0) {
            error_ = "jackd could not be started";
            return;
        }
        pid_ = pid;
        bool ended = false;
        const auto deadline = Clock::now() + kStartLimit;
        while (!clientConnects(name_)) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                ended = true;
                break;
            }
            if (Clock::now() >= deadline) {
                stop();
                error_ = "jackd took no client within " + std::to_string(kStartLimit.count())
                         + " s (a guard against a hang); its output: " + log;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended)
            break;
        if (!fileContains(log, "Too many servers already active")) {
            error_ = "jackd ended at start (is jackd2 installed? tools/setup.sh installs it); its output: " + log;
            return;
        }
        if (Clock::now() >= busyDeadline) {
            error_ = "no JACK server of the machine ended within " + std::to_string(kBusyLimit.count())
                     + " s (a guard against a hang); the last start's output: " + log;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * (attempt % 8)));
    }
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
}

void JackDummyServer::stop() noexcept
{
    if (pid_ <= 0)
        return;
    test::stopChildProcess(pid_, ("jackd " + name_).c_str(), static_cast<int>(kStopLimit.count()));
    pid_ = -1;
}

JackDummyServer::~JackDummyServer()
{
    stop();
}

} // namespace qel::test
