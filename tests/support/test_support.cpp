// Test helpers: fixture paths and captured runs of reference tools.
#include "support/test_support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <atomic>
#include <thread>

namespace qel::test {

std::string fixturePath(const std::string& testDir, const std::string& name)
{
    return testDir + "/" + name;
}

CommandResult runCommand(const std::string& commandLine)
{
    CommandResult result;
    // The shell runs the line, and only its standard output is piped back. If popen fails, the
    // result keeps exitCode -1 and empty output.
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    // Reads in 4096-byte chunks until fread returns 0, which happens at end of stream or on an
    // error.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    // A command killed by a signal has no exit status, so it reports -1, the same as a failed
    // popen.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

CommandResult runCommandWhile(const std::string& commandLine, const std::function<void()>& idle)
{
    std::atomic<bool> finished{false};
    CommandResult result;
    // The thread captures result and finished by reference and writes result before it sets
    // finished.
    std::thread tool([&] {
        result = runCommand(commandLine);
        finished = true;
    });
    // There is no sleep between calls, so idle is called again each time it returns until the tool
    // ends.
    while (!finished)
        idle();
    // Joining before the return means the thread is done with result and finished before they
    // leave scope.
    tool.join();
    return result;
}

bool waitFor(const std::function<bool()>& condition, int milliseconds, int pollMilliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The condition is tested before the clock, so a condition that holds on the last poll still
    // counts as success.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds));
    }
    return true;
}

std::string notWithinGuard(const std::string& what, int milliseconds)
{
    // Integer division: the default 120000 ms reads "120 s", and anything under 1000 ms reads "0
    // s".
    return what + " did not happen within " + std::to_string(milliseconds / 1000) + " s (a guard against a hang)";
}

std::string neverCame(const std::string& what, int milliseconds)
{
    return what + " never came (waited " + std::to_string(milliseconds / 1000) + " s)";
}

void stopChildProcess(int pid, const char* what, int limitSeconds) noexcept
{
    // kill with a pid of 0 or below would signal a process group or every process, so those values
    // do nothing.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    pid_t ended = 0;
    // The loop polls every 10 ms. waitpid returns the pid once the child is reaped, or -1 on an
    // error, and either ends the loop without SIGKILL.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Still 0 only when the deadline passed with the child running; the blocking waitpid after
    // SIGKILL reaps it.
    if (ended == 0) {
        std::fprintf(stderr, "%s did not end within %d s of SIGTERM; killed\n", what, limitSeconds);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

} // namespace qel::test
