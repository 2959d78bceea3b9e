// Helpers shared by the test programs: fixtures and outside reference tools.
#pragma once

#include <functional>
#include <string>

namespace qel::test {

// Path of a file next to the calling test program's sources (KORVEX_TEST_DIR).
std::string fixturePath(const std::string& testDir, const std::string& name);

struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output only
};

// Runs a developer-supplied command line through the shell and captures its standard output.
// Only for fixed reference tools (Debian's python3, sox, soxi); never for outside input.
CommandResult runCommand(const std::string& commandLine);

// Runs the command on a thread of its own and calls idle on this one until it ends: a GUI test
// pumps its message loop there while a tool plays input to its windows.
CommandResult runCommandWhile(const std::string& commandLine, const std::function<void()>& idle);

// Ends a server process the test started: SIGTERM, then SIGKILL (with a line naming what it was)
// when it has not ended within the limit; reaps it either way.
void stopChildProcess(int pid, const char* what, int limitSeconds) noexcept;

// The limit of a wait that only guards a test against a hang: long enough for the sanitizers on a
// loaded machine. A verdict never rests on it; the test waits for the event it asserts on.
constexpr int kHangGuardMilliseconds = 120000;

// Polls the condition, sleeping pollMilliseconds in between, until it holds or the time is up;
// whether it held. A condition that restores a state or parses a file polls every 10 to 20 ms.
bool waitFor(const std::function<bool()>& condition, int milliseconds = kHangGuardMilliseconds,
             int pollMilliseconds = 1);

// The failure message of a wait for what a test needs before its verdict (a server up, a window
// shown, posted messages run) that ran into its guard: "<what> did not happen within 120 s (a guard
// against a hang)".
std::string notWithinGuard(const std::string& what, int milliseconds = kHangGuardMilliseconds);

// The failure message of a wait that is itself the verdict, the event being what the test claims:
// "<what> never came (waited 120 s)".
std::string neverCame(const std::string& what, int milliseconds = kHangGuardMilliseconds);

// Debian's own interpreter, which has scipy and numpy (another python3 earlier on PATH may not).
inline const char* systemPython() { return "/usr/bin/python3"; }

} // namespace qel::test
