// The value formatters as scripts see them: installation once per state, lookups, the texts and
// values the formatters give through Lua, and the errors of wrong calls.
#include "product_common/value_formatters_lua.h"

#include "lua_test_state.h"
#include "params/formatter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace qel {
namespace {

// Formatters of these tests, registered during static initialisation as the registry asks.
const bool kTestFormattersRegistered = [] {
    // Writes 2000 'x' when the buffer takes them, honouring the size it is given.
    Formatter::Add(
        "test: long text",
        [](double, double, double, double, char* buffer, uint64_t size) {
            uint64_t i = 0;
            for (; i + 1 < size && i < 2000; ++i)
                buffer[i] = 'x';
            buffer[i] = '\0';
        },
        PassThroughStringToValue);
    // Shows its arguments, and reads the text's length (embedded zeros included) plus the numbers.
    Formatter::Add(
        "test: echo",
        [](double value, double minimum, double maximum, double factor, char* buffer, uint64_t size) {
            std::snprintf(buffer, size, "%g %g %g %g", value, minimum, maximum, factor);
        },
        [](const char* text, std::size_t length, double value, double minimum, double maximum, double factor) {
            return static_cast<double>(length) * 1000.0 + (text[0] == 'a' ? 100.0 : 0.0) + value + minimum +
                   maximum + factor;
        });
    Formatter::Add(
        "test: throws", [](double, double, double, double, char*, uint64_t) { throw std::runtime_error("no text here"); },
        nullptr);
    return true;
}();

class ValueFormattersLua : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kTestFormattersRegistered);
        InitValueFormattersLua(lua);
    }
    // The chunk's result, or "error: " and the message it raised.
    std::string run(const std::string& chunk)
    {
        return lua.eval("local ok, r = pcall(function() " + chunk + " end) "
                        "if ok then return r end return 'error: ' .. tostring(r)");
    }
    test::TestLuaState lua;
};

TEST_F(ValueFormattersLua, InstallsOnceAndAnswersTheRegisteredFormatters)
{
    lua.run("first = qelValueFormatters QelValueFormatter.marker = 1");
    InitValueFormattersLua(lua);
    EXPECT_EQ(lua.eval("return rawequal(first, qelValueFormatters) and QelValueFormatter.marker"), "1");
    EXPECT_EQ(lua_gettop(lua.get()), 0);

    struct Case {
        const char* chunk;
        const char* answer;
    };
    const Case cases[] = {
        {"return qelValueFormatters.get('test: echo'):ValueToString(0.5, -1, 2, 3)", "0.5 -1 2 3"},
        {"return qelValueFormatters.get('test: echo'):StringToValue('ab\\0c', 0.5, 1, 2, 3)", "4106.5"},
        {"return qelValueFormatters.get('test: echo'):SupportsStringToValue()", "true"},
        {"return qelValueFormatters.get('generic linear'):ValueToString(0.25, 0, 1, 0)", "0.25"},
        // The default text-to-value function gives the value back whatever the text.
        {"return qelValueFormatters.get('test: long text'):StringToValue('x', 0.5, 0, 1, 0)", "0.5"},
        {"return qelValueFormatters.get('test: long text'):SupportsStringToValue()", "false"},
        {"return #qelValueFormatters.get('test: long text'):ValueToString(0, 0, 1, 0)", "1023"},
        {"return qelValueFormatters.exists('test: echo')", "true"},
        {"return qelValueFormatters.exists('test: nothing')", "false"},
        // Objects are of the class QelValueFormatter, and the registry's entry is shared.
        {"return getmetatable(qelValueFormatters.get('test: echo')) == QelValueFormatter.___class", "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.chunk), c.answer) << c.chunk;
}

TEST_F(ValueFormattersLua, AnUnknownNameIsPrintedAndGivesTheDefaultFormatter)
{
    testing::internal::CaptureStdout();
    const std::string text = run("return qelValueFormatters.get('test: nothing'):ValueToString(1.5, 0, 2, 0)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No formatter named 'test: nothing' was defined.\n");
    EXPECT_EQ(text, "1.50");
}

TEST_F(ValueFormattersLua, WrongCallsRaiseLuaErrors)
{
    struct Case {
        const char* chunk;
        const char* error; // a part of the message
    };
    const Case cases[] = {
        {"return qelValueFormatters.get()", "bad argument #1 to 'get' (string expected, got no value)"},
        {"return qelValueFormatters.get({})", "string expected, got table"},
        {"return qelValueFormatters.exists()", "string expected, got no value"},
        {"return qelValueFormatters.get('test: echo'):ValueToString(1, 2, 3)", "number expected, got no value"},
        {"return qelValueFormatters.get('test: echo'):StringToValue(1, 2, 3, 4)", "number expected, got no value"},
        {"return qelValueFormatters.get('test: echo'):StringToValue({}, 1, 2, 3, 4)", "string expected, got table"},
        {"return qelValueFormatters.get('test: echo').ValueToString(5, 1, 2, 3, 4)", "expect userdata, got number"},
        {"return qelValueFormatters.get('test: echo').SupportsStringToValue(io.stdout)", "QelValueFormatter expected"},
        // Native exceptions become Lua errors with their text.
        {"return qelValueFormatters.get('test: throws'):ValueToString(1, 2, 3, 4)", "no text here"},
        {"return qelValueFormatters.get('test: throws'):StringToValue('1', 1, 2, 3, 4)", "bad_function_call"},
    };
    for (const Case& c : cases) {
        const std::string answer = run(c.chunk);
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << c.chunk << " gave " << answer;
        EXPECT_NE(answer.find(c.error), std::string::npos) << c.chunk << " gave " << answer;
    }
    // A formatter without text-to-value function reads typed text as far as callers can tell.
    EXPECT_EQ(run("return qelValueFormatters.get('test: throws'):SupportsStringToValue()"), "true");
}

} // namespace
} // namespace qel
