// "lua_module": the record, its callbacks and addLua's registrations. Every entry into Lua from
// a callback is one protected call of a runner function kept in the registry, so that the
// lookups run protected too and no closure is made per block.
#include "product_common/lua_module.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/simple_synth.h"
#include "modular/wires.h"
#include "platform/c_locale.h"
#include "product_common/sample_buffer_view.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

constexpr const char* kRunnerKey = "LUA_SYNTH_MODULE_RUNNER";
constexpr std::size_t kReservedValues = 64;

enum RunnerOperation { kRunProcess = 0, kRunSet = 1, kRunGet = 2 };

// Pushes registry[key][name]; nil when either is missing.
void pushModuleEntry(lua_State* L, const char* key, const char* name)
{
    lua_pushstring(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// Points entries 1..count of the view table at tableIndex to the record's port buffers; a slot
// the script emptied or overwrote gets a new view.
void refreshViews(lua_State* L, int tableIndex, CModule* record, bool inputs)
{
    const int count = inputs ? record->inputCount : record->outputCount;
    for (int k = 1; k <= count; ++k) {
        lua_rawgeti(L, tableIndex, k);
        SampleBufferView* view = toSampleBufferView(L, -1);
        lua_pop(L, 1);
        if (!view) {
            view = pushSampleBufferView(L, nullptr, false);
            lua_rawseti(L, tableIndex, k);
        }
        view->samples = inputs ? getInputSamples(record, k) : getOutputSamples(record, k);
        view->writable = !inputs || isInputConnected(record, k);
    }
}

// Arguments: the record (light userdata), the operation, then its values: process (n); set
// (parameter id, value); get (parameter id). Set answers true when a set function ran; get
// answers the get function's result.
int runLuaModule(lua_State* L)
{
    lua_settop(L, 4);
    auto* record = static_cast<CModule*>(lua_touserdata(L, 1));
    if (!record)
        return 0;
    const char* name = record->instanceName ? record->instanceName : "";
    switch (lua_tointeger(L, 2)) {
    case kRunProcess:
        pushModuleEntry(L, kLuaModuleInputsKey, name);  // 5
        pushModuleEntry(L, kLuaModuleOutputsKey, name); // 6
        pushModuleEntry(L, kLuaModuleProcessKey, name); // 7
        if (!lua_istable(L, 5) || !lua_istable(L, 6) || !lua_isfunction(L, 7))
            return 0;
        refreshViews(L, 5, record, true);
        refreshViews(L, 6, record, false);
        lua_pushvalue(L, 7);
        lua_pushvalue(L, 3);
        lua_pushvalue(L, 5);
        lua_pushvalue(L, 6);
        lua_call(L, 3, 1);
        return 0;
    case kRunSet:
        pushModuleEntry(L, kLuaModuleSetKey, name);
        if (!lua_isfunction(L, 5))
            return 0;
        lua_pushvalue(L, 3);
        lua_pushvalue(L, 4);
        if (lua_pcall(L, 2, 0, 0) != 0)
            lua_pop(L, 1);
        lua_pushboolean(L, 1);
        return 1;
    case kRunGet:
        pushModuleEntry(L, kLuaModuleGetKey, name);
        if (!lua_isfunction(L, 5))
            return 0;
        lua_pushvalue(L, 3);
        return lua_pcall(L, 1, 1, 0) == 0 ? 1 : 0;
    default:
        return 0;
    }
}

// Pushes the runner, the record and the operation; false, with the stack as it was, when the
// state has no runner.
bool pushRunner(lua_State* L, CModule* record, RunnerOperation operation)
{
    if (!lua_checkstack(L, 8))
        return false;
    lua_getfield(L, LUA_REGISTRYINDEX, kRunnerKey);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushlightuserdata(L, record);
    lua_pushinteger(L, operation);
    return true;
}

void luaModuleBlock(CModule* record, int n)
{
    lua_State* L = luaModuleData(record)->luaState;
    const int top = lua_gettop(L);
    if (pushRunner(L, record, kRunProcess)) {
        lua_pushinteger(L, n);
        lua_pcall(L, 3, 0, 0); // a failing process function leaves its outputs as they were
    }
    lua_settop(L, top);
}

void storeValue(LuaModuleData* data, int32_t parameterId, float value)
{
    auto& values = data->values;
    auto it = std::lower_bound(values.begin(), values.end(), parameterId,
                               [](const std::pair<int32_t, float>& entry, int32_t id) { return entry.first < id; });
    if (it != values.end() && it->first == parameterId) {
        it->second = value;
        return;
    }
    try {
        values.insert(it, {parameterId, value});
    } catch (const std::bad_alloc&) {
        // Past the reserved room and out of memory: the set function ran; only saving misses it.
    }
}

// Texts and values in units reach no set function: they have no number a set function takes.
int luaModuleMessage(CModule* record, ParameterMessage* message)
{
    if (!message || (message->kind != kMessagePosition && message->kind != kMessagePositionFloat))
        return 0;
    LuaModuleData* data = luaModuleData(record);
    lua_State* L = data->luaState;
    const int top = lua_gettop(L);
    const bool isFloat = message->kind == kMessagePositionFloat;
    const float value = isFloat ? message->value.f : static_cast<float>(message->value.i);
    if (pushRunner(L, record, kRunSet)) {
        lua_pushinteger(L, message->parameterId);
        if (isFloat)
            lua_pushnumber(L, message->value.f);
        else
            lua_pushinteger(L, message->value.i);
        if (lua_pcall(L, 4, 1, 0) == 0 && lua_toboolean(L, -1))
            storeValue(data, message->parameterId, value);
    }
    lua_settop(L, top);
    return 0;
}

int luaModuleGetValue(CModule* record, int parameterId, ParameterMessage* out)
{
    lua_State* L = luaModuleData(record)->luaState;
    const int top = lua_gettop(L);
    int answer = 1;
    if (pushRunner(L, record, kRunGet)) {
        lua_pushinteger(L, parameterId);
        if (lua_pcall(L, 3, 1, 0) == 0 && lua_isnumber(L, -1) && out) {
            out->kind = kMessagePositionFloat;
            out->value.f = static_cast<float>(lua_tonumber(L, -1));
            answer = 0;
        }
    }
    lua_settop(L, top);
    return answer;
}

int luaModuleSave(CModule* record, std::ostream& out, const char* indent)
{
    for (const auto& [id, value] : luaModuleData(record)->values)
        out << (indent ? indent : "") << ' ' << id << ' ' << value << std::endl;
    return 0;
}

// Each pair comes back through the module's own message handling, so its set function runs.
int luaModuleLoad(CModule* record, std::istream& in)
{
    while (!isEndOfBlock(in)) {
        std::string idText;
        std::string valueText;
        if (!(in >> idText) || isEndOfBlock(in) || !(in >> valueText))
            break;
        int id = 0;
        float value = 0.0f;
        if (!cParseInt(idText.c_str(), id) || !cParseFloat(valueText.c_str(), value))
            continue;
        ParameterMessage message;
        message.kind = kMessagePositionFloat;
        message.parameterId = id;
        message.moduleId = record->id;
        message.value.f = value;
        if (record->handleMessage)
            record->handleMessage(record, &message);
    }
    return 0;
}

void luaModuleDestroy(CModule* record) { luaModuleData(record)->~LuaModuleData(); }

void pushViewTable(lua_State* L, int count)
{
    lua_createtable(L, count, 0);
    for (int k = 1; k <= count; ++k) {
        pushSampleBufferView(L, nullptr, false);
        lua_rawseti(L, -2, k);
    }
}

// registry[key][name] = the value on top (popped).
void setModuleEntry(lua_State* L, const char* key, const char* name)
{
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    if (!lua_istable(L, -1)) {
        // Outside a build the tables may not exist yet.
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_pushstring(L, name);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 2);
}

} // namespace

CModule* create_lua_module(const char* constructionLine) noexcept
{
    const char* line = constructionLine ? constructionLine : "";
    float rate = 0.0f;
    int bufferSize = 0;
    int inputs = 0;
    int outputs = 0;
    void* state = nullptr;
    char name[64] = {};
    if (cSscanf(line, "%f %d %d %d %p %63s", &rate, &bufferSize, &inputs, &outputs, &state, name) < 6) {
        setEngineDiagnostic("can't create module lua_module from \"%.120s\": it needs a sample rate, a buffer size, "
                            "input and output counts, a Lua state and a name\n",
                            line);
        return nullptr;
    }
    if (!(rate > 0.0f) || !std::isfinite(rate) || inputs < 0 || inputs > kMaxLuaModulePorts || outputs < 0 ||
        outputs > kMaxLuaModulePorts || !state) {
        setEngineDiagnostic("can't create module lua_module %s: the sample rate must be positive, the port counts "
                            "0 to %d and the Lua state given\n",
                            name, kMaxLuaModulePorts);
        return nullptr;
    }
    CModule* record = allocateModuleRecord(sizeof(LuaModuleData));
    LuaModuleData* data = nullptr;
    if (record) {
        try {
            data = new (moduleData(record)) LuaModuleData();
            data->values.reserve(kReservedValues);
        } catch (const std::bad_alloc&) {
            if (data)
                data->~LuaModuleData();
            data = nullptr;
        }
    }
    if (!data || !initModule(record, inputs, outputs)) {
        setEngineDiagnostic("can't allocate memory for module lua_module %s\n", name);
        if (data)
            data->~LuaModuleData();
        freeModuleRecord(record);
        return nullptr;
    }
    data->sampleRate = rate;
    data->bufferSize = bufferSize;
    data->luaState = static_cast<lua_State*>(state);
    record->processBlock = luaModuleBlock;
    record->handleMessage = luaModuleMessage;
    record->getParameterValue = luaModuleGetValue;
    record->saveState = luaModuleSave;
    record->loadState = luaModuleLoad;
    record->destroy = luaModuleDestroy;
    setModuleTypeName(record, kLuaModuleType);
    setModuleInstanceName(record, name);
    return record;
}

void addLuaModule(lua_State* L, SimpleSynth& synth, lua_State* moduleState)
{
    std::size_t nameLength = 0;
    const char* name = luaL_checklstring(L, 1, &nameLength);
    // The module finds its functions under its instance name, which its construction line can
    // carry only as one word of at most 63 characters: another name would leave it silent.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const bool oneWord = nameLength >= 1 && nameLength <= 63 && std::strlen(name) == nameLength &&
                         std::none_of(name, name + nameLength, blank);
    luaL_argcheck(L, oneWord, 1, "a name of one word of 1 to 63 characters expected");
    const int inputs = luaL_checkint(L, 2);
    const int outputs = luaL_checkint(L, 3);
    luaL_argcheck(L, inputs >= 0 && inputs <= kMaxLuaModulePorts, 2, "an input count of 0 to 256 expected");
    luaL_argcheck(L, outputs >= 0 && outputs <= kMaxLuaModulePorts, 3, "an output count of 0 to 256 expected");
    if (!lua_isfunction(L, 4))
        luaL_error(L, "Expected 'process', function for module %s", name);
    static_assert(kMaxLuaModulePorts == 256, "the argument errors name the limit");

    registerSampleBufferViewType(L);
    lua_getfield(L, LUA_REGISTRYINDEX, kRunnerKey);
    const bool hasRunner = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (!hasRunner) {
        lua_pushcfunction(L, runLuaModule);
        lua_setfield(L, LUA_REGISTRYINDEX, kRunnerKey);
    }

    pushViewTable(L, inputs);
    setModuleEntry(L, kLuaModuleInputsKey, name);
    pushViewTable(L, outputs);
    setModuleEntry(L, kLuaModuleOutputsKey, name);
    lua_pushvalue(L, 4);
    setModuleEntry(L, kLuaModuleProcessKey, name);
    if (lua_isfunction(L, 5)) {
        lua_pushvalue(L, 5);
        setModuleEntry(L, kLuaModuleSetKey, name);
    }
    if (lua_isfunction(L, 6)) {
        lua_pushvalue(L, 6);
        setModuleEntry(L, kLuaModuleGetKey, name);
    }

    const std::string values = cFormat("%d %d %p", inputs, outputs, static_cast<void*>(moduleState));
    synth.addModule(name, create_lua_module, true, values.c_str());
}

} // namespace qel
