// Locked chunk runs with typed values, the state lock entry, named calls and C++ unwinding.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "product_common/lua_calls.h"
#include "product_common/lua_test_state.h"
#include "support/lock_probe.h"

namespace qel {
namespace {

using test::otherThreadCanTake;

using test::TestLuaState;

// A C function raises a Lua error with luaL_error while a C++ object still lives in its frame, and
// pcall in the script catches the error. The destructor count must then be exactly one. Lua built
// as C++ raises its errors as C++ exceptions, so the native frame unwinds with its destructors
// run.
TEST(LuaRuntime, LuaErrorsUnwindNativeFramesRunningDestructors)
{
    TestLuaState L;
    // It is static so that the lambda below can reach it without a capture, which keeps the lambda
    // convertible to a plain lua_CFunction pointer.
    static int destroyed = 0;
    struct Witness {
        ~Witness() { ++destroyed; }
    };
    lua_pushcfunction(L, [](lua_State* state) -> int {
        Witness witness;
        return luaL_error(state, "raised with %d alive", 1);
    });
    lua_setglobal(L, "raise");
    // Reset right before the run, so only a destruction during this call is counted.
    destroyed = 0;
    // The message has no position prefix because the level luaL_error points at is the C function
    // itself, which has no source line.
    EXPECT_EQ(L.eval("local ok, message = pcall(raise); return tostring(ok) .. ' ' .. message"),
              "false raised with 1 alive");
    EXPECT_EQ(destroyed, 1);
}

// Each result comes back as a LuaValue. Codes 1, 3 and 4 are Lua's boolean, number and string
// types. Tables, nil, functions, threads and userdata all come back as -1 with empty text. An
// empty chunk yields no values at all.
TEST(LuaRuntime, LockedChunksReturnTypedValues)
{
    TestLuaState L;
    // This context carries no lock; LockedChunksLeaveTheLockOnEveryPath covers a real one.
    const LuaContext context {L, nullptr};
    struct Case {
        const char* chunk;
        std::vector<int> types;
        std::vector<std::string> texts;
    } cases[] = {
        {"", {}, {}},
        {"return {}, 3.5", {-1, 3}, {"", ""}},
        {"return 'ab\\0cd'", {4}, {"ab"}}, // text up to the first zero byte
        {"return true, false, nil, print, 'x'", {1, 1, -1, -1, 4}, {"", "", "", "", "x"}},
        {"return coroutine.create(function() end), newproxy()", {-1, -1}, {"", ""}},
    };
    for (const Case& c : cases) {
        // The height is taken before each run so that the check after it shows the run popped
        // everything it pushed, its own results included.
        const int top = lua_gettop(L);
        const LuaResult result = runLuaChunkLocked(context, c.chunk);
        EXPECT_FALSE(result.error) << c.chunk;
        ASSERT_EQ(result.values.size(), c.types.size()) << c.chunk;
        for (size_t i = 0; i < c.types.size(); ++i) {
            EXPECT_EQ(result.values[i].type, c.types[i]) << c.chunk << " #" << i;
            EXPECT_EQ(result.values[i].text, c.texts[i]) << c.chunk << " #" << i;
        }
        EXPECT_EQ(lua_gettop(L), top) << c.chunk;
    }
    // Besides type and text, the number and boolean fields carry the value itself for number and
    // boolean results.
    const LuaResult numbers = runLuaChunkLocked(context, "return 3.5, true");
    EXPECT_EQ(numbers.values[0].number, 3.5);
    EXPECT_TRUE(numbers.values[1].boolean);
}

// A chunk reads its extra arguments through arg[1] to arg[4]. Slots past the last argument given
// read as nil.
TEST(LuaRuntime, LockedChunksSeeTheirArguments)
{
    TestLuaState L;
    const LuaContext context {L, nullptr};
    // For each of the first four slots of arg, the chunk prints type=value. The text therefore
    // shows both the kind and the content of every argument.
    const char* describe = "local o = '' for i = 1, 4 do o = o .. type(arg[i]) .. '=' .. tostring(arg[i]) .. ';' end "
                           "return o";
    LuaValue table;
    table.type = 5; // a type that cannot be passed: nil
    const LuaResult two = runLuaChunkLocked(context, describe, LuaValue::ofNumber(2.5), LuaValue::ofString("s"));
    EXPECT_EQ(two.values.at(0).text, "number=2.5;string=s;nil=nil;nil=nil;");
    const LuaResult three =
        runLuaChunkLocked(context, describe, LuaValue::ofBoolean(true), LuaValue::nil(), LuaValue::ofString("t"));
    EXPECT_EQ(three.values.at(0).text, "boolean=true;nil=nil;string=t;nil=nil;");
    // The type-5 value in the second slot arrives as nil, while -1 and the empty string keep the
    // third and fourth slots. An unpassable value therefore does not shift the arguments after it.
    const LuaResult four = runLuaChunkLocked(context, describe, LuaValue::ofBoolean(false), table,
                                             LuaValue::ofNumber(-1), LuaValue::ofString(""));
    EXPECT_EQ(four.values.at(0).text, "boolean=false;nil=nil;number=-1;string=;");
}

// Success, a compile error, and runtime errors with a string or non-string object are all covered.
// In every case the lock must end up free for another thread and the caller's value untouched. A
// runtime error is printed to stdout with an "Error: " prefix, while a compile error prints
// nothing.
TEST(LuaRuntime, LockedChunksLeaveTheLockOnEveryPath)
{
    TestLuaState L;
    Lock* lock = createLock();
    const LuaContext context {L, lock};
    lua_pushinteger(L, 42); // something of the caller's on the stack stays untouched
    struct Case {
        const char* chunk;
        bool error;
        const char* printed;
    } cases[] = {
        {"return 1", false, ""},
        {"return (", true, ""}, // does not compile: nothing runs, nothing printed
        {"ran = true error('boom', 0)", true, "Error: boom\n"},
        {"error({})", true, "Error: (error object is not a string)\n"},
    };
    for (const Case& c : cases) {
        // Stdout is captured because a failing chunk reports its error by printing it.
        testing::internal::CaptureStdout();
        const LuaResult result = runLuaChunkLocked(context, c.chunk);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.chunk;
        EXPECT_EQ(result.error, c.error) << c.chunk;
        if (c.error) {
            EXPECT_TRUE(result.values.empty());
        }
        // A true result here means runLuaChunkLocked did not leave the lock held, whichever way
        // the chunk ended.
        EXPECT_TRUE(otherThreadCanTake(lock)) << c.chunk;
        // A height of 1 is the 42 pushed before the loop, so neither results nor error messages
        // were left behind.
        EXPECT_EQ(lua_gettop(L), 1) << c.chunk;
    }
    // The lock is held while the chunk runs, and it is the recursive one the owner may hold too.
    lua_pushlightuserdata(L, lock);
    // The lock pointer is stored as a light userdata global, so the C function below can find it
    // while the chunk runs.
    lua_setglobal(L, "theLock");
    lua_pushcfunction(L, [](lua_State* state) -> int {
        lua_getglobal(state, "theLock");
        Lock* held = static_cast<Lock*>(lua_touserdata(state, -1));
        lua_pushboolean(state, !otherThreadCanTake(held));
        return 1;
    });
    lua_setglobal(L, "lockIsHeld");
    // The test thread holds the lock first, and the locked run enters it again without
    // deadlocking. After the single leaveLock the lock must be free, so the run's own enter and
    // leave balance.
    enterLock(lock);
    EXPECT_TRUE(runLuaChunkLocked(context, "return lockIsHeld()").values.at(0).boolean);
    leaveLock(lock);
    EXPECT_TRUE(otherThreadCanTake(lock));
    destroyLock(lock);
}

// runLuaString adjusts the results to the count asked for. Asking 2 of "return 1" gives 1 then
// nil, and asking 1 of three results keeps only the first. On failure it returns false with the
// message in the first asked slot and nil in the rest. With zero results and the fourth argument
// true, the stack ends as it started.
TEST(LuaRuntime, RunStringKeepsTheAskedNumberOfResults)
{
    TestLuaState L;
    const int base = lua_gettop(L);
    EXPECT_TRUE(runLuaString(L, "return 1", 2));
    EXPECT_EQ(lua_gettop(L), base + 2);
    EXPECT_EQ(lua_tonumber(L, -2), 1);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, base);
    EXPECT_TRUE(runLuaString(L, "return 1, 2, 3", 1));
    EXPECT_EQ(lua_gettop(L), base + 1);
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    lua_settop(L, base);
    EXPECT_FALSE(runLuaString(L, "error('bad', 0)", 1));
    EXPECT_STREQ(lua_tostring(L, -1), "bad");
    lua_settop(L, base);
    EXPECT_FALSE(runLuaString(L, "return (", 0, true));
    EXPECT_EQ(lua_gettop(L), base);
    EXPECT_FALSE(runLuaString(L, "return (", 2));
    EXPECT_THAT(lua_tostring(L, -2), testing::HasSubstr("expected"));
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, base);
}

// pushLuaFunction always pushes exactly one value and returns true only if that value is a
// function. With a null table name, or a global that is not a table, the value pushed is the
// global itself. Otherwise it is the table's field, which is nil when missing.
TEST(LuaRuntime, NamedFunctionsArePushedAndCalled)
{
    TestLuaState L;
    L.run("calls = 0 callbacks = { idle = function() calls = calls + 1 return 'done' end, nope = 5 } "
          "numberGlobal = 7 function plain() return 'plain' end");
    const int base = lua_gettop(L);
    struct PushCase {
        const char* name;
        const char* table;
        bool function;
        const char* pushedType;
    } pushes[] = {
        {"idle", "callbacks", true, "function"},
        {"nope", "callbacks", false, "number"},
        {"missing", "callbacks", false, "nil"},
        {"idle", "numberGlobal", false, "number"}, // not a table: the global itself
        {"plain", nullptr, true, "function"},
        {"idle", "noSuchTable", false, "nil"},
    };
    for (const PushCase& c : pushes) {
        EXPECT_EQ(pushLuaFunction(L, c.name, c.table), c.function) << c.name;
        EXPECT_EQ(lua_gettop(L), base + 1) << c.name;
        EXPECT_STREQ(luaL_typename(L, -1), c.pushedType) << c.name;
        lua_settop(L, base);
    }
    // callLuaFunction keeps the asked number of results: one leaves "done" on top, zero leaves the
    // stack at base. Both calls ran the function, so calls reaches 2.
    EXPECT_TRUE(callLuaFunction(L, "idle", "callbacks", 1));
    EXPECT_STREQ(lua_tostring(L, -1), "done");
    lua_settop(L, base);
    EXPECT_TRUE(callLuaFunction(L, "idle", "callbacks", 0));
    EXPECT_EQ(lua_gettop(L), base);
    EXPECT_EQ(L.eval("return calls"), "2");
    L.run("callbacks.fails = function() error('x') end");
    // A raising function, a non-function field and a missing field all give false. None of them
    // leaves anything on the stack, even though two results were asked.
    for (const char* name : {"fails", "nope", "missing"}) {
        EXPECT_FALSE(callLuaFunction(L, name, "callbacks", 2)) << name;
        EXPECT_EQ(lua_gettop(L), base) << name;
    }
    L.run("callbacks = nil");
    EXPECT_FALSE(callLuaFunction(L, "idle", "callbacks", 0));
    EXPECT_EQ(lua_gettop(L), base);

    // pcallPopError pops the error message and returns false on failure, restoring base. On
    // success the results stay, here the one "plain".
    lua_getglobal(L, "error");
    lua_pushstring(L, "e");
    EXPECT_FALSE(pcallPopError(L, 1, 0));
    EXPECT_EQ(lua_gettop(L), base);
    lua_getglobal(L, "plain");
    EXPECT_TRUE(pcallPopError(L, 0, 1));
    EXPECT_STREQ(lua_tostring(L, -1), "plain");
    lua_settop(L, base);
}

// LuaGetLock gives null until a lock is set. A second LuaSetLock keeps the first lock whether the
// handle is the same or different, writes one line to stderr telling which case it was, and leaves
// the stack unchanged.
TEST(LuaRuntime, StateLockIsStoredOnce)
{
    TestLuaState L;
    EXPECT_EQ(LuaGetLock(L), nullptr);
    Lock* first = createLock();
    Lock* second = createLock();
    const int base = lua_gettop(L);
    LuaSetLock(L, first);
    EXPECT_EQ(LuaGetLock(L), first);
    struct Case {
        Lock* lock;
        const char* message;
    } cases[] = {
        {first, "LuaSetLock error: called twice with the same mutex handle\n"},
        {second, "LuaSetLock error: called twice with different mutex handles\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        LuaSetLock(L, c.lock);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(LuaGetLock(L), first);
    }
    EXPECT_EQ(lua_gettop(L), base);
    destroyLock(first);
    destroyLock(second);
}

// pcallLocked(handle, f, ...) calls f protected and returns true plus all of f's results, so
// select gives 3 for two results; an error gives false plus the message. A table as the handle, or
// a non-function as f, raises a bad argument error rather than returning false.
TEST(LuaRuntime, PcallLockedChecksItsHandleAndCallsProtected)
{
    TestLuaState L;
    // The handle is the address of the test object, pushed as light userdata and reached by
    // scripts as the global handle.
    lua_pushlightuserdata(L, &L);
    lua_setglobal(L, "handle");
    struct Case {
        const char* script;
        const char* result;
    } cases[] = {
        {"return select('#', pcallLocked(handle, function(a, b) return a + b, a * b end, 2, 5))", "3"},
        {"local ok, s, p = pcallLocked(handle, function(a, b) return a + b, a * b end, 2, 5) "
         "return tostring(ok) .. s .. p", "true710"},
        {"local ok, e = pcallLocked(handle, error, 'inner', 0) return tostring(ok) .. e", "falseinner"},
        {"local ok, e = pcall(pcallLocked, {}, print) return e:match('bad argument #1') ~= nil", "true"},
        {"local ok, e = pcall(pcallLocked, handle, 5) return e:match('bad argument #2') ~= nil", "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(L.eval(c.script), c.result) << c.script;
}

} // namespace
} // namespace qel
