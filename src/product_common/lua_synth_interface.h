// LuaSynthInterface: a DSP engine whose module graph a Lua function builds, with the synth that
// runs it (LuaSynth), its value writer and its message queue.
#pragma once

#include "modular/audio_in_source.h"
#include "modular/simple_synth.h"
#include "modular/synth_queues.h"
#include "product_common/qel_dsp_interface.h"

#include <lua.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace qel {

class CTypeRepository;
class LuaSynthInterface;
struct MidiInputState;

// Collects the values the graph's records report during one block, for the owner to read after it.
class BufferedGuiQueueWriter final : public QelGuiQueueWriter {
public:
    static constexpr std::size_t kCapacity = 1024;

    struct Entry {
        int32_t moduleId;
        int32_t parameterIndex;
        float value;
    };

    // Position reports (integer or float) are kept; other kinds are ignored.
    int write(GuiValueMessage* message) override;
    int writeQueriedValue(CModule* record, int parameterId) override;
    int writeInt(CModule* record, int parameterId, int value) override;
    int writeFloat(CModule* record, int parameterId, float value) override;
    // Texts are not collected; dropping them here spares the copy a text report would make.
    int writeString(CModule* record, int parameterId, const char* text) override;

    void clear() noexcept { count_ = 0; }
    uint64_t count() const noexcept { return count_; }
    const Entry* entries() const noexcept { return entries_; }

private:
    void append(int32_t moduleId, int32_t parameterIndex, float value) noexcept;

    Entry entries_[kCapacity] = {};
    uint64_t count_ = 0;
};

// The synth's message queue: a ring of 16384 slots that holds at most 16383 messages.
class DummySynthQueue final : public QelSynthQueue {
public:
    static constexpr uint32_t kSlots = 16384;

    bool pop(ParameterMessage* entry) override;
    void push(const ParameterMessage* entry) override;

private:
    ParameterMessage entries_[kSlots];
    uint32_t writeIndex_ = 0;
    uint32_t readIndex_ = 0;
};

class LuaSynth final : public SimpleSynth {
public:
    LuaSynth(const char* name, LuaSynthInterface* owner, lua_State* L, CTypeRepository* repository);
    ~LuaSynth() override;

    void republishParameters() override {}
    // Calls the creation function registered for the owner with the graph library.
    bool createGraph() override;

    LuaSynthInterface* owner() const noexcept { return owner_; }
    lua_State* luaState() const noexcept { return luaState_; }
    CTypeRepository* repository() const noexcept { return repository_; }

private:
    LuaSynthInterface* owner_;
    lua_State* luaState_;
    CTypeRepository* repository_;
};

// A sub-synth type: its creation function makes the nested engine from a data text, the Lua
// state of the graph that adds it and the repository of the hosting synth.
using SubSynthCreator = QelDSPInterface* (*)(const char* data, lua_State* L, CTypeRepository* repository);
using SubSynthDestroyer = void (*)(QelDSPInterface* engine);
struct SubSynthType {
    const char* name;
    SubSynthCreator create;
    SubSynthDestroyer destroy;
};

// The data of request 6: a parameter of a module by its name.
struct ParameterLookup {
    int32_t moduleId;
    const char* name;
};

// The data of requests 1003 and 1004: a table held in the registry of a Lua state.
struct LuaTableReference {
    lua_State* luaState;
    int32_t reference;
};

class LuaSynthInterface : public QelDSPInterface {
public:
    // Special requests handled here. Those that address a module answer 1 when it took the
    // data, -2 when it refused and -1 when there is no such module.
    static constexpr int32_t kRequestLoadState = 0;        // module state text
    static constexpr int32_t kRequestSaveState = 1;        // buffer, *length its capacity
    static constexpr int32_t kRequestApplyMessage = 2;     // ParameterMessage
    static constexpr int32_t kRequestQueryValue = 3;       // ParameterMessage in and out
    static constexpr int32_t kRequestReset = 4;
    static constexpr int32_t kRequestModuleId = 5;         // instance name
    static constexpr int32_t kRequestParameterId = 6;      // ParameterLookup
    static constexpr int32_t kRequestValueReports = 9;     // const BufferedGuiQueueWriter::Entry**
    static constexpr int32_t kRequestRegisterInState = 10; // lua_State
    static constexpr int32_t kRequestRegisterSubSynth = 1000;
    static constexpr int32_t kRequestRegisterGraphFunction = 1001;
    static constexpr int32_t kRequestDataBlock = 1002;     // "name\npayload", *length its length
    static constexpr int32_t kRequestSharedBuffer = 1003;  // LuaTableReference
    static constexpr int32_t kRequestGenericData = 1004;   // LuaTableReference

    // Registry key of the interface for request 10.
    static constexpr const char* kInterfacePointerKey = "LUA_SYNTH_INTERFACE_POINTER";

    // With a repository: uses it as it is and never deletes it. Without: creates one, fills it
    // with every module type and owns it.
    explicit LuaSynthInterface(CTypeRepository* repository = nullptr);
    // The owner releases an initialised engine first.
    ~LuaSynthInterface() override;

    // Builds the graph at the rate truncated to whole samples per second. False, with the engine
    // left uninitialised, when the rate is not usable or the graph can't be built.
    bool initialize(float sampleRate) override;
    void release() override;
    int getParameterCount() override { return 0; }
    int getExportedParameterCount() override { return 0; }
    float getParameter(int) override { return 0.0f; }
    void setParameter(int, float) override {}
    // A new rate rebuilds the graph and reloads its saved state; the same rate only resets it.
    void setSampleRate(float sampleRate) override;
    // Renders silence while not initialised.
    bool process(MidiEventList* midiIn, MidiEventList* midiOut, float** inputs, float** outputs, int frames,
                 int inputCount, int outputCount, const HostTransport* transport) override;
    int32_t doSpecialRequest(int32_t code, void* data, uint64_t* length) override;

    LuaSynth* synth() const noexcept { return synth_; }
    BufferedGuiQueueWriter* guiWriter() const noexcept { return guiWriter_; }
    MidiInputState* midiState() const noexcept { return midiState_; }
    QelSyncInputPort* syncPort() const noexcept { return syncPort_; }
    lua_State* luaState() const noexcept { return luaState_; }
    CTypeRepository* repository() const noexcept { return repository_; }
    bool ownsRepository() const noexcept { return ownsRepository_; }
    // Null when the name is not registered.
    SubSynthCreator subSynthCreator(const char* name) const;
    SubSynthDestroyer subSynthDestroyer(const char* name) const;

private:
    int32_t registerGraphFunction(lua_State* L);
    int32_t registerInState(lua_State* L);
    int32_t loadState(const char* text);
    int32_t saveState(char* buffer, uint64_t* capacity);
    int32_t applyMessage(ParameterMessage* message);
    int32_t queryValue(ParameterMessage* message);
    int32_t moduleId(const char* name);
    int32_t parameterId(const ParameterLookup* lookup);
    int32_t handDataBlock(const char* text, const uint64_t* length);
    int32_t handSharedBuffer(const LuaTableReference* table);
    int32_t handGenericData(const LuaTableReference* table);
    CModule* moduleNamed(const char* name) const;

    LuaSynth* synth_ = nullptr;
    BufferedGuiQueueWriter* guiWriter_ = nullptr;
    DummySynthQueue* synthQueue_ = nullptr;
    MidiInputState* midiState_ = nullptr;
    QelSyncInputPort* syncPort_ = nullptr;
    lua_State* luaState_ = nullptr;
    CTypeRepository* repository_ = nullptr;
    bool ownsRepository_ = false;
    std::map<std::string, SubSynthCreator> subSynthCreators_;
    std::map<std::string, SubSynthDestroyer> subSynthDestroyers_;
    // Lives with the interface so that an input module never keeps a source that is gone.
    FloatBufferAudioInSource inputSource_;
};

// The optional length argument of a script's special request at index: a number, clamped to
// 0..9e18 and stored in length, whose address is answered; null when no number stands there.
uint64_t* specialRequestLength(lua_State* L, int index, uint64_t& length) noexcept;

} // namespace qel
