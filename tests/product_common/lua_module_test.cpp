// Lua-driven modules: a rendered sine, the sample-buffer views and their errors, values through
// set and get functions, saved state across a rebuild, failing process functions, and the
// factory's refusals.
#include "graph_fixture.h"
#include "modular/diagnostic.h"
#include "modular/midi_event_list.h"
#include "modular/wires.h"
#include "product_common/lua_module.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::GraphFixture;

// Renders frames samples in blocks of blockFrames into left and right.
void render(LuaSynthInterface& synth, int frames, int blockFrames, std::vector<float>& left, std::vector<float>& right)
{
    // Both channels start zeroed. The last block is shortened to frames - at, so for example 100
    // frames in blocks of 64 render 64 then 36.
    left.assign(static_cast<std::size_t>(frames), 0.0f);
    right.assign(static_cast<std::size_t>(frames), 0.0f);
    MidiEventList midi;
    for (int at = 0; at < frames; at += blockFrames) {
        const int n = std::min(blockFrames, frames - at);
        float* outputs[2] = {left.data() + at, right.data() + at};
        // An ASSERT inside this void helper returns only from render; the failure is still
        // recorded for the test.
        ASSERT_TRUE(synth.process(&midi, nullptr, nullptr, outputs, n, 0, 2, nullptr));
    }
}

TEST(LuaModule, RendersASecondOfA440HzSine)
{
    GraphFixture f;
    // step is 2π × 440 / rate per sample. phase is wrapped once per block to keep it small, and
    // the right channel is the negated left.
    f.build("local phase, step = 0, 2 * math.pi * 440 / g.getSamplingRate()\n"
            "g.addLua('sine', 0, 2, function(n, inputs, outputs)\n"
            "  local left, right = outputs[1], outputs[2]\n"
            "  for i = 1, n do\n"
            "    local v = 0.5 * math.sin(phase)\n"
            "    left[i] = v right[i] = -v\n"
            "    phase = phase + step\n"
            "  end\n"
            "  phase = phase % (2 * math.pi)\n"
            "end)\n"
            "g.add('out', 'test_out') g.connect('sine', 1, 'out', 1) g.connect('sine', 2, 'out', 2)");
    EXPECT_STREQ(f.module("sine")->typeName, "lua_module");

    constexpr int kRate = 48000;
    std::vector<float> left;
    std::vector<float> right;
    // 48000 frames at 48 kHz is one second, in 160 blocks of 300.
    render(f.synth, kRate, 300, left, right);

    // Rising zero crossings, placed between samples by linear interpolation.
    std::vector<double> crossings;
    // A rising crossing lies where the line between two samples meets zero: with -0.1 then 0.3 it
    // falls at i - 1 + 0.25.
    for (std::size_t i = 1; i < left.size(); ++i)
        if (left[i - 1] < 0.0f && left[i] >= 0.0f)
            crossings.push_back(static_cast<double>(i - 1) + left[i - 1] / (left[i - 1] - left[i]));
    ASSERT_GE(crossings.size(), 2u);
    // Cycles counted divided by the seconds between the first and last crossing: (count - 1) ×
    // rate / span in samples.
    const double frequency =
        static_cast<double>(crossings.size() - 1) * kRate / (crossings.back() - crossings.front());
    EXPECT_NEAR(frequency, 440.0, 0.01);
    EXPECT_NEAR(static_cast<double>(crossings.size()), 440.0, 1.0);

    double power = 0.0;
    float peak = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i) {
        power += static_cast<double>(left[i]) * left[i];
        peak = std::max(peak, std::fabs(left[i]));
        ASSERT_EQ(right[i], -left[i]) << i;
    }
    // RMS of a sine with amplitude 0.5 is 0.5 / √2 ≈ 0.3536.
    EXPECT_NEAR(std::sqrt(power / kRate), 0.5 / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(peak, 0.5f, 1e-3f);

    // A process function that makes no garbage costs the block no allocation and no lock.
    std::vector<float> l(512);
    std::vector<float> r(512);
    float* outputs[2] = {l.data(), r.data()};
    MidiEventList midi;
    // The watch counts only the one block processed after it is created.
    test::RealtimeWatch watch;
    f.synth.process(&midi, nullptr, nullptr, outputs, 512, 0, 2, nullptr);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

// A module with input 1 wired to a constant 0.25 and input 2 unwired, running op(n, i, o).
struct ViewGraph : GraphFixture {
    // src's data area holds the constant it outputs and is set after build. other copies its
    // unwired input, so its output must stay zero whatever lm does.
    ViewGraph()
    {
        build("g.add('src', 'test_source')\n"
              "g.addLua('lm', 2, 2, function(n, i, o) lastN = n op(n, i, o) end)\n"
              "g.connect('src', 1, 'lm', 1)\n"
              "g.addLua('other', 1, 1, function(n, i, o) o[1]:Copy(i[1]) end)\n"
              // Unwired outputs share one scratch buffer: each output here gets a wire of its own.
              "g.add('sink', 'test_mixer')\n"
              "g.connect('lm', 1, 'sink', 1) g.connect('lm', 2, 'sink', 2) g.connect('other', 1, 'sink', 3)");
        *static_cast<float*>(moduleData(module("src"))) = 0.25f;
    }

    void run(const std::string& opBody, int frames = 512)
    {
        // op is a global that lm's process function looks up each block, so redefining it changes
        // what the next render runs.
        L.run("op = function(n, i, o) " + opBody + " end");
        std::vector<float> left;
        std::vector<float> right;
        // Renders a single block of frames samples, so n in the process call equals frames.
        render(synth, frames, frames, left, right);
    }
};

// except uses 0-based C indices, so Lua index 1 maps to 0. Worked values: 1 + 0.25 × -2 = 0.5; 1 +
// 4 × 0.5 = 3; index 3.9 truncates to Lua 3, which is C index 2.
TEST(LuaModule, ViewsReadAndWriteWholePortBuffers)
{
    struct Case {
        const char* op;
        float fill; // every one of the 512 samples of output 1
        std::vector<std::pair<int, float>> except;
        int frames = 512;
    } cases[] = {
        // Methods span the whole buffer also in a block of 64 samples.
        {"o[1]:Init(2)", 2.0f, {}, 64},
        {"o[1]:Init(2) o[1]:Init()", 0.0f, {}, 64},
        {"o[1]:Init(0.1)", 0.1f, {}, 64},
        {"o[1]:Init(1) o[1]:Add(0.5)", 1.5f, {}, 64},
        {"o[1]:Init(3) o[1]:Multiply(0.5)", 1.5f, {}, 64},
        {"o[1]:Init(1) o[1]:Add(i[1])", 1.25f, {}},
        {"o[1]:Init(1) o[1]:Add(i[1], -2)", 0.5f, {}},
        {"o[2]:Init(4) o[1]:Init(1) o[1]:Add(o[2], 0.5)", 3.0f, {}},
        {"o[1]:Copy(i[1])", 0.25f, {}},
        {"o[1]:Init(3) o[1]:Multiply(i[1])", 0.75f, {}},
        {"o[1]:Init(3) o[1]:Multiply(i[2])", 0.0f, {}},
        {"o[1]:Init(0) o[1]:Add(i[1][512] + i[2][7])", 0.25f, {}},
        {"o[1]:Init(1) o[1][1] = 5 o[1][512] = o[1][1] + 1", 1.0f, {{0, 5.0f}, {511, 6.0f}}, 64},
        {"o[1]:Init(1) o[1][3.9] = 7", 1.0f, {{2, 7.0f}}},
        // An unwired input shows the graph's shared silent buffer: writes through it are dropped.
        {"i[2]:Init(9) i[2]:Add(1) i[2]:Multiply(2) i[2]:Copy(i[1]) i[2][3] = 9 o[1]:Copy(i[2])", 0.0f, {}},
    };
    ViewGraph g;
    // The output pointers are fetched once; they stay valid because the graph is not rebuilt
    // between runs.
    const float* out = getOutputSamples(g.module("lm"), 1);
    const float* other = getOutputSamples(g.module("other"), 1);
    for (const Case& c : cases) {
        g.run(c.op, c.frames);
        std::vector<float> expected(512, c.fill);
        for (const auto& [k, value] : c.except)
            expected[static_cast<std::size_t>(k)] = value;
        EXPECT_EQ(std::vector<float>(out, out + 512), expected) << c.op;
        // other stays all zero in every case, so none of lm's writes, including those through the
        // silent input, reach it.
        EXPECT_EQ(*std::max_element(other, other + 512), 0.0f) << c.op;
        EXPECT_EQ(*std::min_element(other, other + 512), 0.0f) << c.op;
    }
    // lastN records n, so a 100-frame block passes 100.
    g.run("", 100);
    EXPECT_EQ(g.L.eval("return lastN"), "100");
}

TEST(LuaModule, ViewsRefuseWhatIsNoViewNoMethodOrOutOfRange)
{
    struct Case {
        const char* code;
        const char* result; // the error, or the value returned
    } cases[] = {
        {"return type(o[1]) .. ' ' .. type(i[2])", "userdata userdata"},
        {"return o[1].Foo", "Unknown buffer method: Foo"},
        {"return o[1]['1']", "Unknown buffer method: 1"},
        {"return o[1][0]", "Buffer index 0 is outside 1 to 512"},
        {"return i[1][513]", "Buffer index 513 is outside 1 to 512"},
        {"o[1][-1] = 1", "Buffer index -1 is outside 1 to 512"},
        {"return o[1][true]", "bad argument #2 to '?' (number expected, got boolean)"},
        {"o[1][1] = 'x'", "bad argument #3 to '?' (number expected, got string)"},
        {"o[1]:Add({})", "bad argument #1 to 'Add' (LUA_SYNTH_BUFFER_TYPE expected, got table)"},
        {"o[1]:Copy()", "bad argument #1 to 'Copy' (LUA_SYNTH_BUFFER_TYPE expected, got no value)"},
        {"o[1].Init(5)", "bad argument #1 to 'Init' (LUA_SYNTH_BUFFER_TYPE expected, got number)"},
        {"o[1]:Multiply('x')", "bad argument #1 to 'Multiply' (LUA_SYNTH_BUFFER_TYPE expected, got string)"},
        {"return getmetatable(o[1]).__index(io.stdout, 1)",
         "bad argument #1 to '__index' (LUA_SYNTH_BUFFER_TYPE expected, got userdata)"},
        {"return getmetatable(o[1]).__index({}, 1)",
         "bad argument #1 to '__index' (LUA_SYNTH_BUFFER_TYPE expected, got table)"},
    };
    ViewGraph g;
    for (const Case& c : cases) {
        // result holds either the returned value or the error text with its "test:<line>: " prefix
        // removed.
        g.run(std::string("local ok, r = pcall(function() ") + c.code +
              " end) result = (tostring(r):gsub('^test:%d+: ', ''))");
        EXPECT_EQ(g.L.eval("return result"), c.result) << c.code;
    }
}

TEST(LuaModule, AFailingProcessFunctionLeavesItsOutputsAsTheyWere)
{
    ViewGraph g;
    // The 7 pushed below sets the stack height the failed block must return to.
    g.run("o[1]:Init(1)");
    lua_pushinteger(g.L, 7);
    g.run("o[1]:Init(2) error('process failed') o[1]:Init(3)");
    const float* out = getOutputSamples(g.module("lm"), 1);
    // The writes made before the error stay and the ones after it never run, so the output holds
    // 2, not 1 or 3.
    EXPECT_EQ(std::vector<float>(out, out + 512), std::vector<float>(512, 2.0f));
    EXPECT_EQ(lua_gettop(g.L), 1); // the state's stack as the block found it
    // A later block runs normally after the failure.
    g.run("o[1]:Init(4)");
    EXPECT_EQ(std::vector<float>(out, out + 512), std::vector<float>(512, 4.0f));
}

TEST(LuaModule, ValuesGoThroughItsSetAndGetFunctionsAndItsState)
{
    GraphFixture f;
    f.build("seen = {}\n"
            "g.addLua('lm', 0, 1, function() end,\n"
            "  function(id, v) seen[#seen + 1] = id .. '=' .. v end,\n"
            "  function(id)\n"
            "    if id == 3 then return 0.75 elseif id == 4 then return 'text' elseif id == 5 then error('no')\n"
            "    elseif id == 6 then return '0.5' end\n"
            "  end)\n"
            "g.addLua('bare', 0, 1, function() end)");
    LuaSynth* synth = f.synth.synth();
    CModule* lm = f.module("lm");
    CModule* bare = f.module("bare");
    for (CModule* record : {lm, bare}) {
        // Only position calls reach the set function, as "id=value". setParameterValue,
        // setParameterText and every call on bare add nothing, which gives "5=64 2=0.5 2=0.25".
        synth->setParameterPositionInt(record->id, 5, 64);
        synth->setParameterPosition(record->id, 2, 0.5f);
        synth->setParameterValue(record->id, 9, 1.0f); // a value in units has no number for set
        synth->setParameterText(record->id, 8, "text");
        synth->setParameterPosition(record->id, 2, 0.25f);
    }
    EXPECT_EQ(f.L.eval("return table.concat(seen, ' ')"), "5=64 2=0.5 2=0.25");

    std::ostringstream saved;
    lm->saveState(lm, saved, "  ");
    // One line per id holding its last value, in ascending id order. Each line is the given indent
    // plus " id value".
    EXPECT_EQ(saved.str(), "   2 0.25\n   5 64\n");
    std::ostringstream none;
    bare->saveState(bare, none, "  ");
    EXPECT_EQ(none.str(), "");

    struct Query {
        CModule* record;
        int id;
        int answer;
        int kind;
        float value;
    } queries[] = {
        {lm, 3, 0, kMessagePositionFloat, 0.75f}, {lm, 4, 1, kMessageValue, -1.0f}, {lm, 5, 1, kMessageValue, -1.0f},
        {lm, 6, 0, kMessagePositionFloat, 0.5f},  {lm, 7, 1, kMessageValue, -1.0f}, {bare, 3, 1, kMessageValue, -1.0f},
    };
    for (const Query& q : queries) {
        ParameterMessage message;
        message.kind = kMessageValue;
        message.value.f = -1.0f;
        EXPECT_EQ(q.record->getParameterValue(q.record, q.id, &message), q.answer) << q.id;
        EXPECT_EQ(message.kind, q.kind) << q.id;
        EXPECT_EQ(message.value.f, q.value) << q.id;
    }

    // A rebuild at another rate runs the creation function again; the saved values come back
    // through the new module's set function.
    f.synth.setSampleRate(96000.0f);
    EXPECT_EQ(f.L.eval("return table.concat(seen, ' ')"), "2=0.25 5=64");
    CModule* rebuilt = f.module("lm");
    std::ostringstream again;
    rebuilt->saveState(rebuilt, again, "");
    EXPECT_EQ(again.str(), " 2 0.25\n 5 64\n");

    // Loading reads pairs until the block ends and skips pairs that are no numbers.
    std::istringstream in("7 1.5\n x 2\n 8 y\n 9 -3 }\n 10 10\n");
    rebuilt->loadState(rebuilt, in);
    EXPECT_EQ(f.L.eval("return table.concat(seen, ' ')"), "2=0.25 5=64 7=1.5 9=-3");
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "10");
}

TEST(LuaModule, TheFactoryRefusesLinesItCannotBuildFrom)
{
    int someState = 0; // only its address matters: the factory keeps it and never enters it
    const std::string state = cFormat("%p", static_cast<void*>(&someState));
    // Line layout: sample rate, buffer size, input count, output count, Lua state pointer,
    // instance name.
    struct Case {
        std::string line;
        std::string diagnostic; // empty: built
    } cases[] = {
        {"48000 1024 2 3 " + state + " lm", ""},
        {"48000 1024 0 256 " + state + " lm", ""},
        {"", "can't create module lua_module from \"\": it needs a sample rate, a buffer size, input and output "
             "counts, a Lua state and a name\n"},
        {"48000 1024 2 3 " + state, "can't create module lua_module from \"48000 1024 2 3 " + state +
                                         "\": it needs a sample rate, a buffer size, input and output counts, a "
                                         "Lua state and a name\n"},
        {"0 1024 2 3 " + state + " lm", "can't create module lua_module lm: the sample rate must be positive, the "
                                        "port counts 0 to 256 and the Lua state given\n"},
        {"48000 1024 -1 3 " + state + " lm", "can't create module lua_module lm: the sample rate must be positive, the "
                                             "port counts 0 to 256 and the Lua state given\n"},
        {"48000 1024 2 257 " + state + " lm", "can't create module lua_module lm: the sample rate must be positive, "
                                              "the port counts 0 to 256 and the Lua state given\n"},
        {"48000 1024 2 3 0 lm", "can't create module lua_module lm: the sample rate must be positive, the port counts "
                                "0 to 256 and the Lua state given\n"},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that a message left from an earlier case cannot match.
        clearEngineDiagnostic();
        CModule* record = create_lua_module(c.line.c_str());
        if (c.diagnostic.empty()) {
            ASSERT_NE(record, nullptr) << c.line;
            EXPECT_STREQ(record->typeName, "lua_module");
            EXPECT_STREQ(record->instanceName, "lm");
            // Only the line with " 256 " asks for 256 outputs; the other built line asks for 3.
            EXPECT_EQ(record->outputCount, c.line.find(" 256 ") != std::string::npos ? 256 : 3);
            EXPECT_EQ(static_cast<void*>(luaModuleData(record)->luaState), static_cast<void*>(&someState));
            EXPECT_EQ(luaModuleData(record)->sampleRate, 48000.0f);
            EXPECT_EQ(luaModuleData(record)->bufferSize, 1024);
            // The record was built without a graph, so the test frees it itself.
            freeModuleRecord(record);
        } else {
            EXPECT_EQ(record, nullptr) << c.line;
            EXPECT_EQ(engineDiagnostic(), c.diagnostic) << c.line;
        }
    }
}

} // namespace
} // namespace qel
