// The dots per inch of the X display's default screen, measured without a GUI toolkit.
#pragma once

namespace qel {

struct ScreenDpi {
    bool hasDisplay = false; // false: no X server could be reached; x and y are then 96
    int x = 96;
    int y = 96;
};

// Opens $DISPLAY through the X library (loaded at run time, so a process without it or without a
// server still runs), reads the default screen's size in pixels and millimetres and closes the
// connection again. Each axis is pixels x 25.4 / millimetres, rounded; 96 where a size is 0.
ScreenDpi measureScreenDpi() noexcept;

} // namespace qel
