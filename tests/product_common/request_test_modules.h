// Test helpers for the special requests: a module that takes byte payloads, shared buffers and
// generic data, a nested Lua synth sub-synth type, and the script function through which a
// script sends table requests.
#pragma once

#include "modular/adapters.h"
#include "modular/standard_module.h"
#include "modular/type_repository.h"
#include "product_common/generic_data.h"
#include "product_common/lua_state.h"
#include "product_common/lua_synth_interface.h"
#include "product_common/old_school_synth_wrapper.h"
#include "dsp/shared_buffer.h"

#include <lua.hpp>

#include <string>

namespace qel::test {

// Takes kind 19 unless the payload is "no", kind 25 unless the index is 9, and kind 26 path
// payloads unless the path is "bad" (then it writes its reason).
class TestTaker : public StandardModule {
public:
    static constexpr int kInputs = 0;
    static constexpr int kOutputs = 1;

    void process(int) override {}
    int acceptsService(int kind) override { return kind == 19 || kind == 25 || kind == 26 ? 1 : 0; }
    bool attachService(int kind, ServiceArguments& arguments) override
    {
        if (kind == kServiceDataBlock) {
            const char* data = arguments.next<const char*>();
            const uint32_t length = arguments.next<uint32_t>();
            payload.assign(data, length);
            ++payloads;
            return payload != "no";
        }
        if (kind == kServiceSharedBuffer) {
            buffer = arguments.next<SharedBuffer*>();
            index = arguments.next<uint32_t>();
            return index != 9;
        }
        if (kind == kServiceGenericData) {
            auto* data = arguments.next<GenericData*>();
            type = data->getType();
            path = static_cast<GenericPathData*>(data)->path;
            if (path == "bad") {
                data->errorMessage = "bad path";
                return false;
            }
            return true;
        }
        return false;
    }

    std::string payload;
    int payloads = 0;
    SharedBuffer* buffer = nullptr;
    uint32_t index = 0;
    std::string type;
    std::string path;
};

inline CModule* create_test_taker(const char* line) { return createAdaptedModule<TestTaker>("test_taker", line); }

inline TestTaker* taker(CModule* record) { return record ? static_cast<TestTaker*>(adaptedModule(record)) : nullptr; }

// A nested Lua synth: text (run in a state of its own) answers the graph creation function.
inline QelDSPInterface* createNestedSynth(const char* text, lua_State*, CTypeRepository* repository)
{
    auto* interface = new LuaSynthInterface(repository);
    lua_State* L = newLuaState(nullptr);
    openLuaLibraries(L);
    if (luaL_loadstring(L, text) == 0 && lua_pcall(L, 0, 1, 0) == 0)
        interface->doSpecialRequest(LuaSynthInterface::kRequestRegisterGraphFunction, L, nullptr);
    lua_settop(L, 0);
    return new OldSchoolSynthWrapper(interface, L);
}

inline void destroyNestedSynth(QelDSPInterface* synth)
{
    auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(synth);
    QelDSPInterface* interface = synth->getWrappedInterface();
    lua_State* L = wrapper->luaState();
    delete synth;
    delete interface;
    closeLuaState(L);
}

inline void registerNestedSynthType(LuaSynthInterface& synth)
{
    SubSynthType type{"Nested", createNestedSynth, destroyNestedSynth};
    synth.doSpecialRequest(LuaSynthInterface::kRequestRegisterSubSynth, &type, nullptr);
}

// request(code, table): sends a table request to the engine in the upvalue, as the synth
// library does: the table by a registry reference, released afterwards, also after an error.
inline int scriptRequest(lua_State* L)
{
    auto* engine = static_cast<QelDSPInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int code = luaL_checkint(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_pushvalue(L, 2);
    struct Reference {
        lua_State* L;
        int reference;
        ~Reference() { luaL_unref(L, LUA_REGISTRYINDEX, reference); }
    } reference{L, luaL_ref(L, LUA_REGISTRYINDEX)};
    LuaTableReference table{L, reference.reference};
    lua_pushinteger(L, engine->doSpecialRequest(code, &table, nullptr));
    return 1;
}

inline void installScriptRequest(lua_State* L, QelDSPInterface* engine)
{
    lua_pushlightuserdata(L, engine);
    lua_pushcclosure(L, scriptRequest, 1);
    lua_setglobal(L, "request");
}

} // namespace qel::test
