// The Lua synth interface: repositories, registering the graph function and sub-synth types,
// building the graph, processing blocks with MIDI, audio input and transport, value reports,
// rate changes, and the writer and queue of the synth.
#include "graph_test_modules.h"
#include "lua_test_state.h"
#include "modular/diagnostic.h"
#include "modular/midi_event_list.h"
#include "modular/type_repository.h"
#include "modules/registry/catalogue.h"
#include "modules/registry/module_types.h"
#include "product_common/lua_synth_graph.h"
#include "product_common/lua_synth_interface.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::TestGain;
using test::TestLuaState;

// Graph functions for the tests, installed beside the library's own: they reach the synth
// through the library's upvalue as the library's functions do.
int testAdd(lua_State* L)
{
    // graphLibraryOwner gives the interface that registerGraph stored as this closure's upvalue.
    // Any null link in the chain, from owner to synth to the add itself, comes back to the script
    // as false rather than an error. Scripts can therefore assert on the result, or test it, as
    // the catalogue test does with ok_eq.
    LuaSynthInterface* owner = graphLibraryOwner(L);
    const char* name = luaL_checkstring(L, 1);
    const char* type = luaL_checkstring(L, 2);
    // The third argument is optional. Scripts that give only a name and a type pass an empty
    // string, while the tests pass strings such as '2', '0.5' or '1500' as the module's
    // construction values.
    const char* values = luaL_optstring(L, 3, "");
    lua_pushboolean(L, owner && owner->synth() && owner->synth()->addModuleOfType(type, name, true, values));
    return 1;
}

int testConnect(lua_State* L)
{
    LuaSynthInterface* owner = graphLibraryOwner(L);
    // The integer from connectByName goes back to the script unchanged, and the graph scripts in
    // this file treat a result of 1 as a made connection.
    const int result = owner->synth()->connectByName(luaL_checkstring(L, 1), luaL_checkint(L, 2),
                                                     luaL_checkstring(L, 3), luaL_checkint(L, 4), false);
    lua_pushinteger(L, result);
    return 1;
}

int testDiagnostic(lua_State* L)
{
    // The text is the engine's diagnostic at the moment of the call. A script calls this right
    // after a failing testAdd to capture why it failed, and the catalogue test then compares the
    // whole message, trailing newline included.
    lua_pushstring(L, engineDiagnostic());
    return 1;
}

// Registers the graph function body with request 1001 and installs the test functions.
void registerGraph(LuaSynthInterface& synth, TestLuaState& L, const std::string& body)
{
    // The body is wrapped in a global function taking the graph library as g. Request 1001 then
    // takes that function from the top of the stack.
    L.run("function createLuaSynth(g) " + body + " end");
    lua_getglobal(L, "createLuaSynth");
    // Inside this void helper, an ASSERT failure returns from the helper only. Because the test
    // using it goes on, a failed registration shows up again at initialize.
    ASSERT_EQ(synth.doSpecialRequest(1001, L.get(), nullptr), 0);
    lua_settop(L, 0);
    // The registry keeps one table per interface, keyed by the interface's address as light
    // userdata, and the library table sits in it under synthGraphLib.
    lua_pushlightuserdata(L, &synth);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, "synthGraphLib");
    ASSERT_TRUE(lua_istable(L, -1));
    const luaL_Reg functions[] = {{"testAdd", testAdd}, {"testConnect", testConnect}, {"testDiagnostic", testDiagnostic}};
    for (const luaL_Reg& f : functions) {
        // Each test function gets the interface address as its single upvalue, the same shape as
        // the library's own functions, so graphLibraryOwner finds it in them too.
        lua_pushlightuserdata(L, &synth);
        lua_pushcclosure(L, f.func, 1);
        lua_setfield(L, -2, f.name);
    }
    // The stack is left empty, because later tests push their own values and check the stack
    // height after a build.
    lua_settop(L, 0);
}

// This repository holds only the probe types, so a graph built from it never reaches the full
// catalogue.
struct ProbeRepository {
    CTypeRepository types;
    ProbeRepository() { test::registerProbeTypes(types); }
};

// One block's buffers and MIDI.
struct Block {
    static constexpr int kFrames = 64;
    MidiEventList midi;
    // Outputs start at 7.0 in every sample. A zero after processing means silence was written, and
    // a 7.0 means the buffer was not touched.
    std::vector<float> left = std::vector<float>(kFrames, 7.0f);
    std::vector<float> right = std::vector<float>(kFrames, 7.0f);
    std::vector<float> inLeft = std::vector<float>(kFrames);
    std::vector<float> inRight = std::vector<float>(kFrames);
    // These pointers are taken from the vectors when the Block is constructed. A copy of a Block
    // would still point at the original's buffers.
    float* outputs[2] = {left.data(), right.data()};
    float* inputs[2] = {inLeft.data(), inRight.data()};
    Block()
    {
        for (int i = 0; i < kFrames; ++i) {
            // Left input holds 1..64 and right holds -1..-64. No sample appears on both sides, so
            // comparing an output with an input shows which channel fed it.
            inLeft[i] = static_cast<float>(i) + 1.0f;
            inRight[i] = -static_cast<float>(i) - 1.0f;
        }
    }
};

TEST(LuaSynthInterface, OwnsTheRepositoryItCreatesAndBorrowsAGivenOne)
{
    {
        LuaSynthInterface own;
        ASSERT_NE(own.repository(), nullptr);
        // An interface made without an argument builds and owns its own repository, filled with
        // catalogue types such as passthrough and mover.
        EXPECT_TRUE(own.ownsRepository());
        EXPECT_NE(own.repository()->typeById("passthrough"), nullptr);
        EXPECT_NE(own.repository()->typeById("mover"), nullptr);
        ASSERT_NE(own.syncPort(), nullptr);
        EXPECT_TRUE(own.syncPort()->isHostLinked());
        EXPECT_EQ(own.synth(), nullptr);
        EXPECT_EQ(own.luaState(), nullptr);
        LuaSynthInterface other;
        // Each owning interface makes a separate repository, so even the same type id resolves to
        // different type objects in the two.
        EXPECT_NE(other.repository(), own.repository());
        EXPECT_NE(other.repository()->typeById("waveform"), own.repository()->typeById("waveform"));
    }
    CTypeRepository borrowed;
    borrowed.category("Mine")->newType("only_type");
    {
        LuaSynthInterface synth(&borrowed);
        EXPECT_EQ(synth.repository(), &borrowed);
        EXPECT_FALSE(synth.ownsRepository());
        // Borrowing adds no types or categories to the given repository, and destroying the
        // interface leaves it in place.
        EXPECT_EQ(borrowed.typeCount(), 1u);
        EXPECT_EQ(borrowed.categoryCount(), 1u);
    }
    EXPECT_NE(borrowed.typeById("only_type"), nullptr); // still there after the interface went
}

TEST(LuaSynthInterface, RegistersSubSynthTypesAndTheGraphFunction)
{
    ProbeRepository probes;
    LuaSynthInterface synth(&probes.types);
    TestLuaState L;

    const auto create = [](const char*, lua_State*, CTypeRepository*) -> QelDSPInterface* { return nullptr; };
    const auto createOther = [](const char*, lua_State*, CTypeRepository*) -> QelDSPInterface* { return nullptr; };
    const auto destroy = [](QelDSPInterface*) {};
    SubSynthType type{"LuaSynthModule", create, destroy};
    // Request 1000 with no payload is refused with -1.
    EXPECT_EQ(synth.doSpecialRequest(1000, nullptr, nullptr), -1);
    EXPECT_EQ(synth.doSpecialRequest(1000, &type, nullptr), 0);
    // Unary plus turns the captureless lambda into a plain function pointer, so it compares equal
    // to the stored creator.
    EXPECT_EQ(synth.subSynthCreator("LuaSynthModule"), +create);
    EXPECT_EQ(synth.subSynthDestroyer("LuaSynthModule"), +destroy);
    type.create = createOther; // a second registration of the name replaces the first
    EXPECT_EQ(synth.doSpecialRequest(1000, &type, nullptr), 0);
    EXPECT_EQ(synth.subSynthCreator("LuaSynthModule"), +createOther);
    EXPECT_EQ(synth.subSynthCreator("Other"), nullptr);

    EXPECT_EQ(synth.doSpecialRequest(1001, nullptr, nullptr), -1);
    EXPECT_EQ(synth.luaState(), nullptr);
    L.run("function createLuaSynth(g) end");
    lua_pushinteger(L, 5);
    lua_getglobal(L, "createLuaSynth");
    // Only the top slot, the function, is used. The 5 below it and the function itself are left on
    // the stack, which is why the height stays 2.
    EXPECT_EQ(synth.doSpecialRequest(1001, L.get(), nullptr), 0);
    EXPECT_EQ(synth.luaState(), L.get());
    EXPECT_EQ(lua_gettop(L), 2); // the sender's stack is left to the sender
    lua_settop(L, 0);

    // The registry entry under the interface's address: the function and the library, whose
    // functions all carry the interface.
    lua_pushlightuserdata(L, &synth);
    lua_rawget(L, LUA_REGISTRYINDEX);
    ASSERT_TRUE(lua_istable(L, -1));
    lua_getfield(L, -1, "synthCreationFunction");
    lua_getglobal(L, "createLuaSynth");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
    lua_getfield(L, -1, "synthGraphLib");
    ASSERT_TRUE(lua_istable(L, -1));
    int expected = 0;
    // graphLibraryFunctions is a luaL_Reg array ended by a null name. Each entry must be a C
    // function whose first upvalue is this interface's address.
    for (const luaL_Reg* f = graphLibraryFunctions(); f->name; ++f) {
        ++expected;
        lua_getfield(L, -1, f->name);
        ASSERT_TRUE(lua_iscfunction(L, -1)) << f->name;
        ASSERT_NE(lua_getupvalue(L, -1, 1), nullptr) << f->name;
        EXPECT_EQ(lua_touserdata(L, -1), &synth) << f->name;
        lua_pop(L, 2);
    }
    // The entries are counted so the library holds exactly the listed functions and nothing more.
    // registerGraph is not used in this test, so no test functions are present.
    int entries = 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        ++entries;
        lua_pop(L, 1);
    }
    EXPECT_EQ(entries, expected);
    lua_settop(L, 0);

    // With no function on top, the library is registered alone and a build adds nothing.
    lua_pushinteger(L, 3);
    EXPECT_EQ(synth.doSpecialRequest(1001, L.get(), nullptr), 0);
    lua_settop(L, 0);
    lua_pushlightuserdata(L, &synth);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, "synthCreationFunction");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
    // With no creation function, initialize still succeeds and the graph stays empty.
    ASSERT_TRUE(synth.initialize(48000.0f));
    EXPECT_EQ(synth.synth()->lastAdded(), nullptr);
    synth.release();

    // Codes other than 1000 and 1001 are accepted with 0 and have no effect that this test can
    // see.
    for (int code : {2, 7, 999, 1002, -1})
        EXPECT_EQ(synth.doSpecialRequest(code, nullptr, nullptr), 0) << code;
}

TEST(LuaSynthInterface, WithoutAGraphFunctionOrAtAnUnusableRateItStaysSilent)
{
    ProbeRepository probes;
    LuaSynthInterface synth(&probes.types);
    Block block;
    // Without a registered graph function, initialize fails. Process still returns true and writes
    // zeros over the 7.0 fill.
    EXPECT_FALSE(synth.initialize(44100.0f)); // nothing registered to build the graph
    EXPECT_EQ(synth.synth(), nullptr);
    EXPECT_EQ(synth.guiWriter(), nullptr);
    EXPECT_TRUE(synth.process(&block.midi, nullptr, block.inputs, block.outputs, Block::kFrames, 2, 2, nullptr));
    for (int i = 0; i < Block::kFrames; ++i)
        ASSERT_TRUE(block.left[i] == 0.0f && block.right[i] == 0.0f);
    synth.setSampleRate(48000.0f); // nothing to rebuild

    TestLuaState L;
    registerGraph(synth, L, "g.testAdd('keys', 'test_keys')");
    // The rejected rates are zero, negative, below one, NaN, infinite and very large, and each
    // leaves no graph behind.
    for (float rate : {0.0f, -44100.0f, 0.5f, std::nanf(""), INFINITY, 1e9f}) {
        EXPECT_FALSE(synth.initialize(rate)) << rate;
        EXPECT_EQ(synth.synth(), nullptr);
    }
    // The rate is kept as an integer: 44100.5 becomes 44100. Later, 44100.9 counts as the same
    // rate, so the fraction is dropped.
    ASSERT_TRUE(synth.initialize(44100.5f));
    EXPECT_EQ(synth.synth()->sampleRate(), 44100);
}

TEST(LuaSynthInterface, BuildsTheGraphAndProcessesMidiAudioInputAndTransport)
{
    ProbeRepository probes;
    LuaSynthInterface synth(&probes.types);
    TestLuaState L;
    registerGraph(synth, L,
                  "assert(g.testAdd('keys', 'test_keys')) assert(g.testAdd('ain', 'test_audio_in'))"
                  " assert(g.testAdd('clock', 'test_clock')) assert(g.testAdd('out', 'test_out'))"
                  " assert(g.testConnect('ain', 1, 'out', 1) == 1) assert(g.testConnect('ain', 2, 'out', 2) == 1)"
                  " assert(not g.testAdd('x', 'no_such_type'))");
    ASSERT_TRUE(synth.initialize(48000.0f));
    LuaSynth* graph = synth.synth();
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->name(), "ls");
    EXPECT_EQ(graph->luaState(), L.get());
    EXPECT_EQ(graph->owner(), &synth);
    CModule* keys = graph->moduleByName("keys");
    CModule* ain = graph->moduleByName("ain");
    CModule* clock = graph->moduleByName("clock");
    ASSERT_TRUE(keys && ain && clock && graph->moduleByName("out"));
    // keys is the first module added and gets id 600. The rate test relies on the same start when
    // it addresses its only module as 600.
    EXPECT_EQ(keys->id, 600);
    EXPECT_EQ(graph->moduleByName("x"), nullptr);
    // A fresh MIDI state listens on every channel, which is why the channel-2 event (status 0x91)
    // below still reaches keys.
    EXPECT_TRUE(synth.midiState()->isOmni());

    // Block 1: events from time 64 on (and anything after such an event) are not delivered.
    Block block;
    // Stored as a host may hand them, out of order (adding would sort them).
    const MidiEvent events[] = {{0, 0x90, 60, 100, 0, 0}, {10, 0x91, 62, 90, 0, 0}, {64, 0x90, 64, 80, 0, 0},
                                {5, 0x90, 65, 70, 0, 0}};
    // The events are written straight into the array, bypassing add, so they keep the host's
    // order: 0, 10, 64, 5.
    for (const MidiEvent& event : events)
        block.midi.events[block.midi.count++] = event;
    // The fields are playing, position in beats and tempo, as the checks on current below show.
    HostTransport host{true, 8.0, 90.0};
    {
        // The watch counts heap allocations and lock operations made while it is alive, and a
        // block must make none.
        test::RealtimeWatch watch;
        EXPECT_TRUE(synth.process(&block.midi, nullptr, block.inputs, block.outputs, Block::kFrames, 2, 2, &host));
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
    const BufferedGuiQueueWriter* writer = synth.guiWriter();
    // Delivery stops at the event at time 64, so the event at time 5 stored after it is lost too.
    // That leaves two reports: note 60 with velocity 100, and note 62 with velocity 90.
    ASSERT_EQ(writer->count(), 2u);
    EXPECT_EQ(writer->entries()[0].moduleId, keys->id);
    EXPECT_EQ(writer->entries()[0].parameterIndex, 60);
    EXPECT_EQ(writer->entries()[0].value, 100.0f);
    EXPECT_EQ(writer->entries()[1].parameterIndex, 62);
    EXPECT_EQ(writer->entries()[1].value, 90.0f);
    // The script connected ain's ports 1 and 2 to out's ports 1 and 2, so each output equals its
    // input.
    EXPECT_EQ(block.left, block.inLeft);
    EXPECT_EQ(block.right, block.inRight);
    // The module that asked for the transport reads the port, which follows the host.
    ASSERT_EQ(test::probeData(clock)->transport, synth.syncPort());
    EXPECT_TRUE(synth.syncPort()->current.playing);
    EXPECT_EQ(synth.syncPort()->current.position, 8.0);
    EXPECT_EQ(synth.syncPort()->current.tempo, 90.0f);

    // Block 2: no second input channel feeds the first to both sides; the host has stopped,
    // the port counts on from where it was; the writer starts empty.
    block.midi.clear();
    // The second input pointer is null, so the first input feeds both sides. This is why the right
    // output equals the left input.
    float* onlyFirst[2] = {block.inLeft.data(), nullptr};
    host = HostTransport{false, 0.0, 90.0};
    EXPECT_TRUE(synth.process(&block.midi, nullptr, onlyFirst, block.outputs, Block::kFrames, 2, 2, &host));
    EXPECT_EQ(writer->count(), 0u);
    EXPECT_EQ(block.left, block.inLeft);
    EXPECT_EQ(block.right, block.inLeft);
    // In float, 64 * 90 / (48000 * 60) = 5760 / 2880000, about 0.002 beats per block. The port
    // adds this even though the host reports stopped at position 0.
    const double step = static_cast<double>(64.0f * 90.0f / (48000.0f * 60.0f));
    EXPECT_EQ(synth.syncPort()->current.position, 8.0 + step);
    EXPECT_FALSE(synth.syncPort()->current.playing);

    // Block 3: no input buffers: the input module gets no source, reads silence; no transport
    // record: the port runs on at the tempo it had.
    const int attaches = test::probeData(ain)->sourceAttaches;
    EXPECT_TRUE(synth.process(&block.midi, nullptr, nullptr, block.outputs, Block::kFrames, 0, 2, nullptr));
    EXPECT_EQ(test::probeData(ain)->sourceAttaches, attaches);
    for (int i = 0; i < Block::kFrames; ++i)
        ASSERT_TRUE(block.left[i] == 0.0f && block.right[i] == 0.0f) << i;
    // A second block without a transport record adds the same step again at the last tempo, 90.
    EXPECT_EQ(synth.syncPort()->current.position, 8.0 + 2 * step);
    EXPECT_EQ(synth.syncPort()->current.tempo, 90.0f);

    // Nothing is rendered without a second output buffer or without a MIDI list.
    block.midi.add(0, 0x90, 61, 1);
    std::fill(block.left.begin(), block.left.end(), 7.0f);
    float* oneOutput[2] = {block.left.data(), nullptr};
    const double before = synth.syncPort()->current.position;
    // Each call lacks something: a second output, the MIDI list, the output array, or a positive
    // frame count (-64). All return true yet touch neither the outputs nor the transport nor the
    // writer.
    EXPECT_TRUE(synth.process(&block.midi, nullptr, block.inputs, oneOutput, Block::kFrames, 2, 2, &host));
    EXPECT_TRUE(synth.process(nullptr, nullptr, block.inputs, block.outputs, Block::kFrames, 2, 2, &host));
    EXPECT_TRUE(synth.process(&block.midi, nullptr, block.inputs, nullptr, Block::kFrames, 2, 2, &host));
    EXPECT_TRUE(synth.process(&block.midi, nullptr, block.inputs, block.outputs, -64, 2, 2, &host));
    EXPECT_EQ(block.left, std::vector<float>(Block::kFrames, 7.0f));
    EXPECT_EQ(synth.syncPort()->current.position, before);
    EXPECT_EQ(writer->count(), 0u);
    // Release drops the graph and the MIDI state but keeps the Lua state it was given.
    synth.release();
    EXPECT_EQ(synth.synth(), nullptr);
    EXPECT_EQ(synth.midiState(), nullptr);
    EXPECT_EQ(synth.luaState(), L.get());
}

TEST(LuaSynthInterface, KeepsTheFirst1024ValueReportsOfABlock)
{
    ProbeRepository probes;
    LuaSynthInterface synth(&probes.types);
    TestLuaState L;
    // many asks for 1500 reports and few for 3, with many added first. The 1024 kept reports all
    // come from many, and few's are lost.
    registerGraph(synth, L, "g.testAdd('many', 'test_reporter', '1500') g.testAdd('few', 'test_reporter', '3')");
    ASSERT_TRUE(synth.initialize(44100.0f));
    const int many = synth.synth()->moduleByName("many")->id;
    Block block;
    for (int round = 0; round < 2; ++round) {
        // The second round still finds exactly 1024 entries, not 2048, so the writer starts empty
        // each block.
        ASSERT_TRUE(synth.process(&block.midi, nullptr, nullptr, block.outputs, Block::kFrames, 0, 2, nullptr));
        const BufferedGuiQueueWriter* writer = synth.guiWriter();
        ASSERT_EQ(writer->count(), 1024u);
        EXPECT_EQ(writer->entries()[0].moduleId, many);
        EXPECT_EQ(writer->entries()[1023].moduleId, many);
        EXPECT_EQ(writer->entries()[1023].parameterIndex, 1023);
        // The last kept report has index 1023 and carries 1023 * 0.5 = 511.5.
        EXPECT_EQ(writer->entries()[1023].value, 511.5f);
    }
}

TEST(LuaSynthInterface, ARateChangeRebuildsTheGraphAndBringsItsValuesBack)
{
    ProbeRepository probes;
    LuaSynthInterface synth(&probes.types);
    TestLuaState L;
    // The global built counts the runs of the creation function, one per build.
    registerGraph(synth, L, "g.testAdd('amp', 'test_gain', '0.5') built = (built or 0) + 1");
    test::constructionLines().clear();
    ASSERT_TRUE(synth.initialize(44100.0f));
    const auto gain = [&] { return static_cast<TestGain*>(adaptedModule(synth.synth()->moduleByName("amp"))); };
    EXPECT_EQ(gain()->gain.getValue(), 0.5f);
    EXPECT_GE(gain()->resets, 1); // the empty root state read after the build resets every record
    // Module 600 is amp, the only module. Parameter 1 is set to 0.8 so a later rebuild can show
    // whether the value survives.
    synth.synth()->setParameterValue(600, 1, 0.8f);

    // The same rate only resets.
    const int resets = gain()->resets;
    LuaSynth* before = synth.synth();
    // 44100.9 truncates to the current 44100, so there is no rebuild: the same graph, one more
    // reset and no new construction line.
    synth.setSampleRate(44100.9f);
    EXPECT_EQ(synth.synth(), before);
    EXPECT_EQ(gain()->resets, resets + 1);
    EXPECT_EQ(test::constructionLines().size(), 1u);

    // Another rate: the creation function runs again, and the saved value replaces the constructed one.
    synth.setSampleRate(96000.0f);
    EXPECT_EQ(synth.synth()->sampleRate(), 96000);
    ASSERT_EQ(test::constructionLines().size(), 2u);
    // The new construction sees the new rate and the scripted 0.5. The saved 0.8 is applied only
    // afterwards.
    EXPECT_EQ(test::constructionLines().back(), "96000 1024 0.5 amp");
    EXPECT_EQ(gain()->sampleRate(), 96000);
    EXPECT_FLOAT_EQ(gain()->gain.getValue(), 0.8f);
    EXPECT_EQ(L.eval("return built"), "2");

    // An unusable rate keeps the graph.
    synth.setSampleRate(0.0f);
    EXPECT_EQ(synth.synth()->sampleRate(), 96000);

    // Released and initialised again: the construction values, not the saved ones.
    synth.release();
    ASSERT_TRUE(synth.initialize(48000.0f));
    EXPECT_EQ(gain()->gain.getValue(), 0.5f);
    EXPECT_EQ(L.eval("return built"), "3");
}

TEST(LuaSynthInterface, AFailingGraphFunctionKeepsWhatItAddedAndSaysWhy)
{
    ProbeRepository probes;
    LuaSynthInterface synth(&probes.types);
    TestLuaState L;
    registerGraph(synth, L, "g.testAdd('keys', 'test_keys') error('no more modules') g.testAdd('late', 'test_keys')");
    // The 42 marks the stack height before the build. The checks below show that a failing script
    // leaves it as it was.
    lua_pushinteger(L, 42);
    testing::internal::CaptureStderr();
    // An error in the creation function does not fail initialize. Its message goes to stderr, and
    // modules added before the error stay in the graph.
    ASSERT_TRUE(synth.initialize(44100.0f));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("no more modules"), std::string::npos) << printed;
    EXPECT_NE(synth.synth()->moduleByName("keys"), nullptr);
    EXPECT_EQ(synth.synth()->moduleByName("late"), nullptr);
    EXPECT_EQ(lua_gettop(L), 1); // the state's stack as it was
    EXPECT_EQ(lua_tointeger(L, 1), 42);

    // The registry tables of Lua-driven modules are new and empty after every build.
    for (const char* key : {"LUA_SYNTH_MODULE_PROCESS", "LUA_SYNTH_MODULE_SET", "LUA_SYNTH_MODULE_GET",
                            "LUA_SYNTH_MODULE_INPUTS", "LUA_SYNTH_MODULE_OUTPUTS"}) {
        lua_getfield(L, LUA_REGISTRYINDEX, key);
        ASSERT_TRUE(lua_istable(L, -1)) << key;
        lua_pushnil(L);
        EXPECT_EQ(lua_next(L, -2), 0) << key;
        lua_settop(L, 1);
    }
}

TEST(LuaSynthInterface, ItsOwnRepositoryBuildsTheTypesThatExistAndNamesThoseThatWait)
{
    // A type whose module has not landed yet, whichever that is while the catalogue fills up.
    std::string waiting;
    // This picks the first catalogue row that has no factory and is not flagged as meant to be
    // without one. The choice changes as modules are added.
    for (const CatalogueGroup* group : catalogueGroups())
        for (const CatalogueType& row : group->types)
            if (waiting.empty() && !row.factory && !(row.flags & kCatalogueWithoutFactory))
                waiting = row.typeId;
    if (waiting.empty())
        GTEST_SKIP() << "every catalogue type has its module";
    // The default interface owns its repository, so the whole catalogue is available to the
    // script.
    LuaSynthInterface synth;
    TestLuaState L;
    registerGraph(synth, L,
                  "ok_pass = g.testAdd('pass', 'passthrough', '2')"
                  " ok_lfo = g.testAdd('lfo', 'klashen_custom_lfo')"
                  " ok_eq = g.testAdd('eq', '" + waiting + "') eq_error = g.testDiagnostic()"
                  " ok_mover = g.testAdd('m', 'mover') mover_error = g.testDiagnostic()");
    ASSERT_TRUE(synth.initialize(44100.0f));
    EXPECT_EQ(L.eval("return ok_pass"), "true");
    // The construction value '2' gives the passthrough two inputs.
    EXPECT_EQ(synth.synth()->moduleByName("pass")->inputCount, 2);
    EXPECT_EQ(L.eval("return ok_lfo"), "true");
    EXPECT_EQ(L.eval("return ok_eq"), "false");
    EXPECT_EQ(L.eval("return eq_error"),
              "can't create module of type " + waiting + ": its module class is not part of this build yet\n");
    EXPECT_EQ(L.eval("return ok_mover"), "false");
    EXPECT_EQ(L.eval("return mover_error"), "can't add module m: module type mover has no factory\n");
}

TEST(BufferedGuiQueueWriter, KeepsPositionReportsAsFloats)
{
    BufferedGuiQueueWriter writer;
    CModule record{};
    record.id = 612;
    GuiValueMessage message;
    // The position report carries an integer, 64, that is stored as 64.0.
    message.type = kGuiPosition;
    message.moduleId = 601;
    message.parameterId = 3;
    message.value.i = 64;
    writer.write(&message);
    message.type = kGuiPositionFloat;
    message.value.f = 0.25f;
    writer.write(&message);
    // Text, object, plain value and type-0 messages are dropped, as is writeString below. None of
    // them appears among the expected entries.
    for (int type : {int{kGuiTextCopy}, int{kGuiTextObject}, int{kGuiValue}, 0}) {
        message.type = type;
        writer.write(&message);
    }
    writer.writeInt(&record, 5, -3);
    writer.writeFloat(&record, 6, 1.5f);
    writer.writeString(&record, 7, "text");

    // A queried value: the record's answer decides the kind; no answer leaves an integer 0.
    record.getParameterValue = [](CModule*, int, ParameterMessage* out) {
        out->kind = kMessagePositionFloat;
        out->value.f = 2.5f;
        return 0;
    };
    writer.writeQueriedValue(&record, 8);
    // A record that answers 1 leaves no value, so 0.0 is stored.
    record.getParameterValue = [](CModule*, int, ParameterMessage*) { return 1; };
    writer.writeQueriedValue(&record, 9);

    struct Expected {
        int32_t moduleId;
        int32_t parameterIndex;
        float value;
    } expected[] = {{601, 3, 64.0f}, {601, 3, 0.25f}, {612, 5, -3.0f}, {612, 6, 1.5f}, {612, 8, 2.5f}, {612, 9, 0.0f}};
    ASSERT_EQ(writer.count(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(writer.entries()[i].moduleId, expected[i].moduleId) << i;
        EXPECT_EQ(writer.entries()[i].parameterIndex, expected[i].parameterIndex) << i;
        EXPECT_EQ(writer.entries()[i].value, expected[i].value) << i;
    }

    test::RealtimeWatch watch;
    // 2000 string reports make no heap allocation, since text is not kept.
    for (int i = 0; i < 2000; ++i)
        writer.writeString(&record, 7, "a text report is never copied");
    EXPECT_EQ(watch.counts().allocations, 0);
}

TEST(DummySynthQueue, HoldsAtMost16383Messages)
{
    auto queue = std::make_unique<DummySynthQueue>();
    ParameterMessage message;
    ParameterMessage out;
    EXPECT_FALSE(queue->pop(&out));
    // 16384 pushes into a queue that holds 16383 messages. The extra one is dropped silently, and
    // the pops below return 0..16382 in order.
    for (int i = 0; i < 16384; ++i) {
        message.kind = kMessageValue;
        message.parameterId = i;
        queue->push(&message); // the last one finds the ring full
    }
    for (int i = 0; i < 16383; ++i) {
        ASSERT_TRUE(queue->pop(&out));
        ASSERT_EQ(out.parameterId, i);
    }
    // Popping from an empty queue returns false.
    EXPECT_FALSE(queue->pop(&out));
    // The indices wrap around the ring.
    for (int round = 0; round < 3; ++round) {
        message.parameterId = 100 + round;
        queue->push(&message);
        ASSERT_TRUE(queue->pop(&out));
        EXPECT_EQ(out.parameterId, 100 + round);
    }
}

} // namespace
} // namespace qel
