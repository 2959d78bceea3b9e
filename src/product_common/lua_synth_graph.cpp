// The graph library handed to graph creation functions.
#include "product_common/lua_synth_graph.h"

namespace qel {

namespace {

constexpr luaL_Reg kGraphFunctions[] = {
    {nullptr, nullptr},
};

} // namespace

const luaL_Reg* graphLibraryFunctions() noexcept { return kGraphFunctions; }

void pushGraphLibrary(lua_State* L, LuaSynthInterface* owner)
{
    lua_newtable(L);
    for (const luaL_Reg* f = kGraphFunctions; f->name; ++f) {
        lua_pushlightuserdata(L, owner);
        lua_pushcclosure(L, f->func, 1);
        lua_setfield(L, -2, f->name);
    }
}

LuaSynthInterface* graphLibraryOwner(lua_State* L)
{
    return static_cast<LuaSynthInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
}

} // namespace qel
