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

// False while this build has no user interface: createGui then answers null and the plug-in
// declares no editor to its hosts.
bool guiAvailable() noexcept;

// A GUI whose window is a child of parentWindow and whose Lua state runs the GUI script; null
// when this build has none. Exceptions propagate.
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

// The screen's scaling: 1 in the standalone program and wherever no screen can be measured.
float screenScaleFactor() noexcept;
// size x scale x screen factor, rounded by adding 0.5 and truncating.
int dpiScaledSize(int size, float scale) noexcept;

} // namespace qel
