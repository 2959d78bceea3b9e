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

    // Sends the window's client a message it ignores. A program that reads its X connection only
    // when data arrives leaves the events that a round trip of its own read ahead in its queue, and
    // the requests it did not flush in its buffer, until more data comes: the message is that data.
    void wake(unsigned long window);
    // The first child of the window, 0 when it has none.
    unsigned long firstChildOf(unsigned long window);
    // The top-level window under the pointer, 0 for none.
    unsigned long windowUnderPointer();

    // Binds the keysym (X's name of it) to a keycode that has none, until the connection goes, so
    // that xdotool types it through that keycode. A keysym the keymap lacks xdotool binds for the
    // moment of the key only, and a program that reads the key after xdotool has unbound it again
    // finds no keysym. True when bound (or bound already).
    bool bindKeysym(const char* name);

private:
    void* display_ = nullptr;
    int boundKeycodes_[8] = {};
    int boundCount_ = 0;
    unsigned long made_[16] = {};
    int count_ = 0;
};

} // namespace qel::test
