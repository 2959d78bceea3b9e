// The "LuaSynthModule" sub-synth: a nested Lua synth interface in a Lua state of its own, behind
// an old-school wrapper.
#include "product_custom/lua_synth_module.h"

#include "product_common/lua_calls.h"
#include "product_common/lua_state.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_custom/old_school_lua_synth_definitions.h"

#include <memory>

namespace qel {

namespace {

// Registry key of the interface that owns the nested synth's Lua state.
constexpr const char* kStateOwnerKey = "QEL_LUA_STATE_OWNER";

} // namespace

void registerLuaSynthModuleType(QelDSPInterface& interface)
{
    SubSynthType type{kLuaSynthModuleType, createLuaSynthModule, destroyLuaSynthModule};
    interface.doSpecialRequest(LuaSynthInterface::kRequestRegisterSubSynth, &type, nullptr);
}

// The nested graph is built in a state of its own even when the hosting graph offers its state:
// building it in the hosting state would empty the hosting graph's Lua-module tables in the
// middle of its build, and the two graphs' Lua modules would share one name space.
QelDSPInterface* createLuaSynthModule(const char* text, lua_State*, CTypeRepository* repository)
{
    auto interface = std::make_unique<LuaSynthInterface>(repository);
    registerLuaSynthModuleType(*interface);

    lua_State* L = newLuaState(interface.get());
    lua_pushlightuserdata(L, interface.get());
    lua_setfield(L, LUA_REGISTRYINDEX, kStateOwnerKey);
    std::unique_ptr<OldSchoolSynthWrapper> wrapper;
    try {
        loadScriptIntoLuaState(L, product::kSupportScriptPath, product::kLuaPrelude);
        runLuaString(L, "multiParameterConverter = require 'multi_parameter_converter'", 0);
        const int top = lua_gettop(L);
        if (text && runLuaString(L, text, 2)) {
            if (pushLuaFunction(L, "createConverterForObject", "multiParameterConverter")) {
                lua_pushlightuserdata(L, interface.get());
                lua_pushvalue(L, top + 1);
                pcallPopError(L, 2, 0);
            } else {
                lua_pop(L, 1);
            }
            interface->doSpecialRequest(LuaSynthInterface::kRequestRegisterGraphFunction, L, nullptr);
        }
        lua_settop(L, top);
        wrapper = std::make_unique<OldSchoolSynthWrapper>(interface.get(), L);
        runLuaString(L, "package.preload = {}; collectgarbage'restart'; collectgarbage'collect'; collectgarbage'stop';",
                     0);
    } catch (...) {
        wrapper.reset();
        interface.reset();
        closeLuaState(L);
        throw;
    }
    interface.release();
    return wrapper.release();
}

void destroyLuaSynthModule(QelDSPInterface* synth)
{
    if (!synth)
        return;
    QelDSPInterface* interface = synth->getWrappedInterface();
    auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(synth);
    lua_State* L = wrapper ? wrapper->luaState() : nullptr;
    bool owned = false;
    if (L) {
        lua_getfield(L, LUA_REGISTRYINDEX, kStateOwnerKey);
        owned = lua_isuserdata(L, -1) && lua_touserdata(L, -1) == static_cast<void*>(interface);
        lua_pop(L, 1);
    }
    delete synth;
    delete interface;
    if (owned)
        closeLuaState(L);
}

} // namespace qel
