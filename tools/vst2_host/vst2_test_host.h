// Vst2TestHost: a VST 2 host for tests and developer checks. It loads a plug-in library with
// dlopen, builds the instance through VSTPluginMain with a host callback of its own, and records
// every request the plug-in makes of it.
#pragma once

#include "platform/vst2/vst2_interface.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qel::tools {

// One request the plug-in made of the host.
struct HostRequest {
    int32_t opcode = 0;
    int32_t index = 0;
    intptr_t value = 0;
    float opt = 0.0f;
    std::string text; // the text a can-do request asks about
    uint32_t floatingPointMode = 0; // the thread's mode when the request came (MXCSR on x86)
};

// How the host presents itself and what it answers.
struct HostSetup {
    bool hasProductString = true;
    std::string productString = "Korvex Test Host";
    bool hasVendorString = true;
    std::string vendorString = "Qelmark Tests";
    int32_t vendorVersion = 1;
    // Answers the private recognition of the program's own hosts, and with this plug-in format.
    bool ownHost = false;
    std::string pluginFormat;
    int32_t processLevel = vst::kVstProcessLevelRealtime;
    double sampleRate = 44100.0;
    int32_t blockSize = 512;
    // Texts answered 1 to audioMasterCanDo; every other text 0.
    std::vector<std::string> canDo{"sizeWindow", "sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo",
                                   "receiveVstEvents", "receiveVstMidiEvent"};
    bool acceptsSizeWindow = true;
    // Time information: none unless givesTimeInfo; the position advances with every block.
    bool givesTimeInfo = false;
    // Off: requests are answered but not kept (a host that must not allocate while it plays).
    bool recordsRequests = true;
    bool playing = true;
    double tempo = 120.0;
    double startPosition = 0.0; // quarter notes
};

// A MIDI event of a rendering, timed in frames from the start of the rendering.
struct TimedMidi {
    int64_t frame = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

class Vst2TestHost {
public:
    explicit Vst2TestHost(HostSetup setup = {});
    // Closes a plug-in still open and unloads its library.
    ~Vst2TestHost();
    Vst2TestHost(const Vst2TestHost&) = delete;
    Vst2TestHost& operator=(const Vst2TestHost&) = delete;

    // Loads the library and calls its VSTPluginMain. False, with the reason in *error, when the
    // library, its entry or the instance is missing, or the AEffect is not a VST 2 one.
    bool load(const std::string& libraryPath, std::string* error = nullptr);
    // Builds an instance through an entry linked into the calling program, as the standalone
    // program does; false, with the reason in *error, when it answers none or no VST 2 effect.
    using PluginEntry = vst::AEffect* (*)(vst::audioMasterCallback);
    bool create(PluginEntry entry, std::string* error = nullptr);
    // effClose, then the library (if any) is unloaded.
    void close();

    vst::AEffect* effect() const noexcept { return effect_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    // A host changing its sample rate: suspend, the new rate and block size, resume.
    void switchRate(double rate, int32_t blockSize);

    // Parameters, as a host reads them.
    std::string parameterName(int32_t index);
    std::string parameterDisplay(int32_t index);
    std::string parameterLabel(int32_t index);
    void setParameter(int32_t index, float value);
    float getParameter(int32_t index);

    // One block as a host plays it: the events (deltaFrames within the block) through
    // effProcessEvents, then processReplacing into left and right (either may be null); the time
    // information then moves on by frames.
    void processBlock(float* left, float* right, int32_t frames, const std::vector<vst::VstMidiEvent>& events = {});
    // Renders frames in blocks of blockSize, each event in the block where it falls.
    void render(float* left, float* right, int64_t frames, int32_t blockSize, const std::vector<TimedMidi>& midi);

    // What the plug-in asked of the host so far; clearRequests forgets it.
    std::vector<HostRequest> requests() const;
    std::vector<HostRequest> requestsWithOpcode(int32_t opcode) const;
    void clearRequests();

    HostSetup& setup() noexcept { return setup_; }

    // The editor in a plain Xlib window of the host's own, sized from effEditGetRect; the host's
    // GUI thread is the thread that calls these. openEditor is false, with the reason in *error,
    // without an X server or when the plug-in opens no editor (the window is then gone again).
    bool openEditor(std::string* error = nullptr);
    // One effEditIdle, after the window's pending X events.
    void idleEditor();
    // effEditIdle about every 10 ms for the given time.
    void runEditor(double seconds);
    // effEditClose, then the window goes.
    void closeEditor();
    // The host's window (an X window id), 0 while no editor is open.
    unsigned long editorWindow() const noexcept { return editorWindow_; }

    // The host callback handed to VSTPluginMain.
    static intptr_t callback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                             float opt);

private:
    intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    void releaseDisplay();

    HostSetup setup_;
    void* library_ = nullptr;
    vst::AEffect* effect_ = nullptr;
    vst::VstTimeInfo timeInfo_{};
    double renderedFrames_ = 0.0;
    mutable std::mutex mutex_;
    std::vector<HostRequest> requests_;
    void* display_ = nullptr; // the X connection of the editor window
    unsigned long editorWindow_ = 0;
};

} // namespace qel::tools
