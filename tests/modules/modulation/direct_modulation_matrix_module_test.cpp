// The audio gain matrix: ports and gains from the line, mixing, silence, refused counts.
#include "modules/modulation/direct_modulation_matrix_module.h"

#include "modular/diagnostic.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

// Builds a 2-input, 3-output matrix, checks that the counts come from the third and fourth values
// of the line and that there is one gain per input-output pair, then feeds malformed lines that
// must be refused with a diagnostic.
TEST(DirectModulationMatrixModule, PortsAndGainsComeFromTheLine)
{
    ModuleRig rig(createDirectModulationMatrixModule, "44100 1024 2 3 mix");
    ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
    EXPECT_STREQ(rig.module->typeName, "DirectModulationMatrixModule");
    EXPECT_STREQ(rig.module->instanceName, "mix");
    EXPECT_EQ(rig.module->inputCount, 2);
    EXPECT_EQ(rig.module->outputCount, 3);
    std::vector<std::pair<int, std::string>> gains;
    // Gains are listed input-major: the gain from input i to output o has index (i-1) × outputs +
    // (o-1), so with 3 outputs mod_2_to_1 gets (2-1) × 3 + 0 = 3.
    for (ParameterEntry* e = rig.module->parameters->first; e; e = e->next) {
        auto* p = dynamic_cast<DirectParameter*>(e->parameter);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->value, 0.0f);
        // The range is ±1.7e38, so gains such as 2 or -3, used in the next test, are taken as they
        // are.
        EXPECT_EQ(p->min, -1.7e38f);
        EXPECT_EQ(p->max, 1.7e38f);
        EXPECT_EQ(e->flags, 0u);
        gains.emplace_back(p->index, p->name);
    }
    EXPECT_EQ(gains, (std::vector<std::pair<int, std::string>>{{0, "mod_1_to_1"},
                                                               {1, "mod_1_to_2"},
                                                               {2, "mod_1_to_3"},
                                                               {3, "mod_2_to_1"},
                                                               {4, "mod_2_to_2"},
                                                               {5, "mod_2_to_3"}}));

    struct Refused {
        const char* line;
        const char* diagnostic;
    };
    // The first line has only one count before the name; the second has -1 and the third 100000,
    // both outside 0 to 256.
    const Refused refused[] = {
        {"44100 1024 2 mix",
         "can't create module DirectModulationMatrixModule from \"44100 1024 2 mix\": a construction value is "
         "missing\n"},
        {"44100 1024 -1 2 mix", "can't create module DirectModulationMatrixModule from \"44100 1024 -1 2 mix\": input "
                                "and output counts must be 0 to 256\n"},
        {"44100 1024 2 100000 mix", "can't create module DirectModulationMatrixModule from \"44100 1024 2 100000 "
                                    "mix\": input and output counts must be 0 to 256\n"},
    };
    for (const Refused& r : refused) {
        // Cleared before each attempt, so the diagnostic compared belongs to this line alone.
        clearEngineDiagnostic();
        EXPECT_EQ(createDirectModulationMatrixModule(r.line), nullptr) << r.line;
        EXPECT_STREQ(engineDiagnostic(), r.diagnostic);
    }
}

TEST(DirectModulationMatrixModule, OutputsAreGainWeightedSumsOfTheInputs)
{
    struct Case {
        const char* what;
        int inputs, outputs;
        // Gain k is sent to parameter k, so this vector follows the same input-major order; in
        // "gains beyond one" output 1 is 0.5 × 2 + 1.0 × 0.25 = 1.25 and output 2 is 0.5 × 0 + 1.0
        // × -3 = -3.
        std::vector<float> gains; // input-major
        std::vector<float> in;    // one constant per input
        std::vector<float> out;   // one constant per output
    };
    const std::vector<Case> cases = {
        {"opposite gains cancel", 2, 1, {0.5f, -0.5f}, {0.8f, 0.8f}, {0.0f}},
        {"gains beyond one", 2, 2, {2.0f, 0.0f, 0.25f, -3.0f}, {0.5f, 1.0f}, {1.25f, -3.0f}},
        {"all gains zero", 3, 2, {0, 0, 0, 0, 0, 0}, {1.0f, -1.0f, 0.3f}, {0.0f, 0.0f}},
        {"no inputs", 0, 2, {}, {}, {0.0f, 0.0f}},
        {"one to many", 1, 3, {1.0f, -1.0f, 0.5f}, {0.4f}, {0.4f, -0.4f, 0.2f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = "48000 1024 " + std::to_string(c.inputs) + " " + std::to_string(c.outputs) + " m";
        ModuleRig rig(createDirectModulationMatrixModule, line.c_str());
        ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
        for (std::size_t k = 0; k < c.gains.size(); ++k)
            rig.send(static_cast<int>(k), c.gains[k]);
        for (int i = 1; i <= c.inputs; ++i)
            rig.fill(i, c.in[static_cast<std::size_t>(i - 1)]);
        for (int o = 1; o <= c.outputs; ++o)
            std::fill_n(getOutputSamples(rig.module, o), ModuleRig::kBlock, 7.0f); // stale
        test::RealtimeWatch watch;
        // A 100-sample chunk, shorter than the 1024 of the line, run under the watch that counts
        // heap allocations.
        rig.run(100);
        EXPECT_EQ(watch.counts().allocations, 0);
        for (int o = 1; o <= c.outputs; ++o) {
            const float* out = rig.out(o);
            for (int j = 0; j < 100; ++j)
                ASSERT_FLOAT_EQ(out[j], c.out[static_cast<std::size_t>(o - 1)]) << "output " << o << " sample " << j;
            // Sample 100 is the first past the chunk and must keep the stale 7.
            EXPECT_EQ(out[100], 7.0f) << "beyond the chunk";
        }
    }

    // No outputs: no parameters; a chunk of 0 samples writes nothing.
    ModuleRig none(createDirectModulationMatrixModule, "44100 1024 3 0 m");
    // Three inputs times zero outputs gives no gains; running 64 samples only has to complete.
    ASSERT_NE(none.module, nullptr);
    EXPECT_EQ(none.module->outputCount, 0);
    EXPECT_EQ(none.module->parameters->count, 0);
    none.run(64);
    ModuleRig empty(createDirectModulationMatrixModule, "44100 1024 1 1 m");
    empty.send(0, 1.0f);
    empty.fill(1, 1.0f);
    std::fill_n(getOutputSamples(empty.module, 1), ModuleRig::kBlock, 7.0f);
    // With gain 1 and input 1, any processed sample would become 1, so a 7 left at sample 0 shows
    // that a zero-length chunk writes nothing.
    empty.run(0);
    EXPECT_EQ(empty.out(1)[0], 7.0f);
}

} // namespace
} // namespace qel
