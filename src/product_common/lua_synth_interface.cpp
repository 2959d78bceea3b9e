// LuaSynthInterface: the graph synth's set-up, rebuilds, block processing and special requests.
#include "product_common/lua_synth_interface.h"

#include "modular/diagnostic.h"
#include "modular/midi_event_list.h"
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/type_repository.h"
#include "modules/registry/module_types.h"
#include "product_common/lua_module.h"
#include "product_common/lua_synth_graph.h"
#include "product_common/sample_buffer_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <memory>
#include <new>
#include <sstream>

namespace qel {

namespace {

constexpr float kMaxSampleRate = 16777216.0f;

bool usableRate(float rate) { return rate >= 1.0f && rate <= kMaxSampleRate; }

// Arguments: the owner (light userdata). Runs protected: its own allocations included.
int runGraphCreation(lua_State* L)
{
    void* owner = lua_touserdata(L, 1);
    // The Lua-driven modules of an earlier build are forgotten.
    for (const char* key : kLuaModuleTableKeys) {
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_pushlightuserdata(L, owner);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1))
        return 0;
    lua_getfield(L, -1, "synthCreationFunction");
    lua_getfield(L, -2, "synthGraphLib");
    if (!lua_isfunction(L, -2) || !lua_istable(L, -1))
        return 0;
    lua_call(L, 1, 0);
    return 0;
}

// Arguments: the value that was on top of the sender's stack, the owner (light userdata).
int registerCreation(lua_State* L)
{
    auto* owner = static_cast<LuaSynthInterface*>(lua_touserdata(L, 2));
    lua_newtable(L);
    const int entry = lua_gettop(L);
    if (lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
        lua_setfield(L, entry, "synthCreationFunction");
    }
    pushGraphLibrary(L, owner);
    lua_setfield(L, entry, "synthGraphLib");
    lua_pushlightuserdata(L, owner);
    lua_pushvalue(L, entry);
    lua_rawset(L, LUA_REGISTRYINDEX);
    registerSampleBufferViewType(L);
    return 0;
}

// An empty block for the root group, read back after every build so that each record resets.
constexpr const char* kEmptyRootState = "main_synth ls\n{\n}\n";

} // namespace

// ---- BufferedGuiQueueWriter

void BufferedGuiQueueWriter::append(int32_t moduleId, int32_t parameterIndex, float value) noexcept
{
    if (count_ >= kCapacity)
        return;
    entries_[count_++] = Entry{moduleId, parameterIndex, value};
}

int BufferedGuiQueueWriter::write(GuiValueMessage* message)
{
    if (!message)
        return 0;
    if (message->type == kGuiPosition)
        append(message->moduleId, message->parameterId, static_cast<float>(message->value.i));
    else if (message->type == kGuiPositionFloat)
        append(message->moduleId, message->parameterId, message->value.f);
    return 0;
}

int BufferedGuiQueueWriter::writeQueriedValue(CModule* record, int parameterId)
{
    if (!record)
        return 0;
    ParameterMessage query;
    query.kind = kMessagePosition;
    query.parameterId = parameterId;
    query.moduleId = record->id;
    query.value.i = 0;
    if (record->getParameterValue)
        record->getParameterValue(record, parameterId, &query);
    if (query.kind == kMessagePositionFloat)
        return writeFloat(record, parameterId, query.value.f);
    if (query.kind == kMessagePosition)
        return writeInt(record, parameterId, query.value.i);
    return 0;
}

int BufferedGuiQueueWriter::writeInt(CModule* record, int parameterId, int value)
{
    append(record ? record->id : 0, parameterId, static_cast<float>(value));
    return 0;
}

int BufferedGuiQueueWriter::writeFloat(CModule* record, int parameterId, float value)
{
    append(record ? record->id : 0, parameterId, value);
    return 0;
}

int BufferedGuiQueueWriter::writeString(CModule*, int, const char*) { return 0; }

// ---- DummySynthQueue

void DummySynthQueue::push(const ParameterMessage* entry)
{
    const uint32_t next = (writeIndex_ + 1) & (kSlots - 1);
    if (!entry || next == readIndex_)
        return;
    entries_[writeIndex_] = *entry;
    writeIndex_ = next;
}

bool DummySynthQueue::pop(ParameterMessage* entry)
{
    if (readIndex_ == writeIndex_)
        return false;
    if (entry)
        *entry = entries_[readIndex_];
    readIndex_ = (readIndex_ + 1) & (kSlots - 1);
    return true;
}

// ---- LuaSynth

LuaSynth::LuaSynth(const char* name, LuaSynthInterface* owner, lua_State* L, CTypeRepository* repository)
    : SimpleSynth(name), owner_(owner), luaState_(L), repository_(repository)
{
    setTypeRepository(repository);
}

LuaSynth::~LuaSynth() = default;

bool LuaSynth::createGraph()
{
    if (!luaState_)
        return false;
    lua_State* L = luaState_;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, runGraphCreation);
    lua_pushlightuserdata(L, owner_);
    if (lua_pcall(L, 1, 0, 0) != 0) {
        // The graph keeps what was added before the error; the script's author needs the message.
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "Error in the synth graph function: %s\n", message ? message : "(no message)");
    }
    lua_settop(L, top);
    return true;
}

// ---- LuaSynthInterface

LuaSynthInterface::LuaSynthInterface(CTypeRepository* repository) : repository_(repository)
{
    std::unique_ptr<CTypeRepository> own;
    if (!repository) {
        own = std::make_unique<CTypeRepository>();
        fillModuleTypeRepository(*own);
    }
    syncPort_ = new QelSyncInputPort;
    if (own) {
        repository_ = own.release();
        ownsRepository_ = true;
    }
}

LuaSynthInterface::~LuaSynthInterface()
{
    // An owner that forgot release would otherwise leave the graph behind.
    release();
    delete syncPort_;
    if (ownsRepository_)
        delete repository_;
}

bool LuaSynthInterface::initialize(float sampleRate)
{
    // A second initialise replaces the engine instead of losing the first one.
    if (synth_)
        release();
    if (!usableRate(sampleRate)) {
        setEngineDiagnostic("can't initialise the synth at the sample rate %g\n", static_cast<double>(sampleRate));
        return false;
    }
    try {
        synth_ = new LuaSynth("ls", this, luaState_, repository_);
        guiWriter_ = new BufferedGuiQueueWriter;
        synthQueue_ = new DummySynthQueue;
    } catch (const std::bad_alloc&) {
        release();
        setEngineDiagnostic("can't allocate memory for the synth\n");
        return false;
    }
    midiState_ = createMidiInputState();
    if (!midiState_) {
        release();
        setEngineDiagnostic("can't allocate memory for the synth's MIDI input\n");
        return false;
    }
    midiState_->selectChannel(0);
    midiState_->setOmni(true);
    if (!synth_->init(nullptr, nullptr, guiWriter_, synthQueue_, static_cast<int>(sampleRate), midiState_, syncPort_,
                      32, 1)) {
        release();
        return false;
    }
    std::istringstream empty(kEmptyRootState);
    empty.imbue(std::locale::classic());
    synth_->loadState(1, empty, true);
    return true;
}

void LuaSynthInterface::release()
{
    if (synth_) {
        if (synth_->registry())
            synth_->teardown();
        delete synth_;
    }
    delete guiWriter_;
    delete synthQueue_;
    if (midiState_)
        destroyMidiInputState(midiState_);
    synth_ = nullptr;
    guiWriter_ = nullptr;
    synthQueue_ = nullptr;
    midiState_ = nullptr;
}

void LuaSynthInterface::setSampleRate(float sampleRate)
{
    if (!synth_)
        return;
    // An unusable rate leaves the graph as it is rather than tearing it down.
    if (usableRate(sampleRate) && static_cast<int>(sampleRate) != synth_->sampleRate()) {
        std::ostringstream saved;
        saved.imbue(std::locale::classic());
        synth_->saveState(1, saved);
        release();
        if (!initialize(sampleRate))
            return;
        std::istringstream in(saved.str());
        in.imbue(std::locale::classic());
        synth_->loadState(1, in, true);
    }
    synth_->reset();
}

bool LuaSynthInterface::process(MidiEventList* midiIn, MidiEventList*, float** inputs, float** outputs, int frames,
                                int inputCount, int outputCount, const HostTransport* transport)
{
    if (!outputs || !outputs[0] || !outputs[1] || !midiIn || frames < 0)
        return true;
    if (!synth_) {
        for (int k = 0; k < outputCount; ++k)
            if (outputs[k] && frames > 0)
                std::memset(outputs[k], 0, sizeof(float) * static_cast<std::size_t>(frames));
        return true;
    }
    guiWriter_->clear();

    midiState_->reset();
    for (std::size_t i = 0; i < midiIn->count; ++i) {
        const MidiEvent& event = midiIn->events[i];
        if (event.time >= static_cast<uint32_t>(frames))
            break;
        midiState_->dispatchEvent(event.time, event.status, event.data1, event.data2, &event);
    }

    // Without a transport record the port counts on by its own tempo.
    syncPort_->setSource(transport);
    syncPort_->advance(frames, static_cast<float>(synth_->sampleRate()));
    syncPort_->setSource(nullptr); // the record is the caller's for this block only

    AudioInSource* source = nullptr;
    if (inputs) {
        inputSource_.set(inputs, inputCount);
        source = &inputSource_;
    } else {
        inputSource_.clear();
    }
    synth_->process(midiState_, outputs, frames, source, outputCount);
    return true;
}

SubSynthCreator LuaSynthInterface::subSynthCreator(const char* name) const
{
    auto it = name ? subSynthCreators_.find(name) : subSynthCreators_.end();
    return it == subSynthCreators_.end() ? nullptr : it->second;
}

SubSynthDestroyer LuaSynthInterface::subSynthDestroyer(const char* name) const
{
    auto it = name ? subSynthDestroyers_.find(name) : subSynthDestroyers_.end();
    return it == subSynthDestroyers_.end() ? nullptr : it->second;
}

int32_t LuaSynthInterface::registerGraphFunction(lua_State* L)
{
    luaState_ = L;
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 3))
        return -1;
    lua_pushcfunction(L, registerCreation);
    if (top > 0)
        lua_pushvalue(L, top);
    else
        lua_pushnil(L);
    lua_pushlightuserdata(L, this);
    if (lua_pcall(L, 2, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "Error registering the synth graph function: %s\n", message ? message : "(no message)");
        lua_settop(L, top);
        return -1;
    }
    return 0;
}

int32_t LuaSynthInterface::doSpecialRequest(int32_t code, void* data, uint64_t*)
{
    switch (code) {
    case kRequestRegisterSubSynth: {
        const auto* type = static_cast<const SubSynthType*>(data);
        if (!type || !type->name)
            return -1;
        subSynthCreators_[type->name] = type->create;
        subSynthDestroyers_[type->name] = type->destroy;
        return 0;
    }
    case kRequestRegisterGraphFunction:
        if (!data)
            return -1;
        return registerGraphFunction(static_cast<lua_State*>(data));
    default:
        return 0;
    }
}

} // namespace qel
