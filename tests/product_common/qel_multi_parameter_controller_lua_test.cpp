// The multi-parameter controller as scripts see it: registration, descriptions, listeners,
// duplicates, and the value formatters bound beside it.
#include "product_common/qel_multi_parameter_controller_lua.h"

#include "lua_test_state.h"
#include "product_common/lua_binding.h"
#include "product_common/qel_multi_parameter_controller.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

// A state whose callbacks keep the controller as `c` and log listener calls in `heard`.
struct Scripted {
    // The script runs before registration, because registration calls
    // initMultiParameterController, which stores the controller as c and counts the calls in
    // inits.
    explicit Scripted(std::size_t count = 3) : set(count), controller(&set, true)
    {
        lua.run("callbacks = {} inits = 0 heard = {} "
                "function callbacks.initMultiParameterController(controller) c = controller inits = inits + 1 end "
                "function callbacks.onA(i, v) heard[#heard + 1] = 'a' .. i .. '=' .. v end "
                "function callbacks.onB(i, v) heard[#heard + 1] = 'b' .. i .. '=' .. v end");
        RegisterMultiParameterControllerLibrary(lua, &controller);
    }
    // Returns the listener log joined by spaces and empties it, so each check sees only the calls
    // made since the previous one.
    std::string heard() const { return lua.eval("local h = table.concat(heard, ' ') heard = {} return h"); }

    test::TestLuaState lua;
    SimpleMultiParameterSet set;
    // Declared after set, whose address it takes when constructed.
    QelMultiParameterController controller;
};

TEST(MultiParameterControllerLua, RegistersOnceAndHandsTheControllerOverEachTime)
{
    Scripted s;
    // A second registration runs the init callback again, giving inits 2, while the globals
    // checked below stay set.
    RegisterMultiParameterControllerLibrary(s.lua, &s.controller);
    EXPECT_EQ(s.lua.eval("return inits"), "2");
    EXPECT_EQ(s.lua.eval("return __qel_multi_parameter_controller_initialized and "
                         "__qel_value_formatters_initialized and type(QelMultiParameterController) == 'table' and "
                         "type(LuaParameterListener) == 'table'"),
              "true");

    // Without the callback the registration reports the script's error to its caller.
    test::TestLuaState bare;
    // A state without the callbacks table must make registration throw a LuaException carrying a
    // traceback and leave its stack empty.
    try {
        RegisterMultiParameterControllerLibrary(bare, &s.controller);
        ADD_FAILURE() << "no exception";
    } catch (const lua::LuaException& e) {
        EXPECT_NE(std::string(e.what()).find("stack traceback"), std::string::npos) << e.what();
    }
    EXPECT_EQ(lua_gettop(bare.get()), 0);
}

TEST(MultiParameterControllerLua, DescribesParametersFromTables)
{
    struct Case {
        const char* call;
        // For example an index list of three labels reads "1 4 2.5 true false false 0"; a table
        // without min, max and mid reads 0, 1 and 0.5.
        const char* read; // min max mid indexed automate reversed labels, or "unchanged"
    };
    // Indices are 1-based, so 0 and 4 miss the three parameters, and calls that raise under pcall
    // must leave every parameter untouched.
    const Case cases[] = {
        {"c:SetParameterInfo(1, {name = 'Wave', index = {'a', 'b', 'c'}})", "1 4 2.5 true false false 0"},
        {"c:SetParameterInfo(2, {name = 'Cutoff', min = 20, max = 20000, mid = 1000, canAutomate = 1})",
         "20 20000 1000 false true false 0"},
        {"c:SetParameterInfo(1, {name = 'Mix', isReversed = true, formatterIndex = {'dry', 3}})",
         "0 1 0.5 false false true 2"},
        {"c:SetParameterInfo(0, {name = 'x'})", "unchanged"},
        {"c:SetParameterInfo(4, {name = 'x'})", "unchanged"},
        {"pcall(c.SetParameterInfo, c, 1, {min = 3})", "unchanged"},
        {"pcall(c.SetParameterInfo, c, 1, {name = 'x', formatterIndex = 5})", "unchanged"},
        {"pcall(c.SetParameterInfo, c, 1, {name = 'x', formatterIndex = {{}}})", "unchanged"},
        {"pcall(c.SetParameterInfo, c, 1, {name = 'x', min = 'low'})", "unchanged"},
    };
    for (const Case& c : cases) {
        Scripted s;
        s.lua.run(c.call);
        std::string read = "unchanged";
        // A parameter counts as described only once its changeCount is non-zero; if several
        // changed, the last one wins.
        for (std::size_t i = 0; i < 3; ++i) {
            const MultiParameterInfo& info = *s.set.info(i);
            if (info.changeCount.load() == 0)
                continue;
            // Trims the six-decimal text of std::to_string: 2.500000 becomes 2.5, and 20000.000000
            // becomes 20000. and then 20000.
            const auto text = [](float v) {
                std::string t = std::to_string(v);
                t.erase(t.find_last_not_of('0') + 1);
                if (t.back() == '.')
                    t.pop_back();
                return t;
            };
            read = text(info.curve.min) + " " + text(info.curve.max) + " " + text(info.curve.mid) + " " +
                   (info.isIndexed ? "true " : "false ") + (info.canAutomate ? "true " : "false ") +
                   (info.isReversed ? "true " : "false ") + std::to_string(info.labels.size());
        }
        EXPECT_EQ(read, c.read) << c.call;
    }

    // Curved from its middle, straight when the middle sits halfway.
    Scripted s;
    s.lua.run("c:SetParameterInfo(2, {name = 'Cutoff', min = 20, max = 20000, mid = 1000})");
    // A mid of 1000 lies off the halfway point of 20 to 20000, so the curve is bent; 10010 is
    // exactly (20 + 20000) / 2, so it stays straight.
    EXPECT_EQ(s.set.info(1)->curve.curved, 1.0f);
    s.lua.run("c:SetParameterInfo(2, {name = 'Cutoff', min = 20, max = 20000, mid = 10010})");
    EXPECT_EQ(s.set.info(1)->curve.curved, 0.0f);
    EXPECT_EQ(s.lua.eval("return select(2, pcall(c.SetParameterInfo, c, 1, {}))"),
              "bad field 'name' in parameter description (string expected, got nil)");
}

TEST(MultiParameterControllerLua, ReadsWritesAndListens)
{
    Scripted s;
    s.lua.run("c:SetParameterInfo(1, {name = 'Level', min = 0, max = 10}) "
              "c:SetParameterInfo(2, {name = 'Wave', index = {'a', 'b', 'c'}})");
    // Level runs 0 to 10, so 2.5 puts position 0 at 0.25; indices 0 and 9 write nothing and 0
    // reads 0, while 2.9 reads Wave's minimum 1.
    EXPECT_EQ(s.lua.eval("c:SetParameter(1, 2.5) c:SetParameter(0, 9) c:SetParameter(9, 9) "
                         "return c:GetParameter(1) .. ' ' .. c:GetParameter(0) .. ' ' .. c:GetParameter(2.9)"),
              "2.5 0 1");
    EXPECT_EQ(s.set.getPosition(0), 0.25f);

    // Listeners get 1-based indices; a second listener replaces the first, with a warning.
    s.lua.run("listenerA = c:SetListener('onA')");
    // Listeners fire on SyncParameters, not on the position change; position 0.5 of 0 to 10
    // arrives as a1=5.
    s.set.setPosition(0, 0.5f);
    s.lua.run("c:SyncParameters()");
    EXPECT_EQ(s.heard(), "a1=5");
    // Captures stderr around the replacing call only, so the warning is attributed to the second
    // SetListener.
    testing::internal::CaptureStderr();
    s.lua.run("listenerB = c:SetListener('onB')");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(" - parameter controller already had a listener.\n"),
              std::string::npos);
    s.set.setPosition(0, 1.0f);
    s.lua.run("c:SyncParameters()");
    EXPECT_EQ(s.heard(), "b1=10");

    // A listener whose function is missing hears nothing and raises nothing.
    s.lua.run("c:SetListener('missing')");
    // Named function absent: the sync must neither log nor raise.
    s.set.setPosition(0, 0.0f);
    s.lua.run("c:SyncParameters()");
    EXPECT_EQ(s.heard(), "");

    // A duplicate starts from the sets' positions with its own listener; both die with it.
    s.lua.run("d = c:Duplicate('onA')");
    EXPECT_EQ(s.lua.eval("return d:GetParameter(1)"), "0");
    EXPECT_EQ(s.controller.set1()->getPosition(0), 0.0f);
    s.set.setPosition(0, 0.2f);
    s.lua.run("d:SyncParameters()");
    EXPECT_EQ(s.heard(), "a1=2");
    // Replacing the duplicate's own listener releases it once; the Lua-held one is kept by Lua.
    s.lua.run("kept = d:SetListener('onB') d:SetListener('onA') collectgarbage() collectgarbage()");
    s.set.setPosition(0, 0.3f);
    s.lua.run("d:SyncParameters() d = nil kept = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(s.heard(), "");
    // Dropping listenerB leaves c with only the missing-function listener, so this sync must log
    // nothing.
    s.lua.run("listenerB = nil collectgarbage() collectgarbage()");
    s.set.setPosition(0, 0.4f);
    s.lua.run("c:SyncParameters()");
    EXPECT_EQ(s.heard(), "");
}

TEST(MultiParameterControllerLua, DescriptionsAndFormattersAnswerScripts)
{
    Scripted s;
    // Set directly on the set; the script must read back exactly these limits.
    s.set.maxNameLength = 12;
    s.set.maxValueLength = 7;
    // A named formatter must install a toText conversion and store the factor 2.
    s.lua.run("c:SetParameterInfo(1, {name = 'Pan', formatter = 'full stereo pan', formatterFactor = 2})");
    EXPECT_EQ(s.lua.eval("return c:MaxNameLength() .. ' ' .. c:MaxValueLength()"), "12 7");
    EXPECT_DOUBLE_EQ(s.set.info(0)->formatterFactor, 2.0);
    ASSERT_TRUE(static_cast<bool>(s.set.info(0)->toText));
    EXPECT_EQ(s.lua.eval("return tostring(qelValueFormatters.exists('full stereo pan')) .. ' ' .. "
                         "tostring(qelValueFormatters.exists('nothing')) .. ' ' .. "
                         "tostring(qelValueFormatters.get('full stereo pan'):SupportsStringToValue()) .. ' ' .. "
                         "tostring(qelValueFormatters.get('generic linear'):SupportsStringToValue())"),
              "true false false true");
    // Calling GetParameter with a plain table instead of a controller must fail inside pcall with
    // a non-nil error.
    EXPECT_EQ(s.lua.eval("return select(2, pcall(c.GetParameter, {}, 1)) ~= nil"), "true");
}

} // namespace
} // namespace qel
