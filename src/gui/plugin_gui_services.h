// The services the plug-in frame asks of the script-built user interface: creating, showing,
// hiding and destroying it, its Lua state and lock, keys and window sizes. Every entry accepts a
// null GUI.
#pragma once

#include <lua.hpp>

namespace qel {

namespace vst {
struct VstKeyCode;
}

class QelGUIImp;

// False in a build without a user interface: the plug-in then declares no editor to its hosts.
bool guiAvailable() noexcept;

// A GUI whose window is a child of parentWindow (an X window id; null: a window of its own) and
// whose Lua state runs the GUI script. Throws when it cannot be made (no X server).
QelGUIImp* createGui(const char* supportPath, const char* prelude, int width, int height, float scale,
                     void* parentWindow);
void attachGuiToWindow(QelGUIImp* gui, void* window);
void closeGui(QelGUIImp* gui);
void destroyGuiWhenIdle(QelGUIImp* gui);
bool forwardGuiHostKey(QelGUIImp* gui, const vst::VstKeyCode& key);
lua_State* getGuiLuaState(QelGUIImp* gui);
void lockGuiLua(QelGUIImp* gui);
void unlockGuiLua(QelGUIImp* gui);
void resetGuiWindowPosition(QelGUIImp* gui);

// A dispatcher call that touches a GUI (opening, closing, idle, keys, teardown) runs between
// these two: the calling thread becomes the toolkit's message thread for its duration, and a
// message thread of the plug-in's own runs whenever GUIs live that no host window holds. Nested
// calls count; only the outermost pair acts.
void beginHostGuiCall();
void endHostGuiCall();
// effEditIdle: dispatches the toolkit's pending messages on the calling thread.
void pumpHostGuiMessages();

class HostGuiCallScope {
public:
    HostGuiCallScope() { beginHostGuiCall(); }
    ~HostGuiCallScope() { endHostGuiCall(); }
    HostGuiCallScope(const HostGuiCallScope&) = delete;
    HostGuiCallScope& operator=(const HostGuiCallScope&) = delete;
};

// The screen's scaling, measured once: 1 in the standalone program, without an X server and
// below 1.2.
float screenScaleFactor() noexcept;
// size x scale x screen factor, rounded by adding 0.5 and truncating.
int dpiScaledSize(int size, float scale) noexcept;

} // namespace qel
