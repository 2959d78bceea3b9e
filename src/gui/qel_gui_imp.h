// QelGUIImp: the GUI of one plug-in editor (a scaled wrapper holding the main Lua component), the
// record the standalone program and the GUI find each other through, and the host key table.
#pragma once

#include "gui/lua_component.h"
#include "platform/threads.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <cstdint>
#include <memory>

namespace qel {

namespace StandaloneInterface {
// What the standalone program's main content component offers the GUI.
class Standalone {
public:
    virtual ~Standalone() = default;
    virtual void showAudioAndMidiSetup() = 0;
    virtual void declareExtraLua(lua_State* L) = 0;
};
} // namespace StandaloneInterface

struct StandaloneInterfaceState {
    StandaloneInterface::Standalone* standalone = nullptr;
    bool showSetupBar = true;
    bool showMidiChannelSelector = false;
    int32_t setupBarHeight = 0;
};

StandaloneInterfaceState* getStandaloneInterfaceState();

class QelGUIImp {
public:
    // The wrapper black behind the component, always the component's scaled size.
    class ScalableWrapperComponent : public juce::Component {
    public:
        void paint(juce::Graphics& g) override;
        void childBoundsChanged(juce::Component* child) override;
    };

    // parentWindow is an X window id (null: a titled window of its own). Throws when no X server
    // can be reached; the GUI system is then left as it was.
    QelGUIImp(const char* scriptPath, const char* prelude, lua_State* externalState, Lock* externalLock, int width,
              int height, float scale, void* parentWindow);
    virtual ~QelGUIImp();
    QelGUIImp(const QelGUIImp&) = delete;
    QelGUIImp& operator=(const QelGUIImp&) = delete;

    ScalableWrapperComponent* wrapper() const noexcept { return wrapper_.get(); }
    LuaComponent* component() const noexcept { return component_.get(); }
    // Whether the wrapper sits in a host's window now.
    bool attached() const noexcept { return attached_; }

    void close();
    void attach(void* parentWindow);
    void resetPosition();
    // The deletion that follows happens inside JUCE's handling of an event.
    void markDestroyedInsideToolkitEvent() noexcept { system_.insideToolkitEvent = true; }

private:
    void placeInto(void* parentWindow);

    struct SystemHold {
        SystemHold();
        ~SystemHold();
        bool insideToolkitEvent = false;
    };
    SystemHold system_;
    std::unique_ptr<ScalableWrapperComponent> wrapper_;
    std::unique_ptr<LuaComponent> component_;
    lua_State* externalState_ = nullptr;
    Lock* externalLock_ = nullptr;
    bool attached_ = false;
    uint64_t id_ = 0;
};

// The toolkit key code for a VST 2 virtual key; 0 for keys the GUI takes by their character.
int toolkitKeyCode(unsigned char virtualKey) noexcept;

// The startup chunk of an editor's main component.
inline constexpr const char* kEditorStartupChunk = "require 'app'";

} // namespace qel
