// "LuaSynthModule" sub-synths: a nested Lua synth renders inside its parent graph, fades with the
// hosting module's Volume, takes its parameters through its own conversion script, nests further,
// and builds in a Lua state of its own.
#include "modular/midi_event_list.h"
#include "product_common/graph_fixture.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_common/qel_dsp_interface_module.h"
#include "product_custom/lua_synth_module.h"
#include "product_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using test::GraphFixture;
using test::ProductScripts;

constexpr int kRate = 1000; // the hosting module's Volume ramps over 100 samples
constexpr int kFrames = 64;

// The nested text: its parameter 1 is the level of the Lua module osc, which plays +level on the
// left and -level on the right into the nested synth's output.
const std::string kNestedText = R"lua(
return {{module = 'osc', parameter = 1}}, function(g)
  level = level or 0.5
  g.addLua('osc', 0, 2, function(n, inputs, outputs)
    outputs[1]:Init(level)
    outputs[2]:Init(-level)
  end, function(id, v) level = v end, function(id) return level end)
  g.add('out', 'test_out')
  g.connect('osc', 1, 'out', 1)
  g.connect('osc', 2, 'out', 2)
end
)lua";

// A long string literal of the given level, so that quoted texts can nest.
std::string luaQuoted(const std::string& text, int level = 2)
{
    const std::string equals(static_cast<std::size_t>(level), '=');
    return "[" + equals + "[" + text + "]" + equals + "]";
}

struct NestingGraph : GraphFixture {
    ProductScripts scripts;
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    MidiEventList midi;

    explicit NestingGraph(const std::string& text = kNestedText)
    {
        registerLuaSynthModuleType(synth);
        // The parent's own Lua module is added before the sub-synth: it must keep working.
        build("g.addLua('dc', 0, 1, function(n, i, o) o[1]:Init(0.125) end)"
              " g.addSubSynth('sub', 'LuaSynthModule', " +
                  luaQuoted(text) +
                  ")"
                  " g.add('mix', 'test_mixer') g.connect('sub', 1, 'mix', 1) g.connect('dc', 1, 'mix', 2)"
                  " g.add('out', 'test_out') g.connect('mix', 1, 'out', 1) g.connect('sub', 2, 'out', 2)",
              static_cast<float>(kRate));
    }

    QelDSPInterfaceModule* host() const { return asDspInterfaceModule(module("sub")); }
    OldSchoolSynthWrapper* nested() const { return dynamic_cast<OldSchoolSynthWrapper*>(host()->hostedEngine()); }
    void render()
    {
        HostTransport transport;
        ASSERT_TRUE(synth.process(&midi, nullptr, nullptr, outputs, kFrames, 0, 2, &transport));
    }
};

TEST(LuaSynthModule, RendersInsideTheParentGraphBesideTheParentsLuaModule)
{
    NestingGraph g;
    ASSERT_NE(g.host(), nullptr);
    OldSchoolSynthWrapper* nested = g.nested();
    ASSERT_NE(nested, nullptr);
    auto* interface = dynamic_cast<LuaSynthInterface*>(nested->getWrappedInterface());
    ASSERT_NE(interface, nullptr);
    ASSERT_NE(interface->synth(), nullptr);
    // Built on the parent's repository, at the hosting module's rate, in a state of its own that
    // the nested interface owns.
    EXPECT_EQ(interface->repository(), &g.types);
    EXPECT_EQ(interface->synth()->sampleRate(), kRate);
    EXPECT_NE(nested->luaState(), g.L.get());
    lua_getfield(nested->luaState(), LUA_REGISTRYINDEX, "QEL_LUA_STATE_OWNER");
    EXPECT_EQ(lua_touserdata(nested->luaState(), -1), interface);
    lua_pop(nested->luaState(), 1);
    EXPECT_EQ(interface->subSynthCreator("LuaSynthModule"), &createLuaSynthModule);

    g.render();
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(g.left[i], 0.5f + 0.125f) << i;
        ASSERT_EQ(g.right[i], -0.5f) << i;
    }
}

TEST(LuaSynthModule, ParametersReachTheNestedGraphThroughItsConversionScript)
{
    NestingGraph g;
    const ParameterEntry* param = findParameterByName(g.module("sub"), "Param1");
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->parameter->getValue(), 0.5f);
    EXPECT_EQ(findParameterByName(g.module("sub"), "Param2"), nullptr);
    g.synth.synth()->setParameterValue(g.module("sub")->id, 1, 0.25f);
    EXPECT_EQ(g.nested()->getParameter(0), 0.25f);
    g.render();
    EXPECT_EQ(g.left[0], 0.25f + 0.125f);
    EXPECT_EQ(g.right[0], -0.25f);
}

TEST(LuaSynthModule, FadesWithTheHostingModulesVolume)
{
    NestingGraph g;
    g.render();
    g.synth.synth()->setParameterPosition(g.module("sub")->id, 0, 0.0f);
    float v = 1.0f;
    const float step = -1.0f / 100.0f;
    for (int block = 0; block < 3; ++block) {
        g.render();
        for (int i = 0; i < kFrames; ++i) {
            const int s = block * kFrames + i;
            const float level = s < 100 ? v : 0.0f;
            ASSERT_FLOAT_EQ(g.right[i], -0.5f * level) << s;
            ASSERT_FLOAT_EQ(g.left[i], 0.5f * level + 0.125f) << s;
            if (s < 100)
                v = s == 99 ? 0.0f : v + step;
        }
    }
    // Faded in again, the nested synth plays from where it was.
    g.synth.synth()->setParameterPosition(g.module("sub")->id, 0, 1.0f);
    for (int block = 0; block < 2; ++block)
        g.render();
    EXPECT_EQ(g.right[kFrames - 1], -0.5f);
}

TEST(LuaSynthModule, NestsFurther)
{
    // The nested synth hosts a LuaSynthModule of its own and passes its sound on.
    const std::string outer = "return {}, function(g)"
                              " g.addSubSynth('inner', 'LuaSynthModule', " +
                              luaQuoted(kNestedText, 1) +
                              ")"
                              " g.add('out', 'test_out') g.connect('inner', 1, 'out', 1) g.connect('inner', 2, 'out', 2)"
                              " end";
    NestingGraph g(outer);
    g.render();
    EXPECT_EQ(g.left[0], 0.5f + 0.125f);
    EXPECT_EQ(g.right[kFrames - 1], -0.5f);
}

TEST(LuaSynthModule, ATextThatFailsLeavesAnEmptyNestedGraph)
{
    const char* texts[] = {"return nil", "error('broken')", "this is no Lua", "return {}, 5"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        NestingGraph g(text);
        ASSERT_NE(g.nested(), nullptr);
        EXPECT_EQ(g.nested()->getParameterCount(), 0);
        g.render();
        EXPECT_EQ(g.left[0], 0.125f); // the parent's own module only
        EXPECT_EQ(g.right[0], 0.0f);
    }
    destroyLuaSynthModule(nullptr);
}

} // namespace
} // namespace qel
