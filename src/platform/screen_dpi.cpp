// The X display's dots per inch through the X library's own functions, loaded with dlopen.
#include "platform/screen_dpi.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>

namespace qel {
namespace {

// Converts one axis from pixels and millimetres to dots per inch. For example, 1920 pixels over
// 508 mm gives 1920 × 25.4 / 508 = 96.
int dotsPerInch(int pixels, int millimetres) noexcept
{
    // A server may report no physical size (0 mm), and a zero or negative count would divide by
    // zero or give a meaningless value, so such an axis stays at 96.
    if (pixels <= 0 || millimetres <= 0)
        return 96;
    return static_cast<int>(std::lround(pixels * 25.4 / millimetres));
}

} // namespace

ScreenDpi measureScreenDpi() noexcept
{
    ScreenDpi dpi;
    const char* name = std::getenv("DISPLAY");
    // Without a DISPLAY value there is no server to ask, so the default of 96 by 96, with
    // hasDisplay false, comes back before any library is loaded.
    if (name == nullptr || *name == '\0')
        return dpi;
    // RTLD_LOCAL keeps the library's symbols out of the global namespace, so they are reached only
    // through the dlsym lookups below.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (xlib == nullptr)
        return dpi;
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using DefaultScreen = int (*)(void*);
    using ScreenMeasure = int (*)(void*, int);
    auto open = reinterpret_cast<OpenDisplay>(dlsym(xlib, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(xlib, "XCloseDisplay"));
    auto defaultScreen = reinterpret_cast<DefaultScreen>(dlsym(xlib, "XDefaultScreen"));
    auto width = reinterpret_cast<ScreenMeasure>(dlsym(xlib, "XDisplayWidth"));
    auto height = reinterpret_cast<ScreenMeasure>(dlsym(xlib, "XDisplayHeight"));
    auto widthMM = reinterpret_cast<ScreenMeasure>(dlsym(xlib, "XDisplayWidthMM"));
    auto heightMM = reinterpret_cast<ScreenMeasure>(dlsym(xlib, "XDisplayHeightMM"));
    // All seven functions must resolve. If any one is missing, the default result is returned and
    // no connection is tried.
    if (open && close && defaultScreen && width && height && widthMM && heightMM) {
        if (void* display = open(name)) {
            const int screen = defaultScreen(display);
            // hasDisplay turns true only after the connection opened, so a server that refuses the
            // connection still yields the default.
            dpi.hasDisplay = true;
            dpi.x = dotsPerInch(width(display, screen), widthMM(display, screen));
            dpi.y = dotsPerInch(height(display, screen), heightMM(display, screen));
            close(display);
        }
    }
    // The library stays loaded: the GUI toolkit opens the same one later.
    return dpi;
}

} // namespace qel
