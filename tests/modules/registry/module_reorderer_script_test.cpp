// The effect chain controller as a graph script builds it: effects handed over by name through
// the "pointer" capability, taken off the run list and chained in attachment order.
#include "modular/adapters.h"
#include "modular/simple_synth.h"
#include "modular/wires.h"
#include "modules/effects/module_reorderer.h"
#include "product_common/lua_synth_interface.h"
#include "product_common/lua_test_state.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

// Builds the graph through a Lua graph function and checks two things about the controller. First,
// which hand-overs it accepts. Second, that each accepted effect ends up reading the return of the
// effect before it. The graph has a stereo input feeding chain inputs 1 and 2, and six gain2
// modules. Of these, fx1 to fx5 are wired into chain input pairs and fx6 is left unwired.
TEST(ModuleReordererScript, EffectsHandedOverByNameRunAsAChainInAttachmentOrder)
{
    // Module fxi feeds chain inputs 1+2i and 2+2i, so fx1 lands on 3/4 and fx5 on 11/12. Each
    // setCapability result is turned into text and appended with a trailing space to the global
    // answers. The seventh name, ghost, is never added as a module.
    const std::string script = "function createLuaSynth(g)\n"
                               "  g.add('in', 'stereo_audio_in')\n"
                               "  g.add('chain', 'module_reorderer')\n"
                               "  g.connect('in', 1, 'chain', 1)\n"
                               "  g.connect('in', 2, 'chain', 2)\n"
                               "  for i = 1, 6 do\n"
                               "    g.add('fx' .. i, 'gain2')\n"
                               "    if i <= 5 then\n"
                               "      g.connect('fx' .. i, 1, 'chain', 1 + 2 * i)\n"
                               "      g.connect('fx' .. i, 2, 'chain', 2 + 2 * i)\n"
                               "    end\n"
                               "  end\n"
                               "  answers = ''\n"
                               "  for _, name in ipairs({'fx1', 'fx2', 'fx3', 'fx4', 'fx5', 'fx6', 'ghost'}) do\n"
                               "    answers = answers .. tostring(g.setCapability('chain', 'pointer', name)) .. ' '\n"
                               "  end\n"
                               "end";
    LuaSynthInterface synth;
    test::TestLuaState L;
    L.run(script);
    // The graph function must be on the Lua stack when the register request runs. A zero return is
    // required before the stack is cleared.
    lua_getglobal(L, "createLuaSynth");
    ASSERT_EQ(synth.doSpecialRequest(LuaSynthInterface::kRequestRegisterGraphFunction, L.get(), nullptr), 0);
    lua_settop(L, 0);
    // The graph function, and with it the setCapability calls, runs during initialize. So the
    // answers global can only be read after this succeeds.
    ASSERT_TRUE(synth.initialize(48000.0f));
    // Five places: the sixth effect and a name without a module are refused.
    EXPECT_EQ(L.eval("return answers"), "true true true true true false false ");

    SimpleSynth& graph = *synth.synth();
    CModule* chain = graph.moduleByName("chain");
    ASSERT_NE(chain, nullptr);
    CModule* fx[6];
    for (int i = 0; i < 6; ++i) {
        fx[i] = graph.moduleByName(("fx" + std::to_string(i + 1)).c_str());
        ASSERT_NE(fx[i], nullptr);
        // Effects accepted by the chain have active set to 0, so the graph no longer runs them
        // itself. The refused fx6 keeps active 1.
        EXPECT_EQ(fx[i]->active, i < 5 ? 0 : 1) << i;
    }
    // The cast relies on the chain record's adapted module being the controller. Entries must
    // follow attachment order: entry p holds fx[p] and the addresses of its first two port sample
    // pointers, which the controller rewrites.
    const auto& entries = static_cast<MultiEffectController*>(adaptedModule(chain))->effects();
    ASSERT_EQ(entries.size(), 5u);
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(entries[p].record, fx[p]);
        EXPECT_EQ(entries[p].input1, &fx[p]->portTable[0].samples);
        EXPECT_EQ(entries[p].input2, &fx[p]->portTable[1].samples);
    }

    // The first block points each effect at the return of the one before it.
    float left[64] = {}, right[64] = {};
    float* outputs[2] = {left, right};
    // One default block with no input buffers is enough, because the repointing happens while
    // processing.
    graph.processDefault(nullptr, outputs, 64, nullptr);
    EXPECT_EQ(getInputSamples(fx[0], 1), getInputSamples(chain, 1));
    EXPECT_EQ(getInputSamples(fx[0], 2), getInputSamples(chain, 2));
    // Effect p reads the chain inputs that fx[p-1] feeds. For example, p=1 is fx2 and reads chain
    // inputs 3 and 4, which carry fx1's output.
    for (int p = 1; p < 5; ++p) {
        EXPECT_EQ(getInputSamples(fx[p], 1), getInputSamples(chain, 1 + 2 * p)) << p;
        EXPECT_EQ(getInputSamples(fx[p], 2), getInputSamples(chain, 2 + 2 * p)) << p;
    }
}

} // namespace
} // namespace qel
