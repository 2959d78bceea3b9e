// Plain X windows for the GUI tests, kept apart from JUCE: the X headers' macros (KeyPress, None,
// Window ...) clash with JUCE's names.
#pragma once

#include <vector>

namespace qel::test {

// A connection to $DISPLAY that makes and inspects windows; every window it made goes with it.
class XWindows {
public:
    XWindows();
    ~XWindows();
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    bool connected() const noexcept { return display_ != nullptr; }
    // A mapped top-level window of that size with a white background, as a host's.
    unsigned long create(int width, int height);
    unsigned long parentOf(unsigned long window);
    bool size(unsigned long window, int& width, int& height);
    // Whether every (seventh) pixel of the window's area on the screen is black; false while the
    // window is not shown at that size.
    bool showsBlack(unsigned long window, int width, int height);
    // The window's pixels on the screen, 0xRRGGBB row by row; empty when they can't be read (the
    // window is not shown at that size).
    std::vector<unsigned> capture(unsigned long window, int width, int height);

private:
    void* display_ = nullptr;
    unsigned long made_[16] = {};
    int count_ = 0;
};

} // namespace qel::test
