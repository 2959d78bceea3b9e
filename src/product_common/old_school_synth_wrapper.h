// OldSchoolSynthWrapper: the flat, numbered parameter list of a Lua-built graph. It forwards the
// engine to a LuaSynthInterface and maps every parameter through the conversion script's
// multiParameterConverter; it also follows the graph values the script asks to watch.
#pragma once

#include "product_common/qel_dsp_interface.h"

#include <lua.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

class LuaSynthInterface;
class QelParameterControllerInterface;

// Bulk parameter pushes, found by a cast from the engine. The values and flags are shared with
// the scripts' threads without a lock, hence atomics.
class SetParametersExtension {
public:
    virtual ~SetParametersExtension() = default;
    // Sends every parameter of the range whose controller value differs from lastValues, and
    // keeps the value sent there.
    virtual void setChangedParameters(int first, int count, QelParameterControllerInterface* controller,
                                      std::atomic<float>* lastValues) = 0;
    // Sends every parameter of the range whose flag is set, clearing the flag.
    virtual void setFlaggedParameters(int first, int count, std::atomic<float>* values,
                                      std::atomic<uint8_t>* flags) = 0;
};

class OldSchoolSynthWrapper final : public QelDSPInterface, public SetParametersExtension {
public:
    static constexpr float kInitialSampleRate = 44100.0f;
    // Registry key of the wrapper in a state that opened "oldSchoolSynthController".
    static constexpr const char* kInstanceKey = "OldSchoolSynthWrapperInstance";
    // The capacity saveInternalPreset starts with; a longer text gets a larger buffer.
    static constexpr uint64_t kPresetBufferSize = 4194304;

    // Initialises the interface at 44100 Hz, hands the access table to the script and reads the
    // required outputs. Owns neither the interface nor the state.
    OldSchoolSynthWrapper(LuaSynthInterface* interface, lua_State* L);
    // Releases a still initialised interface.
    ~OldSchoolSynthWrapper() override;

    bool initialize(float sampleRate) override;
    void release() override;
    int getParameterCount() override;
    int getExportedParameterCount() override;
    float getParameter(int index) override;
    void setParameter(int index, float value) override;
    int getOutputFloatCount() override;
    float getOutputFloat(int index) override;
    void setSampleRate(float sampleRate) override;
    bool keepsStateOnRateChange() override { return false; }
    int reservedQuery() override { return 0; }
    bool process(MidiEventList* midiIn, MidiEventList* midiOut, float** inputs, float** outputs, int frames,
                 int inputCount, int outputCount, const HostTransport* transport) override;
    QelDSPInterface* getWrappedInterface() override;
    int32_t doSpecialRequest(int32_t code, void* data, uint64_t* length) override;

    void setChangedParameters(int first, int count, QelParameterControllerInterface* controller,
                              std::atomic<float>* lastValues) override;
    void setFlaggedParameters(int first, int count, std::atomic<float>* values,
                              std::atomic<uint8_t>* flags) override;

    // The first script error of the bulk pushes since the last call, copied into text (cut to
    // capacity); false when none was recorded. The pushes run on the audio thread, which must not
    // print, so a later, ordinary thread reports the error.
    bool takePushError(char* text, std::size_t capacity) noexcept;

    LuaSynthInterface* interface() const noexcept { return interface_; }
    lua_State* luaState() const noexcept { return luaState_; }
    float sampleRate() const noexcept { return sampleRate_; }
    // Module and parameter id a required output listens to.
    int32_t outputModuleId(int index) const;
    int32_t outputParameterId(int index) const;

private:
    void handAccessTable();
    void readRequiredOutputs();
    // Pushes multiParameterConverter[name] and the interface; false (stack as found) when it is
    // no function.
    bool pushConverterFunction(const char* name);
    // A converter function of the interface alone answering a number; fallback when it fails.
    double callConverterNumber(const char* name, double fallback);

    LuaSynthInterface* interface_;
    lua_State* luaState_;
    // Registry reference of the converter-function lookup, made at construction.
    int lookUpReference_ = LUA_NOREF;
    float sampleRate_ = kInitialSampleRate;
    std::vector<float> outputValues_;
    std::vector<int32_t> outputModuleIds_;
    std::vector<int32_t> outputParameterIds_;
    // Pops the error message of a failed push, keeping it when none is waiting yet.
    void recordPushError() noexcept;
    char pushError_[256] = {};
    std::atomic<bool> pushErrorRecorded_{false};
};

// Pushes the access table of an interface: the six native functions through which the
// conversion script reaches the graph's values.
void pushOldSchoolAccessTable(lua_State* L, LuaSynthInterface* interface);

} // namespace qel
