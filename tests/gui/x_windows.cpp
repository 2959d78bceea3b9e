// XWindows: host windows and their inspection through Xlib.
#include "gui/x_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qel::test {

XWindows::XWindows() : display_(XOpenDisplay(nullptr)) {}

XWindows::~XWindows()
{
    if (!display_)
        return;
    auto* display = static_cast<Display*>(display_);
    for (int i = 0; i < count_; ++i)
        XDestroyWindow(display, made_[i]);
    XCloseDisplay(display);
}

unsigned long XWindows::create(int width, int height)
{
    auto* display = static_cast<Display*>(display_);
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    XMapWindow(display, window);
    XSync(display, False);
    if (count_ < 16)
        made_[count_++] = window;
    return window;
}

unsigned long XWindows::parentOf(unsigned long window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(static_cast<Display*>(display_), window, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return parent;
}

bool XWindows::size(unsigned long window, int& width, int& height)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(static_cast<Display*>(display_), window, &attributes))
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

namespace {

// Whether the window is shown on the screen and covers the area from its origin: reading pixels
// outside that is an X error that ends the program, and a window is read while it still comes up.
bool readable(Display* display, unsigned long window, int width, int height)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable
           && attributes.width >= width && attributes.height >= height;
}

} // namespace

bool XWindows::showsBlack(unsigned long window, int width, int height)
{
    if (!readable(static_cast<Display*>(display_), window, width, height))
        return false;
    XImage* image = XGetImage(static_cast<Display*>(display_), window, 0, 0, width, height, AllPlanes, ZPixmap);
    bool black = image != nullptr;
    for (int y = 0; black && y < height; y += 7)
        for (int x = 0; black && x < width; x += 7)
            black = (XGetPixel(image, x, y) & 0xFFFFFF) == 0;
    if (image)
        XDestroyImage(image);
    return black;
}

std::vector<unsigned> XWindows::capture(unsigned long window, int width, int height)
{
    std::vector<unsigned> pixels;
    if (!readable(static_cast<Display*>(display_), window, width, height))
        return pixels;
    XImage* image = XGetImage(static_cast<Display*>(display_), window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<unsigned>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

} // namespace qel::test
