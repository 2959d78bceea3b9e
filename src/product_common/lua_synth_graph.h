// The graph library: the table of native functions a graph creation function receives, each
// with the interface whose graph it builds as its upvalue.
#pragma once

#include "modular/type_repository.h"
#include "product_common/lua_synth_interface.h"

#include <lua.hpp>

#include <string>

namespace qel {

// What addSubSynth hands the module that hosts a nested engine (service kind 17). It lives on
// addSubSynth's stack for the hand-over only: the module creates its engine during that call.
struct DspInterfaceFactoryRecord {
    const char* typeName;
    SubSynthCreator create;
    SubSynthDestroyer destroy;
    const char* data;
    lua_State* luaState;
    CTypeRepository* repository;
};

// The functions of the library, ending with a null entry.
const luaL_Reg* graphLibraryFunctions() noexcept;
// Pushes a new library table whose functions carry owner.
void pushGraphLibrary(lua_State* L, LuaSynthInterface* owner);
// The interface of the library function being run (its upvalue); null when it has none.
LuaSynthInterface* graphLibraryOwner(lua_State* L);

// The values text add and addPoly use when a script gives none: every construction value of
// the type after the sample rate and the buffer size, each followed by one blank.
std::string defaultConstructionValues(const QELModuleTypeUse& type);

} // namespace qel
