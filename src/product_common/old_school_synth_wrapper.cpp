// OldSchoolSynthWrapper: engine forwarding, the conversion script's calls, the access table, the
// required outputs and the "oldSchoolSynthController" library.
#include "product_common/old_school_synth_wrapper.h"

#include "modular/parameter_message.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_guard.h"
#include "product_common/lua_synth_interface.h"
#include "product_common/qel_parameter_controller.h"

#include <cstring>
#include <string>
#include <vector>

namespace qel {

namespace {

// The global table in which the conversion script defines its functions. It is looked up again on
// every call.
constexpr const char* kConverterTable = "multiParameterConverter";
constexpr const char* kLibraryName = "oldSchoolSynthController";
// A preset text is never allowed to grow past this.
constexpr uint64_t kLargestPresetBuffer = uint64_t{1} << 30;

// Arguments: a converter function's name, then its arguments. Answers the function's results,
// none when the converter or the function is missing. Run protected: the lookups included.
int callConverterFunction(lua_State* L)
{
    // The name sits at index 1 and its arguments above it, so count - 1 arguments go to the
    // function.
    const int count = lua_gettop(L);
    lua_getglobal(L, kConverterTable);
    // Returning 0 gives the caller no results even with values left on the stack. A caller asking
    // for one result gets nil.
    if (!lua_istable(L, -1))
        return 0;
    lua_pushvalue(L, 1);
    lua_gettable(L, -2);
    if (!lua_isfunction(L, -1))
        return 0;
    // lua_replace pops the function into slot 1 over the name, then settop drops the table
    // beneath. For example, with ("getParameterCountForObject", interface), count is 2: the stack
    // becomes function, interface, and one argument is passed.
    lua_replace(L, 1);
    lua_settop(L, count);
    // lua_call is unprotected here. Its errors reach whoever called this function with lua_pcall.
    lua_call(L, count - 1, LUA_MULTRET);
    // After the call only the results remain, so the stack size is their count.
    return lua_gettop(L);
}

// Argument: a converter function's name. Answers the function or nil. Run protected.
int lookUpConverterFunction(lua_State* L)
{
    lua_getglobal(L, kConverterTable);
    if (!lua_istable(L, -1))
        return 0;
    lua_pushvalue(L, 1);
    lua_gettable(L, -2);
    // Answers the function or nothing. A lua_pcall asking for one result turns nothing into nil.
    return lua_isfunction(L, -1) ? 1 : 0;
}

LuaSynthInterface* accessInterface(lua_State* L)
{
    // Upvalue 1 is the light userdata bound by pushOldSchoolAccessTable. When it is null, each
    // access function answers nothing.
    return static_cast<LuaSynthInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
}

int32_t idArgument(lua_State* L, int index) { return lua::detail::integerOf<int32_t>(luaL_checknumber(L, index)); }

// getParameter(module id, parameter id) -> the controller position.
int accessGetParameter(lua_State* L)
{
    LuaSynthInterface* interface = accessInterface(L);
    if (!interface)
        return 0;
    const int32_t moduleId = idArgument(L, 1);
    const int32_t parameterId = idArgument(L, 2);
    double value = 0.0;
    // Negative ids skip the request and answer 0.
    if (moduleId >= 0 && parameterId >= 0) {
        ParameterMessage message;
        message.kind = kMessagePositionFloat;
        message.moduleId = moduleId;
        message.parameterId = parameterId;
        message.value.i = 0;
        interface->doSpecialRequest(LuaSynthInterface::kRequestQueryValue, &message, nullptr);
        // The engine may rewrite kind to report an integer position. The reply's kind decides
        // which member is read, and any other kind leaves 0.
        if (message.kind == kMessagePosition)
            value = message.value.i;
        else if (message.kind == kMessagePositionFloat)
            value = message.value.f;
    }
    lua_pushnumber(L, value);
    return 1;
}

// Shared by setParameter, which sends kMessagePositionFloat, and setDirectParameter, which sends
// kMessageValue.
int setValue(lua_State* L, int32_t kind)
{
    LuaSynthInterface* interface = accessInterface(L);
    if (!interface)
        return 0;
    const int32_t moduleId = idArgument(L, 1);
    const int32_t parameterId = idArgument(L, 2);
    // All three arguments are checked before the ids, so a missing value raises an error even when
    // an id is negative.
    const float value = static_cast<float>(luaL_checknumber(L, 3));
    // Negative ids are ignored without a request.
    if (moduleId < 0 || parameterId < 0)
        return 0;
    ParameterMessage message;
    message.kind = kind;
    message.moduleId = moduleId;
    message.parameterId = parameterId;
    message.value.f = value;
    interface->doSpecialRequest(LuaSynthInterface::kRequestApplyMessage, &message, nullptr);
    return 0;
}

int accessSetParameter(lua_State* L) { return setValue(L, kMessagePositionFloat); }
int accessSetDirectParameter(lua_State* L) { return setValue(L, kMessageValue); }

// getDirectParameter(module id, parameter id) -> the value in the parameter's units.
int accessGetDirectParameter(lua_State* L)
{
    LuaSynthInterface* interface = accessInterface(L);
    if (!interface)
        return 0;
    const int32_t moduleId = idArgument(L, 1);
    const int32_t parameterId = idArgument(L, 2);
    double value = 0.0;
    if (moduleId >= 0 && parameterId >= 0) {
        ParameterMessage message;
        message.kind = kMessageValue;
        message.moduleId = moduleId;
        message.parameterId = parameterId;
        message.value.f = 0.0f;
        interface->doSpecialRequest(LuaSynthInterface::kRequestQueryValue, &message, nullptr);
        // Read as a float, whatever kind the reply carries.
        value = message.value.f;
    }
    lua_pushnumber(L, value);
    return 1;
}

int accessGetModuleIdFromName(lua_State* L)
{
    LuaSynthInterface* interface = accessInterface(L);
    if (!interface)
        return 0;
    const char* name = luaL_checkstring(L, 1);
    const int32_t id = interface->doSpecialRequest(LuaSynthInterface::kRequestModuleId, const_cast<char*>(name), nullptr);
    // A negative answer means not found. The function then returns nothing, which the script sees
    // as nil.
    if (id < 0)
        return 0;
    lua_pushinteger(L, id);
    return 1;
}

int accessGetParameterIdFromName(lua_State* L)
{
    LuaSynthInterface* interface = accessInterface(L);
    if (!interface)
        return 0;
    ParameterLookup lookup{idArgument(L, 1), luaL_checkstring(L, 2)};
    const int32_t id = interface->doSpecialRequest(LuaSynthInterface::kRequestParameterId, &lookup, nullptr);
    if (id < 0)
        return 0;
    lua_pushinteger(L, id);
    return 1;
}

// There is no null terminator: pushOldSchoolAccessTable walks this array by its size, so it must
// not be handed to luaL_register.
constexpr luaL_Reg kAccessFunctions[] = {
    {"getParameter", luaGuarded<accessGetParameter>},
    {"setParameter", luaGuarded<accessSetParameter>},
    {"getDirectParameter", luaGuarded<accessGetDirectParameter>},
    {"setDirectParameter", luaGuarded<accessSetDirectParameter>},
    {"getModuleIdFromName", luaGuarded<accessGetModuleIdFromName>},
    {"getParameterIdFromName", luaGuarded<accessGetParameterIdFromName>},
};

OldSchoolSynthWrapper* libraryWrapper(lua_State* L)
{
    // The pointer is stored under kInstanceKey by the register request in doSpecialRequest. Before
    // that request this answers null, and the library functions do nothing.
    lua_getfield(L, LUA_REGISTRYINDEX, OldSchoolSynthWrapper::kInstanceKey);
    auto* wrapper = static_cast<OldSchoolSynthWrapper*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return wrapper;
}

int libraryLoadInternalPreset(lua_State* L)
{
    OldSchoolSynthWrapper* wrapper = libraryWrapper(L);
    // The argument is checked even without a wrapper, so a non-string raises an error either way.
    const char* text = luaL_checkstring(L, 1);
    if (wrapper)
        wrapper->doSpecialRequest(LuaSynthInterface::kRequestLoadState, const_cast<char*>(text), nullptr);
    return 0;
}

// A text longer than the first buffer is tried again in a buffer twice as large, so that a large
// preset is saved rather than lost.
int librarySaveInternalPreset(lua_State* L)
{
    OldSchoolSynthWrapper* wrapper = libraryWrapper(L);
    if (!wrapper)
        return 0;
    LuaSynthInterface* interface = wrapper->interface();
    // Capacities double from kPresetBufferSize until they pass kLargestPresetBuffer. A request
    // answer of 0 means the state fit.
    for (uint64_t capacity = OldSchoolSynthWrapper::kPresetBufferSize; capacity <= kLargestPresetBuffer;
         capacity *= 2) {
        std::vector<char> buffer(static_cast<std::size_t>(capacity), '\0');
        uint64_t length = capacity;
        if (wrapper->doSpecialRequest(LuaSynthInterface::kRequestSaveState, buffer.data(), &length) == 0) {
            // The buffer starts zeroed and lua_pushstring stops at the first zero byte, so a
            // shorter text ends properly. Without an engine, doSpecialRequest answers 0 and an
            // empty string comes back.
            lua_pushstring(L, buffer.data());
            return 1;
        }
        // Without a graph no buffer helps.
        if (!interface || !interface->synth())
            return 0;
    }
    // Reached when even the largest buffer was too small; the script then gets nothing.
    return 0;
}

int librarySoftReset(lua_State* L)
{
    if (OldSchoolSynthWrapper* wrapper = libraryWrapper(L))
        wrapper->doSpecialRequest(LuaSynthInterface::kRequestReset, nullptr, nullptr);
    return 0;
}

constexpr luaL_Reg kLibraryFunctions[] = {
    {"loadInternalPreset", luaGuarded<libraryLoadInternalPreset>},
    {"saveInternalPreset", luaGuarded<librarySaveInternalPreset>},
    {"softReset", luaGuarded<librarySoftReset>},
    {nullptr, nullptr},
};

} // namespace

void pushOldSchoolAccessTable(lua_State* L, LuaSynthInterface* interface)
{
    // Sized for the six access functions, so the fields go in without the table growing.
    lua_createtable(L, 0, static_cast<int>(std::size(kAccessFunctions)));
    for (const luaL_Reg& function : kAccessFunctions) {
        // Each closure gets the interface as its one upvalue, which accessInterface reads back.
        lua_pushlightuserdata(L, interface);
        lua_pushcclosure(L, function.func, 1);
        lua_setfield(L, -2, function.name);
    }
}

OldSchoolSynthWrapper::OldSchoolSynthWrapper(LuaSynthInterface* interface, lua_State* L)
    : interface_(interface), luaState_(L)
{
    // Made once: pushing a C function creates a closure, which the audio thread's bulk pushes
    // must not allocate for every piece.
    if (luaState_) {
        // luaL_ref stores the function in the registry and answers the key that
        // pushConverterFunction reads back with lua_rawgeti.
        lua_pushcfunction(luaState_, lookUpConverterFunction);
        lookUpReference_ = luaL_ref(luaState_, LUA_REGISTRYINDEX);
    }
    // The engine is initialised at the starting rate first, because readRequiredOutputs resolves
    // names through it.
    if (interface_)
        interface_->initialize(kInitialSampleRate);
    handAccessTable();
    readRequiredOutputs();
}

OldSchoolSynthWrapper::~OldSchoolSynthWrapper()
{
    // A zero rate marks a released engine, so release is not called a second time here.
    if (interface_ && sampleRate_ != 0.0f)
        interface_->release();
}

bool OldSchoolSynthWrapper::pushConverterFunction(const char* name)
{
    // Without a stored lookup function, no converter can be found.
    if (!luaState_ || lookUpReference_ == LUA_NOREF || lookUpReference_ == LUA_REFNIL
        || !lua_checkstack(luaState_, 8))
        return false;
    lua_rawgeti(luaState_, LUA_REGISTRYINDEX, lookUpReference_);
    lua_pushstring(luaState_, name);
    // The lookup runs protected, so a script error during the table access is caught. On failure,
    // or when the result is not a function, the single result (error or nil) is popped and the
    // stack is as before.
    if (lua_pcall(luaState_, 1, 1, 0) != 0 || !lua_isfunction(luaState_, -1)) {
        lua_pop(luaState_, 1);
        return false;
    }
    // On success two values stay pushed: the function, and the interface as its first argument.
    // Callers must pop them.
    lua_pushlightuserdata(luaState_, interface_);
    return true;
}

void OldSchoolSynthWrapper::handAccessTable()
{
    if (!luaState_ || !lua_checkstack(luaState_, 8))
        return;
    lua_State* L = luaState_;
    const int top = lua_gettop(L);
    // The stack is built as callConverterFunction, the script function's name, the interface, then
    // a helper function with the interface as its argument.
    lua_pushcfunction(L, callConverterFunction);
    lua_pushstring(L, "initOldSchoolParametersForObject");
    lua_pushlightuserdata(L, interface_);
    // Captures nothing, so it converts to a plain C function.
    lua_pushcfunction(L, [](lua_State* S) {
        pushOldSchoolAccessTable(S, static_cast<LuaSynthInterface*>(lua_touserdata(S, 1)));
        return 1;
    });
    lua_pushlightuserdata(L, interface_);
    // The first call replaces the last two values with the access table. The second then calls
    // initOldSchoolParametersForObject(interface, access table). If the first call fails, its
    // error is left and the second is skipped; settop clears the stack either way.
    if (lua_pcall(L, 1, 1, 0) == 0)
        lua_pcall(L, 3, 0, 0);
    lua_settop(L, top);
}

double OldSchoolSynthWrapper::callConverterNumber(const char* name, double fallback)
{
    if (!luaState_ || !lua_checkstack(luaState_, 8))
        return fallback;
    lua_State* L = luaState_;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, callConverterFunction);
    lua_pushstring(L, name);
    lua_pushlightuserdata(L, interface_);
    double result = fallback;
    // A missing function yields nil; a missing function, an error or a non-number all give the
    // fallback.
    if (lua_pcall(L, 2, 1, 0) == 0 && lua_isnumber(L, -1))
        result = lua_tonumber(L, -1);
    lua_settop(L, top);
    return result;
}

void OldSchoolSynthWrapper::readRequiredOutputs()
{
    if (!luaState_ || !lua_checkstack(luaState_, 16))
        return;
    lua_State* L = luaState_;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, callConverterFunction);
    lua_pushstring(L, "getRequiredOldSchoolOutputFloatForObject");
    lua_pushlightuserdata(L, interface_);
    // The script answers a list of entries {module, parameter, value}. An error, a non-table or an
    // empty list leaves no outputs.
    if (lua_pcall(L, 2, 1, 0) != 0 || !lua_istable(L, -1) || lua_objlen(L, -1) == 0) {
        lua_settop(L, top);
        return;
    }
    const int list = lua_gettop(L);
    const int count = static_cast<int>(lua_objlen(L, list));
    // The three vectors are sized to the list, so output k stands for entry k + 1 however many
    // entries fail to resolve.
    outputValues_.assign(static_cast<std::size_t>(count), 0.0f);
    outputModuleIds_.assign(static_cast<std::size_t>(count), 0);
    outputParameterIds_.assign(static_cast<std::size_t>(count), 0);
    for (int i = 1; i <= count; ++i) {
        // Drops the previous entry and its three fields before the next entry is read.
        lua_settop(L, list);
        lua_rawgeti(L, list, i);
        if (!lua_istable(L, -1))
            continue;
        const int entry = lua_gettop(L);
        lua_rawgeti(L, entry, 1); // entry + 1
        lua_rawgeti(L, entry, 2); // entry + 2
        lua_rawgeti(L, entry, 3); // entry + 3
        bool resolved = true;
        int32_t moduleId = 0;
        bool moduleKnown = false;
        // A module given by name is resolved through the engine. A failed lookup also prevents the
        // parameter's name lookup.
        if (lua_type(L, entry + 1) == LUA_TSTRING) {
            moduleId = doSpecialRequest(LuaSynthInterface::kRequestModuleId,
                                        const_cast<char*>(lua_tostring(L, entry + 1)), nullptr);
            resolved = moduleId >= 0;
            moduleKnown = resolved;
        } else if (lua_type(L, entry + 1) == LUA_TNUMBER) {
            moduleId = lua::detail::integerOf<int32_t>(lua_tonumber(L, entry + 1));
            moduleKnown = true;
        }
        int32_t parameterId = 0;
        bool parameterKnown = false;
        if (resolved && lua_type(L, entry + 2) == LUA_TSTRING) {
            // The parameter name is looked up inside the resolved module. Module 0 is used when no
            // module was given, and such an entry is skipped just below anyway.
            ParameterLookup lookup{moduleKnown ? moduleId : 0, lua_tostring(L, entry + 2)};
            parameterId = doSpecialRequest(LuaSynthInterface::kRequestParameterId, &lookup, nullptr);
            resolved = parameterId >= 0;
            parameterKnown = resolved;
        } else if (lua_type(L, entry + 2) == LUA_TNUMBER) {
            parameterId = lua::detail::integerOf<int32_t>(lua_tonumber(L, entry + 2));
            parameterKnown = true;
        }
        // Unresolved entries keep ids 0 and value 0, which no report matches.
        if (!resolved || !moduleKnown || !parameterKnown)
            continue;
        const auto k = static_cast<std::size_t>(i - 1);
        outputModuleIds_[k] = moduleId;
        outputParameterIds_[k] = parameterId;
        // A missing or non-number start value leaves 0 until a report arrives.
        if (lua_type(L, entry + 3) == LUA_TNUMBER)
            outputValues_[k] = static_cast<float>(lua_tonumber(L, entry + 3));
    }
    lua_settop(L, top);
}

bool OldSchoolSynthWrapper::initialize(float sampleRate)
{
    // Only a changed rate re-initialises the engine, after which the script receives a fresh
    // access table.
    if (interface_ && sampleRate != sampleRate_) {
        interface_->initialize(sampleRate);
        handAccessTable();
        sampleRate_ = sampleRate;
    }
    return true;
}

void OldSchoolSynthWrapper::release()
{
    if (interface_ && sampleRate_ != 0.0f) {
        interface_->release();
        // Zero marks the engine as released, for the destructor and for setSampleRate.
        sampleRate_ = 0.0f;
    }
}

int OldSchoolSynthWrapper::getParameterCount()
{
    // A missing function or a non-number answer gives 0 parameters.
    return lua::detail::integerOf<int>(callConverterNumber("getParameterCountForObject", 0.0));
}

int OldSchoolSynthWrapper::getExportedParameterCount()
{
    return lua::detail::integerOf<int>(callConverterNumber("getExportedParameterCountForObject", 0.0));
}

float OldSchoolSynthWrapper::getParameter(int index)
{
    if (!luaState_ || !lua_checkstack(luaState_, 8))
        return 0.0f;
    lua_State* L = luaState_;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, callConverterFunction);
    lua_pushstring(L, "getOldSchoolParameterForObject");
    lua_pushlightuserdata(L, interface_);
    // The host's index is 0-based and the script's 1-based, so index 0 asks for parameter 1.
    lua_pushinteger(L, index + 1);
    float result = 0.0f;
    if (lua_pcall(L, 3, 1, 0) == 0 && lua_isnumber(L, -1))
        result = static_cast<float>(lua_tonumber(L, -1));
    lua_settop(L, top);
    return result;
}

void OldSchoolSynthWrapper::setParameter(int index, float value)
{
    if (!luaState_ || !lua_checkstack(luaState_, 8))
        return;
    lua_State* L = luaState_;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, callConverterFunction);
    lua_pushstring(L, "setOldSchoolParameterForObject");
    lua_pushlightuserdata(L, interface_);
    lua_pushinteger(L, index + 1);
    lua_pushnumber(L, value);
    // Errors are ignored; settop removes the error object with everything else.
    lua_pcall(L, 4, 0, 0);
    lua_settop(L, top);
}

int OldSchoolSynthWrapper::getOutputFloatCount() { return static_cast<int>(outputValues_.size()); }

float OldSchoolSynthWrapper::getOutputFloat(int index)
{
    // An index out of range answers 0, as do the two id lookups below.
    return index >= 0 && static_cast<std::size_t>(index) < outputValues_.size()
               ? outputValues_[static_cast<std::size_t>(index)]
               : 0.0f;
}

int32_t OldSchoolSynthWrapper::outputModuleId(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < outputModuleIds_.size()
               ? outputModuleIds_[static_cast<std::size_t>(index)]
               : 0;
}

int32_t OldSchoolSynthWrapper::outputParameterId(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < outputParameterIds_.size()
               ? outputParameterIds_[static_cast<std::size_t>(index)]
               : 0;
}

void OldSchoolSynthWrapper::setSampleRate(float sampleRate)
{
    // A released engine takes its rate from the next initialise.
    if (!interface_ || sampleRate_ == 0.0f)
        return;
    if (sampleRate != sampleRate_) {
        interface_->setSampleRate(sampleRate);
        sampleRate_ = sampleRate;
    } else {
        // The same rate resets the engine instead of changing its rate.
        interface_->doSpecialRequest(LuaSynthInterface::kRequestReset, nullptr, nullptr);
    }
}

bool OldSchoolSynthWrapper::process(MidiEventList* midiIn, MidiEventList* midiOut, float** inputs, float** outputs,
                                    int frames, int inputCount, int outputCount, const HostTransport* transport)
{
    if (!interface_)
        return true;
    const bool result =
        interface_->process(midiIn, midiOut, inputs, outputs, frames, inputCount, outputCount, transport);
    // Without required outputs there is nothing to match the reports against.
    if (outputValues_.empty())
        return result;
    const BufferedGuiQueueWriter::Entry* reports = nullptr;
    // The engine points reports at its list and answers how many entries it holds. A null list
    // ends the scan.
    const int32_t count = interface_->doSpecialRequest(LuaSynthInterface::kRequestValueReports, &reports, nullptr);
    for (int32_t r = 0; r < count && reports; ++r) {
        const BufferedGuiQueueWriter::Entry& report = reports[r];
        // Each report updates only the first output with its module and parameter. The cost grows
        // with reports times outputs.
        for (std::size_t k = 0; k < outputValues_.size(); ++k) {
            if (outputModuleIds_[k] == report.moduleId && outputParameterIds_[k] == report.parameterIndex) {
                outputValues_[k] = report.value;
                break;
            }
        }
    }
    return result;
}

QelDSPInterface* OldSchoolSynthWrapper::getWrappedInterface() { return interface_; }

int32_t OldSchoolSynthWrapper::doSpecialRequest(int32_t code, void* data, uint64_t* length)
{
    // This request is handled here, not forwarded: it stores this wrapper in the state's registry
    // for libraryWrapper and installs the library table.
    if (code == LuaSynthInterface::kRequestRegisterInState && data) {
        auto* L = static_cast<lua_State*>(data);
        lua_pushlightuserdata(L, this);
        lua_setfield(L, LUA_REGISTRYINDEX, kInstanceKey);
        luaL_register(L, kLibraryName, kLibraryFunctions);
        lua_pop(L, 1);
        return 0;
    }
    // Without an engine, every other request answers 0.
    return interface_ ? interface_->doSpecialRequest(code, data, length) : 0;
}

void OldSchoolSynthWrapper::setChangedParameters(int first, int count, QelParameterControllerInterface* controller,
                                                 std::atomic<float>* lastValues)
{
    if (!controller || !lastValues || count <= 0 || !pushConverterFunction("setOldSchoolParameterForObject"))
        return;
    lua_State* L = luaState_;
    // The function alone remains at the top, and its index is kept for copying.
    lua_pop(L, 1); // the interface, pushed again per call
    const int function = lua_gettop(L);
    for (int i = first; i < first + count; ++i) {
        const float value = controller->getParameter(i);
        // Only parameters whose controller value differs from the last one sent are passed on.
        // Both the controller and lastValues are indexed by the absolute parameter number i.
        if (value == lastValues[i].load(std::memory_order_relaxed))
            continue;
        lastValues[i].store(value, std::memory_order_relaxed);
        // lua_pcall consumes the function it calls, so a copy is pushed for each call.
        lua_pushvalue(L, function);
        lua_pushlightuserdata(L, interface_);
        lua_pushinteger(L, i + 1);
        lua_pushnumber(L, value);
        // An error of one parameter stops nothing: this runs on the audio thread.
        if (lua_pcall(L, 3, 0, 0) != 0)
            recordPushError();
    }
    // Removes the function, leaving the stack as it was before pushConverterFunction.
    lua_settop(L, function - 1);
}

void OldSchoolSynthWrapper::setFlaggedParameters(int first, int count, std::atomic<float>* values,
                                                 std::atomic<uint8_t>* flags)
{
    if (!values || !flags || count <= 0 || !pushConverterFunction("setOldSchoolParameterForObject"))
        return;
    lua_State* L = luaState_;
    lua_pop(L, 1);
    const int function = lua_gettop(L);
    for (int i = first; i < first + count; ++i) {
        if (!flags[i].load(std::memory_order_relaxed))
            continue;
        // The flag is cleared before the call, so a flag set again meanwhile is seen on the next
        // pass. The value is read at the moment it is pushed.
        flags[i].store(0, std::memory_order_relaxed);
        lua_pushvalue(L, function);
        lua_pushlightuserdata(L, interface_);
        lua_pushinteger(L, i + 1);
        lua_pushnumber(L, values[i].load(std::memory_order_relaxed));
        if (lua_pcall(L, 3, 0, 0) != 0)
            recordPushError();
    }
    lua_settop(L, function - 1);
}

void OldSchoolSynthWrapper::recordPushError() noexcept
{
    lua_State* L = luaState_;
    // Only the first error is kept until takePushError clears it; later ones are dropped.
    if (!pushErrorRecorded_.load(std::memory_order_acquire)) {
        // Only the type is checked, so a number used as an error object gets the fallback text.
        const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(error object is not a string)";
        std::size_t n = 0;
        // Copies at most sizeof pushError_ - 1 bytes and always ends with a zero byte.
        for (; message[n] && n + 1 < sizeof pushError_; ++n)
            pushError_[n] = message[n];
        pushError_[n] = 0;
        pushErrorRecorded_.store(true, std::memory_order_release);
    }
    // The error object is popped whether or not it was kept.
    lua_pop(L, 1);
}

bool OldSchoolSynthWrapper::takePushError(char* text, std::size_t capacity) noexcept
{
    if (!pushErrorRecorded_.load(std::memory_order_acquire))
        return false;
    // A null text or a zero capacity only clears the recorded error.
    if (text && capacity) {
        std::size_t n = 0;
        // Truncates to capacity - 1 bytes: capacity 4 copies three bytes and the zero.
        for (; pushError_[n] && n + 1 < capacity; ++n)
            text[n] = pushError_[n];
        text[n] = 0;
    }
    pushErrorRecorded_.store(false, std::memory_order_release);
    return true;
}

} // namespace qel
