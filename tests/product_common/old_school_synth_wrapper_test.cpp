// The old-school synth wrapper: parameters through the conversion script, the access table, the
// required outputs, rate changes, bulk pushes and the "oldSchoolSynthController" library.
#include "graph_test_modules.h"
#include "lua_test_state.h"
#include "modular/midi_event_list.h"
#include "product_common/lua_synth_interface.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_common/qel_parameter_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::TestGain;
using test::TestLuaState;

// Parameter 1 is amp's gain in its own units, parameters 2 and 3 answer 20 and 30; every set is
// logged. The access table is kept as the global access.
constexpr const char* kConverter = R"lua(
sets = {}
inits = 0
multiParameterConverter = {
  initOldSchoolParametersForObject = function(o, a)
    inits = inits + 1
    access, object = a, o
  end,
  getRequiredOldSchoolOutputFloatForObject = function(o) return required end,
  getParameterCountForObject = function(o) return 3 end,
  getExportedParameterCountForObject = function(o) return 2 end,
  getOldSchoolParameterForObject = function(o, i)
    if i == 1 then return access.getDirectParameter(access.getModuleIdFromName('amp'), 1) end
    return i * 10
  end,
  setOldSchoolParameterForObject = function(o, i, v)
    sets[#sets + 1] = i .. '=' .. v
    if i == 1 then access.setDirectParameter(access.getModuleIdFromName('amp'), 1, v) end
    if v == 666 then error('refused') end
  end,
}
)lua";

struct WrapperRig {
    CTypeRepository types;
    TestLuaState L;
    // Members are built in declaration order and destroyed in reverse, so the interface outlives
    // the wrapper that points at it, and the types and Lua state outlive both.
    LuaSynthInterface interface{&types};
    std::unique_ptr<OldSchoolSynthWrapper> wrapper;

    // The scripts run in a fixed order before the wrapper exists: the converter and the
    // required-outputs table must already be globals, because construction calls
    // initOldSchoolParametersForObject once and reads the required outputs. Any graph text is
    // spliced into createLuaSynth's body after amp (a test_gain starting at 0.5) and rep (a
    // test_reporter).
    explicit WrapperRig(const std::string& required = "required = nil", const char* converter = kConverter,
                        const std::string& graph = "")
    {
        test::registerProbeTypes(types);
        L.run(converter);
        L.run(required);
        L.run("function createLuaSynth(g) g.add('amp', 'test_gain', '0.5') g.add('rep', 'test_reporter', '3') " +
              graph + " end");
        // Registration takes the graph function from the top of the stack and answers 0 on
        // success. Clearing the stack afterwards lets the tests' lua_gettop checks see only what
        // the wrapper leaves behind.
        lua_getglobal(L, "createLuaSynth");
        EXPECT_EQ(interface.doSpecialRequest(LuaSynthInterface::kRequestRegisterGraphFunction, L.get(), nullptr), 0);
        lua_settop(L, 0);
        wrapper = std::make_unique<OldSchoolSynthWrapper>(&interface, L.get());
    }

    // Assumes a built synth: after release, synth() is null and this would dereference it.
    TestGain* amp() const { return static_cast<TestGain*>(adaptedModule(interface.synth()->moduleByName("amp"))); }
    int32_t id(const char* name) const { return interface.synth()->moduleByName(name)->id; }
    // One 64-frame block with no inputs and two outputs; the required outputs only change after a
    // block like this has run.
    void render()
    {
        std::vector<float> left(64), right(64);
        float* outputs[2] = {left.data(), right.data()};
        MidiEventList midi;
        HostTransport transport;
        ASSERT_TRUE(wrapper->process(&midi, nullptr, nullptr, outputs, 64, 0, 2, &transport));
    }
};

// Wrapper parameter indices start at 0 and script indices at 1. For example, setParameter(0, 0.25)
// reaches the script as i = 1, logs "1=0.25" and sets amp's gain. getParameter(2) asks for i = 3
// and gets 3 * 10 = 30.
TEST(OldSchoolSynthWrapper, ConstructionInitialisesAndMapsParametersThroughTheScript)
{
    WrapperRig rig;
    ASSERT_NE(rig.interface.synth(), nullptr);
    EXPECT_EQ(rig.interface.synth()->sampleRate(), 44100);
    EXPECT_EQ(rig.wrapper->sampleRate(), 44100.0f);
    EXPECT_EQ(rig.L.eval("return inits"), "1");
    EXPECT_EQ(rig.L.eval("return object == nil"), "false");
    EXPECT_EQ(rig.wrapper->getWrappedInterface(), &rig.interface);

    EXPECT_EQ(rig.wrapper->getParameterCount(), 3);
    EXPECT_EQ(rig.wrapper->getExportedParameterCount(), 2);
    EXPECT_EQ(rig.wrapper->getParameter(0), 0.5f);
    EXPECT_EQ(rig.wrapper->getParameter(2), 30.0f);
    rig.wrapper->setParameter(0, 0.25f);
    EXPECT_EQ(rig.amp()->gain.getValue(), 0.25f);
    EXPECT_EQ(rig.wrapper->getParameter(0), 0.25f);
    EXPECT_EQ(rig.L.eval("return table.concat(sets, ' ')"), "1=0.25");
    // An error in the script is dropped.
    rig.wrapper->setParameter(1, 666.0f);
    EXPECT_EQ(rig.L.eval("return table.concat(sets, ' ')"), "1=0.25 2=666");
    EXPECT_EQ(lua_gettop(rig.L), 0);
}

TEST(OldSchoolSynthWrapper, ConversionScriptWithoutFunctionsOrWithFailingOnesGivesTheDefaults)
{
    // The variants are: a table without functions, nil, a number, a table whose every lookup gives
    // a failing function, and a table whose lookup itself fails. Each must give zero counts, zero
    // values and a working render.
    const char* scripts[] = {
        "multiParameterConverter = {}",
        "multiParameterConverter = nil",
        "multiParameterConverter = 5",
        "local fail = function() error('no') end multiParameterConverter = setmetatable({}, {__index = function()"
        " return fail end})",
        "multiParameterConverter = setmetatable({}, {__index = function() error('lookup fails') end})",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        WrapperRig rig("required = nil", script);
        EXPECT_NE(rig.interface.synth(), nullptr);
        EXPECT_EQ(rig.wrapper->getParameterCount(), 0);
        EXPECT_EQ(rig.wrapper->getExportedParameterCount(), 0);
        EXPECT_EQ(rig.wrapper->getParameter(0), 0.0f);
        rig.wrapper->setParameter(0, 1.0f);
        EXPECT_EQ(rig.wrapper->getOutputFloatCount(), 0);
        rig.render();
        EXPECT_EQ(rig.wrapper->getOutputFloat(0), 0.0f);
        EXPECT_EQ(lua_gettop(rig.L), 0);
    }
}

TEST(OldSchoolSynthWrapper, RequiredOutputsFollowTheReportedValues)
{
    // rep reports parameter k with k / 2 every block; amp reports nothing.
    WrapperRig rig("required = {"
                   " {'rep', 1, 9},"       // 0: follows rep 1
                   " {'rep', 1, 8},"       // 1: the same ids: never reached
                   " {'amp', 'gain', 4},"  // 2: by parameter name; amp reports nothing
                   " {'ghost', 0, 5},"     // 3: unresolved module
                   " 'no table',"          // 4
                   " {'rep', 2},"          // 5: no initial value
                   " {'amp', 'nope', 3},"  // 6: unresolved parameter
                   " {nil, 'gain', 7},"    // 7: no module: looked up in module 0
                   "}");
    // Every entry counts as an output slot, including the unresolvable ones; these stay at module
    // 0, parameter 0 and value 0.
    ASSERT_EQ(rig.wrapper->getOutputFloatCount(), 8);
    const int32_t rep = rig.id("rep");
    const int32_t amp = rig.id("amp");
    // before is the entry's third element, or 0 when it is missing. after comes from the render:
    // rep reports parameter k as k / 2, so slot 0 becomes 0.5 and slot 5 becomes 1.0. Slot 1 keeps
    // 8 because its ids repeat slot 0's, and slot 2 keeps 4 because amp reports nothing.
    struct Row {
        int32_t moduleId;
        int32_t parameterId;
        float before;
        float after;
    } rows[] = {
        {rep, 1, 9.0f, 0.5f}, {rep, 1, 8.0f, 8.0f}, {amp, 1, 4.0f, 4.0f}, {0, 0, 0.0f, 0.0f},
        {0, 0, 0.0f, 0.0f},   {rep, 2, 0.0f, 1.0f}, {0, 0, 0.0f, 0.0f},   {0, 0, 0.0f, 0.0f},
    };
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rig.wrapper->outputModuleId(i), rows[i].moduleId) << i;
        EXPECT_EQ(rig.wrapper->outputParameterId(i), rows[i].parameterId) << i;
        EXPECT_EQ(rig.wrapper->getOutputFloat(i), rows[i].before) << i;
    }
    rig.render();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rig.wrapper->getOutputFloat(i), rows[i].after) << i;
    // Indices outside 0..7 read as 0 rather than failing.
    EXPECT_EQ(rig.wrapper->getOutputFloat(8), 0.0f);
    EXPECT_EQ(rig.wrapper->getOutputFloat(-1), 0.0f);
}

TEST(OldSchoolSynthWrapper, RatesInitialiseResetRebuildAndRelease)
{
    WrapperRig rig;
    LuaSynth* first = rig.interface.synth();
    // The constructor's rate: initialise changes nothing.
    EXPECT_TRUE(rig.wrapper->initialize(44100.0f));
    EXPECT_EQ(rig.interface.synth(), first);
    EXPECT_EQ(rig.L.eval("return inits"), "1");
    // The same rate again resets the graph instead of rebuilding it.
    const int resets = rig.amp()->resets;
    rig.wrapper->setSampleRate(44100.0f);
    EXPECT_EQ(rig.interface.synth(), first);
    EXPECT_EQ(rig.amp()->resets, resets + 1);
    // Another rate rebuilds the graph at that rate.
    rig.wrapper->setSampleRate(48000.0f);
    EXPECT_EQ(rig.interface.synth()->sampleRate(), 48000);
    EXPECT_EQ(rig.wrapper->sampleRate(), 48000.0f);
    // The converter's init count stands at 2 after both the 48000 rebuild and this 96000
    // initialise, so together they ran it only once more.
    EXPECT_TRUE(rig.wrapper->initialize(96000.0f));
    EXPECT_EQ(rig.interface.synth()->sampleRate(), 96000);
    EXPECT_EQ(rig.L.eval("return inits"), "2");

    // Releasing the engine drops the synth and sets the rate to 0 until the next initialise.
    rig.wrapper->release();
    EXPECT_EQ(rig.interface.synth(), nullptr);
    EXPECT_EQ(rig.wrapper->sampleRate(), 0.0f);
    // A released engine takes its rate from the next initialise, not from setSampleRate.
    rig.wrapper->setSampleRate(22050.0f);
    EXPECT_EQ(rig.wrapper->sampleRate(), 0.0f);
    EXPECT_TRUE(rig.wrapper->initialize(22050.0f));
    ASSERT_NE(rig.interface.synth(), nullptr);
    EXPECT_EQ(rig.interface.synth()->sampleRate(), 22050);
    // The destructor releases a still initialised engine.
    rig.wrapper.reset();
    EXPECT_EQ(rig.interface.synth(), nullptr);
}

TEST(OldSchoolSynthWrapper, AccessTableReachesTheGraphValues)
{
    WrapperRig rig;
    const std::string amp = std::to_string(rig.id("amp"));
    // getParameter and getDirectParameter differ by a factor of 127 in these rows. A direct 0.5
    // reads back as 63.5, setting 127 gives a direct 1, and a direct 0.125 reads as 15.875. Bad
    // ids read as 0, unknown names return no values, and a non-numeric module id makes the call
    // fail under pcall.
    struct Row {
        std::string call;
        std::string result;
    } rows[] = {
        {"access.getDirectParameter(" + amp + ", 1)", "0.5"},
        {"access.getParameter(" + amp + ", 1)", "63.5"},
        {"(function() access.setParameter(" + amp + ", 1, 127) return access.getDirectParameter(" + amp +
             ", 1) end)()",
         "1"},
        {"(function() access.setDirectParameter(" + amp + ", 1, 0.125) return access.getParameter(" + amp +
             ", 1) end)()",
         "15.875"},
        {"access.getParameter(-1, 1)", "0"},
        {"access.getDirectParameter(" + amp + ", -1)", "0"},
        {"access.getParameter(4000, 1)", "0"},
        {"access.getModuleIdFromName('amp')", amp},
        {"select('#', access.getModuleIdFromName('ghost'))", "0"},
        {"access.getParameterIdFromName(" + amp + ", 'gain')", "1"},
        {"select('#', access.getParameterIdFromName(" + amp + ", 'volume'))", "0"},
        {"select('#', access.setDirectParameter(-1, 1, 3))", "0"},
        {"pcall(access.getParameter, 'x', 1)", "false"},
    };
    // Whatever the failing calls write to stderr is captured and thrown away, so it does not
    // clutter the test output.
    testing::internal::CaptureStderr();
    for (const Row& row : rows)
        EXPECT_EQ(rig.L.eval("return " + row.call), row.result) << row.call;
    testing::internal::GetCapturedStderr();
    // The last set in the rows, setDirectParameter with 0.125, is what amp holds afterwards.
    EXPECT_EQ(rig.amp()->gain.getValue(), 0.125f);

    // A table without an interface answers nothing.
    pushOldSchoolAccessTable(rig.L, nullptr);
    lua_setglobal(rig.L, "empty");
    for (const char* call : {"empty.getParameter(600, 1)", "empty.getModuleIdFromName('amp')",
                             "empty.setParameter(600, 1, 3)"})
        EXPECT_EQ(rig.L.eval(std::string("return select('#', ") + call + ")"), "0") << call;
}

// Holds five values indexed by parameter number, with no range checks; the tests only use indices
// 0 to 4.
struct FakeController final : QelParameterControllerInterface {
    std::vector<float> values = std::vector<float>(5, 0.0f);
    void setParameter(int index, float value) override { values[static_cast<std::size_t>(index)] = value; }
    float getParameter(int index) override { return values[static_cast<std::size_t>(index)]; }
};

TEST(OldSchoolSynthWrapper, BulkPushesSendOnlyChangedOrFlaggedParameters)
{
    WrapperRig rig;
    FakeController controller;
    controller.values = {0.75f, 2.0f, 666.0f, 4.0f, 5.0f};
    // Only parameters whose controller value differs from last are sent. Index 0 (0.75 against 0)
    // goes as "1=0.75". Index 1 (2 against 2) is skipped. Index 2 goes as "3=666" and errors, and
    // index 3 goes as "4=4". Index 4 lies outside the range of four and keeps its last value of 0.
    std::atomic<float> last[5] = {0.0f, 2.0f, 0.0f, 0.0f, 0.0f};
    // Parameters 0 to 3: 1 is unchanged, 2 raises an error that stops nothing.
    rig.wrapper->setChangedParameters(0, 4, &controller, last);
    EXPECT_EQ(rig.L.eval("return table.concat(sets, ' ')"), "1=0.75 3=666 4=4");
    EXPECT_EQ(rig.amp()->gain.getValue(), 0.75f);
    EXPECT_EQ(last[0].load(), 0.75f);
    EXPECT_EQ(last[3].load(), 4.0f);
    EXPECT_EQ(last[4].load(), 0.0f);
    // The error waits, with its first message, for a thread that may print it.
    char error[256] = "untouched";
    // takePushError hands over the stored error once and then reports that none is left.
    ASSERT_TRUE(rig.wrapper->takePushError(error, sizeof error));
    EXPECT_NE(std::string(error).find("refused"), std::string::npos) << error;
    EXPECT_FALSE(rig.wrapper->takePushError(error, sizeof error));
    // Only "5=5" is added, so last[2] was already updated to 666 despite the script error, and the
    // parameter is not retried.
    rig.wrapper->setChangedParameters(0, 5, &controller, last);
    EXPECT_EQ(rig.L.eval("return table.concat(sets, ' ')"), "1=0.75 3=666 4=4 5=5");

    rig.L.run("sets = {}");
    std::atomic<float> values[5] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f};
    std::atomic<uint8_t> flags[5] = {1, 0, 1, 1, 1};
    // The range covers indices 1 to 3. Index 1's flag is down, so only indices 2 and 3 are sent as
    // "3=2.5 4=3.5", and their flags are lowered. Flags outside the range, at indices 0 and 4,
    // stay raised.
    rig.wrapper->setFlaggedParameters(1, 3, values, flags);
    EXPECT_EQ(rig.L.eval("return table.concat(sets, ' ')"), "3=2.5 4=3.5");
    const uint8_t expected[5] = {1, 0, 0, 0, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(flags[i].load(), expected[i]) << i;
    EXPECT_EQ(lua_gettop(rig.L), 0);
    EXPECT_FALSE(rig.wrapper->takePushError(error, sizeof error));
    std::atomic<float> refused[5] = {0.0f, 0.0f, 666.0f, 0.0f, 0.0f};
    std::atomic<uint8_t> refusedFlags[5] = {0, 0, 1, 0, 0};
    // This push triggers the 666 error again. A four-byte buffer gets the message cut to three
    // characters plus the terminating zero.
    rig.wrapper->setFlaggedParameters(2, 1, refused, refusedFlags);
    char shortText[4];
    ASSERT_TRUE(rig.wrapper->takePushError(shortText, sizeof shortText));
    EXPECT_EQ(std::string(shortText).size(), 3u);

    // Without the script function both do nothing, and flags stay raised.
    WrapperRig bare("required = nil", "multiParameterConverter = {}");
    std::atomic<uint8_t> raised[2] = {1, 1};
    bare.wrapper->setFlaggedParameters(0, 2, values, raised);
    bare.wrapper->setChangedParameters(0, 2, &controller, last);
    // With no set function in the converter, neither flags nor last values move.
    EXPECT_EQ(raised[0].load(), 1);
    EXPECT_EQ(last[0].load(), 0.75f);
}

TEST(OldSchoolSynthWrapper, ControllerLibrarySavesLoadsAndResetsTheGraph)
{
    WrapperRig rig;
    TestLuaState controller;
    // Request 10 installs the oldSchoolSynthController library into a separate Lua state. It also
    // stores the wrapper's address in that state's registry, where the library finds it.
    ASSERT_EQ(rig.wrapper->doSpecialRequest(10, controller.get(), nullptr), 0);
    lua_getfield(controller, LUA_REGISTRYINDEX, "OldSchoolSynthWrapperInstance");
    EXPECT_EQ(lua_touserdata(controller, -1), rig.wrapper.get());
    lua_pop(controller, 1);
    // The request is answered by the wrapper: the interface keeps its own state.
    EXPECT_EQ(rig.interface.luaState(), rig.L.get());

    // The saved preset is text that includes amp's gain as "gain 0.5"; loading it puts back the
    // 0.5 that was overwritten with 0.9.
    controller.run("saved = oldSchoolSynthController.saveInternalPreset()");
    EXPECT_NE(controller.eval("return saved:find('gain 0.5', 1, true)"), "nil");
    rig.amp()->gain.setValue(0.9f);
    const int resets = rig.amp()->resets;
    controller.run("oldSchoolSynthController.loadInternalPreset(saved)");
    EXPECT_EQ(rig.amp()->gain.getValue(), 0.5f);
    controller.run("oldSchoolSynthController.softReset()");
    EXPECT_GT(rig.amp()->resets, resets + 1);
    EXPECT_EQ(controller.eval("return select('#', pcall(oldSchoolSynthController.loadInternalPreset))"), "2");

    // Without a graph there is nothing to save.
    rig.wrapper->release();
    EXPECT_EQ(controller.eval("return select('#', oldSchoolSynthController.saveInternalPreset())"), "0");
    // Other requests pass to the interface.
    EXPECT_EQ(rig.wrapper->doSpecialRequest(5, const_cast<char*>("amp"), nullptr), -1);
    ASSERT_TRUE(rig.wrapper->initialize(44100.0f));
    EXPECT_EQ(rig.wrapper->doSpecialRequest(5, const_cast<char*>("amp"), nullptr), rig.id("amp"));
}

TEST(OldSchoolSynthWrapper, APresetLargerThanTheFirstBufferIsStillSaved)
{
    // A Lua module with a set function keeps every value it is sent: 400000 of them make a state
    // text of more than 4 MiB.
    WrapperRig rig("required = nil", kConverter, "g.addLua('big', 0, 0, function() end, function() end)");
    // Each message sets one parameter of the Lua module to 0.5 through the interface's
    // apply-message request. With 400000 of them, the state text grows past the wrapper's first
    // preset buffer.
    const int32_t big = rig.id("big");
    for (int32_t p = 0; p < 400000; ++p) {
        ParameterMessage message;
        message.kind = kMessagePositionFloat;
        message.moduleId = big;
        message.parameterId = p;
        message.value.f = 0.5f;
        rig.interface.doSpecialRequest(LuaSynthInterface::kRequestApplyMessage, &message, nullptr);
    }
    TestLuaState controller;
    ASSERT_EQ(rig.wrapper->doSpecialRequest(10, controller.get(), nullptr), 0);
    controller.run("saved = oldSchoolSynthController.saveInternalPreset()");
    // eval returns text, so the length is parsed. Finding parameter 399999 in the result shows the
    // save kept the whole preset rather than cutting it at the buffer size.
    const double length = std::stod(controller.eval("return #saved"));
    EXPECT_GT(length, static_cast<double>(OldSchoolSynthWrapper::kPresetBufferSize));
    EXPECT_NE(controller.eval("return saved:find(' 399999 0.5', 1, true)"), "nil");
}

} // namespace
} // namespace qel
