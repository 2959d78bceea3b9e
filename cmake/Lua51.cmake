# Lua 5.1.5 compiled as C++ from Debian's source package lua5.1 into korvex_lua51, a static library
# with hidden symbols that every deliverable links privately.
#
# Errors raised in Lua unwind C++ frames as exceptions, as with Debian's liblua5.1-c++, and the
# configuration is that build's own (LUA_USE_LINUX, double numbers, Debian's module paths), so
# scripts and saved states behave the same. Linked into the plug-in, no host's Lua can take the
# API over: the names are resolved inside the library and never reach its dynamic symbol table.
# tools/setup.sh fetches the source; nothing of it lives in this repository.

set(KORVEX_LUA_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.cache/deps/lua5.1" CACHE PATH
  "Debian's lua5.1 source package, unpacked with its patches (tools/setup.sh fetches it)")
if(NOT EXISTS "${KORVEX_LUA_SOURCE_DIR}/src/lapi.c" OR NOT EXISTS "${KORVEX_LUA_SOURCE_DIR}/debian/patches/series")
  message(FATAL_ERROR "Debian's lua5.1 source is not in ${KORVEX_LUA_SOURCE_DIR}: run tools/setup.sh, "
    "which fetches it through apt, or point KORVEX_LUA_SOURCE_DIR at an unpacked copy (apt-get source lua5.1).")
endif()
# Debian's patches must be applied: extern "C" names for the C libraries linked beside Lua, and
# Debian's module search paths.
file(STRINGS "${KORVEX_LUA_SOURCE_DIR}/src/luaconf.h" _korvex_lua_extern_c REGEX "extern \"C\"")
if(NOT _korvex_lua_extern_c)
  message(FATAL_ERROR "${KORVEX_LUA_SOURCE_DIR} lacks Debian's patches; unpack it with dpkg-source -x or apt-get source.")
endif()

# The objects of Debian's liblua5.1-c++: the core and the standard libraries, without the
# stand-alone interpreter and compiler.
set(_korvex_lua_units
  lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring ltable ltm
  lundump lvm lzio
  lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit)
set(_korvex_lua_sources "")
foreach(unit IN LISTS _korvex_lua_units)
  list(APPEND _korvex_lua_sources "${KORVEX_LUA_SOURCE_DIR}/src/${unit}.c")
endforeach()
set_source_files_properties(${_korvex_lua_sources} PROPERTIES LANGUAGE CXX)

# The header Debian's build generates for its package paths (lib/<multiarch>/lua/5.1/).
set(_korvex_lua_multiarch "${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT _korvex_lua_multiarch)
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE _korvex_lua_multiarch
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(_korvex_lua_generated "${CMAKE_BINARY_DIR}/lua5.1-generated")
file(CONFIGURE OUTPUT "${_korvex_lua_generated}/lua5.1-deb-multiarch.h" CONTENT
  "#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH \"${_korvex_lua_multiarch}\"\n#endif\n")

add_library(korvex_lua51 STATIC ${_korvex_lua_sources})
target_compile_definitions(korvex_lua51 PRIVATE LUA_USE_LINUX)
# Lua's own code as upstream writes it: its warnings are not ours to mend.
target_compile_options(korvex_lua51 PRIVATE -w)
# The language level g++ 12 compiles Debian's build with (gnu++17).
set_target_properties(korvex_lua51 PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON CXX_STANDARD 17 CXX_EXTENSIONS ON)
# lua.hpp (etc/) wraps the headers for C++ callers as Debian installs them.
target_include_directories(korvex_lua51 SYSTEM PUBLIC
  "${KORVEX_LUA_SOURCE_DIR}/src" "${KORVEX_LUA_SOURCE_DIR}/etc" "${_korvex_lua_generated}")
target_link_libraries(korvex_lua51 PUBLIC m ${CMAKE_DL_LIBS})
