// A private X server for GUI tests: Xvfb on a display number it picks itself, stopped again at the
// end, so tests run where no X server is (CI) and never touch a developer's own screen. Every wait
// of a GUI test has a deadline: a step that does not end in time fails the program with a line
// naming it, instead of hanging until the test runner gives up.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace qel::test {

class PrivateXvfb {
public:
    // Starts Xvfb at the given dots per inch; running() tells whether it came up within the
    // start deadline (why not is in startError()).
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

// The global test environment of the GUI tests: one Xvfb at 96 dots per inch, named in DISPLAY.
const PrivateXvfb& testScreen();

// The deadline of the step a GUI test is in. A step that outlives it prints
// "<test>: <step> did not finish within <n> s" on the standard error stream, stops the private
// X servers and ends the program with a failure. Steps replace each other; the destructor ends the
// last one.
struct StepWatch;

class StepDeadline {
public:
    StepDeadline();
    ~StepDeadline();
    StepDeadline(const StepDeadline&) = delete;
    StepDeadline& operator=(const StepDeadline&) = delete;

    void step(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(60));

private:
    StepWatch* watch_ = nullptr;
};

// A command line with its run limited to the given time (coreutils' timeout), for runCommand:
// exit code 124 says the limit struck.
std::string withTimeLimit(const std::string& commandLine, int seconds = 30);

} // namespace qel::test
