// Lua state set-up: standard and program libraries, globals, and the support script search.
#include "product_common/lua_state.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/files.h"
#include "product_common/lua_calls.h"
#include "product_common/lua_crypto.h"
#include "product_common/lua_utf8.h"
#include "product_common/lua_zlib_uuid.h"

extern "C" {
int luaopen_socket_core(lua_State* L);
int luaopen_mime_core(lua_State* L);
}

// The language's C loader turns a module name such as libqel.mime.core into this opener's name, so
// requiring that name runs LuaSocket's MIME opener; openLibQel also calls it directly under the
// name mime.core.
extern "C" int luaopen_libqel_mime_core(lua_State* L)
{
    return luaopen_mime_core(L);
}

namespace qel {

// Zero means not standalone; loadScriptIntoLuaState reads it anew on each load, so a state loaded
// before it is set keeps QEL_IS_STANDALONE false.
std::atomic<int> runningInStandalone {0};

namespace {

// Its address is the registry key of the owner entry: no script can forge it.
const char kOwnerKey = 0;

const char* const kLoadFailurePrefix = "Lua script not loaded: ";

// Paths go in as values (...), never spliced into the text, so no path can change the code.
const char* const kLoaderText = R"lua(
local overridePath, scriptPath, overrideFolder = ...
local expanded = (scriptPath:gsub('%$(%b())', function(group)
  return os.getenv(group:sub(2, -2))
end))
local candidates = {
  (overridePath:gsub('%.lua', '.lbin')), overridePath,
  (expanded:gsub('%.lua', '.lbin')), expanded,
}
for i, path in ipairs(candidates) do
  local f = io.open(path, 'rb')
  if f then
    local code = f:read('*a')
    f:close()
    local chunk, message = loadstring(code, '@' .. path)
    if not chunk then error(message, 0) end
    chunk()
    if i <= 2 then
      rawset(_G, 'CUSTOM_RESOURCE_DIRECTORY', overrideFolder)
      print('Loading Lua code and assets from ' .. overrideFolder .. '.')
    end
    return
  end
end
local message = 'Failed to load any of these:'
for _, path in ipairs(candidates) do message = message .. '\n  ' .. path end
error(message .. '\n', 0)
)lua";

// Developer mode: the variable names a source tree whose product folder holds the scripts.
const char* const kSourceTreeText = R"lua(
local root, fileName = ...
local folder = root .. '/product'
local path = folder .. '/' .. fileName
local f = io.open(path, 'rb')
if not f then return false end
local code = f:read('*a')
f:close()
package.path = folder .. '/?.lua;' .. package.path
rawset(_G, 'CUSTOM_RESOURCE_DIRECTORY', folder)
assert(loadstring(code, '@' .. path))()
return true
)lua";

// Gathers into one table the globals that the earlier registrations made; it runs after socket and
// mime are opened, and a global that is still nil at that moment is left out of libqel.
const char* const kLibQelTable =
    "libqel = { utf8 = utf8, crypto = crypto, zlib = zlib, uuid = uuid, socket = socket, mime = mime }";

// Lets require return the tables already made under their libqel names without a search; the plain
// socket and mime entries are cleared, so requiring those names goes through the search path and
// doesn't get the core tables.
const char* const kPackageEntries =
    "package.loaded['libqel.utf8'] = utf8\n"
    "package.loaded['libqel.crypto'] = crypto\n"
    "package.loaded['libqel.zlib'] = zlib\n"
    "package.loaded['libqel.uuid'] = uuid\n"
    "package.loaded['libqel.socket.core'] = socket\n"
    "package.loaded['libqel.mime.core'] = mime\n"
    "package.loaded.socket = nil\n"
    "package.loaded.mime = nil\n";

// Calls an opener as the language's own opening does; the table it returns becomes the global.
void openModule(lua_State* L, lua_CFunction opener, const char* name, const char* globalName)
{
    // The final settop drops whatever the call leaves, the result or an error message, so a
    // failing opener only leaves the global unset.
    const int base = lua_gettop(L);
    lua_pushcfunction(L, opener);
    lua_pushstring(L, name);
    if (lua_pcall(L, 1, 1, 0) == 0 && globalName && lua_istable(L, -1)) {
        lua_pushvalue(L, -1);
        lua_setglobal(L, globalName);
    }
    lua_settop(L, base);
}

int openLibQelFunction(lua_State* L)
{
    openLibQel(L);
    return 0;
}

// Runs text with string arguments under protection; on success the first result is kept.
bool runWithArguments(lua_State* L, const char* text, const char* chunkName, std::initializer_list<std::string> arguments)
{
    // Leaves exactly one value on the stack in every case: the load or run error message on
    // failure, the first result on success. The caller must restore the top; for the source tree
    // text, a returned true is read with lua_toboolean.
    if (luaL_loadbuffer(L, text, std::char_traits<char>::length(text), chunkName) != 0)
        return false;
    for (const std::string& argument : arguments)
        lua_pushlstring(L, argument.data(), argument.size());
    return lua_pcall(L, static_cast<int>(arguments.size()), 1, 0) == 0;
}

} // namespace

// The owner entry is keyed by the address of kOwnerKey as light userdata; the global
// luaStatePointer hands scripts the state's own address as light userdata.
lua_State* newLuaState(void* owner)
{
    lua_State* L = luaL_newstate();
    if (!L)
        throw std::bad_alloc();
    lua_pushlightuserdata(L, const_cast<char*>(&kOwnerKey));
    lua_pushlightuserdata(L, owner);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, L);
    lua_setglobal(L, "luaStatePointer");
    return L;
}

void* getLuaStateOwner(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kOwnerKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    void* owner = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return owner;
}

void closeLuaState(lua_State* L)
{
    if (L)
        lua_close(L);
}

void openLuaLibraries(lua_State* L)
{
    // The language libraries open first and libqel last, because openLibQel runs os.setlocale and
    // so needs the os library already open.
    static const luaL_Reg libraries[] = {
        {"", luaopen_base},           {LUA_LOADLIBNAME, luaopen_package}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luaopen_io},  {LUA_OSLIBNAME, luaopen_os},        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_DBLIBNAME, luaopen_debug},  {"libqel", openLibQelFunction},
    };
    for (const luaL_Reg& library : libraries) {
        lua_pushcfunction(L, library.func);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
}

void openLibQel(lua_State* L)
{
    // Order matters: the C locale is set before anything formats numbers, utf8.replaceBuiltIns
    // needs the utf8 table registered just before it, and the libqel table and package entries
    // read globals that every earlier step made. The settop drops whatever the steps leave.
    const int base = lua_gettop(L);
    runLuaString(L, "os.setlocale('C')", 0);
    registerGlobalHelpers(L);
    registerUtf8Library(L);
    runLuaString(L, "utf8.replaceBuiltIns()", 0);
    registerCryptoLibrary(L);
    registerZlibLibrary(L);
    registerQelLibrary(L);
    registerUuidLibrary(L);
    openModule(L, luaopen_socket_core, "socket.core", "socket");
    openModule(L, luaopen_libqel_mime_core, "mime.core", "mime");
    registerDebugPrint(L);
    registerPlatformFacts(L);
    runLuaString(L, kLibQelTable, 0);
    runLuaString(L, kPackageEntries, 0);
    lua_settop(L, base);
}

void loadScriptIntoLuaState(lua_State* L, const char* scriptPath, const char* prelude)
{
    const int base = lua_gettop(L);
    openLuaLibraries(L);
    runLuaString(L, "print = debugPrint or print", 0);
    if (prelude)
        runLuaString(L, prelude, 0);
    runLuaString(L, runningInStandalone.load() ? "QEL_IS_STANDALONE=true" : "QEL_IS_STANDALONE=false", 0);
    (void)getenv("QEL_LOAD_FROM_INSTALL_DIRECTORY"); // read by the older loader; no effect

    const std::string fileName = scriptPath ? splitFolderAndFile(scriptPath).fileName : std::string("support.lua");
    const char* sourceTree = getenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
    if (sourceTree && *sourceTree) {
        // found is true only when the chunk ran and returned true. A missing file returns false,
        // and a script error also gives false with its message dropped by the settop, so both fall
        // through to the normal loader.
        const bool found = runWithArguments(L, kSourceTreeText, "=source tree", {sourceTree, fileName})
                        && lua_toboolean(L, -1);
        lua_settop(L, base);
        if (found)
            return;
    }
    if (!scriptPath)
        return;

    const ModuleLocation module = getModuleLocation();
    const std::string overrideFolder = module.folder + "/" + module.stem + " Data";
    const std::string overridePath = overrideFolder + "/" + fileName;
    // The candidates in order are override .lbin, override source, expanded path .lbin, expanded
    // source. The first file that opens is run, and a compile or run error in it is reported
    // without trying the next. A $(NAME) whose variable is unset stays as written, since gsub
    // keeps the match when its function returns nil.
    if (!runWithArguments(L, kLoaderText, "=script loader", {overridePath, scriptPath, overrideFolder})) {
        const char* message = lua_tostring(L, -1);
        const std::string text = message ? message : "(error object is not a string)";
        std::fprintf(stderr, "%s%s%s", kLoadFailurePrefix, text.c_str(),
                     !text.empty() && text.back() == '\n' ? "" : "\n");
    }
    lua_settop(L, base);
}

} // namespace qel
