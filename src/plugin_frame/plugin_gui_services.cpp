// The plug-in frame's GUI services while the build holds no user interface: no GUI is made, so
// every entry meets a null GUI and does nothing.
#include "plugin_frame/plugin_gui_services.h"

#include <cmath>
#include <limits>

namespace qel {

bool guiAvailable() noexcept { return false; }

QelGUIImp* createGui(const char*, const char*, int, int, float, void*) { return nullptr; }
void attachGuiToWindow(QelGUIImp*, void*) {}
void closeGui(QelGUIImp*) {}
void destroyGuiWhenIdle(QelGUIImp*) {}
bool forwardGuiHostKey(QelGUIImp*, const vst::VstKeyCode&) { return false; }
lua_State* getGuiLuaState(QelGUIImp*) { return nullptr; }
void lockGuiLua(QelGUIImp*) {}
void unlockGuiLua(QelGUIImp*) {}
void resetGuiWindowPosition(QelGUIImp*) {}

float screenScaleFactor() noexcept { return 1.0f; }

int dpiScaledSize(int size, float scale) noexcept
{
    const double scaled = static_cast<double>(size) * scale * screenScaleFactor() + 0.5;
    // A script's absurd size must not become an undefined conversion.
    if (!(scaled > std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (scaled >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(scaled);
}

} // namespace qel
