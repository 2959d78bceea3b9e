// MainContentComponent: the heart of the standalone program. It creates the plug-in in-process
// through its VST 2 entry and drives it only through the VST 2 interface, as a host does: its
// editor inside the main window, audio from the device manager, MIDI from the enabled inputs
// through a lock-free ring, a bottom bar with "Setup" and the CPU load, the settings object, and
// the "standaloneInterface" table of every GUI Lua state.
#pragma once

#include "gui/qel_gui_imp.h"
#include "platform/threads.h"
#include "standalone/audio_midi_setup.h"
#include "standalone/midi_inputs.h"
#include "standalone/midi_message_ring.h"
#include "standalone/standalone_host.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <lua.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace qel {

// The setup button's look: a flat, square button whose colour follows focus, hover and press.
class ButtonStyle : public juce::LookAndFeel_V4 {
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
};

class MainContentComponent : public juce::MidiInputCallback,
                             public juce::AudioAppComponent,
                             public juce::Button::Listener,
                             public juce::Timer,
                             public vst::AudioMasterListener,
                             public StandaloneInterface::Standalone,
                             public juce::ChangeListener {
public:
    static constexpr int kSetupBarHeight = 25;
    static constexpr int kTimerMilliseconds = 200;
    // Above this load the CPU label turns red.
    static constexpr int kCpuAlarmPercent = 80;

    // Loads the settings and enables the MIDI inputs; the plug-in comes with createPlugin. The
    // entry and the MIDI inputs are the program's own unless given.
    explicit MainContentComponent(PluginEntry entry = nullptr, std::unique_ptr<MidiInputs> midiInputs = nullptr);
    ~MainContentComponent() override;

    // The plug-in, its editor in the top-level window, audio started; false (nothing opened) when
    // the entry gave no instance.
    bool createPlugin();

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
    void timerCallback() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void showAudioAndMidiSetup() override;
    void declareExtraLua(lua_State* L) override;
    intptr_t audioMasterCallback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                 float opt) override;

    // The CPU label for a load of 0 to 1 (the timer's step with the device manager's load).
    void showCpuLoad(double usage);

    // The Lua function called after every settings change (standaloneInterface.setUpdateCallback);
    // reference is a registry reference in L, LUA_REFNIL for none.
    void setUpdateCallback(lua_State* L, int reference, Lock* lock, juce::Component* mainLuaComponent);

    AudioMidiSetup& audioMidiSetup() noexcept { return *setup_; }
    vst::AEffect* plugin() const noexcept { return plugin_; }
    int setupBarHeight() const noexcept { return setupBarHeight_; }
    juce::TextButton& setupButton() noexcept { return setupButton_; }
    juce::Label& cpuLabel() noexcept { return cpuLabel_; }

private:
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    void resizeForEditor(int width, int height);
    void forgetUpdateCallback(bool release);

    // Tells the component when the main Lua component of the state holding the update callback
    // goes: its state closes with it, so the callback must never be called again.
    struct CallbackOwnerWatch : juce::ComponentListener {
        explicit CallbackOwnerWatch(MainContentComponent& main) : owner(main) {}
        void componentBeingDeleted(juce::Component& component) override;
        MainContentComponent& owner;
    };

    juce::TextButton setupButton_;
    juce::Label cpuLabel_;
    ButtonStyle buttonStyle_;
    std::unique_ptr<AudioMidiSetup> setup_;
    PluginEntry entry_;
    vst::AEffect* plugin_ = nullptr;
    MidiMessageRing midiRing_;
    StandaloneVstEvents vstEvents_;
    // Stand-ins for output channels the device does not give, sized before audio starts.
    std::vector<float> scratch_[2];
    std::atomic<bool> devicePlaying_{false};
    bool repaintOnFirstTick_ = true;
    bool showSetupBar_ = true;
    int setupBarHeight_ = kSetupBarHeight;
    bool cpuLabelIsRed_ = false;
    lua_State* updateCallbackState_ = nullptr;
    int updateCallbackReference_ = LUA_NOREF;
    Lock* updateCallbackLock_ = nullptr;
    juce::Component* updateCallbackOwner_ = nullptr;
    CallbackOwnerWatch ownerWatch_{*this};
    // Made on the message thread, so that other threads only copy it.
    juce::Component::SafePointer<MainContentComponent> asyncSelf_;
};

} // namespace qel
