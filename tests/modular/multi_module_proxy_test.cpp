// The effect controller: the copies around its list, the list's order, and the modules it takes
// out of the synth's own pass.
#include "modular/multi_module_proxy.h"

#include "modular/parameter_message.h"
#include "modular/simple_synth.h"
#include "modular/test_modules.h"
#include "modular/wires.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qel::test {
namespace {

class ScriptedSynth : public SimpleSynth {
public:
    explicit ScriptedSynth(std::function<void(ScriptedSynth&)> script) : SimpleSynth("t"), script_(std::move(script)) {}
    bool createGraph() override
    {
        script_(*this);
        return true;
    }
    std::function<void(ScriptedSynth&)> script_;
};

CModule* source(SimpleSynth& s, const char* name, float value)
{
    CModule* record = s.addModule(name, create_test_source, true, nullptr);
    *static_cast<float*>(moduleData(record)) = value;
    return record;
}

TestGain* gainOf(CModule* record) { return static_cast<TestGain*>(adaptedModule(record)); }

// in1 = 3 and in2 = 5 go out on the sends; send 3 runs through b (x10) after a (x2) back into
// return 3; return 4 is the constant 7. b is added before a, so only the list puts a first.
TEST(EffectController, RunsItsListInOrderBetweenTheSendAndReturnCopies)
{
    struct Case {
        bool listed;
        float out1, out2, out3, out4; // first block
        float secondOut1;             // output 1 of the second block
    };
    const Case cases[] = {
        {true, 60.0f, 7.0f, 3.0f, 5.0f, 60.0f},
        {false, 0.0f, 7.0f, 3.0f, 5.0f, 0.0f}, // the synth's pass runs fx, b, a: late
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        bool attached = false;
        ScriptedSynth synth([&](ScriptedSynth& s) {
            source(s, "in1", 3.0f);
            source(s, "in2", 5.0f);
            source(s, "ret4", 7.0f);
            CModule* fx = s.addModule("fx", create_multi_module_proxy, true, nullptr);
            CModule* b = s.addModule("b", create_test_gain, true, "10");
            CModule* a = s.addModule("a", create_test_gain, true, "2");
            s.connectByName("in1", 1, "fx", 1, false);
            s.connectByName("in2", 1, "fx", 2, false);
            s.connectModules(fx, 3, a, 1, false);
            s.connectModules(a, 1, b, 1, false);
            s.connectModules(b, 1, fx, 3, false);
            s.connectByName("ret4", 1, "fx", 4, false);
            // Unwired outputs share one scratch buffer: give each its own.
            s.addModule("sink", create_test_node, true, nullptr);
            s.connectByName("fx", 1, "sink", 1, false);
            s.connectByName("fx", 2, "sink", 2, false);
            if (c.listed)
                attached = fx->attachService(fx, kServiceModuleList, new std::vector<CModule*>{a, b}) != 0;
        });
        ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
        EXPECT_EQ(attached, c.listed);
        CModule* fx = synth.moduleByName("fx");
        CModule* a = synth.moduleByName("a");
        CModule* b = synth.moduleByName("b");
        EXPECT_EQ(a->active == 0, c.listed);
        EXPECT_EQ(b->active == 0, c.listed);
        float* outputs[1] = {nullptr};
        synth.processDefault(nullptr, outputs, 64, nullptr);
        const float expected[] = {c.out1, c.out2, c.out3, c.out4};
        for (int k = 1; k <= 4; ++k)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(getOutputSamples(fx, k)[i], expected[k - 1]) << "output " << k << " sample " << i;
        synth.processDefault(nullptr, outputs, 64, nullptr);
        // Each once per block, whoever runs them.
        EXPECT_EQ(gainOf(a)->blocks, 2);
        EXPECT_EQ(gainOf(b)->blocks, 2);
        EXPECT_EQ(getOutputSamples(fx, 1)[0], c.secondOut1);
        const auto* controller = static_cast<EffectController*>(adaptedModule(fx));
        EXPECT_EQ(static_cast<int>(controller->effects().size()), c.listed ? 2 : 0);
    }
}

TEST(EffectController, TakesOnlyModuleListsAndALaterListReplacesTheFirst)
{
    CModule* fx = create_multi_module_proxy("44100 1024 fx");
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->inputCount, 4);
    EXPECT_EQ(fx->outputCount, 4);
    for (int kind : {0, 10, 17, 19, 23, 25, 26})
        EXPECT_EQ(fx->acceptsService(fx, kind), 0) << kind;
    EXPECT_EQ(fx->acceptsService(fx, kServiceModuleList), 1);
    EXPECT_EQ(fx->attachService(fx, kServiceBypassMode, "bypass"), 0);

    CModule* a = create_test_gain("44100 1024 1 a");
    CModule* b = create_test_gain("44100 1024 1 b");
    EXPECT_EQ(fx->attachService(fx, kServiceModuleList, new std::vector<CModule*>{a}), 1);
    EXPECT_EQ(fx->attachService(fx, kServiceModuleList, new std::vector<CModule*>{b, a}), 1);
    const auto* controller = static_cast<EffectController*>(adaptedModule(fx));
    EXPECT_EQ(controller->effects(), (std::vector<CModule*>{b, a}));
    EXPECT_EQ(a->active, 0);
    EXPECT_EQ(b->active, 0);
    freeModuleTree(fx);
    freeModuleTree(a);
    freeModuleTree(b);
}

} // namespace
} // namespace qel::test
