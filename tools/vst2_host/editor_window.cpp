// Vst2TestHost's editor window: a plain Xlib window the plug-in's editor is placed into, idled
// about every 10 ms from the thread that opened it, as a Linux host does.
#include "vst2_host/vst2_test_host.h"

#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qel::tools {

// The editor's size is read from the plug-in, defaulting to 400 by 300. The display is opened on
// first use and kept in display_ until releaseDisplay. The window is mapped and synced before
// effEditOpen, so the id handed over names a window that already exists.
bool Vst2TestHost::openEditor(std::string* error)
{
    auto fail = [error](const std::string& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!effect_)
        return fail("no plug-in is loaded");
    if (editorWindow_)
        return fail("the editor is open already");
    vst::ERect* rect = nullptr;
    int width = 400;
    int height = 300;
    // The size is taken only when the call returns non-zero and the pointer is set.
    if (dispatch(vst::effEditGetRect, 0, 0, &rect) != 0 && rect) {
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
    }
    if (!display_)
        display_ = XOpenDisplay(nullptr);
    if (!display_)
        return fail("no X server (is DISPLAY set?)");
    auto* display = static_cast<Display*>(display_);
    const int screen = DefaultScreen(display);
    // A zero or negative size becomes 1, since an X window needs positive dimensions.
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                              static_cast<unsigned>(width > 0 ? width : 1),
                                              static_cast<unsigned>(height > 0 ? height : 1), 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, "Korvex test host editor");
    XMapWindow(display, window);
    XSync(display, False);
    editorWindow_ = window;
    // A zero result undoes the window and clears editorWindow_, so a later openEditor can try
    // again.
    if (dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(window))) == 0) {
        XDestroyWindow(display, window);
        XSync(display, False);
        editorWindow_ = 0;
        return fail("the plug-in opened no editor");
    }
    XSync(display, False);
    return true;
}

void Vst2TestHost::idleEditor()
{
    if (!effect_ || !editorWindow_)
        return;
    auto* display = static_cast<Display*>(display_);
    // The host's own window's events: nothing to do with them but take them off the queue.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    dispatch(vst::effEditIdle);
}

void Vst2TestHost::runEditor(double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto next = Clock::now();
    while (Clock::now() < end) {
        idleEditor();
        // next advances by a fixed 10 ms from the start, so a slow idle shortens the following
        // sleep instead of shifting every later tick.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}

void Vst2TestHost::closeEditor()
{
    if (!editorWindow_)
        return;
    // effEditClose goes out only while a plug-in is loaded; the window is destroyed either way.
    if (effect_)
        dispatch(vst::effEditClose);
    auto* display = static_cast<Display*>(display_);
    XDestroyWindow(display, static_cast<Window>(editorWindow_));
    XSync(display, False);
    editorWindow_ = 0;
}

void Vst2TestHost::releaseDisplay()
{
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
    // Reset so that the next openEditor opens a new connection.
    display_ = nullptr;
}

} // namespace qel::tools
