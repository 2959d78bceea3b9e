// A private X server for GUI tests: Xvfb on a display number it picks itself, stopped again at the
// end, so tests run where no X server is (CI) and never touch a developer's own screen. Every wait
// of a GUI test has a deadline: a step that does not end in time fails the program with a line
// naming it, instead of hanging until the test runner gives up.
#pragma once

#include "support/test_support.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace qel::test {

class PrivateXvfb {
public:
    // Starts Xvfb at the given dots per inch; running() tells whether it came up within the
    // start deadline, a guard against a hang (why not is in startError()).
    explicit PrivateXvfb(int dpi = 96);
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    bool running() const noexcept { return pid_ > 0 && !display_.empty(); }
    // ":N"
    const std::string& display() const noexcept { return display_; }
    const std::string& startError() const noexcept { return error_; }

private:
    void stop() noexcept;
    // Interns the atoms a desktop has and puts the pointer in the screen's corner.
    void prepareScreen();

    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

// The limit of a single wait of a GUI test, a guard against a hang (waitFor's and notWithinGuard's).
constexpr int kHangGuardSeconds = kHangGuardMilliseconds / 1000;

// The global test environment of the GUI tests: one Xvfb at 96 dots per inch, named in DISPLAY.
const PrivateXvfb& testScreen();

// The deadline of the step a GUI test is in, a guard against a hang: a step that outlives it
// prints "<test>: <step> did not finish within <n> s (a guard against a hang)" on the standard
// error stream, stops the private X servers and ends the program with a failure. Steps replace
// each other; the destructor ends the last one. The default limit leaves the sanitizers on a
// loaded machine time enough and still strikes well before the test runner's own limit.
struct StepWatch;

class StepDeadline {
public:
    StepDeadline();
    ~StepDeadline();
    StepDeadline(const StepDeadline&) = delete;
    StepDeadline& operator=(const StepDeadline&) = delete;

    void step(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(240));

private:
    StepWatch* watch_ = nullptr;
};

// A command line with its run limited to the given time (coreutils' timeout), for runCommand:
// exit code 124 says the limit, a guard against a hang, struck.
std::string withTimeLimit(const std::string& commandLine, int seconds = 120);

} // namespace qel::test
