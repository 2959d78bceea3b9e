// Sample-buffer views: full userdata with a metatable of their own, so that no other userdata of
// the state is mistaken for a buffer; the methods are upvalues of __index, so looking one up
// allocates nothing.
#include "product_common/sample_buffer_view.h"

#include "modular/synth.h"

#include <cstring>
#include <iterator>

namespace qel {

// Fixes the loops' bound to the synth chunk size at compile time. If either constant changes on
// its own, the build fails rather than the loops running past a port buffer or stopping short of
// it.
static_assert(kSampleBufferViewLength == kSynthChunkSize, "a view spans exactly one port buffer");

namespace {

// Raises a Lua error, and does not return, for a value with another metatable and for a view whose
// samples pointer is still null. Every method below can therefore index samples without a further
// check.
SampleBufferView* checkView(lua_State* L, int index)
{
    auto* view = static_cast<SampleBufferView*>(luaL_checkudata(L, index, kSampleBufferViewType));
    if (!view->samples)
        luaL_error(L, "Buffer view has no samples yet");
    return view;
}

// Takes Lua's 1-based index, and callers subtract 1: 512 passes and reaches samples[511], while 0
// or 513 raise an error. The range is checked before narrowing to int, so a huge integer is
// rejected rather than wrapped.
int checkSampleIndex(lua_State* L, int index)
{
    const lua_Integer k = luaL_checkinteger(L, index);
    if (k < 1 || k > kSampleBufferViewLength)
        luaL_error(L, "Buffer index %d is outside 1 to %d", static_cast<int>(k), kSampleBufferViewLength);
    return static_cast<int>(k);
}

// A read-only view still has its arguments checked, so bad input raises the same error, but the
// loop is skipped. Adding a view to itself doubles it in place, because each element reads only
// its own old value.
int viewAdd(lua_State* L)
{
    SampleBufferView* b = checkView(L, 1);
    // Only a real number selects the constant form; a numeric string such as "3" goes on to
    // checkView and raises an error.
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const float x = static_cast<float>(lua_tonumber(L, 2));
        if (b->writable)
            for (int i = 0; i < kSampleBufferViewLength; ++i)
                b->samples[i] += x;
        return 0;
    }
    const SampleBufferView* s = checkView(L, 2);
    const float gain = static_cast<float>(luaL_optnumber(L, 3, 1.0));
    if (b->writable)
        for (int i = 0; i < kSampleBufferViewLength; ++i)
            b->samples[i] += s->samples[i] * gain;
    return 0;
}

int viewInit(lua_State* L)
{
    SampleBufferView* b = checkView(L, 1);
    // A missing or nil value fills with 0.
    const float x = static_cast<float>(luaL_optnumber(L, 2, 0.0));
    if (b->writable)
        for (int i = 0; i < kSampleBufferViewLength; ++i)
            b->samples[i] = x;
    return 0;
}

int viewCopy(lua_State* L)
{
    SampleBufferView* b = checkView(L, 1);
    const SampleBufferView* s = checkView(L, 2);
    if (b->writable)
        for (int i = 0; i < kSampleBufferViewLength; ++i)
            b->samples[i] = s->samples[i];
    return 0;
}

// Takes no gain argument, unlike Add: the second view's samples are used as they are.
int viewMultiply(lua_State* L)
{
    SampleBufferView* b = checkView(L, 1);
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const float x = static_cast<float>(lua_tonumber(L, 2));
        if (b->writable)
            for (int i = 0; i < kSampleBufferViewLength; ++i)
                b->samples[i] *= x;
        return 0;
    }
    const SampleBufferView* s = checkView(L, 2);
    if (b->writable)
        for (int i = 0; i < kSampleBufferViewLength; ++i)
            b->samples[i] *= s->samples[i];
    return 0;
}

// The method names, in the order of __index's upvalues.
constexpr luaL_Reg kMethods[] = {
    {"Add", viewAdd},
    {"Init", viewInit},
    {"Copy", viewCopy},
    {"Multiply", viewMultiply},
};

// Serves both method lookup and sample reads. A string key answers the closure in upvalue m+1,
// which holds kMethods[m]; any other key must be an integer sample index. An unknown method name
// raises an error instead of answering nil.
int viewIndex(lua_State* L)
{
    const SampleBufferView* view = checkView(L, 1);
    if (lua_type(L, 2) == LUA_TSTRING) {
        const char* key = lua_tostring(L, 2);
        for (int m = 0; m < static_cast<int>(std::size(kMethods)); ++m)
            if (std::strcmp(key, kMethods[m].name) == 0) {
                lua_pushvalue(L, lua_upvalueindex(m + 1));
                return 1;
            }
        return luaL_error(L, "Unknown buffer method: %s", key);
    }
    lua_pushnumber(L, view->samples[checkSampleIndex(L, 2) - 1]);
    return 1;
}

int viewNewIndex(lua_State* L)
{
    SampleBufferView* view = checkView(L, 1);
    const int k = checkSampleIndex(L, 2);
    const float value = static_cast<float>(luaL_checknumber(L, 3));
    if (view->writable)
        view->samples[k - 1] = value;
    return 0;
}

} // namespace

// When the name is already registered, luaL_newmetatable returns 0 and pushes the existing table;
// popping it leaves its fields untouched, so repeated calls change nothing.
void registerSampleBufferViewType(lua_State* L)
{
    if (!luaL_newmetatable(L, kSampleBufferViewType)) {
        lua_pop(L, 1);
        return;
    }
    // Pushes the functions in kMethods order, and lua_pushcclosure takes them as viewIndex's
    // upvalues 1 to 4. The lookup by position in viewIndex relies on this order.
    for (const luaL_Reg& method : kMethods)
        lua_pushcfunction(L, method.func);
    lua_pushcclosure(L, viewIndex, static_cast<int>(std::size(kMethods)));
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, viewNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pop(L, 1);
}

// The memory belongs to the new userdata, which Lua collects, and the view is left on top of the
// stack. Ensuring the metatable first means the first view of a state also registers the type.
SampleBufferView* pushSampleBufferView(lua_State* L, float* samples, bool writable)
{
    auto* view = static_cast<SampleBufferView*>(lua_newuserdata(L, sizeof(SampleBufferView)));
    view->samples = samples;
    view->writable = writable;
    registerSampleBufferViewType(L);
    luaL_getmetatable(L, kSampleBufferViewType);
    lua_setmetatable(L, -2);
    return view;
}

SampleBufferView* toSampleBufferView(lua_State* L, int index)
{
    void* data = lua_touserdata(L, index);
    // Light userdata has no metatable of its own, and a full userdata without one pushes nothing
    // and is rejected here.
    if (!data || lua_islightuserdata(L, index) || !lua_getmetatable(L, index))
        return nullptr;
    luaL_getmetatable(L, kSampleBufferViewType);
    // The two tables are compared by identity, without __eq. If the type was never registered, nil
    // is pushed and the comparison fails; both pushed values are popped either way.
    const bool isView = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return isView ? static_cast<SampleBufferView*>(data) : nullptr;
}

} // namespace qel
