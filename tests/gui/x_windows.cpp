// XWindows: host windows and their inspection through Xlib.
#include "gui/x_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qel::test {

// One X display connection, opened here and shared by every method, serves both making windows and
// inspecting them. create and bindKeysym record what they add to the server, up to 16 windows and
// 8 keycodes, so the destructor can destroy and unbind them before closing the connection. The
// query methods answer 0 or false when Xlib reports failure. The pixel reads first check that the
// window is viewable and large enough, then copy an XImage.
XWindows::XWindows() : display_(XOpenDisplay(nullptr)) {}

XWindows::~XWindows()
{
    // With no connection there is nothing recorded to undo.
    if (!display_)
        return;
    auto* display = static_cast<Display*>(display_);
    for (int i = 0; i < count_; ++i)
        XDestroyWindow(display, made_[i]);
    // A keyboard mapping belongs to the server, not the connection, so each keycode bindKeysym
    // took is set back to NoSymbol here.
    for (int i = 0; i < boundCount_; ++i) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, boundKeycodes_[i], 1, &none, 1);
    }
    // Waits until the server has handled the destroys and remaps before the connection goes.
    XSync(display, False);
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
    // Windows past the sixteenth are still made and returned but not recorded, so the destructor
    // leaves them.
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
    // Only the parent is wanted; the child list Xlib allocated is freed.
    if (children)
        XFree(children);
    return parent;
}

void XWindows::wake(unsigned long window)
{
    auto* display = static_cast<Display*>(display_);
    if (!display || window == 0)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // Creating the atom if needed lets the name be used without any other client having interned
    // it first; the message carries no data, only its arrival matters.
    event.xclient.message_type = XInternAtom(display, "KORVEX_TEST_WAKE", False);
    event.xclient.format = 32;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

unsigned long XWindows::windowUnderPointer()
{
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned buttons = 0;
    if (!display_)
        return 0;
    Display* display = static_cast<Display*>(display_);
    // child is the root's child holding the pointer, a top-level window, or 0 when the pointer is
    // over the bare root.
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &buttons);
    return child;
}

unsigned long XWindows::firstChildOf(unsigned long window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!display_ || !XQueryTree(static_cast<Display*>(display_), window, &root, &parent, &children, &count))
        return 0;
    // XQueryTree lists children bottom-most first, so this is the lowest in stacking order.
    const unsigned long child = count > 0 ? children[0] : 0;
    if (children)
        XFree(children);
    return child;
}

bool XWindows::bindKeysym(const char* name)
{
    auto* display = static_cast<Display*>(display_);
    const KeySym keysym = XStringToKeysym(name);
    if (!display || keysym == NoSymbol || boundCount_ >= 8)
        return false;
    // A keysym that already has a keycode needs no binding and is not recorded for undoing.
    if (XKeysymToKeycode(display, keysym) != 0)
        return true;
    int low = 0, high = 0;
    XDisplayKeycodes(display, &low, &high);
    int perKeycode = 0;
    // map holds perKeycode keysyms for each keycode from low to high.
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perKeycode);
    if (!map)
        return false;
    int spare = 0;
    // Searches downward from high for a keycode with no keysyms at all; 0 stays as the sign that
    // none was found, since X keycodes start at 8.
    for (int code = high; code >= low && spare == 0; --code) {
        bool empty = true;
        for (int i = 0; i < perKeycode; ++i)
            empty = empty && map[(code - low) * perKeycode + i] == NoSymbol;
        if (empty)
            spare = code;
    }
    XFree(map);
    if (spare == 0)
        return false;
    KeySym bound = keysym;
    // Puts the keysym alone on the spare keycode so XKeysymToKeycode now finds it.
    XChangeKeyboardMapping(display, spare, 1, &bound, 1);
    XSync(display, False);
    boundKeycodes_[boundCount_++] = spare;
    return true;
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
    // Samples every seventh pixel each way, a 100 by 100 window checking 15 by 15; the mask
    // ignores bits above the 24 colour bits.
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
    // Row by row, each entry the pixel's low 24 bits, so entry y * width + x is pixel (x, y).
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<unsigned>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

} // namespace qel::test
