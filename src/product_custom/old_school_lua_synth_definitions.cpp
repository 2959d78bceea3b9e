// The product synth: its Lua state, conversion script and graph script, and its bus layout.
#include "product_custom/old_school_lua_synth_definitions.h"

#include "platform/c_locale.h"
#include "product_common/lua_calls.h"
#include "product_common/lua_state.h"
#include "product_common/lua_synth_interface.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_custom/lua_synth_module.h"

#include <cstdio>
#include <memory>

namespace qel {

// Example: base "Output" with 2 stereo and 2 mono buses gives "Output", "Output 3/4", "Output 5"
// and "Output 6"; with no stereo bus the mono ones start at "Output 1".
BusList makeBusList(const std::string& baseName, int stereoBuses, int monoBuses)
{
    BusList buses;
    if (stereoBuses >= 1)
        buses.push_back({baseName, 2, 2});
    for (int k = 1; k < stereoBuses; ++k)
        buses.push_back({cFormat("%s %d/%d", baseName.c_str(), 2 * k + 1, 2 * k + 2), 2, 2});
    // A negative stereo count counts as zero here, so mono numbering still starts at 1.
    const int firstMono = 2 * (stereoBuses > 0 ? stereoBuses : 0) + 1;
    for (int k = 0; k < monoBuses; ++k)
        buses.push_back({cFormat("%s %d", baseName.c_str(), firstMono + k), 1, 1});
    return buses;
}

BusList productInputBuses() { return {}; }
BusList productOutputBuses() { return makeBusList("Output", 1, 0); }

QelDSPInterface* createProductSynth()
{
    auto interface = std::make_unique<LuaSynthInterface>();
    // The type is registered on the interface before its Lua state and scripts exist, as
    // createLuaSynthModule does for nested synths.
    registerLuaSynthModuleType(*interface);
    lua_State* L = newLuaState(interface.get());
    std::unique_ptr<OldSchoolSynthWrapper> wrapper;
    try {
        loadScriptIntoLuaState(L, product::kSupportScriptPath, product::kLuaPrelude);
        runLuaString(L, "multiParameterConverter = require 'multi_parameter_converter'", 0);
        // Stack height after the prelude and the converter module; both lua_settop calls below
        // return to it and drop whatever the calls left.
        const int top = lua_gettop(L);
        if (pushLuaFunction(L, "createConverterForObject", "multiParameterConverter")) {
            lua_pushlightuserdata(L, interface.get());
            lua_pushstring(L, "korvex_2_params");
            // Two arguments, the interface and the parameter set name; no result is kept.
            pcallPopError(L, 2, 0);
        }
        lua_settop(L, top);
        // Leaves one value, the graph creation function, which the special request below takes
        // from L.
        runLuaString(L, "return require('korvex_2_graph').createLuaSynth\n", 1);
        interface->doSpecialRequest(LuaSynthInterface::kRequestRegisterGraphFunction, L, nullptr);
        lua_settop(L, top);
        wrapper = std::make_unique<OldSchoolSynthWrapper>(interface.get(), L);
        // Collects once with the collector running, then leaves the collector stopped.
        runLuaString(L, "collectgarbage'restart'; collectgarbage'collect'; collectgarbage'stop';", 0);
    } catch (...) {
        // The wrapper goes first, since it was built on both the interface and the Lua state that
        // follow.
        wrapper.reset();
        interface.reset();
        closeLuaState(L);
        throw;
    }
    // The caller takes the interface, through the wrapper, only after every step succeeded;
    // ReleaseSynth deletes it.
    interface.release();
    return wrapper.release();
}

void ReleaseSynth(QelDSPInterface* synth)
{
    if (!synth)
        return;
    // The wrapper releases a still initialised engine while its interface exists.
    synth->release();
    // The interface is deleted before the Lua state closes, and the wrapper last, after its state
    // is closed.
    delete synth->getWrappedInterface();
    if (auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(synth)) {
        if (wrapper->luaState())
            closeLuaState(wrapper->luaState());
    } else {
        std::fprintf(stderr, "../../../src/product_custom/old_school_lua_synth_definitions - ReleaseSynth: Something "
                             "went wrong. Expected synth to be an OldSchoolSynthWrapper.\n");
    }
    delete synth;
}

} // namespace qel
