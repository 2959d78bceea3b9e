// The utf8 file library and the global helpers, driven by Lua scripts in a scratch folder.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "product_common/lua_test_state.h"

namespace qel {
namespace {

using test::TestLuaState;
namespace fs = std::filesystem;

// Each test gets a fresh Lua state and a new scratch folder under /tmp, whose path scripts read
// from the global `scratch`; TearDown deletes the folder and everything in it.
class Utf8Library : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/korvex-utf8-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // The global is set before any test body runs, so every script can build paths from
        // `scratch`.
        lua_pushstring(L, folder_.c_str());
        lua_setglobal(L, "scratch");
    }
    void TearDown() override { fs::remove_all(folder_); }

    TestLuaState L;
    std::string folder_;
};

TEST_F(Utf8Library, BuiltInsAreReplaced)
{
    // Each replaced standard function must be the very same function value as its utf8
    // counterpart. io.lines and dofile are only checked to exist.
    EXPECT_EQ(L.eval("return io.open == utf8.open and io.popen == utf8.popen and os.getenv == utf8.getenv "
                     "and os.execute == utf8.execute and os.remove == utf8.remove and os.rename == utf8.rename "
                     "and loadfile == utf8.loadfile and string.upper == utf8.upper "
                     "and string.lower == utf8.lower and io.lines ~= nil and dofile ~= nil"),
              "true");
    // 'ÀBÇ':lower() leaves À and Ç as they are and lowers only B, because only ASCII letters are
    // mapped.
    EXPECT_EQ(L.eval("return ('abc'):upper() .. ('ÀBÇ'):lower()"), "ABCÀbÇ"); // "C" locale: ASCII letters only
}

TEST_F(Utf8Library, DirListsFilesAndFolders)
{
    // The first mkdir uses a backslash and the second a slash to reach the same folder, so the
    // second fails. Backslashes and slashes both act as separators. The three files get a space
    // and a non-ASCII name.
    L.run("assert(utf8.mkdir(scratch .. '\\\\sub'))\n"
          "assert(not utf8.mkdir(scratch .. '/sub'))\n"
          "for _, n in ipairs{'b.txt', 'a 1.lua', 'dé.txt'} do\n"
          "  local f = assert(io.open(scratch .. '\\\\' .. n, 'wb')) f:write(n) assert(f:close())\n"
          "end");
    struct Case {
        std::string argument;
        // The root ends in one backslash added by dir() when the argument does not already end in
        // one. So `scratch .. '/'` gives folder_ + "/\\". A missing folder gives empty lists and
        // ENOENT as the third result.
        std::string expected; // root | sorted files | sorted folders | third result
    } cases[] = {
        {"scratch", folder_ + "\\|a 1.lua,b.txt,dé.txt|sub|nil"},
        {"scratch .. '\\\\'", folder_ + "\\|a 1.lua,b.txt,dé.txt|sub|nil"},
        {"scratch .. '/'", folder_ + "/\\|a 1.lua,b.txt,dé.txt|sub|nil"},
        {"scratch .. '/sub'", folder_ + "/sub\\|||nil"},
        {"scratch .. '/missing'", folder_ + "/missing\\|||" + std::to_string(ENOENT)},
    };
    for (const Case& c : cases) {
        // Files and folders come back as two tables that share one `root` field. Sorting both
        // makes the comparison independent of the order the system lists entries in.
        const std::string script = "local files, folders, e = utf8.dir(" + c.argument + ")\n"
                                   "assert(files.root == folders.root)\n"
                                   "utf8.sort(files) utf8.sort(folders)\n"
                                   "return files.root .. '|' .. table.concat(files, ',') .. '|' .. "
                                   "table.concat(folders, ',') .. '|' .. tostring(e)";
        EXPECT_EQ(L.eval(script), c.expected) << c.argument;
    }
    // Without an argument: the current folder.
    const std::string here = fs::current_path();
    // dir() with no argument lists the current folder and reports its root as ".\\", so the
    // process has to be inside the scratch folder for the check.
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    EXPECT_EQ(L.eval("local files, folders = utf8.dir() utf8.sort(files) "
                     "return files.root .. '|' .. table.concat(files, ',') .. '|' .. table.concat(folders, ',')"),
              ".\\|a 1.lua,b.txt,dé.txt|sub");
    // The old working folder is restored so that relative paths in later tests still resolve as
    // before.
    ASSERT_EQ(chdir(here.c_str()), 0);
}

TEST_F(Utf8Library, StatReportsTypeSizeAndTimes)
{
    // A sparse file past 4 GiB: the size must come back whole.
    const std::string big = folder_ + "/big.bin";
    // The file is made with POSIX calls rather than through Lua, so its size does not depend on
    // the code under test.
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 5368709121 is 5 GiB plus one byte. Reduced to 32 bits it would read as 1073741825, so a
    // truncated size shows up as a wrong number. ftruncate leaves the file sparse, so no disk
    // space is used.
    ASSERT_EQ(ftruncate(fd, 5368709121LL), 0);
    close(fd);
    // The file's times lie between the clock's readings around its making and its reading, give or
    // take the second that file times and os.time() may round apart.
    L.run("made = os.time() local f = io.open(scratch .. '/small', 'wb') f:write('12345') f:close()");
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"scratch .. '/small'", "regular 5"},
        {"scratch .. '\\\\big.bin'", "regular 5368709121"},
        {"scratch", "directory 4096"},
        {"scratch .. '/'", "directory 4096"}, // a trailing separator is ignored
        {"'/dev/null'", "character special 0"},
        {"'/'", "directory 4096"},
    };
    // '%.0f' prints the size with no fraction or exponent. Directories are reported as 4096
    // whatever their real size, so only their type is checked.
    for (const Case& c : cases)
        EXPECT_EQ(L.eval("local s = utf8.stat(" + c.path + ") return s.type .. ' ' .. string.format('%.0f', "
                         "s.type == 'directory' and 4096 or s.size)"),
                  c.expected)
            << c.path;
    // `made` is the os.time() taken just before the file was written. Each of the three times must
    // fall between made - 1 and the reading time + 1.
    EXPECT_EQ(L.eval("local s = utf8.stat(scratch .. '/small') local read = os.time() "
                     "local function within(t) return t >= made - 1 and t <= read + 1 end "
                     "return within(s.modificationTime) and within(s.accesTime) and within(s.creationTime)"),
              "true");
    // A missing path makes stat return no values at all, not nil, so select('#') counts 0.
    EXPECT_EQ(L.eval("return select('#', utf8.stat(scratch .. '/none'))"), "0");
}

// The first case writes three bytes with a NUL in the middle and closes the handle. A second close
// on the closed handle raises an error, which pcall reports as false.
TEST_F(Utf8Library, OpenPopenAndTheirClosingFunctions)
{
    struct Case {
        const char* script;
        std::string expected;
    } cases[] = {
        {"local f = assert(utf8.open(scratch .. '\\\\x.txt', 'wb')) f:write('a\\0b') "
         "local ok = f:close() local r = assert(io.open(scratch .. '/x.txt', 'rb')) local s = r:read('*a') r:close() "
         "return tostring(ok) .. #s .. io.type(f) .. tostring(pcall(f.close, f))",
         "true3closed filefalse"},
        {"local f, m, e = utf8.open(scratch .. '/no/such', 'r') return tostring(f) .. '|' .. m .. '|' .. e",
         "nil|" + folder_ + "/no/such: No such file or directory|" + std::to_string(ENOENT)},
        {"local p = assert(utf8.popen('printf \"%s\" pipe; exit 0')) local s = p:read('*a') "
         "return s .. tostring(p:close())",
         "pipetrue"},
        {"local p = assert(io.popen('cat > ' .. scratch .. '/piped', 'w')) p:write('in') p:close() "
         "local f = io.open(scratch .. '/piped') local s = f:read('*a') f:close() return s",
         "in"},
        {"local f = utf8.open(scratch .. '/lines', 'w') f:write('1\\n2\\n') f:close() local n = 0 "
         "for l in utf8.open(scratch .. '/lines'):lines() do n = n + tonumber(l) end return n",
         "3"},
        {"local f = io.open(scratch .. '/gc', 'w') f:write('kept') f = nil collectgarbage() collectgarbage() "
         "local r = io.open(scratch .. '/gc') local s = r:read('*a') r:close() return s",
         "kept"}, // a collected handle is closed through its closing function, data flushed
    };
    // Every case gets its own eval on the shared state, and a failure names the script that
    // produced it.
    for (const Case& c : cases)
        EXPECT_EQ(L.eval(c.script), c.expected) << c.script;
}

TEST_F(Utf8Library, ExecuteStartsProgramsWithoutAShell)
{
    // Stderr is captured before the cases run, so the message printed for the missing program can
    // be checked after the loop.
    testing::internal::CaptureStderr();
    struct Case {
        const char* script;
        std::string expected;
    } cases[] = {
        {"return utf8.execute('true')", "0"},
        {"return os.execute('sh -c \"exit 7\"', true)", "7"},
        {"return utf8.execute('false')", "1"},
        // No shell: the redirection is an argument of echo, and no file appears.
        {"utf8.execute('echo x > ' .. scratch .. '/made') return tostring(io.open(scratch .. '/made'))", "nil"},
        {"utf8.execute('touch \"' .. scratch .. '/two words\"') return utf8.stat(scratch .. '/two words').type",
         "regular"},
        {"local r, e = utf8.execute('korvex-no-such-program --flag') return tostring(r) .. ' ' .. e",
         "nil " + std::to_string(ENOENT)},
        {"return select('#', utf8.execute())", "0"},
        {"return select('#', utf8.execute(nil, true))", "0"},
    };
    // The results are exit codes, or nil and errno when the program cannot start. A nil or absent
    // command returns nothing.
    for (const Case& c : cases)
        EXPECT_EQ(L.eval(c.script), c.expected) << c.script;
    // The message is the fixed text followed by the whole command line, each ending in a newline.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("CreateProcessW failed.\nkorvex-no-such-program --flag\n"));
}

// The names are matched without regard to case. All of the program-files names answer with
// KORVEX_PROGRAM_FILES, appdata answers with XDG_CONFIG_HOME, and the module names come from the
// test binary itself.
TEST_F(Utf8Library, GetenvAnswersSpecialNames)
{
    setenv("KORVEX_PROGRAM_FILES", "/opt/programs", 1);
    setenv("XDG_CONFIG_HOME", "/home/x/.cfg", 1);
    setenv("Path", "as-written", 1);
    unsetenv("PATH_NOT_SET_ANYWHERE");
    // PROGRAMFILES(X86) is set in the environment to show that the special name ignores it and
    // still answers /opt/programs.
    setenv("PROGRAMFILES(X86)", "environment value is not used", 1);
    const ModuleLocation self = getModuleLocation();
    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"programfiles(x86)", "/opt/programs"},
        {"PROGRAMFILES", "/opt/programs"},
        {"CommonProgramFiles", "/opt/programs"},
        {"COMMONPROGRAMFILES(X86)", "/opt/programs"},
        {"appdata", "/home/x/.cfg"},
        {"ModulePath", self.folder},
        {"MODULENAME", "test_product_common"},
        {"modulebasename", "test_product_common"},
        {"Path", "as-written"},
        {"PATH_NOT_SET_ANYWHERE", "none"},
    };
    // A name that is not special and not set gives nil, which the `or 'none'` turns into a
    // comparable string.
    for (const Case& c : cases)
        EXPECT_EQ(L.eval(std::string("return os.getenv('") + c.name + "') or 'none'"), c.expected) << c.name;
    // The user data path follows XDG_CONFIG_HOME, as appdata does.
    EXPECT_EQ(L.eval("return utf8.getuserdatapath()"), "/home/x/.cfg");
    // This variable is removed again. The other variables set above stay in the environment.
    unsetenv("PROGRAMFILES(X86)");
}

// The cases cover rename and remove with their success and failure returns, chdir/pwd,
// natural-order comparison and sorting, and launch on a missing file.
TEST_F(Utf8Library, FileOperations)
{
    struct Case {
        const char* script;
        std::string expected;
    } cases[] = {
        {"local f = io.open(scratch .. '/old', 'w') f:close() "
         "local ok = os.rename(scratch .. '\\\\old', scratch .. '\\\\new') "
         "return tostring(ok) .. tostring(io.open(scratch .. '/old')) .. io.type(io.open(scratch .. '/new'))",
         "truenilfile"},
        {"local r, m, e = os.rename(scratch .. '/gone', scratch .. '/x') return tostring(r) .. '|' .. m .. '|' .. e",
         "nil|" + folder_ + "/gone: No such file or directory|" + std::to_string(ENOENT)},
        {"local f = io.open(scratch .. '/del', 'w') f:close() return tostring(os.remove(scratch .. '/del')) "
         ".. tostring((utf8.stat(scratch .. '/del')))",
         "truenil"},
        {"local r, m = os.remove(scratch .. '/del') return tostring(r) .. '|' .. m",
         "nil|" + folder_ + "/del: No such file or directory"},
        {"local before = utf8.pwd() utf8.chdir(scratch) local inside = utf8.pwd() utf8.chdir(before) "
         "return inside", folder_},
        {"local ok, e = pcall(utf8.chdir, scratch .. '/nowhere') return e",
         "Can't change directory to " + folder_ + "/nowhere."},
        {"return tostring(utf8.less('file2', 'file10')) .. tostring(utf8.less('a', 'A')) .. "
         "tostring(utf8.less('A', 'a'))",
         "truefalsefalse"},
        {"local t = {'x10', 'X9', 'x1', 'b'} utf8.sort(t) return table.concat(t, ' ')", "b x1 X9 x10"},
        {"return tostring(utf8.launch(scratch .. '/nothing-to-open', '--x'))", "false"},
    };
    // less() compares digit runs as numbers and ignores case: 'file2' comes before 'file10', and
    // 'a' and 'A' are neither less than the other. So sorting gives b x1 X9 x10.
    for (const Case& c : cases)
        EXPECT_EQ(L.eval(c.script), c.expected) << c.script;
}

TEST_F(Utf8Library, LoadfileCompilesAndClosesTheFile)
{
    L.run("local f = io.open(scratch .. '/chunk.lua', 'w') f:write('return 6 * 7') f:close()\n"
          "local bad = io.open(scratch .. '/bad.lua', 'w') bad:write('return (') bad:close()");
    // A backslash path is accepted, and the loaded chunk is called at once; it returns 6 * 7.
    EXPECT_EQ(L.eval("return loadfile(scratch .. '\\\\chunk.lua')()"), "42");
    // A syntax error gives nil and a non-nil message. Only the presence of the message is checked,
    // not its text.
    EXPECT_EQ(L.eval("local f, e = loadfile(scratch .. '/bad.lua') return tostring(f) .. ' ' .. tostring(e ~= nil)"),
              "nil true");
    EXPECT_EQ(L.eval("local f, e = loadfile(scratch .. '/none.lua') return tostring(f) .. '|' .. e"),
              "nil|" + folder_ + "/none.lua: No such file or directory");
    // With the collector stopped, only an explicit close can give the descriptor back.
    EXPECT_EQ(L.eval("collectgarbage('stop')\n"
                     "local function open() return #utf8.dir('/proc/self/fd') end\n"
                     "local before = open()\n"
                     "for i = 1, 20 do loadfile(scratch .. '/chunk.lua') end\n"
                     "local after = open() collectgarbage('restart') return after - before"),
              "0");
}

// The cases cover the global helpers: pointer text round trips, argument errors, millisecond sleep
// against timestamp() in seconds, build and platform queries, and createTable, which accepts
// negative size hints.
TEST_F(Utf8Library, GlobalHelpers)
{
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"local p = stringToPtr('0x1234abcd') return ptrToString(stringToPtr(ptrToString(p))) == ptrToString(p) "
         "and ptrToString(p) == '0x1234abcd'", "true"},
        {"return ptrToString(stringToPtr('not a pointer')) == ptrToString(stringToPtr('0'))", "true"},
        {"return select(2, pcall(ptrToString, 'x')):match('bad argument #1') ~= nil", "true"},
        {"return select(2, pcall(msleep)):match('bad argument #1') ~= nil", "true"},
        {"local t = timestamp() msleep(20) return timestamp() - t >= 0.019", "true"},
        {"return c_traceback()", "traceback not supported on Windows"},
        {"return tostring(isDebugBuild()) .. getBitness() .. getProcessorFamily()", "false64Intel"},
        {"local t = qel.createTable(10, 4) t[1] = 1 return type(qel.createTable()) .. #t", "table1"},
        {"return type(qel.createTable(-5, -1))", "table"},
    };
    // Each expected value is the tostring of the script's single return value.
    for (const Case& c : cases)
        EXPECT_EQ(L.eval(c.script), c.expected) << c.script;

    struct PrintCase {
        const char* script;
        const char* written;
    } prints[] = {
        {"debugPrint(1, nil, 'x')", "1\tnil\tx\t\n"},
        {"debugPrint()", "\n"},
        {"debugPrint(setmetatable({}, {__tostring = function() error('no text', 0) end}))", "no text"},
        {"debugPrint(setmetatable({}, {__tostring = function() return {} end}))", "attempt to concatenate"},
    };
    // debugPrint writes to stderr, so each case captures stderr separately around one run.
    for (const PrintCase& c : prints) {
        testing::internal::CaptureStderr();
        L.run(c.script);
        const std::string written = testing::internal::GetCapturedStderr();
        // A normal print ends in a newline and is compared whole. Each argument is followed by a
        // tab, so a call with no arguments writes only "\n".
        if (std::string(c.written).find('\n') != std::string::npos)
            EXPECT_EQ(written, c.written) << c.script;
        else // an error message, with its position in front
            EXPECT_THAT(written, testing::HasSubstr(c.written)) << c.script;
    }
}

} // namespace
} // namespace qel
