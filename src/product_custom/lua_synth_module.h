// The sub-synth type "LuaSynthModule": a whole Lua-built synth behind an old-school wrapper, made
// from a short Lua text, which a graph hosts as one module.
#pragma once

#include "product_common/lua_synth_interface.h"

#include <lua.hpp>

namespace qel {

inline constexpr const char* kLuaSynthModuleType = "LuaSynthModule";

// text is run in the nested synth's Lua state and answers two values: the parameter set for the
// conversion script and the graph creation function. The nested synth uses repository and can
// host LuaSynthModule sub-synths in turn.
QelDSPInterface* createLuaSynthModule(const char* text, lua_State* L, CTypeRepository* repository);
void destroyLuaSynthModule(QelDSPInterface* synth);

// Registers the type with an interface.
void registerLuaSynthModuleType(QelDSPInterface& interface);

} // namespace qel
