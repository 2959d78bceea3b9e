// LuaSynthInterface: the graph synth's set-up, rebuilds, block processing and special requests.
#include "product_common/lua_synth_interface.h"

#include "modular/diagnostic.h"
#include "modular/midi_event_list.h"
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/type_repository.h"
#include "product_common/product_module_types.h"
#include "modular/module_registry.h"
#include "product_common/generic_data.h"
#include "product_common/lua_binding.h"

#include <algorithm>
#include "product_common/lua_module.h"
#include "product_common/lua_synth_graph.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_common/qel_dsp_interface_module.h"
#include "product_common/sample_buffer_view.h"
#include "dsp/shared_buffer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <memory>
#include <new>
#include <sstream>

namespace qel {

namespace {

// The bound keeps static_cast<int>(sampleRate), used when the engine is initialised and when rates
// are compared, well inside the range of int.
constexpr float kMaxSampleRate = 16777216.0f;

// Comparisons with NaN are false, so NaN is rejected along with anything below 1 or above the
// bound; for example, 0.5 is refused and 48000 is accepted.
bool usableRate(float rate) { return rate >= 1.0f && rate <= kMaxSampleRate; }

// Arguments: the owner (light userdata). Runs protected: its own allocations included.
int runGraphCreation(lua_State* L)
{
    // The owner pointer is only used as the registry key that registerCreation wrote; nothing here
    // dereferences it.
    void* owner = lua_touserdata(L, 1);
    // The Lua-driven modules of an earlier build are forgotten.
    for (const char* key : kLuaModuleTableKeys) {
        // Each listed registry field gets a fresh empty table, so tables filled by the previous
        // run of the creation function are no longer reachable from the registry.
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_pushlightuserdata(L, owner);
    // This looks up registry[owner], the entry table that registerCreation stored for this
    // interface.
    lua_rawget(L, LUA_REGISTRYINDEX);
    // Without a registered entry the graph stays empty, and createGraph still reports success.
    if (!lua_istable(L, -1))
        return 0;
    lua_getfield(L, -1, "synthCreationFunction");
    // After the first getfield the entry sits at -2, which is why the second lookup uses -2 rather
    // than -1.
    lua_getfield(L, -2, "synthGraphLib");
    // registerCreation stores no function when the script passed a non-function, so that case ends
    // here quietly.
    if (!lua_isfunction(L, -2) || !lua_istable(L, -1))
        return 0;
    // The library table is the function's only argument; any script error propagates to the
    // lua_pcall in createGraph.
    lua_call(L, 1, 0);
    return 0;
}

// Arguments: the value that was on top of the sender's stack, the owner (light userdata).
int registerCreation(lua_State* L)
{
    // The owner arrives as the second argument because registerGraphFunction pushes the script's
    // value first.
    auto* owner = static_cast<LuaSynthInterface*>(lua_touserdata(L, 2));
    lua_newtable(L);
    const int entry = lua_gettop(L);
    // Only a function is stored; for any other value the entry holds just the library, and
    // runGraphCreation later builds nothing.
    if (lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
        lua_setfield(L, entry, "synthCreationFunction");
    }
    // The library's functions carry owner as their upvalue, which is how graphLibraryOwner finds
    // this interface while the script runs.
    pushGraphLibrary(L, owner);
    lua_setfield(L, entry, "synthGraphLib");
    lua_pushlightuserdata(L, owner);
    lua_pushvalue(L, entry);
    // The entry is keyed by the interface pointer, so each interface has its own entry and a
    // second registration replaces the first.
    lua_rawset(L, LUA_REGISTRYINDEX);
    registerSampleBufferViewType(L);
    return 0;
}

// An empty block for the root group, read back after every build so that each record resets.
constexpr const char* kEmptyRootState = "main_synth ls\n{\n}\n";

// These are the results of the hand* requests: attachAnswer maps a module's answer to kTaken or
// kRefused, and kNoModule means that no module matched the name.
constexpr int32_t kTaken = 1;
constexpr int32_t kRefused = -2;
constexpr int32_t kNoModule = -1;

// The value of field name of the table at index as text (numbers count); raises a Lua error
// naming the field otherwise. The value stays on the stack, keeping the text alive.
const char* fieldText(lua_State* L, int table, const char* name)
{
    // lua_isstring accepts numbers, and lua_tostring converts such a number to text in place; the
    // text stays valid only while the value remains on the stack, which is why callers copy it
    // into a std::string before resetting the stack.
    lua_getfield(L, table, name);
    if (!lua_isstring(L, -1))
        luaL_error(L, "bad field '%s' (string expected, got %s)", name, luaL_typename(L, -1));
    return lua_tostring(L, -1);
}

// Pushes the referenced table; raises a Lua error when it is none.
int pushReferencedTable(lua_State* L, int32_t reference, int32_t code)
{
    // The absolute index is returned so that later pushes don't shift the table's position.
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    if (!lua_istable(L, -1))
        luaL_error(L, "special request %d expects a table", static_cast<int>(code));
    return lua_gettop(L);
}

// The registry reference of a table made for a nested request, released on every way out.
struct ReferenceGuard {
    lua_State* L;
    int reference;
    // The destructor runs when handGenericData's nested branch leaves scope, releasing the
    // reference once the nested request has returned.
    ~ReferenceGuard() { luaL_unref(L, LUA_REGISTRYINDEX, reference); }
};

// A zero answer, including the case where a module has no attachService, counts as refused.
int32_t attachAnswer(int taken) { return taken ? kTaken : kRefused; }

// The Lua synth interface hosted by a DSP-interface module through an old-school wrapper, when it
// has a synth.
LuaSynthInterface* nestedLuaInterface(CModule* record)
{
    // Each step of the chain may yield null; a failed dynamic_cast or an interface whose synth
    // isn't initialised also gives null.
    QelDSPInterfaceModule* host = asDspInterfaceModule(record);
    auto* wrapper = host ? dynamic_cast<OldSchoolSynthWrapper*>(host->hostedEngine()) : nullptr;
    auto* nested = wrapper ? dynamic_cast<LuaSynthInterface*>(wrapper->getWrappedInterface()) : nullptr;
    return nested && nested->synth() ? nested : nullptr;
}

} // namespace

// ---- BufferedGuiQueueWriter

void BufferedGuiQueueWriter::append(int32_t moduleId, int32_t parameterIndex, float value) noexcept
{
    // Once kCapacity entries are held, further values are dropped silently until clear() runs at
    // the start of the next process block.
    if (count_ >= kCapacity)
        return;
    entries_[count_++] = Entry{moduleId, parameterIndex, value};
}

// Only the two position kinds are buffered, with an int position stored as a float; all other
// kinds are ignored, and the result is always 0.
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
    // The query starts as an int position of 0; the module's getParameterValue may switch it to
    // the float kind.
    ParameterMessage query;
    query.kind = kMessagePosition;
    query.parameterId = parameterId;
    query.moduleId = record->id;
    query.value.i = 0;
    if (record->getParameterValue)
        record->getParameterValue(record, parameterId, &query);
    // If the module's callback sets any other kind, nothing is recorded.
    if (query.kind == kMessagePositionFloat)
        return writeFloat(record, parameterId, query.value.f);
    if (query.kind == kMessagePosition)
        return writeInt(record, parameterId, query.value.i);
    return 0;
}

int BufferedGuiQueueWriter::writeInt(CModule* record, int parameterId, int value)
{
    // A null record is recorded with module id 0.
    append(record ? record->id : 0, parameterId, static_cast<float>(value));
    return 0;
}

int BufferedGuiQueueWriter::writeFloat(CModule* record, int parameterId, float value)
{
    append(record ? record->id : 0, parameterId, value);
    return 0;
}

// String values are never buffered.
int BufferedGuiQueueWriter::writeString(CModule*, int, const char*) { return 0; }

// ---- DummySynthQueue

void DummySynthQueue::push(const ParameterMessage* entry)
{
    // The mask requires kSlots to be a power of two. One slot always stays empty so that a full
    // queue (next == readIndex_) can be told apart from an empty one; with 8 slots, at most 7
    // entries are held.
    const uint32_t next = (writeIndex_ + 1) & (kSlots - 1);
    // When the queue is full, the newest entry is the one dropped.
    if (!entry || next == readIndex_)
        return;
    entries_[writeIndex_] = *entry;
    writeIndex_ = next;
}

bool DummySynthQueue::pop(ParameterMessage* entry)
{
    if (readIndex_ == writeIndex_)
        return false;
    // A null entry still consumes the oldest message.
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
    // Only a missing Lua state gives false; a script that fails still yields true, with a partial
    // graph.
    if (!luaState_)
        return false;
    lua_State* L = luaState_;
    // The saved top lets settop drop the error message as well as anything the call left behind.
    const int top = lua_gettop(L);
    // Running the lookups inside a C function under pcall means that errors raised by the registry
    // reads or by allocations are caught instead of escaping.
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
    // The owned repository sits in a unique_ptr until the sync port is allocated, so a throwing
    // new frees it; ownsRepository_ is set only once the member holds it.
    std::unique_ptr<CTypeRepository> own;
    if (!repository) {
        own = std::make_unique<CTypeRepository>();
        fillProductTypeRepository(*own);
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
    // release() runs first because the synth was initialised with syncPort_.
    delete syncPort_;
    if (ownsRepository_)
        delete repository_;
}

bool LuaSynthInterface::initialize(float sampleRate)
{
    // A second initialise replaces the engine instead of losing the first one.
    if (synth_)
        release();
    // This check comes after the previous engine was released, so a second initialise with a bad
    // rate leaves no engine at all.
    if (!usableRate(sampleRate)) {
        setEngineDiagnostic("can't initialise the synth at the sample rate %g\n", static_cast<double>(sampleRate));
        return false;
    }
    try {
        synth_ = new LuaSynth("ls", this, luaState_, repository_);
        guiWriter_ = new BufferedGuiQueueWriter;
        synthQueue_ = new DummySynthQueue;
    } catch (const std::bad_alloc&) {
        // release() frees whichever of the three objects were created before the throw and nulls
        // the pointers.
        release();
        setEngineDiagnostic("can't allocate memory for the synth\n");
        return false;
    }
    // The MIDI state comes from a factory that signals failure by returning null, not by throwing.
    midiState_ = createMidiInputState();
    if (!midiState_) {
        release();
        setEngineDiagnostic("can't allocate memory for the synth's MIDI input\n");
        return false;
    }
    midiState_->selectChannel(0);
    midiState_->setOmni(true);
    // A failing init frees everything again but sets no diagnostic of its own.
    if (!synth_->init(nullptr, nullptr, guiWriter_, synthQueue_, static_cast<int>(sampleRate), midiState_, syncPort_,
                      32, 1)) {
        release();
        return false;
    }
    // The classic locale makes number parsing independent of the process-wide locale; the same
    // holds for every state stream in this file.
    std::istringstream empty(kEmptyRootState);
    empty.imbue(std::locale::classic());
    synth_->loadState(1, empty, true);
    return true;
}

void LuaSynthInterface::release()
{
    if (synth_) {
        // teardown is called only when the synth has a registry.
        if (synth_->registry())
            synth_->teardown();
        delete synth_;
    }
    delete guiWriter_;
    delete synthQueue_;
    if (midiState_)
        destroyMidiInputState(midiState_);
    // Nulling every pointer makes release() safe to call repeatedly, as the destructor, initialize
    // and setSampleRate do.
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
        // The graph's state is saved, the engine is rebuilt at the new rate and the state is
        // loaded back; if the rebuild fails, synth_ stays null and the saved text is lost.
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
    // The reset also happens when the rate is unchanged or unusable.
    synth_->reset();
}

bool LuaSynthInterface::process(MidiEventList* midiIn, MidiEventList*, float** inputs, float** outputs, int frames,
                                int inputCount, int outputCount, const HostTransport* transport)
{
    // At least two output channels are required; otherwise the buffers are left untouched and the
    // call still reports success.
    if (!outputs || !outputs[0] || !outputs[1] || !midiIn || frames < 0)
        return true;
    if (!synth_) {
        // Without an engine, every non-null output is filled with silence.
        for (int k = 0; k < outputCount; ++k)
            if (outputs[k] && frames > 0)
                std::memset(outputs[k], 0, sizeof(float) * static_cast<std::size_t>(frames));
        return true;
    }
    // Clearing here means that kRequestValueReports returns only the values written during this
    // block.
    guiWriter_->clear();

    midiState_->reset();
    for (std::size_t i = 0; i < midiIn->count; ++i) {
        const MidiEvent& event = midiIn->events[i];
        // Events are read in list order and the loop stops at the first one at or past the block's
        // end; with frames = 64, an event at time 64 ends the loop and every later event is
        // ignored.
        if (event.time >= static_cast<uint32_t>(frames))
            break;
        midiState_->dispatchEvent(event.time, event.status, event.data1, event.data2, &event);
    }

    // Without a transport record the port counts on by its own tempo.
    syncPort_->setSource(transport);
    syncPort_->advance(frames, static_cast<float>(synth_->sampleRate()));
    syncPort_->setSource(nullptr); // the record is the caller's for this block only

    AudioInSource* source = nullptr;
    // Null inputs give the synth no source, and the adapter is cleared.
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
    // A null name yields end(), and therefore nullptr.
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
    // luaState_ is stored before any check, so later calls use this state even when registration
    // fails.
    luaState_ = L;
    const int top = lua_gettop(L);
    // Three slots are needed: the C function, the script's value and the interface pointer.
    if (!lua_checkstack(L, 3))
        return -1;
    lua_pushcfunction(L, registerCreation);
    // The registered value is whatever is on top of the caller's stack; with an empty stack, nil
    // is passed and no creation function gets stored.
    if (top > 0)
        lua_pushvalue(L, top);
    else
        lua_pushnil(L);
    lua_pushlightuserdata(L, this);
    // On success pcall pops the function and both arguments, so the caller's stack is as before;
    // only the error path needs settop.
    if (lua_pcall(L, 2, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "Error registering the synth graph function: %s\n", message ? message : "(no message)");
        lua_settop(L, top);
        return -1;
    }
    return 0;
}

CModule* LuaSynthInterface::moduleNamed(const char* name) const
{
    return synth_ && name ? synth_->moduleByName(name) : nullptr;
}

int32_t LuaSynthInterface::registerInState(lua_State* L)
{
    luaState_ = L;
    if (!L)
        return 0;
    // The interface pointer is stored under kInterfacePointerKey in the registry.
    lua_pushlightuserdata(L, this);
    lua_setfield(L, LUA_REGISTRYINDEX, kInterfacePointerKey);
    // Without the interface as upvalue these find no synth: they are for the graph function.
    luaL_register(L, "synthGraph", graphLibraryFunctions());
    // luaL_register leaves the library table on the stack, so it is popped.
    lua_pop(L, 1);
    registerSampleBufferViewType(L);
    return 0;
}

int32_t LuaSynthInterface::loadState(const char* text)
{
    if (!text || !synth_)
        return -1;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    // The engine is reset whatever the load returned, and that result is passed back unchanged.
    const int32_t result = synth_->loadState(1, in, true);
    synth_->reset();
    return result;
}

int32_t LuaSynthInterface::saveState(char* buffer, uint64_t* capacity)
{
    if (!buffer || !capacity || *capacity == 0 || !synth_)
        return -1;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (synth_->saveState(1, out) != 0)
        return -1;
    const std::string text = out.str();
    // One byte must remain for the terminating zero: with a capacity of 10, a 10-byte text fails
    // while a 9-byte one fits, followed by zeros. *capacity is not updated on failure.
    if (text.size() >= *capacity)
        return -1;
    std::memcpy(buffer, text.data(), text.size());
    std::memset(buffer + text.size(), 0, static_cast<std::size_t>(*capacity - text.size()));
    return 0;
}

int32_t LuaSynthInterface::applyMessage(ParameterMessage* message)
{
    if (!message || !synth_)
        return 0;
    switch (message->kind) {
    case kMessagePosition:
        synth_->setParameterPositionInt(message->moduleId, message->parameterId, message->value.i);
        break;
    case kMessagePositionFloat:
        synth_->setParameterPosition(message->moduleId, message->parameterId, message->value.f);
        break;
    case kMessageValue:
        synth_->setParameterValue(message->moduleId, message->parameterId, message->value.f);
        break;
    // Every other kind goes to the registry, if there is one; the result is always 0.
    default:
        if (synth_->registry())
            synth_->registry()->dispatchMessage(message);
        break;
    }
    return 0;
}

int32_t LuaSynthInterface::queryValue(ParameterMessage* message)
{
    if (!message)
        return -1;
    CModule* record = synth_ ? synth_->moduleById(message->moduleId) : nullptr;
    // The answer starts non-zero, so a missing synth or module takes the failure path.
    int answer = 1;
    if (record) {
        if (message->kind == kMessageValue)
            answer = getModuleParameterMessage(record, message->parameterId, message);
        else if (record->getParameterValue)
            answer = record->getParameterValue(record, message->parameterId, message);
    }
    if (answer != 0) {
        // On failure the message is overwritten with an int position of 0, so callers never read a
        // stale value.
        message->kind = kMessagePosition;
        message->value.i = 0;
        return -1;
    }
    return 0;
}

int32_t LuaSynthInterface::moduleId(const char* name)
{
    // A null name gives 0, while an unknown name gives -1.
    if (!name)
        return 0;
    // The lookup builds the name into text and may throw, so any std::exception becomes -1 here.
    try {
        CModule* record = moduleNamed(name);
        return record ? record->id : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

int32_t LuaSynthInterface::parameterId(const ParameterLookup* lookup)
{
    // A null lookup, a null name, no synth or an unknown module id all give -1.
    CModule* record = lookup && lookup->name && synth_ ? synth_->moduleById(lookup->moduleId) : nullptr;
    if (!record)
        return -1;
    const ParameterEntry* entry = findParameterByName(record, lookup->name);
    if (!entry || !entry->parameter) {
        std::fprintf(stderr, "Parameter '%s' wasn't found in the '%s' module type '%s'\n", lookup->name,
                     record->instanceName ? record->instanceName : "", record->typeName ? record->typeName : "");
        return -1;
    }
    // The result is the parameter's index, not its position in the lookup.
    return entry->parameter->getIndex();
}

int32_t LuaSynthInterface::handDataBlock(const char* text, const uint64_t* length)
{
    if (!text || !length || *length == 0)
        return 0;
    const uint64_t n = *length;
    uint64_t end = 0;
    // The text must be "module name\npayload"; for "osc\nabc" with length 7, end becomes 3 and the
    // payload is the 3 bytes from text + 4.
    while (end < n && text[end] != '\n' && text[end] != '\0')
        ++end;
    // Without a newline within the length, or with a zero byte before it, no module can be named.
    if (end >= n || text[end] != '\n')
        return kNoModule;
    CModule* record = nullptr;
    try {
        record = moduleNamed(std::string(text, static_cast<std::size_t>(end)).c_str());
    } catch (const std::exception&) {
        return kNoModule;
    }
    const uint64_t payloadLength = n - end - 1;
    // The payload length must fit the 32-bit size argument of attachService.
    if (!record || payloadLength > 0xFFFFFFFFull)
        return kNoModule;
    const int taken = record->attachService
                          ? record->attachService(record, kServiceDataBlock, text + end + 1,
                                                  static_cast<uint32_t>(payloadLength))
                          : 0;
    return attachAnswer(taken);
}

int32_t LuaSynthInterface::handSharedBuffer(const LuaTableReference* table)
{
    if (!table || !table->luaState)
        return 0;
    lua_State* L = table->luaState;
    const int top = lua_gettop(L);
    const int t = pushReferencedTable(L, table->reference, kRequestSharedBuffer);
    // The name is copied because the stack is reset before the module uses it.
    const std::string name = fieldText(L, t, "module");
    lua_getfield(L, t, "index");
    uint32_t index = 0;
    // The index field is optional and defaults to 0.
    if (!lua_isnil(L, -1)) {
        if (!lua_isnumber(L, -1))
            luaL_error(L, "bad field 'index' (number expected, got %s)", luaL_typename(L, -1));
        index = static_cast<uint32_t>(lua::detail::integerOf<int64_t>(lua_tonumber(L, -1)));
    }
    CModule* record = moduleNamed(name.c_str());
    if (!record) {
        lua_settop(L, top);
        return kNoModule;
    }
    // When subModule is set, the named module must host a nested Lua interface, and the buffer
    // goes to that interface's module of the given name.
    lua_getfield(L, t, "subModule");
    if (!lua_isnil(L, -1)) {
        const std::string subName = fieldText(L, t, "subModule");
        LuaSynthInterface* nested = nestedLuaInterface(record);
        record = nested ? nested->moduleNamed(subName.c_str()) : nullptr;
        if (!record) {
            lua_settop(L, top);
            return kNoModule;
        }
    }
    lua_getfield(L, t, "buffer");
    auto* buffer = lua::toObject<SharedBuffer>(L, -1);
    if (!buffer)
        luaL_error(L, "bad field 'buffer' (SharedBuffer expected, got %s)", luaL_typename(L, -1));
    // The stack is restored before the module is asked, so attachService runs with the caller's
    // stack depth.
    lua_settop(L, top);
    const int taken = record->attachService ? record->attachService(record, kServiceSharedBuffer, buffer, index) : 0;
    return attachAnswer(taken);
}

int32_t LuaSynthInterface::handGenericData(const LuaTableReference* table)
{
    if (!table || !table->luaState)
        return 0;
    lua_State* L = table->luaState;
    const int top = lua_gettop(L);
    const int t = pushReferencedTable(L, table->reference, kRequestGenericData);
    lua_getfield(L, t, "module");
    const int m = lua_gettop(L);
    lua_getfield(L, t, "data");
    const int d = lua_gettop(L);

    // The module of that name takes the data as a path payload.
    const auto deliver = [&](const std::string& name) -> int32_t {
        CModule* record = moduleNamed(name.c_str());
        if (!record)
            return kNoModule;
        if (!lua_istable(L, d))
            luaL_error(L, "bad field 'data' (table expected, got %s)", luaL_typename(L, d));
        if (std::strcmp(fieldText(L, d, "type"), "path") != 0)
            return kRefused;
        GenericPathData payload(fieldText(L, d, "path"));
        const int taken = record->attachService ? record->attachService(record, kServiceGenericData,
                                                                          static_cast<GenericData*>(&payload))
                                                : 0;
        lua_pushlstring(L, payload.errorMessage.data(), payload.errorMessage.size());
        lua_setfield(L, d, "errorMessage");
        return attachAnswer(taken);
    };

    int32_t result = kRefused;
    // lua_type is used rather than lua_isstring, so a number is not taken as a module name here.
    if (lua_type(L, m) == LUA_TSTRING) {
        result = deliver(lua_tostring(L, m));
    } else if (lua_istable(L, m)) {
        const int count = static_cast<int>(lua_objlen(L, m));
        // An empty table, or a module field of any other type, leaves the result as kRefused.
        if (count >= 1) {
            lua_rawgeti(L, m, 1);
            if (!lua_isstring(L, -1))
                luaL_error(L, "bad field 'module' (string expected at index 1, got %s)", luaL_typename(L, -1));
            const std::string first = lua_tostring(L, -1);
            if (count == 1) {
                result = deliver(first);
            } else {
                // A list names a chain of hosts: for {"host", "inner"}, the engine hosted by
                // "host" receives {data = data, module = {"inner"}} through its own
                // doSpecialRequest, so each level consumes one name.
                QelDSPInterfaceModule* host = asDspInterfaceModule(moduleNamed(first.c_str()));
                QelDSPInterface* engine = host ? host->hostedEngine() : nullptr;
                if (!engine) {
                    result = kNoModule;
                } else {
                    lua_createtable(L, 0, 2);
                    lua_pushvalue(L, d);
                    lua_setfield(L, -2, "data");
                    lua_createtable(L, count - 1, 0);
                    for (int i = 2; i <= count; ++i) {
                        lua_rawgeti(L, m, i);
                        lua_rawseti(L, -2, i - 1);
                    }
                    lua_setfield(L, -2, "module");
                    // luaL_ref pops the new table, which keeps the stack as it was before the
                    // nested call.
                    ReferenceGuard guard{L, luaL_ref(L, LUA_REGISTRYINDEX)};
                    LuaTableReference inner{L, guard.reference};
                    // The nested engine's answer is returned unchanged.
                    result = engine->doSpecialRequest(kRequestGenericData, &inner, nullptr);
                }
            }
        }
    }
    // Every value pushed by this request is dropped here, on each path that doesn't raise an
    // error.
    lua_settop(L, top);
    return result;
}

// Unknown codes return 0.
int32_t LuaSynthInterface::doSpecialRequest(int32_t code, void* data, uint64_t* length)
{
    switch (code) {
    case kRequestLoadState:
        return loadState(static_cast<const char*>(data));
    case kRequestSaveState:
        return saveState(static_cast<char*>(data), length);
    case kRequestApplyMessage:
        return applyMessage(static_cast<ParameterMessage*>(data));
    case kRequestQueryValue:
        return queryValue(static_cast<ParameterMessage*>(data));
    case kRequestReset:
        if (synth_)
            synth_->reset();
        return 0;
    case kRequestModuleId:
        return moduleId(static_cast<const char*>(data));
    case kRequestParameterId:
        return parameterId(static_cast<const ParameterLookup*>(data));
    case kRequestValueReports:
        if (!data || !guiWriter_)
            return 0;
        *static_cast<const BufferedGuiQueueWriter::Entry**>(data) = guiWriter_->entries();
        return static_cast<int32_t>(guiWriter_->count());
    case kRequestRegisterInState:
        return registerInState(static_cast<lua_State*>(data));
    case kRequestRegisterSubSynth: {
        const auto* type = static_cast<const SubSynthType*>(data);
        if (!type || !type->name)
            return -1;
        // Registering a name again replaces the earlier creator and destroyer; the functions are
        // stored even when null.
        subSynthCreators_[type->name] = type->create;
        subSynthDestroyers_[type->name] = type->destroy;
        return 0;
    }
    case kRequestRegisterGraphFunction:
        if (!data)
            return -1;
        return registerGraphFunction(static_cast<lua_State*>(data));
    case kRequestDataBlock:
        return handDataBlock(static_cast<const char*>(data), length);
    case kRequestSharedBuffer:
        return handSharedBuffer(static_cast<const LuaTableReference*>(data));
    case kRequestGenericData:
        return handGenericData(static_cast<const LuaTableReference*>(data));
    default:
        return 0;
    }
}

uint64_t* specialRequestLength(lua_State* L, int index, uint64_t& length) noexcept
{
    // A value that isn't a number gives null, meaning no length.
    if (lua_type(L, index) != LUA_TNUMBER)
        return nullptr;
    const lua_Number number = lua_tonumber(L, index);
    // Zero, negative numbers and NaN (for which > 0 is false) give 0. Large values are capped at
    // 9.0e18, below the uint64_t maximum, so the conversion stays defined; 1e20, for example,
    // becomes 9.0e18.
    length = number > 0 ? static_cast<uint64_t>(std::min<lua_Number>(number, 9.0e18)) : 0;
    return &length;
}

} // namespace qel
