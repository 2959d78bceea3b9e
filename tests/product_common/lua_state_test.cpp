// Lua state set-up: libraries and globals of a prepared state, and the support script search.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "product_common/lua_calls.h"
#include "product_common/lua_state.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// A state made the way the creators make theirs, closed at the end of the scope.
class PreparedState {
public:
    explicit PreparedState(void* owner = nullptr) : L(newLuaState(owner)) {}
    ~PreparedState() { closeLuaState(L); }
    // Each PreparedState closes its state once in its destructor; a copy would close the same
    // lua_State a second time, so copying is deleted.
    PreparedState(const PreparedState&) = delete;
    PreparedState& operator=(const PreparedState&) = delete;

    // Loads and answers what was written on the standard error stream meanwhile.
    std::string load(const std::string* scriptPath, const char* prelude = nullptr)
    {
        // The search reports its outcome only on standard error, so capture starts right before
        // the load and ends right after it; an empty answer means nothing was printed, as when no
        // script path is given.
        testing::internal::CaptureStderr();
        loadScriptIntoLuaState(L, scriptPath ? scriptPath->c_str() : nullptr, prelude);
        return testing::internal::GetCapturedStderr();
    }

    // Runs the text as the body of an anonymous function and answers tostring of what it returns,
    // so the text needs its own return; without one, or on return nil, the answer is "nil". For
    // example "return 41 + 1" answers "42".
    std::string eval(const std::string& script)
    {
        // The stack height is noted before and restored after, so each call leaves the stack as it
        // found it; the tests' checks that lua_gettop is zero depend on this.
        const int base = lua_gettop(L);
        std::string result;
        // runLuaString is asked for one result; when it answers false, the error text is read from
        // the top of the stack, a failure is recorded with it and eval answers an empty string.
        if (!runLuaString(L, ("return tostring((function() " + script + " end)())").c_str(), 1))
            ADD_FAILURE() << lua_tostring(L, -1);
        else
            result = lua_tostring(L, -1);
        lua_settop(L, base);
        return result;
    }

    // Public so tests can drive the raw C API directly on the prepared state.
    lua_State* L;
};

void writeFile(const std::string& path, const std::string& content)
{
    // Every missing parent folder is created first, so tests can write into nested folders of a
    // fresh temporary tree or of the override folder.
    fs::create_directories(fs::path(path).parent_path());
    // Binary mode keeps precompiled chunks byte for byte; the temporary stream is flushed and
    // closed at the end of the statement.
    std::ofstream(path, std::ios::binary) << content;
}

// Precompiled form of a chunk, as a ".lbin" file holds it.
std::string compiled(const std::string& source)
{
    // A plain state with only the standard libraries is enough to produce bytecode; none of the
    // prepared state's replacements take part.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "dump");
    // The chunk must compile; string.dump is then called on it with one argument and leaves one
    // string result.
    EXPECT_EQ(luaL_loadstring(L, source.c_str()), 0);
    lua_call(L, 1, 1);
    size_t length = 0;
    // The length is read along with the pointer because dumped bytecode may hold zero bytes, which
    // a C-string copy would cut off.
    const char* bytes = lua_tolstring(L, -1, &length);
    std::string result(bytes, length);
    // The bytes are copied into result before the state that holds them is closed.
    lua_close(L);
    return result;
}

TEST(LuaState, OwnerAndStatePointer)
{
    int owner = 0;
    PreparedState withOwner(&owner);
    EXPECT_EQ(getLuaStateOwner(withOwner.L), &owner);
    // A prepared state exposes itself to scripts as the userdata global luaStatePointer, whose
    // value is the lua_State address.
    lua_getglobal(withOwner.L, "luaStatePointer");
    EXPECT_EQ(lua_touserdata(withOwner.L, -1), withOwner.L);
    lua_pop(withOwner.L, 1);
    EXPECT_EQ(lua_gettop(withOwner.L), 0);

    PreparedState withoutOwner;
    EXPECT_EQ(getLuaStateOwner(withoutOwner.L), nullptr);
    // A state made without newLuaState has no owner recorded, and asking for one leaves its stack
    // empty.
    lua_State* plain = luaL_newstate();
    EXPECT_EQ(getLuaStateOwner(plain), nullptr);
    EXPECT_EQ(lua_gettop(plain), 0);
    lua_close(plain);
}

TEST(LuaState, PreparedStateHoldsLibrariesAndGlobals)
{
    // Cleared so the source-tree mode cannot take part here; the last test covers that mode.
    unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
    PreparedState state;
    // A prelude runs even with no script path, and nothing is printed.
    EXPECT_EQ(state.load(nullptr, "preludeValue = 41 + 1"), "");
    EXPECT_EQ(lua_gettop(state.L), 0);
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"local t = {} for _, n in ipairs{'string', 'table', 'math', 'io', 'os', 'debug', 'package', 'coroutine', "
         "'utf8', 'crypto', 'zlib', 'uuid', 'qel', 'socket', 'mime', 'libqel'} do t[#t + 1] = type(_G[n]) end "
         "return table.concat(t, ' ')",
         "table table table table table table table table table table table table table table table table"},
        {"return libqel.utf8 == utf8 and libqel.crypto == crypto and libqel.zlib == zlib and libqel.uuid == uuid "
         "and libqel.socket == socket and libqel.mime == mime", "true"},
        {"return require('libqel.utf8') == utf8 and require('libqel.crypto') == crypto and "
         "require('libqel.zlib') == zlib and require('libqel.uuid') == uuid and "
         "require('libqel.socket.core') == socket and require('libqel.mime.core') == mime", "true"},
        {"return tostring(package.loaded.socket) .. tostring(package.loaded.mime)", "nilnil"},
        {"return type(socket.gettime) .. type(socket.tcp) .. type(mime.b64)", "functionfunctionfunction"},
        {"return mime.b64('Korvex')", "S29ydmV4"},
        {"local t = {} for _, n in ipairs{'msleep', 'timestamp', 'c_traceback', 'stringToPtr', 'ptrToString', "
         "'pcallLocked', 'debugPrint', 'isDebugBuild', 'getBitness', 'getProcessorFamily'} do "
         "t[#t + 1] = type(_G[n]) end return table.concat(t, ' ')",
         "function function function function function function function function function function"},
        {"return print == debugPrint and io.open == utf8.open and loadfile == utf8.loadfile", "true"},
        {"return type(uuid.generateHex) .. type(luaStatePointer)", "functionuserdata"},
        {"return preludeValue", "42"},
        {"return QEL_IS_STANDALONE", "false"},
        {"return tostring(CUSTOM_RESOURCE_DIRECTORY)", "nil"},
        {"return os.setlocale()", "C"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state.eval(c.script), c.expected) << c.script;

    // Opening the program's libraries again repeats the registrations and changes nothing else.
    state.eval("keep = utf8 return 1");
    // A second openLibQel must keep the existing utf8 table and the prelude's global, which the
    // next check proves by comparing against keep.
    openLibQel(state.L);
    EXPECT_EQ(state.eval("return keep == utf8 and type(utf8.open) == 'function' and preludeValue == 42"), "true");
    EXPECT_EQ(lua_gettop(state.L), 0);
}

TEST(LuaState, StandaloneFlagAndFailingPrelude)
{
    unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
    // The standalone flag is read while the state is built or loaded, so it is set only around
    // that and reset straight after, before later states are made.
    runningInStandalone = 1;
    PreparedState state;
    // A prelude that raises an error stops where it fails: before is set, after is not, and the
    // error is not printed.
    EXPECT_EQ(state.load(nullptr, "before = 1 error('prelude fails') after = 1"), "");
    runningInStandalone = 0;
    EXPECT_EQ(state.eval("return tostring(QEL_IS_STANDALONE) .. tostring(before) .. tostring(after)"), "true1nil");
    PreparedState broken;
    // Even a prelude that does not compile prints nothing and leaves a state with its usual
    // globals and an empty stack.
    EXPECT_EQ(broken.load(nullptr, "this is not lua"), "");
    EXPECT_EQ(broken.eval("return QEL_IS_STANDALONE"), "false");
    EXPECT_EQ(lua_gettop(broken.L), 0);
}

// Each test writes its own script names into the shared override folder beside this program.
class ScriptSearch : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        const ModuleLocation module = getModuleLocation();
        // The override folder is derived from the running test program, e.g. folder /x and stem t
        // give "/x/t Data"; it is shared by every test, while each test gets its own temporary
        // install folder.
        overrideFolder_ = module.folder + "/" + module.stem + " Data";
        char pattern[] = "/tmp/korvex-install-XXXXXX";
        // mkdtemp replaces the XXXXXX in the array in place, so afterwards pattern holds the
        // created folder's name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        install_ = pattern;
        // Scripts are addressed through $(KORVEX_TEST_INSTALL), which the search expands from this
        // environment variable.
        setenv("KORVEX_TEST_INSTALL", install_.c_str(), 1);
    }
    void TearDown() override
    {
        // Only the files this test wrote are removed from the shared override folder, which itself
        // stays; the private install folder is removed whole.
        for (const std::string& path : overrideFiles_)
            fs::remove(path);
        fs::remove_all(install_);
    }
    // Every override write goes through here so that TearDown can remove it.
    std::string writeOverride(const std::string& name, const std::string& content)
    {
        const std::string path = overrideFolder_ + "/" + name;
        writeFile(path, content);
        overrideFiles_.push_back(path);
        return path;
    }

    std::string overrideFolder_;
    std::string install_;
    std::vector<std::string> overrideFiles_;
};

TEST_F(ScriptSearch, CandidatesInOrder)
{
    const std::string tag = "return 0";
    struct Case {
        const char* name;
        // files present: override twin, override source, install twin, install source
        bool present[4];
        const char* loadedFrom;
        bool custom;
    } cases[] = {
        {"order_all.lua", {true, true, true, true}, "override lbin", true},
        {"order_override_source.lua", {false, true, true, true}, "override lua", true},
        {"order_install_twin.lua", {false, false, true, true}, "install lbin", false},
        {"order_install_source.lua", {false, false, false, true}, "install lua", false},
    };
    // Labels line up with the present flags: even positions are the precompiled twins, odd ones
    // the sources.
    const char* labels[] = {"override lbin", "override lua", "install lbin", "install lua"};
    for (const Case& c : cases) {
        const std::string name = c.name;
        // The twin swaps the four-character ".lua" for ".lbin": "order_all.lua" gives
        // "order_all.lbin".
        const std::string twin = name.substr(0, name.size() - 4) + ".lbin";
        const std::string paths[] = {overrideFolder_ + "/" + twin, overrideFolder_ + "/" + name,
                                     install_ + "/scripts/" + twin, install_ + "/scripts/" + name};
        for (int i = 0; i < 4; ++i) {
            if (!c.present[i])
                continue;
            const std::string source = std::string("loadedFrom = '") + labels[i] + "'";
            // Each file assigns its own label, so loadedFrom tells which candidate ran; twins are
            // written as bytecode.
            const std::string content = i % 2 == 0 ? compiled(source) : source;
            if (i < 2)
                writeOverride(i == 0 ? twin : name, content);
            else
                writeFile(paths[i], content);
        }
        PreparedState state;
        // The reference is followed by backslashes, which the search accepts for the install
        // folder.
        const std::string scriptPath = "$(KORVEX_TEST_INSTALL)\\scripts\\" + name;
        const std::string printed = state.load(&scriptPath);
        EXPECT_EQ(state.eval("return loadedFrom"), c.loadedFrom) << name;
        // CUSTOM_RESOURCE_DIRECTORY is set to the override folder only when the script came from
        // there, and stays nil for install candidates.
        EXPECT_EQ(state.eval("return tostring(CUSTOM_RESOURCE_DIRECTORY)"), c.custom ? overrideFolder_ : "nil")
            << name;
        // Loading from the override folder is announced on standard error, with a full stop, a tab
        // and a newline after the folder.
        EXPECT_EQ(printed, c.custom ? "Loading Lua code and assets from " + overrideFolder_ + ".\t\n" : "") << name;
        EXPECT_EQ(lua_gettop(state.L), 0);
    }
}

TEST_F(ScriptSearch, PathReferencesAndTwinNames)
{
    // Both spellings of the program-files reference below, $(PROGRAMFILES(X86)) and
    // $(programfiles), resolve through this variable; the second case shows the name matches
    // regardless of case.
    setenv("KORVEX_PROGRAM_FILES", (install_ + "/pf").c_str(), 1);
    unsetenv("KORVEX_UNDEFINED_NAME");
    writeFile(install_ + "/pf/Qelmark/Korvex 2/refs_support.lua", "loadedFrom = 'program files'");
    // Both folders hold a compiled twin with the same text, so the case below shows only that a
    // twin is taken in preference to the source at the requested path.
    writeFile(install_ + "/old.lua.files/refs_twin.lbin", compiled("loadedFrom = 'twin in old.lbin.files'"));
    writeFile(install_ + "/old.lbin.files/refs_twin.lbin", compiled("loadedFrom = 'twin in old.lbin.files'"));
    writeFile(install_ + "/old.lua.files/refs_twin.lua", "loadedFrom = 'source'");
    // A folder name containing "]]" must still be found and loaded.
    writeFile(install_ + "/a]]b/refs_brackets.lua", "loadedFrom = 'folder with brackets'");
    // A reference to an unset variable stays as literal text, so this folder is named with the
    // reference itself.
    writeFile(install_ + "/$(KORVEX_UNDEFINED_NAME)/refs_literal.lua", "loadedFrom = 'literal reference'");
    const ModuleLocation module = getModuleLocation();
    struct Case {
        std::string scriptPath;
        std::string loadedFrom;
    } cases[] = {
        {"$(PROGRAMFILES(X86))\\Qelmark\\Korvex 2\\refs_support.lua", "program files"},
        {"$(programfiles)/Qelmark/Korvex 2/refs_support.lua", "program files"},
        {install_ + "/old.lua.files/refs_twin.lua", "twin in old.lbin.files"},
        {install_ + "/a]]b/refs_brackets.lua", "folder with brackets"},
        {"$(KORVEX_TEST_INSTALL)/$(KORVEX_UNDEFINED_NAME)/refs_literal.lua", "literal reference"},
        {"$(KORVEX_TEST_INSTALL)/a]]b/refs_brackets.lua", "folder with brackets"},
    };
    for (const Case& c : cases) {
        PreparedState state;
        const std::string printed = state.load(&c.scriptPath);
        EXPECT_EQ(state.eval("return tostring(loadedFrom)"), c.loadedFrom) << c.scriptPath << "\n" << printed;
    }
    // $(MODULEPATH): the folder of this program.
    writeOverride("../modulepath_probe.lua", "loadedFrom = 'module path'");
    PreparedState state;
    const std::string scriptPath = "$(MODULEPATH)\\modulepath_probe.lua";
    state.load(&scriptPath);
    EXPECT_EQ(state.eval("return tostring(loadedFrom)"), "module path");
}

TEST_F(ScriptSearch, NothingFoundIsPrintedAndTheStateStaysUsable)
{
    setenv("KORVEX_PROGRAM_FILES", (install_ + "/pf").c_str(), 1);
    PreparedState state;
    const std::string scriptPath = "$(PROGRAMFILES(X86))\\Qelmark\\Korvex 2\\missing_support.lua";
    const std::string printed = state.load(&scriptPath, "preludeValue = 'kept'");
    // On failure each candidate is listed in the order tried: override twin, override source,
    // install twin, install source. The expanded reference keeps the backslashes that followed it,
    // so the install paths mix both separators.
    EXPECT_EQ(printed, "Lua script not loaded: Failed to load any of these:\n  " + overrideFolder_
                           + "/missing_support.lbin\n  " + overrideFolder_ + "/missing_support.lua\n  " + install_
                           + "/pf\\Qelmark\\Korvex 2\\missing_support.lbin\n  " + install_
                           + "/pf\\Qelmark\\Korvex 2\\missing_support.lua\n");
    // The prelude still ran and the libraries are still there, with neither the standalone flag
    // nor a resource folder set.
    EXPECT_EQ(state.eval("return preludeValue .. tostring(QEL_IS_STANDALONE) .. type(crypto) .. "
                         "tostring(CUSTOM_RESOURCE_DIRECTORY)"),
              "keptfalsetablenil");
    EXPECT_EQ(lua_gettop(state.L), 0);
}

TEST_F(ScriptSearch, BrokenScriptsStopTheSearch)
{
    writeFile(install_ + "/broken_twin.lua", "loadedFrom = 'install'");
    writeFile(install_ + "/broken_run.lua", "loadedFrom = 'install'");
    // The override twin is cut to its first 20 bytes so it cannot load, and the override source
    // raises an error after setting one global.
    writeOverride("broken_twin.lbin", compiled("loadedFrom = 'x'").substr(0, 20));
    writeOverride("broken_run.lua", "partly = true error('script fails')");
    struct Case {
        const char* name;
        const char* printed;
    } cases[] = {
        {"broken_twin.lua", "broken_twin.lbin"},
        {"broken_run.lua", "script fails"},
    };
    for (const Case& c : cases) {
        PreparedState state;
        // Install sources exist for both names, yet loadedFrom and CUSTOM_RESOURCE_DIRECTORY stay
        // nil below: a candidate that is found but fails ends the search instead of passing to the
        // next one.
        const std::string scriptPath = install_ + "/" + c.name;
        const std::string printed = state.load(&scriptPath);
        EXPECT_THAT(printed, testing::StartsWith("Lua script not loaded: ")) << c.name;
        EXPECT_THAT(printed, testing::HasSubstr(c.printed)) << c.name;
        EXPECT_EQ(state.eval("return tostring(loadedFrom) .. tostring(CUSTOM_RESOURCE_DIRECTORY)"), "nilnil")
            << c.name;
    }
}

TEST_F(ScriptSearch, SourceTreeModeComesFirstWhenItFindsTheScript)
{
    // As the cases expect, source_tree supplies support.lua and a requirable fixture_module, while
    // with broken_tree the mode fails and the normal search runs.
    const std::string tree = std::string(KORVEX_TEST_DIR) + "/fixtures/source_tree";
    const std::string brokenTree = std::string(KORVEX_TEST_DIR) + "/fixtures/broken_tree";
    writeFile(install_ + "/support.lua", "loadedFrom = 'install'");
    writeFile(install_ + "/elsewhere.lua", "loadedFrom = 'install elsewhere'");
    struct Case {
        const char* variable;
        const char* script;
        const char* expected;
    } cases[] = {
        {tree.c_str(), "support.lua",
         "source tree|fixture module"},                      // found: the normal search is skipped
        {tree.c_str(), "elsewhere.lua", "install elsewhere|nil"}, // not in the tree: normal search
        {"/no/such/tree", "support.lua", "install|nil"},
        {brokenTree.c_str(), "support.lua", "install|nil"},     // the mode fails: normal search
        {"", "support.lua", "install|nil"},
    };
    for (const Case& c : cases) {
        // Set before the state is built so each load sees this case's value; an empty value, like
        // a missing folder, leaves only the normal search.
        setenv("QEL_LOAD_FROM_BUILD_DIRECTORY", c.variable, 1);
        PreparedState state;
        const std::string scriptPath = install_ + "/" + c.script;
        state.load(&scriptPath);
        // fixture_module is required through pcall because it cannot be found unless the source
        // tree supplied the script; the part after the bar is then nil.
        EXPECT_EQ(state.eval("local ok, m = pcall(require, 'fixture_module') "
                             "return tostring(loadedFrom) .. '|' .. tostring(ok and m.name or nil)"),
                  c.expected)
            << c.variable << " " << c.script;
    }
    // A null script path still runs the source-tree mode.
    setenv("QEL_LOAD_FROM_BUILD_DIRECTORY", tree.c_str(), 1);
    PreparedState state;
    state.load(nullptr);
    EXPECT_EQ(state.eval("return loadedFrom"), "source tree");
    // Cleared so the variable does not reach tests that run later in the same process.
    unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
}

} // namespace
} // namespace qel
