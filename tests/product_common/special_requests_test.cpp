// The special requests of the Lua synth interface: state text, values, ids by name, value
// reports, registration in a Lua state, and the hand-over of byte payloads, shared buffers and
// generic data, also to modules of nested synths.
#include "graph_fixture.h"
#include "modular/midi_event_list.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_module.h"
#include "product_common/lua_synth_graph.h"
#include "product_common/qel_dsp_interface_module.h"
#include "request_test_modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::GraphFixture;
using test::TestGain;
using test::TestTaker;

// Fixture graph: "amp" is a test_gain at 0.5, "taker" a TestTaker, and "sub" a Nested sub-synth
// whose own script adds an "inner" TestTaker. Any extra script text is appended after the
// sub-synth line, so extra modules are built in the same graph.
struct RequestGraph : GraphFixture {
    // The script's global `buf` wraps this same object, so receivers are checked against
    // buffer.get() to prove that the script's buffer reached them.
    std::shared_ptr<SharedBuffer> buffer = std::make_shared<SharedBuffer>();

    explicit RequestGraph(const std::string& extra = "")
    {
        // The type must exist before build() runs, or the graph script's g.add('taker',
        // 'test_taker') would name an unknown type.
        types.category("Tests")->newType("test_taker")->setFactory(test::create_test_taker);
        // This also has to come before build(): addSubSynth names the "Nested" type, and its
        // creator runs the given text in a Lua state of its own.
        test::registerNestedSynthType(synth);
        build("g.add('amp', 'test_gain', '0.5') g.add('taker', 'test_taker')"
              " g.addSubSynth('sub', 'Nested', \"return function(g) g.add('inner', 'test_taker') end\") " +
              extra);
        // Installed after build(), with the fixture's synth as the closure's upvalue, so script
        // calls to request(code, table) reach this graph.
        test::installScriptRequest(L, &synth);
        // The buffer class as the GUI binds it, and a buffer object held by the script.
        lua::LuaBinding(L).beginModule("platformGUI").beginClass<SharedBuffer>("SharedBuffer").endClass().endModule();
        lua::pushShared(L.get(), buffer);
        lua_setglobal(L, "buf");
    }

    // Only valid because "amp" is built as a test_gain.
    TestGain* amp() const { return static_cast<TestGain*>(adaptedModule(module("amp"))); }
    // A thin forwarder to the synth; a null length pointer is the default because most codes
    // ignore it.
    int32_t request(int32_t code, void* data, uint64_t* length = nullptr)
    {
        return synth.doSpecialRequest(code, data, length);
    }
    CModule* inner() const
    {
        // The nested synth's engine is the OldSchoolSynthWrapper that createNestedSynth returns.
        // Unwrapping it gives the inner LuaSynthInterface, whose graph holds "inner".
        auto* wrapper = static_cast<OldSchoolSynthWrapper*>(asDspInterfaceModule(module("sub"))->hostedEngine());
        return static_cast<LuaSynthInterface*>(wrapper->getWrappedInterface())->synth()->moduleByName("inner");
    }
};

TEST(SpecialRequests, SaveAndLoadTheGraphStateText)
{
    RequestGraph g;
    std::string text;
    {
        // The buffer is far larger than the state text, and its 'x' fill shows which bytes the
        // request overwrote.
        std::vector<char> big(4096, 'x');
        uint64_t capacity = big.size();
        ASSERT_EQ(g.request(1, big.data(), &capacity), 0);
        text = big.data();
        EXPECT_EQ(capacity, 4096u); // the length is not updated
        // Every byte after the text is zero, not only the terminator, so the request clears the
        // whole remaining capacity.
        EXPECT_TRUE(std::all_of(big.begin() + static_cast<long>(text.size()), big.end(), [](char c) { return c == 0; }));
    }
    ASSERT_NE(text.find("amp"), std::string::npos);
    ASSERT_NE(text.find("gain 0.5"), std::string::npos) << text;

    // A buffer as long as the text has no room for its zero; one byte more has.
    struct Row {
        std::size_t extra;
        int32_t answer;
    } rows[] = {{0, -1}, {1, 0}};
    // For example, with a text of n bytes, a buffer of n bytes answers -1 and a buffer of n+1
    // bytes answers 0 and holds the text.
    for (const Row& row : rows) {
        std::vector<char> buffer(text.size() + row.extra, 'x');
        uint64_t capacity = buffer.size();
        EXPECT_EQ(g.request(1, buffer.data(), &capacity), row.answer) << row.extra;
        if (row.answer == 0) {
            EXPECT_EQ(std::string(buffer.data()), text);
        }
    }
    char one = 'x';
    uint64_t zero = 0;
    uint64_t some = 16;
    // A null buffer, a null length and a zero capacity are each refused with -1.
    EXPECT_EQ(g.request(1, nullptr, &some), -1);
    EXPECT_EQ(g.request(1, &one, nullptr), -1);
    EXPECT_EQ(g.request(1, &one, &zero), -1);

    // Loading a changed text sets the value and resets the graph.
    std::string changed = text;
    // Eight is the length of "gain 0.5", so exactly that token becomes "gain 0.25".
    changed.replace(changed.find("gain 0.5"), 8, "gain 0.25");
    const int resetsBefore = g.amp()->resets;
    // Code 0 takes no length, so the text must be zero-terminated; std::string::data() is.
    EXPECT_EQ(g.request(0, changed.data()), 0);
    EXPECT_EQ(g.amp()->gain.getValue(), 0.25f);
    EXPECT_GT(g.amp()->resets, resetsBefore);
    // Loading from a null text is refused.
    EXPECT_EQ(g.request(0, nullptr), -1);

    // Request 4 resets the graph alone.
    const int resets = g.amp()->resets;
    EXPECT_EQ(g.request(4, nullptr), 0);
    EXPECT_EQ(g.amp()->resets, resets + 1);
}

TEST(SpecialRequests, ApplyAndQueryValues)
{
    RequestGraph g;
    const int32_t amp = g.module("amp")->id;
    struct Apply {
        int32_t kind;
        float value; // integer positions are given as floats here
        float expected;
    } applies[] = {{1, 127.0f, 1.0f}, {2, 63.5f, 0.5f}, {7, 0.25f, 0.25f}};
    for (const Apply& a : applies) {
        ParameterMessage message;
        message.kind = a.kind;
        message.moduleId = amp;
        message.parameterId = 1;
        // Kind 1 carries its position in the integer member of the value union; the other kinds
        // use the float member.
        if (a.kind == 1)
            message.value.i = static_cast<int32_t>(a.value);
        else
            message.value.f = a.value;
        EXPECT_EQ(g.request(2, &message), 0) << a.kind;
        EXPECT_EQ(g.amp()->gain.getValue(), a.expected) << a.kind;
    }
    // For code 2 a null message is quietly accepted, unlike code 3 below, which answers -1.
    EXPECT_EQ(g.request(2, nullptr), 0);

    // Kind 7 answers the value, other kinds what the record's value callback fills.
    ParameterMessage query;
    query.kind = 7;
    query.moduleId = amp;
    query.parameterId = 1;
    // Code 3 fills the same message in place; kind 7 is kept and the value comes back as a float.
    ASSERT_EQ(g.request(3, &query), 0);
    EXPECT_EQ(query.kind, 7);
    EXPECT_EQ(query.value.f, 0.25f);

    struct Missing {
        int32_t moduleId;
        int32_t parameterId;
        int32_t kind;
    } missing[] = {{4000, 1, 2}, {amp, 99, 2}, {amp, 99, 7}, {-5, 1, 1}};
    for (const Missing& m : missing) {
        ParameterMessage message;
        message.kind = m.kind;
        message.moduleId = m.moduleId;
        message.parameterId = m.parameterId;
        // Preset to a nonzero value so that the expected reset to kind 1 with integer 0 is visible
        // after each failure.
        message.value.f = 3.0f;
        EXPECT_EQ(g.request(3, &message), -1) << m.moduleId << " " << m.parameterId;
        EXPECT_EQ(message.kind, 1);
        EXPECT_EQ(message.value.i, 0);
    }
    EXPECT_EQ(g.request(3, nullptr), -1);
}

TEST(SpecialRequests, FindModuleAndParameterIdsByName)
{
    RequestGraph g;
    const int32_t amp = g.module("amp")->id;
    // Code 5 answers the module's id directly as the request's result. An unknown name gives -1,
    // and a null name gives 0.
    EXPECT_EQ(g.request(5, const_cast<char*>("amp")), amp);
    EXPECT_EQ(g.request(5, const_cast<char*>("ghost")), -1);
    EXPECT_EQ(g.request(5, nullptr), 0);
    // The failed lookup added no name.
    EXPECT_EQ(g.module("ghost"), nullptr);

    struct Row {
        int32_t moduleId;
        const char* name;
        int32_t answer;
        const char* printed;
    } rows[] = {
        {amp, "gain", 1, ""},
        {amp, "volume", -1, "Parameter 'volume' wasn't found in the 'amp' module type 'test_gain'\n"},
        {4000, "gain", -1, ""},
        {0, "gain", -1, ""},
    };
    for (const Row& row : rows) {
        ParameterLookup lookup{row.moduleId, row.name};
        // Stderr is captured for every row so that the silent rows are checked to print nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(g.request(6, &lookup), row.answer) << row.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.printed);
    }
    EXPECT_EQ(g.request(6, nullptr), -1);
}

TEST(SpecialRequests, ValueReportsOfTheLastBlock)
{
    struct Row {
        int reports;
        int32_t answer;
    } rows[] = {{3, 3}, {1500, 1024}};
    for (const Row& row : rows) {
        RequestGraph g("g.add('rep', 'test_reporter', '" + std::to_string(row.reports) + "')");
        std::vector<float> left(64), right(64);
        float* outputs[2] = {left.data(), right.data()};
        MidiEventList midi;
        // One 64-sample stereo block is processed so that test_reporter produces its reports
        // before they are read.
        ASSERT_TRUE(g.synth.process(&midi, nullptr, nullptr, outputs, 64, 0, 2, nullptr));
        const BufferedGuiQueueWriter::Entry* entries = nullptr;
        // The request writes a pointer to the entries into the given slot and answers their count.
        // The third entry comes from "rep", parameter 2, with value 1.0.
        ASSERT_EQ(g.request(9, &entries), row.answer);
        ASSERT_NE(entries, nullptr);
        EXPECT_EQ(entries[2].moduleId, g.module("rep")->id);
        EXPECT_EQ(entries[2].parameterIndex, 2);
        EXPECT_EQ(entries[2].value, 1.0f);
        EXPECT_EQ(g.request(9, nullptr), 0);
        g.synth.release();
        // After release() the report list is empty, although the same pointer slot is passed.
        EXPECT_EQ(g.request(9, &entries), 0);
    }
}

TEST(SpecialRequests, RegisterInAStateGivesTheInterfaceAndAGraphTable)
{
    RequestGraph g;
    test::TestLuaState other;
    // Code 10 moves the interface's registration to another Lua state. The test expects the
    // interface pointer and a buffer-type table under fixed registry keys.
    ASSERT_EQ(g.request(10, other.get()), 0);
    EXPECT_EQ(g.synth.luaState(), other.get());
    lua_getfield(other, LUA_REGISTRYINDEX, "LUA_SYNTH_INTERFACE_POINTER");
    EXPECT_EQ(lua_touserdata(other, -1), &g.synth);
    lua_getfield(other, LUA_REGISTRYINDEX, "LUA_SYNTH_BUFFER_TYPE");
    EXPECT_TRUE(lua_istable(other, -1));
    lua_settop(other, 0);
    // The table holds every graph function; without the interface as upvalue they do nothing.
    for (const luaL_Reg* f = graphLibraryFunctions(); f->name; ++f) {
        EXPECT_EQ(other.eval(std::string("return type(synthGraph.") + f->name + ")"), "function") << f->name;
        EXPECT_EQ(other.eval(std::string("return package.loaded.synthGraph == synthGraph")), "true");
    }
    // Calling a registered graph function adds nothing to this graph: add returns no values and no
    // "late" module appears.
    EXPECT_EQ(other.eval("return select('#', synthGraph.add('late', 'test_gain'))"), "0");
    EXPECT_EQ(g.module("late"), nullptr);
    // A null state clears the registration.
    EXPECT_EQ(g.request(10, nullptr), 0);
    EXPECT_EQ(g.synth.luaState(), nullptr);
}

TEST(SpecialRequests, HandBytePayloadsToModulesByName)
{
    RequestGraph g;
    struct Row {
        const char* text;
        uint64_t length;
        int32_t answer;
        const char* payload; // what the module holds afterwards
    } rows[] = {
        {"taker\npay\0load", 14, 1, "pay\0load"},
        {"taker\nno", 8, -2, "no"},
        {"taker\n", 6, 1, ""},
        {"taker", 5, -1, ""},
        {"ghost\nx", 7, -1, ""},
        {"tak\0er\nx", 8, -1, ""},
        {"taker\nlong", 5, -1, ""},
        {"taker\nx", 0, 0, ""},
    };
    for (const Row& row : rows) {
        TestTaker* t = test::taker(g.module("taker"));
        // Cleared so that a row which never reaches the module leaves the payload empty.
        t->payload = "";
        uint64_t length = row.length;
        EXPECT_EQ(g.request(1002, const_cast<char*>(row.text), &length), row.answer) << row.text;
        // Accepted rows hold the bytes after "taker\n", which is 6 bytes long: 14 - 6 = 8 bytes of
        // "pay\0load". The refused "no" row was still stored by TestTaker before it answered
        // false, so strlen gives its 2 bytes.
        EXPECT_EQ(t->payload, std::string(row.payload, row.answer == 1 ? row.length - 6 : std::strlen(row.payload)))
            << row.text;
    }
    uint64_t length = 3;
    // A null text or a null length answers 0, not an error.
    EXPECT_EQ(g.request(1002, nullptr, &length), 0);
    EXPECT_EQ(g.request(1002, const_cast<char*>("a\nb"), nullptr), 0);
}

TEST(SpecialRequests, HandSharedBuffersAlsoIntoNestedSynths)
{
    RequestGraph g;
    struct Row {
        const char* table;
        const char* answer;
        CModule* receiver;
        uint32_t index;
    } rows[] = {
        {"{module = 'taker', index = 1, buffer = buf}", "1", g.module("taker"), 1},
        {"{module = 'taker', buffer = buf}", "1", g.module("taker"), 0},
        {"{module = 'taker', index = 9, buffer = buf}", "-2", g.module("taker"), 9},
        {"{module = 'ghost', buffer = buf}", "-1", nullptr, 0},
        {"{module = 'sub', subModule = 'inner', index = 1, buffer = buf}", "1", g.inner(), 1},
        {"{module = 'sub', subModule = 'ghost', buffer = buf}", "-1", nullptr, 0},
        {"{module = 'amp', subModule = 'inner', buffer = buf}", "-1", nullptr, 0},
    };
    for (const Row& row : rows) {
        // Both receivers are cleared, so a set pointer proves that this row delivered the buffer.
        test::taker(g.module("taker"))->buffer = nullptr;
        test::taker(g.inner())->buffer = nullptr;
        // request returns an integer, so eval's text result is compared as "1", "-1" or "-2".
        EXPECT_EQ(g.L.eval(std::string("return request(1003, ") + row.table + ")"), row.answer) << row.table;
        if (row.receiver) {
            EXPECT_EQ(test::taker(row.receiver)->buffer, g.buffer.get()) << row.table;
            EXPECT_EQ(test::taker(row.receiver)->index, row.index) << row.table;
        }
    }
    // Fields of the wrong type raise errors in the script that sent the request.
    struct Error {
        const char* table;
        const char* message;
    } errors[] = {
        {"{module = {}, buffer = buf}", "bad field 'module' (string expected, got table)"},
        {"{module = 'taker', buffer = 5}", "bad field 'buffer' (SharedBuffer expected, got number)"},
        {"{module = 'taker', buffer = {}}", "bad field 'buffer' (SharedBuffer expected, got table)"},
        {"{module = 'taker', index = 'x', buffer = buf}", "bad field 'index' (number expected, got string)"},
        {"{module = 'sub', subModule = true, buffer = buf}", "bad field 'subModule' (string expected, got boolean)"},
    };
    // The request raises a Lua error naming the field, and pcall turns it into the message
    // returned as e.
    for (const Error& e : errors)
        EXPECT_EQ(g.L.eval(std::string("local ok, e = pcall(request, 1003, ") + e.table + ") return e"), e.message)
            << e.table;
}

TEST(SpecialRequests, HandGenericDataAlongAPathOfNestedSynths)
{
    RequestGraph g;
    struct Row {
        const char* table;
        const char* answer;
        const char* errorMessage; // data.errorMessage afterwards
        CModule* receiver;
        const char* path;
    } rows[] = {
        {"{module = 'taker', data = d}", "1", "", g.module("taker"), "/tmp/x.wav"},
        {"{module = {'taker'}, data = d}", "1", "", g.module("taker"), "/tmp/x.wav"},
        {"{module = {'sub', 'inner'}, data = d}", "1", "", g.inner(), "/tmp/x.wav"},
        {"{module = 'taker', data = bad}", "-2", "bad path", g.module("taker"), "bad"},
        {"{module = {'sub', 'inner'}, data = bad}", "-2", "bad path", g.inner(), "bad"},
        {"{module = 'taker', data = other}", "-2", "keep", nullptr, ""},
        {"{module = 'ghost', data = d}", "-1", "keep", nullptr, ""},
        {"{module = {'amp', 'inner'}, data = d}", "-1", "keep", nullptr, ""},
        {"{module = {'ghost', 'inner'}, data = d}", "-1", "keep", nullptr, ""},
        {"{module = {'sub', 'ghost'}, data = d}", "-1", "keep", nullptr, ""},
        {"{module = {}, data = d}", "-2", "keep", nullptr, ""},
        {"{data = d}", "-2", "keep", nullptr, ""},
        {"{module = 5, data = d}", "-2", "keep", nullptr, ""},
    };
    for (const Row& row : rows) {
        // The tables are rebuilt every row so that errorMessage starts as 'keep' again.
        g.L.run("d = {type = 'path', path = '/tmp/x.wav', errorMessage = 'keep'}"
                " bad = {type = 'path', path = 'bad', errorMessage = 'keep'}"
                " other = {type = 'sample', path = '/tmp/x.wav', errorMessage = 'keep'}");
        test::taker(g.module("taker"))->path = "";
        test::taker(g.inner())->path = "";
        EXPECT_EQ(g.L.eval(std::string("local t = ") + row.table + " return request(1004, t)"), row.answer)
            << row.table;
        // Picks the Lua table the row used by searching its text for "bad" or "other"; no row text
        // contains both words.
        const std::string data = std::string(row.table).find("bad") != std::string::npos     ? "bad"
                                 : std::string(row.table).find("other") != std::string::npos ? "other"
                                                                                             : "d";
        EXPECT_EQ(g.L.eval("return " + data + ".errorMessage"), row.errorMessage) << row.table;
        if (row.receiver) {
            EXPECT_EQ(test::taker(row.receiver)->path, row.path) << row.table;
            EXPECT_EQ(test::taker(row.receiver)->type, "path") << row.table;
        }
    }
    struct Error {
        const char* table;
        const char* message;
    } errors[] = {
        {"{module = 'taker', data = 5}", "bad field 'data' (table expected, got number)"},
        {"{module = 'taker', data = {path = 'x'}}", "bad field 'type' (string expected, got nil)"},
        {"{module = 'taker', data = {type = 'path'}}", "bad field 'path' (string expected, got nil)"},
        {"{module = {true, 'x'}, data = d}", "bad field 'module' (string expected at index 1, got boolean)"},
    };
    for (const Error& e : errors)
        EXPECT_EQ(g.L.eval(std::string("local ok, e = pcall(request, 1004, ") + e.table + ") return e"), e.message)
            << e.table;
    // Every registry reference made on the way was released: a new one reuses the lowest free slot.
    lua_newtable(g.L);
    // This takes the lowest free registry slot before the request runs.
    const int first = luaL_ref(g.L, LUA_REGISTRYINDEX);
    EXPECT_EQ(g.L.eval("return request(1004, {module = {'sub', 'inner'}, data = d})"), "1");
    lua_newtable(g.L);
    const int second = luaL_ref(g.L, LUA_REGISTRYINDEX);
    luaL_unref(g.L, LUA_REGISTRYINDEX, second);
    luaL_unref(g.L, LUA_REGISTRYINDEX, first);
    // Freed registry slots are reused first. A reference the request kept would have taken a slot
    // and pushed the second one past first + 1. The unrefs above give both slots back.
    EXPECT_EQ(second, first + 1);
}

TEST(SpecialRequests, UnknownCodesAndRegistrationWithoutData)
{
    RequestGraph g;
    // Codes without a handler, including negative ones, answer 0.
    for (int32_t code : {7, 8, 11, 999, 1005, -1})
        EXPECT_EQ(g.request(code, nullptr), 0) << code;
    // Codes 1000 and 1001 refuse a null data pointer.
    EXPECT_EQ(g.request(1000, nullptr), -1);
    EXPECT_EQ(g.request(1001, nullptr), -1);
}

} // namespace
} // namespace qel
