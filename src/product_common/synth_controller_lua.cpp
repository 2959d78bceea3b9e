// The functions of the Lua library "synth": parameters, shared slots, injected MIDI, engine
// output values, special requests, the safe-context protocol and metering options.
#include "product_common/synth_controller_lua.h"

#include "platform/threads.h"
#include "product_common/lua_guard.h"
#include "product_common/lua_state.h"
#include "product_common/lua_synth_interface.h"
#include "product_common/midi_map.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_common/qel_dsp_interface.h"
#include "product_common/qel_parameter_controller.h"
#include "product_common/qel_synth_controller.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qel {

namespace {

// luaL_error does not return, so the reference is only ever formed from a non-null owner. The
// owner is cast to the controller without a type check.
QelSynthController& controllerOf(lua_State* L)
{
    auto* controller = static_cast<QelSynthController*>(getLuaStateOwner(L));
    if (!controller)
        luaL_error(L, "No synth controller is associated to this Lua state.");
    return *controller;
}

// A 1-based parameter number where 0 counts as 1; 0 for anything below.
uint64_t parameterNumber(lua_State* L, int index)
{
    // For example, -3 gives 0, which callers treat as no parameter; 0 and 1 both give 1; 7 gives
    // 7.
    const lua_Integer number = luaL_checkinteger(L, index);
    if (number < 0)
        return 0;
    return number == 0 ? 1 : static_cast<uint64_t>(number);
}

// Pushes pending values to the engine, then reads the engine's values back over first..last and
// adopts each one that differs. An adopted value that lies in the controller range is also
// forwarded, inside a SilentChangeScope, and the parameter's flag, which setParameter may have
// set, is cleared.
int luaRefreshParameters(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    const lua_Integer first = luaL_optinteger(L, 1, 1);
    const lua_Integer last = luaL_optinteger(L, 2, static_cast<lua_Integer>(c.parameterCount));
    c.pushParametersToDSP();
    // The push happens even without an engine; only the read-back needs one.
    if (!c.dsp)
        return 0;
    SilentChangeScope silent(c.parameterController);
    // With 8 parameters, refreshParameters(0, 100) walks 1 to 8, while a first above last walks
    // nothing.
    const lua_Integer from = std::max<lua_Integer>(first, 1);
    const lua_Integer to = std::min<lua_Integer>(last, static_cast<lua_Integer>(c.parameterCount));
    for (lua_Integer p = from; p <= to; ++p) {
        const float value = c.dsp->getParameter(static_cast<int>(p - 1));
        if (value != c.values[p - 1]) {
            c.values[p - 1] = value;
            // p is 1-based here, so p <= controllerCount covers the same parameters as p <
            // controllerCount in the 0-based setParameter.
            if (static_cast<uint64_t>(p) <= c.controllerCount && c.parameterController)
                c.parameterController->setParameter(static_cast<int>(p - 1), value);
            c.flags[p - 1] = 0;
        }
    }
    return 0;
}

int luaReset(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    // Inside the safe context the reset is only recorded in pendingReset; outside it, the engine
    // is reset at once by setting its sample rate again.
    if (c.isInSafeContext())
        c.pendingReset = true;
    else if (c.dsp)
        c.dsp->setSampleRate(c.sampleRate.load());
    return 0;
}

int luaTimestamp(lua_State* L)
{
    lua_pushnumber(L, performanceCounterSeconds());
    return 1;
}

int luaStartupTimestamp(lua_State* L)
{
    lua_pushnumber(L, controllerOf(L).startupTime);
    return 1;
}

// p must lie in 1..parameterCount. Parameters up to controllerCount come from the parameter
// controller when there is one, and the rest come from values.
float storedParameter(QelSynthController& c, uint64_t p)
{
    if (p <= c.controllerCount && c.parameterController)
        return c.parameterController->getParameter(static_cast<int>(p - 1));
    return c.values[p - 1];
}

int luaGetParameter(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    // Reads the last argument, so getParameter(x, 3) asks for parameter 3. With no arguments it
    // checks argument 1, which raises an error.
    const uint64_t p = parameterNumber(L, std::max(lua_gettop(L), 1));
    if (p < 1 || p > c.parameterCount) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushnumber(L, storedParameter(c, p));
    return 1;
}

int luaGetAllParameters(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    lua_createtable(L, static_cast<int>(c.parameterCount), 0);
    for (uint64_t p = 1; p <= c.parameterCount; ++p) {
        lua_pushnumber(L, storedParameter(c, p));
        lua_rawseti(L, -2, static_cast<int>(p));
    }
    return 1;
}

// Shared by both setters: silent decides whether the controller's change runs inside a
// SilentChangeScope. The engine gets the value directly while the synth is stopped, or when
// immediate is asked for inside the safe context; otherwise a later pushParametersToDSP carries
// it.
void setParameter(lua_State* L, bool silent)
{
    QelSynthController& c = controllerOf(L);
    const uint64_t number = parameterNumber(L, 1);
    const float value = static_cast<float>(luaL_checknumber(L, 2));
    const bool immediate = lua_toboolean(L, 3) != 0;
    // Arguments 2 and 3 were still checked before a negative number is dropped.
    if (number < 1)
        return;
    // From here p is 0-based, so parameter 1 is index 0.
    const uint64_t p = number - 1;
    if (p < c.controllerCount && c.parameterController) {
        SilentChangeScope scope(silent ? c.parameterController : nullptr);
        c.parameterController->setParameter(static_cast<int>(p), value);
    } else if (p < c.parameterCount) {
        c.values[p] = value;
        // The flag is set only while the synth runs; when it is stopped, the direct engine write
        // below covers the change.
        if (c.running.load())
            c.flags[p] = 1;
    } else {
        return; // no such parameter
    }
    if (c.dsp && (!c.running.load() || (immediate && c.isInSafeContext())))
        c.dsp->setParameter(static_cast<int>(p), value);
}

int luaSetParameter(lua_State* L)
{
    setParameter(L, false);
    return 0;
}

int luaSetParameterWithoutAutomation(lua_State* L)
{
    setParameter(L, true);
    return 0;
}

// Takes a 0-based index, so beginParameterChange(0) addresses the parameter that setParameter
// calls 1. Out-of-range indexes are ignored.
int luaBeginParameterChange(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    const lua_Integer index = luaL_checkinteger(L, 1);
    if (index >= 0 && static_cast<uint64_t>(index) < c.controllerCount && c.parameterController)
        c.parameterController->beginParameterChange(static_cast<int>(index));
    return 0;
}

int luaEndParameterChange(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    // A missing or non-number argument means index 0.
    const lua_Integer index = lua_isnumber(L, 1) ? lua_tointeger(L, 1) : 0;
    if (index >= 0 && static_cast<uint64_t>(index) < c.controllerCount && c.parameterController)
        c.parameterController->endParameterChange(static_cast<int>(index));
    return 0;
}

int slotIndex(lua_State* L)
{
    // Clamps to -1..1e6 before narrowing, so 1e300 becomes 1000000 and fails the range check
    // instead of overflowing int. Fractions truncate toward zero: 2.9 gives slot 2 and -0.5 gives
    // slot 0.
    return lua_isnumber(L, 1) ? static_cast<int>(std::clamp<lua_Number>(lua_tonumber(L, 1), -1.0, 1e6)) : 0;
}

int luaGetDSPAtomicSlot(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    const int index = slotIndex(L);
    // Any argument count other than one answers 0 instead of raising an error.
    const bool valid = lua_gettop(L) == 1 && index >= 0 && index < DspAtomicSlots::kCount;
    lua_pushnumber(L, valid ? c.slots.get(index) : 0.0f);
    return 1;
}

int luaSetDSPAtomicSlot(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    const int index = slotIndex(L);
    // Does nothing unless there are exactly two arguments and a valid index. A non-number value is
    // stored as 0 by lua_tonumber.
    if (lua_gettop(L) != 2 || index < 0 || index >= DspAtomicSlots::kCount)
        return 0;
    const float value = static_cast<float>(lua_tonumber(L, 2));
    std::atomic<float>& slot = c.slots.slot[index];
    float seen = slot.load(std::memory_order_relaxed);
    while (!slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
    return 0;
}

uint32_t lowByte(lua_State* L, int index)
{
    // Keeps the low eight bits, so 0x190 and 0x90 give the same byte; a non-integer raises an
    // error.
    return static_cast<uint32_t>(luaL_checkinteger(L, index)) & 0xFFu;
}

int luaInjectMIDI(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    // Arguments after the last full group of four are ignored. An error in a later group leaves
    // the earlier groups already injected.
    const int groups = lua_gettop(L) / 4;
    for (int g = 0; g < groups; ++g) {
        const int at = g * 4 + 1;
        // Packs the bytes low to high: 0x90, 60, 100 gives 0x643C90. The fourth argument goes to
        // injectMidi as its second argument, and the third is 0.
        const uint32_t message = lowByte(L, at) | (lowByte(L, at + 1) << 8) | (lowByte(L, at + 2) << 16);
        c.injectMidi(message, luaL_checknumber(L, at + 3), 0.0f);
    }
    return 0;
}

int luaInjectMIDISpecial(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    const int groups = lua_gettop(L) / 4;
    for (int g = 0; g < groups; ++g) {
        const int at = g * 4 + 1;
        // Puts 0xF0 in the low byte with two bytes above it: 1, 2 gives 0x0201F0, and the third
        // argument travels as the float value.
        const uint32_t message = 0xF0u | (lowByte(L, at) << 8) | (lowByte(L, at + 1) << 16);
        const float value = static_cast<float>(luaL_checknumber(L, at + 2));
        c.injectMidi(message, luaL_checknumber(L, at + 3), value);
    }
    return 0;
}

int luaSkipInjectedMIDI(lua_State* L)
{
    controllerOf(L).skipInjectedMidi(0.0);
    return 0;
}

int luaGetSamplingRate(lua_State* L)
{
    lua_pushnumber(L, controllerOf(L).sampleRate.load());
    return 1;
}

int luaIsInSafeContext(lua_State* L)
{
    lua_pushboolean(L, controllerOf(L).isInSafeContext());
    return 1;
}

// Builds the map at most once per controller. It is fully built and cleared before the release
// store publishes it, so an acquire load elsewhere sees a complete map.
int luaEnableMIDILinks(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    MidiMap* map = c.midiMap.load(std::memory_order_acquire);
    if (!map) {
        map = new MidiMap;
        map->clear();
        // The audio thread walks the links only while it holds the process flag; a parked side
        // cannot take it until the parking thread, which holds the Lua lock, lets it go.
        map->setFreeGate(
            [](const void* owner) {
                return static_cast<const QelSynthController*>(owner)->processFlag.load(std::memory_order_acquire) ==
                       QelSynthController::kParked;
            },
            &c);
        c.midiMap.store(map, std::memory_order_release);
    }
    // Looked up by global name, so if the script has replaced synth with a non-table, no field is
    // set.
    lua_getglobal(L, "synth");
    if (lua_istable(L, -1)) {
        pushMidiMap(L, map);
        lua_setfield(L, -2, "midiMapController");
    }
    lua_pop(L, 1);
    return 0;
}

int luaGetSynthOutputFloat(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    const lua_Integer index = luaL_checkinteger(L, 1);
    // Out-of-range indexes raise an error here, whereas getParameter answers nil.
    if (index < 1 || static_cast<uint64_t>(index) > c.outputFloatCount)
        return luaL_error(L, "Bad synth state index: %d, should be between 1 and %d", static_cast<int>(index),
                          static_cast<int>(c.outputFloatCount));
    // Reading one output clears only that output's changed flag.
    c.outputChanged[index - 1] = 0;
    lua_pushnumber(L, c.outputFloats[index - 1]);
    return 1;
}

int luaOutputFloatsChanged(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    bool changed = false;
    // Stops at the first set flag and clears none.
    for (uint64_t i = 0; i < c.outputFloatCount && !changed; ++i)
        changed = c.outputChanged[i] != 0;
    lua_pushboolean(L, changed);
    return 1;
}

int luaGetAllOutputFloats(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    // When the last argument is a table, that same table is refilled and returned, so a script can
    // reuse one table on each call; otherwise a new table is made. Every changed flag is cleared.
    if (lua_gettop(L) > 0 && lua_istable(L, -1))
        lua_pushvalue(L, -1);
    else
        lua_createtable(L, static_cast<int>(c.outputFloatCount), 0);
    for (uint64_t i = 0; i < c.outputFloatCount; ++i) {
        lua_pushnumber(L, c.outputFloats[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
        c.outputChanged[i] = 0;
    }
    return 1;
}

int luaDebugPrint(lua_State* L)
{
    const int count = lua_gettop(L);
    std::string line;
    // Converts each argument with the global tostring and joins the results with no separator. A
    // tostring result that is not a string adds nothing, and no arguments give an empty line.
    for (int i = 1; i <= count; ++i) {
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        if (text)
            line.append(text, length);
        lua_pop(L, 1);
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    return 0;
}

int luaSetSoftClipping(lua_State* L)
{
    // Any truthy argument enables clipping; nil, false or no argument disables it.
    controllerOf(L).softClip.store(lua_toboolean(L, 1) != 0);
    return 0;
}

// Table arguments travel as a registry reference that lives for the request only.
class RequestData {
public:
    // Userdata gives its address, a table a reference held in table_, and a string or number its
    // text (lua_tostring turns a number into a string in place on the stack). Any other type, nil
    // included, gives null.
    RequestData(lua_State* L, int index) : L_(L)
    {
        switch (lua_type(L, index)) {
        case LUA_TLIGHTUSERDATA:
        case LUA_TUSERDATA:
            pointer_ = lua_touserdata(L, index);
            break;
        case LUA_TTABLE:
            lua_pushvalue(L, index);
            table_.luaState = L;
            // luaL_ref pops the copy pushed above, so the stack ends as it began.
            table_.reference = luaL_ref(L, LUA_REGISTRYINDEX);
            pointer_ = &table_;
            break;
        case LUA_TSTRING:
        case LUA_TNUMBER:
            pointer_ = const_cast<char*>(lua_tostring(L, index));
            break;
        default:
            break;
        }
    }
    ~RequestData()
    {
        // Only the table case holds a registry reference to release.
        if (pointer_ == &table_)
            luaL_unref(L_, LUA_REGISTRYINDEX, table_.reference);
    }
    RequestData(const RequestData&) = delete;
    RequestData& operator=(const RequestData&) = delete;

    void* pointer() const noexcept { return pointer_; }

private:
    lua_State* L_;
    LuaTableReference table_{nullptr, LUA_NOREF};
    void* pointer_ = nullptr;
};

// The engine's answer to a request of the script. Unlike the controller's DoSpecialRequest, a Lua
// error of the request (a table field of the wrong type) travels on to the script's protected
// call: swallowed, it would leave that call broken. Lua raises its errors as a pointer to its own
// jump record, which only a pointer handler matches; native exceptions are reported as there.
int32_t requestKeepingLuaErrors(QelSynthController& c, int32_t code, void* data, uint64_t* length)
{
    if (!c.dsp)
        return 0;
    try {
        return c.dsp->doSpecialRequest(code, data, length);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in QelSynthController - DoSpecialRequest: %s\n", e.what());
    } catch (void*) {
        throw;
    } catch (...) {
        std::fputs("Unknown exception in QelSynthController - DoSpecialRequest.\n", stderr);
    }
    // Every native exception caught above is reported and answers 0.
    return 0;
}

int luaSpecialRequest(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    const int32_t code = static_cast<int32_t>(luaL_checkinteger(L, 1));
    // These requests read their data as a table's reference: anything else would be read as one.
    if ((code == LuaSynthInterface::kRequestSharedBuffer || code == LuaSynthInterface::kRequestGenericData) &&
        !lua_istable(L, 2)) {
        lua_pushinteger(L, 0);
        return 1;
    }
    // data lives until this function returns, so a table reference stays valid for the whole
    // request.
    RequestData data(L, 2);
    uint64_t length = 0;
    uint64_t* const lengthPointer = specialRequestLength(L, 3, length);
    lua_pushinteger(L, requestKeepingLuaErrors(c, code, data.pointer(), lengthPointer));
    return 1;
}

// The request works on a buffer holding the text (if any) with room for its answer; *length is
// the buffer's capacity. The answer is *length bytes when the request shortened it, else the
// buffer up to its first zero byte.
int luaSpecialRequestReturningString(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    const int32_t code = static_cast<int32_t>(luaL_checkinteger(L, 1));
    std::size_t textLength = 0;
    const char* text = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &textLength) : nullptr;
    // The buffer is at least kPresetBufferSize bytes and always one byte longer than the text, so
    // the text is followed by a zero. A short text leaves the rest of the buffer zeroed for the
    // answer.
    std::string buffer(std::max<std::size_t>(textLength + 1, OldSchoolSynthWrapper::kPresetBufferSize), '\0');
    if (text)
        buffer.replace(0, textLength, text, textLength);
    const uint64_t capacity = buffer.size();
    uint64_t length = capacity;
    // Without a string argument the engine gets a null pointer, with length still set to the
    // capacity.
    const int32_t result = c.DoSpecialRequest(code, text ? buffer.data() : nullptr, &length);
    // If the engine sets length to 5, the answer is the first 5 bytes. If it leaves length at the
    // capacity, the answer ends at the first zero, or covers the whole buffer when there is none.
    std::size_t answerLength = length < capacity ? static_cast<std::size_t>(length) : buffer.find('\0');
    if (answerLength == std::string::npos)
        answerLength = buffer.size();
    // With no text and no shortened length, the engine had no buffer to write into, so the answer
    // is empty.
    if (!text && length >= capacity)
        answerLength = 0;
    lua_pushlstring(L, buffer.data(), answerLength);
    lua_pushinteger(L, result);
    // The string comes first, then the integer result.
    return 2;
}

int luaSpecialRequestWithPtrAndString(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    const int32_t code = static_cast<int32_t>(luaL_checkinteger(L, 1));
    // A string gives its text and a light userdata its address; any other type becomes null.
    void* a = nullptr;
    if (lua_type(L, 2) == LUA_TSTRING)
        a = const_cast<char*>(lua_tostring(L, 2));
    else if (lua_type(L, 2) == LUA_TLIGHTUSERDATA)
        a = lua_touserdata(L, 2);
    // Only a pointer the script got from native code can stand for the length.
    auto* b = static_cast<uint64_t*>(lua_type(L, 3) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, 3) : nullptr);
    lua_pushinteger(L, c.DoSpecialRequest(code, a, b));
    return 1;
}

int luaGetLuaState(lua_State* L)
{
    QelSynthController& c = controllerOf(L);
    // Both values are light userdata: the state's own address and the controller's Lua lock. Lua
    // neither owns them nor keeps them alive.
    lua_pushlightuserdata(L, L);
    lua_pushlightuserdata(L, c.luaLock());
    return 2;
}

int luaDoSynthMonitor(lua_State* L)
{
    controllerOf(L).idle();
    return 0;
}

int luaEnableAutomaticSynthMonitor(lua_State* L)
{
    controllerOf(L).autoMonitor.store(true);
    return 0;
}

int luaDisableAutomaticSynthMonitor(lua_State* L)
{
    controllerOf(L).autoMonitor.store(false);
    return 0;
}

int luaSetUseLegacyMeter(lua_State* L)
{
    controllerOf(L).useLegacyMeter.store(true);
    return 0;
}

int luaTimeElapsedSinceLastProcess(lua_State* L)
{
    // Uses the same clock as synth.timestamp.
    lua_pushnumber(L, performanceCounterSeconds() - controllerOf(L).lastProcessStart.load());
    return 1;
}

int luaWasLastProcessRealtime(lua_State* L)
{
    lua_pushboolean(L, controllerOf(L).lastProcessRealtime.load());
    return 1;
}

int luaIsSynthRunning(lua_State* L)
{
    lua_pushboolean(L, controllerOf(L).running.load());
    return 1;
}

// Every entry except timestamp, which does not touch the controller, goes through luaGuarded. The
// final null entry is where luaL_register stops.
const luaL_Reg kFunctions[] = {
    {"refreshParameters", luaGuarded<luaRefreshParameters>},
    {"reset", luaGuarded<luaReset>},
    {"timestamp", luaTimestamp},
    {"startupTimestamp", luaGuarded<luaStartupTimestamp>},
    {"getParameter", luaGuarded<luaGetParameter>},
    {"getAllParameters", luaGuarded<luaGetAllParameters>},
    {"setParameter", luaGuarded<luaSetParameter>},
    {"setParameterWithoutAutomation", luaGuarded<luaSetParameterWithoutAutomation>},
    {"beginParameterChange", luaGuarded<luaBeginParameterChange>},
    {"endParameterChange", luaGuarded<luaEndParameterChange>},
    {"getDSPAtomicSlot", luaGuarded<luaGetDSPAtomicSlot>},
    {"setDSPAtomicSlot", luaGuarded<luaSetDSPAtomicSlot>},
    {"injectMIDI", luaGuarded<luaInjectMIDI>},
    {"injectMIDISpecial", luaGuarded<luaInjectMIDISpecial>},
    {"skipInjectedMIDI", luaGuarded<luaSkipInjectedMIDI>},
    {"getSamplingRate", luaGuarded<luaGetSamplingRate>},
    {"isInSafeContext", luaGuarded<luaIsInSafeContext>},
    {"enableMIDILinks", luaGuarded<luaEnableMIDILinks>},
    {"getSynthOutputFloat", luaGuarded<luaGetSynthOutputFloat>},
    {"outputFloatsChanged", luaGuarded<luaOutputFloatsChanged>},
    {"getAllOutputFloats", luaGuarded<luaGetAllOutputFloats>},
    {"debugPrint", luaGuarded<luaDebugPrint>},
    {"setSoftClipping", luaGuarded<luaSetSoftClipping>},
    {"specialRequest", luaGuarded<luaSpecialRequest>},
    {"specialRequestReturningString", luaGuarded<luaSpecialRequestReturningString>},
    {"specialRequestWithPtrAndString", luaGuarded<luaSpecialRequestWithPtrAndString>},
    {"getLuaState", luaGuarded<luaGetLuaState>},
    {"doSynthMonitor", luaGuarded<luaDoSynthMonitor>},
    {"enableAutomaticSynthMonitor", luaGuarded<luaEnableAutomaticSynthMonitor>},
    {"disableAutomaticSynthMonitor", luaGuarded<luaDisableAutomaticSynthMonitor>},
    {"setUseLegacyMeter", luaGuarded<luaSetUseLegacyMeter>},
    {"timeElapsedSinceLastProcess", luaGuarded<luaTimeElapsedSinceLastProcess>},
    {"wasLastProcessRealtime", luaGuarded<luaWasLastProcessRealtime>},
    {"isSynthRunning", luaGuarded<luaIsSynthRunning>},
    {nullptr, nullptr},
};

} // namespace

void openSynthControllerLibrary(lua_State* L)
{
    // luaL_register creates the global table synth, or reuses an existing one, and adds these
    // functions to it.
    luaL_register(L, "synth", kFunctions);
}

} // namespace qel
