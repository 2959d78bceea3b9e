// GenericVSTPluginLegacy: the VST 2 plug-in object. It builds and owns the product synth, the
// synth controller, the three Lua states that convert parameter values, the message channel
// between the GUI and synth scripts, and answers the host through its AEffect.
#pragma once

#include "modular/midi_event_list.h"
#include "platform/threads.h"
#include "platform/vst2/audio_effect_x.h"
#include "product_common/lua_calls.h"
#include "plugin_frame/nks_timer.h"
#include "product_common/qel_gui_communication.h"
#include "product_common/simple_parameter_storage.h"

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qel {

class QelDSPInterface;
class QelSynthController;
class QelVSTParameterController;

// The text appended to the product prelude in every Lua state of an instance: plugInHostName
// (when the host named its product) and plugInFormat. hostProduct may be null.
std::string buildHostPrelude(const char* hostProduct);
// Lua's single-quoted literal form of text: quotes and backslashes escaped, every control byte
// written as a decimal escape, so no host text can end the literal or change the code.
std::string luaQuotedText(const std::string& text);

// Host vendors whose hosts take long parameter names (effGetParamName beyond 8 characters).
bool isLongNameVendor(const std::string& vendor);

class GenericVSTPluginLegacy : public vst::AudioEffectX, public SimpleParameterStorage {
public:
    static constexpr const char* kStandaloneHostProduct = "QEL Universal Host";
    static constexpr int kMaxPieceFrames = 512;
    static constexpr int kProgramNameLength = 24;
    // Default editor size when the scripts give none.
    static constexpr int kDefaultViewSize = 200;

    // Builds the whole instance; throws when the product synth or a state cannot be made (what
    // was built is released again).
    explicit GenericVSTPluginLegacy(vst::audioMasterCallback audioMaster);
    ~GenericVSTPluginLegacy() override;

    // ----- Conversions between the host's normalised values and plain values -----
    float toNormalized(uint64_t index) override;
    void fromNormalized(uint64_t index, float value) override;

    // ----- Host requests -----
    void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) override;
    int32_t processEvents(vst::VstEvents* events) override;
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    void getParameterLabel(int32_t index, char* label) override;
    void getParameterDisplay(int32_t index, char* text) override;
    void getParameterName(int32_t index, char* text) override;
    bool canParameterBeAutomated(int32_t index) override;
    bool getParameterProperties(int32_t index, vst::VstParameterProperties* properties) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    // The chunk is the scripts' state text, whole: no header, no terminator. The buffer handed
    // out stays valid until the next getChunk.
    int32_t getChunk(void** data, bool isPreset) override;
    int32_t setChunk(void* data, int32_t byteSize, bool isPreset) override;
    void suspend() override;
    void resume() override;
    // ----- Host dialogue: capabilities, names, vendor requests, NKS -----
    void open() override;
    intptr_t canDo(const char* text) override;
    intptr_t vendorSpecific(int32_t opcode, intptr_t index, void* pointer, float option) override;
    bool getEffectName(char* name) override;
    bool getProductString(char* text) override;
    bool getVendorString(char* text) override;
    int32_t getVendorVersion() override;
    bool getInputProperties(int32_t index, vst::VstPinProperties* properties) override;
    bool getOutputProperties(int32_t index, vst::VstPinProperties* properties) override;
    int32_t getNumMidiInputChannels() override;
    bool setBypass(bool onOff) override;

    // The events of the coming block, in time order (for the audio thread and the tests).
    const MidiEventList& midiEvents() const noexcept { return midiEvents_; }

    // ----- What the scripts' libraries and the tests read -----
    // "VST3" inside the program's VST 3 wrapper; the wrapper may say so after construction, while
    // scripts read it on other threads.
    std::string pluginFormat() const;
    const std::string& hostVendor() const noexcept { return hostVendor_; }
    const std::string& hostProduct() const noexcept { return hostProduct_; }
    bool ownHost() const noexcept { return ownHost_; }
    bool longParameterNames() const noexcept { return longParameterNames_; }
    bool nksEnabled() const noexcept { return nksEnabled_.load(std::memory_order_relaxed); }
    std::atomic<int32_t>& nksRequestCounter() noexcept { return nksTimer_.requestCounter; }
    const std::string& prelude() const noexcept { return prelude_; }
    QelSynthController* synthController() const noexcept { return synthController_; }
    QelDSPInterface* productSynth() const noexcept { return productSynth_; }
    GuiChannel& channel() noexcept { return channel_; }
    LuaContext fromNormalContext() const noexcept { return {fromNormalState_, fromNormalLock_}; }
    LuaContext toNormalContext() const noexcept { return {toNormalState_, toNormalLock_}; }
    LuaContext displayContext() const noexcept { return {displayState_, displayLock_}; }
    const LuaResult* parameterInfo(int32_t index) const noexcept;
    const LuaResult* indexedLabels(int32_t index) const noexcept;
    // The unscaled view size and scale the scripts asked for, and the scaled rectangle.
    int viewWidth() const noexcept { return viewWidth_; }
    int viewHeight() const noexcept { return viewHeight_; }
    float viewScale() const noexcept { return viewScale_; }
    const vst::ERect& viewRect() const noexcept { return viewRect_; }

private:
    void recogniseHost();
    void setPluginFormat(const std::string& format);
    void createEditor();
    void createConverterStates();
    void publishToControllerState();
    void readParameterInformation();
    void readViewSize();
    // Releases whatever exists, in the order of destruction; also after a failed construction.
    void shutDown() noexcept;
    bool validIndex(int32_t index) const noexcept { return index >= 0 && index < parameterCount_; }

    mutable std::mutex pluginFormatMutex_;
    std::string pluginFormat_;
    std::unique_ptr<char[]> chunkBuffer_;
    lua_State* fromNormalState_ = nullptr;
    lua_State* toNormalState_ = nullptr;
    Lock* fromNormalLock_ = nullptr;
    Lock* toNormalLock_ = nullptr;
    lua_State* displayState_ = nullptr;
    Lock* displayLock_ = nullptr;
    // Written under the converter locks, read without one: each entry is one atomic float.
    std::unique_ptr<std::atomic<float>[]> normalisedCache_;
    std::unique_ptr<std::atomic<float>[]> cachedPlainValues_;
    QelVSTParameterController* synthParameterController_ = nullptr;
    char programName_[kProgramNameLength + 1] = {};
    GuiChannel channel_;
    QelSynthController* synthController_ = nullptr;
    QelSimpleGUICommunicationForSynth* synthEndpoint_ = nullptr;
    QelDSPInterface* productSynth_ = nullptr;
    std::vector<LuaResult> parameterInfo_;
    std::vector<LuaResult> indexedLabels_;
    MidiEventList midiEvents_;
    std::atomic<bool> nksEnabled_{false};
    NksTimer nksTimer_;
    bool longParameterNames_ = true;
    std::string hostVendor_ = "Unknown";
    std::string hostProduct_ = "Unknown";
    bool ownHost_ = false;
    bool hostProductKnown_ = false;

    int32_t parameterCount_ = 0;
    std::string prelude_;
    int viewWidth_ = kDefaultViewSize;
    int viewHeight_ = kDefaultViewSize;
    float viewScale_ = 1.0f;
    vst::ERect viewRect_{};
    // Where a piece goes for an output channel the host left out.
    float scratch_[2][kMaxPieceFrames] = {};
};

} // namespace qel

// The VST 2 entry: the plug-in's AEffect, or null (after one line on the standard error stream)
// when the instance cannot be built or the Lua library in use is not the C++ build.
extern "C" __attribute__((visibility("default"))) qel::vst::AEffect* VSTPluginMain(
    qel::vst::audioMasterCallback audioMaster);
