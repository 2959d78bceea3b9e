// Prepares a bare X server (Xvfb without a desktop) for JUCE's windows.
#include "vst3_host/bare_x_server.h"

#include <X11/Xlib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qel::tools {

void internWindowManagerAtoms()
{
    // A desktop's window manager and clients have made these atoms long before a host opens a
    // window; a bare server lacks them, and JUCE sets some window properties without asking.
    static const char* const names[] = {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_SKIP_TASKBAR", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE",
        "XdndAware", "_XEMBED", "_XEMBED_INFO", "_NET_FRAME_EXTENTS", "_NET_WM_ICON", "_NET_WORKAREA",
        "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT",
        "_NET_WM_WINDOW_TYPE_COMBO", "_WIN_HINTS", "KWM_WIN_DECORATION",
    };
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    Atom atoms[sizeof names / sizeof names[0]];
    XInternAtoms(display, const_cast<char**>(names), sizeof names / sizeof names[0], False, atoms);
    XSync(display, False);
    // Kept open: a bare server resets when its last client leaves, and forgets the atoms.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(display);
#endif
    static Display* const kept = display;
    (void)kept;
}

} // namespace qel::tools
