// The "utf8" file library (UTF-8 paths and command lines), the "qel" library and global helpers.
#include "product_common/lua_utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/c_locale.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "product_common/lua_calls.h"
#include "product_common/lua_guard.h"

namespace qel {

namespace {

// nil, "<subject>: <error text>", errno — or without the subject when it is null.
int pushErrorTriple(lua_State* L, const char* subject, int error)
{
    // Follows the failure shape of Lua's io functions: nil, a message and the numeric errno; the
    // return value 3 is the count of results left on the stack.
    lua_pushnil(L);
    if (subject)
        lua_pushfstring(L, "%s: %s", subject, std::strerror(error));
    else
        lua_pushstring(L, std::strerror(error));
    lua_pushinteger(L, error);
    return 3;
}

// A handle of the io library's own kind, so every io method works on it. It takes the
// environment of the running function, whose "__close" field the io library calls to close it.
FILE** newFileHandle(lua_State* L)
{
    // The slot is nulled before anything else so a handle whose open later fails never holds an
    // indeterminate pointer; the userdata stays on the stack top as the value the caller returns.
    auto* slot = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
    *slot = nullptr;
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_setmetatable(L, -2);
    return slot;
}

int closeFile(lua_State* L)
{
    // luaL_checkudata raises a Lua error unless argument 1 has the io library's file metatable;
    // errno is copied right after fclose, before any further call can overwrite it.
    FILE** slot = static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    const bool ok = std::fclose(*slot) == 0;
    const int error = errno;
    *slot = nullptr;
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    return pushErrorTriple(L, nullptr, error);
}

int closePipe(lua_State* L)
{
    FILE** slot = static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    // pclose answers -1 only on failure; any exit status of the child, zero or not, counts as a
    // successful close here.
    const bool ok = pclose(*slot) != -1;
    const int error = errno;
    *slot = nullptr;
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    return pushErrorTriple(L, nullptr, error);
}

int utf8Open(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    // The handle is pushed before opening, so on success it is the single result; on failure the
    // error triple sits above it and only those three values are returned.
    FILE** slot = newFileHandle(L);
    *slot = std::fopen(toSystemPath(path).c_str(), mode);
    if (!*slot)
        return pushErrorTriple(L, path, errno);
    return 1;
}

int utf8Popen(lua_State* L)
{
    const char* command = luaL_checkstring(L, 1);
    const char* requested = luaL_optstring(L, 2, "r");
    // The C library's popen knows no text or binary flag; every pipe is binary here.
    std::string mode;
    // Example: "rb" and "rt" both become "r", while "w" passes unchanged.
    for (const char* c = requested; *c; ++c)
        if (*c != 'b' && *c != 't')
            mode.push_back(*c);
    FILE** slot = newFileHandle(L);
    // Flushing every output stream first makes output this process has buffered appear before
    // anything the started command writes.
    std::fflush(nullptr);
    *slot = popen(command, mode.c_str());
    if (!*slot)
        return pushErrorTriple(L, command, errno);
    return 1;
}

int utf8Less(lua_State* L)
{
    const char* a = luaL_checkstring(L, 1);
    const char* b = luaL_checkstring(L, 2);
    // compareLogical answers a negative value when a sorts before b, which makes this a strict
    // "less than" usable as the comparator of utf8.sort.
    lua_pushboolean(L, compareLogical(a, b) < 0);
    return 1;
}

// The "C" locale's case conversion: ASCII letters only, every other byte kept.
int convertCase(lua_State* L, bool upper)
{
    // The argument is copied because Lua strings cannot be changed in place; it ends at the first
    // zero byte of the C string.
    std::string text = luaL_checkstring(L, 1);
    // Bytes of multi-byte UTF-8 sequences all lie at 0x80 or above, so they pass unchanged:
    // lowering "ÄB" gives "Äb".
    for (char& c : text) {
        if (upper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int utf8Upper(lua_State* L)
{
    return convertCase(L, true);
}

int utf8Lower(lua_State* L)
{
    return convertCase(L, false);
}

bool isFolder(const std::string& folder, const dirent* entry)
{
    // d_type answers most entries without a system call; file systems that report DT_UNKNOWN and
    // symbolic links fall through to stat, which follows the link, so a link to a folder counts as
    // a folder.
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    struct stat facts {};
    // The path is formed by plain concatenation, so folder must already end with a separator.
    return ::stat((folder + entry->d_name).c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

int utf8Dir(lua_State* L)
{
    // A missing or empty root becomes ".\\", and any other root gains a trailing backslash, e.g.
    // "a" becomes "a\\".
    std::string root = luaL_optstring(L, 1, ".\\");
    if (root.empty())
        root = ".\\";
    if (root.back() != '\\')
        root.push_back('\\');
    // Files is created first, so once an entry name is pushed the folders table is at -2 and files
    // at -3, the indices used when storing it.
    lua_newtable(L); // files
    lua_pushstring(L, root.c_str());
    lua_setfield(L, -2, "root");
    lua_newtable(L); // folders
    lua_pushstring(L, root.c_str());
    lua_setfield(L, -2, "root");

    const std::string folder = toSystemPath(root);
    DIR* directory = opendir(folder.c_str());
    // When the folder can't be opened the two tables, holding only root, are returned with errno
    // as a third result.
    if (!directory) {
        lua_pushinteger(L, errno);
        return 3;
    }
    int fileCount = 0, folderCount = 0;
    // If anything is thrown while reading, the directory handle is closed before the exception is
    // rethrown, so no handle is left open.
    try {
        while (const dirent* entry = readdir(directory)) {
            // "." and ".." are not entries of the folder: list them neither as files nor as folders.
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const bool toFolders = isFolder(folder, entry);
            lua_pushstring(L, entry->d_name);
            // The counters are pre-incremented, so each list starts at Lua index 1; the function
            // returns files, then folders.
            lua_rawseti(L, toFolders ? -2 : -3, toFolders ? ++folderCount : ++fileCount);
        }
    } catch (...) {
        closedir(directory);
        throw;
    }
    closedir(directory);
    return 2;
}

// Names the program answers itself; all others come from the environment.
bool specialFolder(const std::string& upperName, std::string& value)
{
    // All three module names come from one location lookup; only the member taken differs.
    if (upperName == "MODULEPATH" || upperName == "MODULENAME" || upperName == "MODULEBASENAME") {
        const ModuleLocation location = getModuleLocation();
        value = upperName == "MODULEPATH" ? location.folder
              : upperName == "MODULENAME" ? location.fileName
                                          : location.stem;
        return true;
    }
    if (upperName == "APPDATA") {
        value = knownFolderPath(KnownFolder::ApplicationData);
        return true;
    }
    // The 32-bit and common program-files names resolve to the same folder as PROGRAMFILES.
    if (upperName == "PROGRAMFILES" || upperName == "PROGRAMFILES(X86)" || upperName == "COMMONPROGRAMFILES"
        || upperName == "COMMONPROGRAMFILES(X86)") {
        value = knownFolderPath(KnownFolder::ProgramFiles);
        return true;
    }
    return false;
}

int utf8Getenv(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    std::string upperName = name;
    for (char& c : upperName)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    std::string value;
    // Matching ignores ASCII case, so "appdata" and "AppData" both reach APPDATA; unmatched names
    // go to getenv with their original spelling.
    if (specialFolder(upperName, value)) {
        // A known folder that cannot be worked out gives no result.
        if (value.empty() && upperName.rfind("MODULE", 0) != 0)
            return 0;
        lua_pushstring(L, value.c_str());
        return 1;
    }
    const char* found = getenv(name);
    if (!found)
        return 0;
    lua_pushstring(L, found);
    return 1;
}

int utf8Execute(lua_State* L)
{
    // A nil or missing command gives no results at all.
    if (lua_isnoneornil(L, 1))
        return 0;
    const char* command = luaL_checkstring(L, 1);
    std::vector<std::string> arguments = splitCommandLine(command);
    // Only the program path, the first word, is converted; the other arguments are passed as
    // split.
    if (!arguments.empty())
        arguments.front() = toSystemPath(arguments.front());
    const long process = spawnProgram(arguments);
    if (process < 0) {
        std::fputs("CreateProcessW failed.\n", stderr);
        std::fprintf(stderr, "%s\n", command);
        lua_pushnil(L);
        // A failed start carries its error code negated, so the second result is that code made
        // positive, e.g. -2 gives nil, 2.
        lua_pushinteger(L, -process);
        return 2;
    }
    const int exitCode = waitForProgram(process);
    // A negative value means no exit code could be obtained and the result is nil; otherwise the
    // exit code is returned as a number.
    if (exitCode < 0)
        lua_pushnil(L);
    else
        lua_pushnumber(L, exitCode);
    return 1;
}

int utf8Remove(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    // std::remove deletes a file or an empty folder; on failure the message names the path.
    if (std::remove(toSystemPath(path).c_str()) != 0)
        return pushErrorTriple(L, path, errno);
    lua_pushboolean(L, 1);
    return 1;
}

int utf8Rename(lua_State* L)
{
    const char* from = luaL_checkstring(L, 1);
    const char* to = luaL_checkstring(L, 2);
    // The error message names only the source path.
    if (std::rename(toSystemPath(from).c_str(), toSystemPath(to).c_str()) != 0)
        return pushErrorTriple(L, from, errno);
    lua_pushboolean(L, 1);
    return 1;
}

int utf8Stat(lua_State* L)
{
    std::string path = toSystemPath(luaL_checkstring(L, 1));
    // One trailing slash is dropped, but never from "/" itself, so "/tmp/" is examined as "/tmp".
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct statx facts {};
    // A path that can't be examined gives no results; STATX_BTIME is only requested, and the
    // answered mask tells whether it was filled.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &facts) != 0)
        return 0;
    // statx is called without a no-follow flag, so a link reports its target's type; FIFOs,
    // sockets and block devices all report "unknown".
    const char* type = S_ISCHR(facts.stx_mode) ? "character special"
                     : S_ISDIR(facts.stx_mode) ? "directory"
                     : S_ISREG(facts.stx_mode) ? "regular"
                                               : "unknown";
    // File systems that keep no birth time report the last status change instead.
    const long long created = (facts.stx_mask & STATX_BTIME) ? facts.stx_btime.tv_sec : facts.stx_ctime.tv_sec;
    // Five fields are reserved up front; all times are whole seconds.
    lua_createtable(L, 0, 5);
    lua_pushstring(L, type);
    lua_setfield(L, -2, "type");
    lua_pushnumber(L, static_cast<lua_Number>(facts.stx_size));
    lua_setfield(L, -2, "size");
    lua_pushnumber(L, static_cast<lua_Number>(facts.stx_atime.tv_sec));
    lua_setfield(L, -2, "accesTime");
    lua_pushnumber(L, static_cast<lua_Number>(facts.stx_mtime.tv_sec));
    lua_setfield(L, -2, "modificationTime");
    lua_pushnumber(L, static_cast<lua_Number>(created));
    lua_setfield(L, -2, "creationTime");
    return 1;
}

int utf8Chdir(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    if (chdir(toSystemPath(path).c_str()) != 0)
        return luaL_error(L, "Can't change directory to %s.", path);
    return 0;
}

int utf8Pwd(lua_State* L)
{
    // getcwd given a null buffer and zero size allocates the text itself, which is freed once Lua
    // has its own copy.
    char* folder = getcwd(nullptr, 0);
    if (!folder)
        return 0;
    lua_pushstring(L, folder);
    free(folder);
    return 1;
}

int utf8Launch(lua_State* L)
{
    const char* file = luaL_checkstring(L, 1);
    const char* parameters = luaL_optstring(L, 2, nullptr);
    std::vector<std::string> arguments;
    // With parameters the file itself is the program to start; without them it is opened with
    // xdg-open, and the started process is detached, never waited for.
    if (parameters && *parameters) {
        arguments = splitCommandLine(parameters);
        arguments.insert(arguments.begin(), toSystemPath(file));
    } else {
        arguments = {"xdg-open", toSystemPath(file)};
    }
    const long process = spawnProgram(arguments);
    if (process > 0)
        detachProgram(process);
    lua_pushboolean(L, 0);
    return 1;
}

int utf8Reveal(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const long process = spawnProgram({"xdg-open", toSystemPath(path)});
    if (process > 0)
        detachProgram(process);
    // True only when a process was started; its own outcome is never checked.
    lua_pushboolean(L, process > 0);
    return 1;
}

int utf8Mkdir(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    // The process umask reduces the 0777 permissions; no error detail is returned on failure.
    lua_pushboolean(L, ::mkdir(toSystemPath(path).c_str(), 0777) == 0);
    return 1;
}

int utf8GetUserDataPath(lua_State* L)
{
    const std::string folder = knownFolderPath(KnownFolder::ApplicationData);
    // An unknown folder gives no result rather than an empty string.
    if (folder.empty())
        return 0;
    lua_pushstring(L, folder.c_str());
    return 1;
}

// The null pair ends the list for luaL_register.
const luaL_Reg kUtf8Functions[] = {
    {"open", luaGuarded<utf8Open>},
    {"popen", luaGuarded<utf8Popen>},
    {"less", luaGuarded<utf8Less>},
    {"upper", luaGuarded<utf8Upper>},
    {"lower", luaGuarded<utf8Lower>},
    {"dir", luaGuarded<utf8Dir>},
    {"getenv", luaGuarded<utf8Getenv>},
    {"execute", luaGuarded<utf8Execute>},
    {"remove", luaGuarded<utf8Remove>},
    {"rename", luaGuarded<utf8Rename>},
    {"stat", luaGuarded<utf8Stat>},
    {"chdir", luaGuarded<utf8Chdir>},
    {"pwd", luaGuarded<utf8Pwd>},
    {"launch", luaGuarded<utf8Launch>},
    {"reveal", luaGuarded<utf8Reveal>},
    {"mkdir", luaGuarded<utf8Mkdir>},
    {"getuserdatapath", luaGuarded<utf8GetUserDataPath>},
    {nullptr, nullptr},
};

// The file is closed once read, so a script that loads many files holds no handles open.
const char* const kUtf8LuaMembers =
    "utf8.loadfile = function(fn)\n"
    "  local f, e = utf8.open(fn, 'r')\n"
    "  if not f then return f, e end\n"
    "  local s = f:read('*a')\n"
    "  f:close()\n"
    "  return loadstring(s)\n"
    "end\n"
    "utf8.sort = function(t) return table.sort(t, utf8.less) end\n"
    "utf8.replaceBuiltIns = function() io.open = utf8.open;io.popen = utf8.popen;os.getenv = utf8.getenv;"
    "os.execute = utf8.execute;os.remove = utf8.remove;os.rename = utf8.rename;loadfile = utf8.loadfile;"
    "string.upper = utf8.upper;string.lower = utf8.lower;end\n";

void setCloseFunction(lua_State* L, const char* member, lua_CFunction close)
{
    // Expects the utf8 table on the stack top; lua_setfenv pops the new table into the function's
    // environment and the final pop removes the function, leaving utf8 on top again.
    lua_getfield(L, -1, member);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, close);
    lua_setfield(L, -2, "__close");
    lua_setfenv(L, -2);
    lua_pop(L, 1);
}

int globalMsleep(lua_State* L)
{
    const lua_Integer ms = luaL_checkinteger(L, 1);
    // Values beyond the int range are capped, e.g. 5000000000 becomes 2147483647.
    sleepMilliseconds(ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms));
    return 0;
}

int globalTimestamp(lua_State* L)
{
    lua_pushnumber(L, performanceCounterSeconds());
    return 1;
}

int globalCTraceback(lua_State* L)
{
    lua_pushstring(L, "traceback not supported on Windows");
    return 1;
}

int globalStringToPtr(lua_State* L)
{
    const char* text = luaL_checkstring(L, 1);
    // The result is always a light userdata; text that doesn't parse as a pointer gives a null
    // one.
    void* pointer = nullptr;
    if (cSscanf(text, "%p", &pointer) != 1)
        pointer = nullptr;
    lua_pushlightuserdata(L, pointer);
    return 1;
}

int globalPtrToString(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
    // 64 bytes hold the %p form of any pointer.
    char text[64];
    cSnprintf(text, sizeof text, "%p", lua_touserdata(L, 1));
    lua_pushstring(L, text);
    return 1;
}

// Joins every argument with a tab after each and ends the line, e.g. debugPrint(1, "a") writes
// "1\ta\t\n".
const char* const kDebugLineText =
    "local o = ''\n"
    "for i = 1, select('#', ...) do\n"
    "  o = o .. tostring(select(i, ...)) .. '\\t'\n"
    "end\n"
    "o = o .. '\\n'\n"
    "return o\n";

int globalDebugPrint(lua_State* L)
{
    const int count = lua_gettop(L);
    if (luaL_loadstring(L, kDebugLineText) != 0) {
        std::fputs(lua_tostring(L, -1), stderr);
        return 0;
    }
    // Moving the chunk below the arguments lets pcall call it with all count values as its
    // varargs.
    lua_insert(L, 1);
    // A failed call prints its error text when that is a string; a non-string error or result
    // falls back to the fixed message.
    if (lua_pcall(L, count, 1, 0) != 0 || lua_type(L, -1) == LUA_TSTRING) {
        const char* line = lua_tostring(L, -1);
        std::fputs(line ? line : "error in debug_print", stderr);
    } else {
        std::fputs("error in debug_print", stderr);
    }
    std::fflush(stderr);
    return 0;
}

int globalIsDebugBuild(lua_State* L)
{
    lua_pushboolean(L, 0);
    return 1;
}

int globalGetBitness(lua_State* L)
{
    // Pointer width in bits, e.g. 64 in a 64-bit build.
    lua_pushinteger(L, static_cast<lua_Integer>(sizeof(void*) * 8));
    return 1;
}

int globalGetProcessorFamily(lua_State* L)
{
    lua_pushstring(L, "Intel");
    return 1;
}

int qelCreateTable(lua_State* L)
{
    // Scripts size these; keep an absurd request from wrapping the int the interpreter takes.
    constexpr lua_Integer kMost = 1 << 24;
    lua_Integer arrayCount = luaL_optinteger(L, 1, 0);
    lua_Integer recordCount = luaL_optinteger(L, 2, 0);
    // Both counts are clamped to 0..16777216, e.g. -5 becomes 0 and 1000000000 becomes 16777216.
    arrayCount = arrayCount < 0 ? 0 : arrayCount > kMost ? kMost : arrayCount;
    recordCount = recordCount < 0 ? 0 : recordCount > kMost ? kMost : recordCount;
    lua_createtable(L, static_cast<int>(arrayCount), static_cast<int>(recordCount));
    return 1;
}

void registerGlobal(lua_State* L, const char* name, lua_CFunction function)
{
    lua_pushcfunction(L, function);
    lua_setglobal(L, name);
}

} // namespace

void registerUtf8Library(lua_State* L)
{
    // luaL_register leaves the utf8 table on the stack, as setCloseFunction needs; the Lua-written
    // members run afterwards because they refer to the global utf8 already registered.
    luaL_register(L, "utf8", kUtf8Functions);
    setCloseFunction(L, "open", closeFile);
    setCloseFunction(L, "popen", closePipe);
    lua_pop(L, 1);
    runLuaString(L, kUtf8LuaMembers, 0);
}

void registerGlobalHelpers(lua_State* L)
{
    registerGlobal(L, "msleep", luaGuarded<globalMsleep>);
    registerGlobal(L, "timestamp", globalTimestamp);
    registerGlobal(L, "c_traceback", globalCTraceback);
    registerGlobal(L, "stringToPtr", luaGuarded<globalStringToPtr>);
    registerGlobal(L, "ptrToString", luaGuarded<globalPtrToString>);
    registerGlobal(L, "pcallLocked", luaPcallLocked);
}

void registerDebugPrint(lua_State* L)
{
    registerGlobal(L, "debugPrint", luaGuarded<globalDebugPrint>);
}

void registerPlatformFacts(lua_State* L)
{
    registerGlobal(L, "isDebugBuild", globalIsDebugBuild);
    registerGlobal(L, "getBitness", globalGetBitness);
    registerGlobal(L, "getProcessorFamily", globalGetProcessorFamily);
}

void registerQelLibrary(lua_State* L)
{
    static const luaL_Reg functions[] = {{"createTable", qelCreateTable}, {nullptr, nullptr}};
    // luaL_register leaves the new table on the stack; it is popped so the caller's stack is
    // unchanged.
    luaL_register(L, "qel", functions);
    lua_pop(L, 1);
}

} // namespace qel
