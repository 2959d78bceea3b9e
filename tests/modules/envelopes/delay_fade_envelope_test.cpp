// The delay-fade envelopes: gate timelines of both types, the signal pairs of the direct type as
// they are wired, parameters, state text, reset and real-time behaviour.
#include "modules/envelopes/combined_delay_fade_envelope.h"
#include "modules/envelopes/direct_delay_fade_envelope.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/test_graph.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

constexpr int kRate = 48000;

// A gate signal high on the given [from, to) stretches.
std::vector<float> gateOn(int length, const std::vector<std::pair<int, int>>& high)
{
    std::vector<float> g(static_cast<size_t>(length), 0.0f);
    for (const auto& [from, to] : high)
        std::fill(g.begin() + std::min(from, length), g.begin() + std::min(to, length), 1.0f);
    return g;
}

// Plays the gate (input 1) with every other input held at `signal`; answers output 1.
std::vector<float> play(ModuleRig& rig, const std::vector<float>& gate, float signal = 1.0f, int block = 480)
{
    for (int k = 2; k <= rig.module->inputCount; ++k)
        rig.fill(k, signal);
    return rig.play(gate, block);
}

// The shape every timeline checks: 0 up to and including `flatUntil`, then a straight rise of
// 1/`steps` per sample from there, exactly 1 from flatUntil + steps + 1 on (to `holdUntil`).
void expectDelayThenFade(const std::vector<float>& out, int flatUntil, int steps, int holdUntil, float scale = 1.0f)
{
    for (int i = 0; i <= flatUntil; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << "sample " << i;
    // Equal steps; each sum is rounded to single precision (half an ulp below 1 is 2^-25), so
    // the sums stay within steps * 2^-25 of the straight line.
    const double step = scale / static_cast<double>(steps);
    const double drift = steps * 2.9802322e-8;
    for (int j = 0; j <= steps; ++j) {
        const size_t i = static_cast<size_t>(flatUntil + j);
        ASSERT_NEAR(out[i], static_cast<double>(j) * step, drift) << "step " << j;
        if (j > 0) {
            ASSERT_NEAR(out[i] - out[i - 1], step, 1e-7) << "step " << j;
        }
    }
    for (int i = flatUntil + steps + 1; i < holdUntil; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], scale) << "sample " << i;
}

struct DirectRig {
    ModuleRig rig{create_direct_delay_fade_envelope, "48000 1024 fade_in"};
    DirectRig(float delay, float fade)
    {
        rig.send(1, delay);
        rig.send(2, fade);
    }
};

struct CombinedRig {
    ModuleRig rig{create_combined_delay_fade_envelope, "48000 1024 fade_in"};
    explicit CombinedRig(float time) { rig.send(1, time); }
};

// Delay, then a linear fade that runs to 1 and holds it, although the gate fell long before.
TEST(DelayFadeEnvelope, DelaysThenFadesInAndHoldsWhateverTheGate)
{
    {
        DirectRig d(0.5f, 1.0f);
        const auto out = play(d.rig, gateOn(110000, {{0, 9600}}));
        // The delay segment runs its 24000 samples and hands over on the next; the fade's first
        // sample still shows its start.
        expectDelayThenFade(out, 24001, 48000, 110000);
    }
    {
        // Time 2 s: one second of delay, one of fade, on the signal (held at 0.5).
        CombinedRig c(2.0f);
        const auto out = play(c.rig, gateOn(110000, {{0, 100}}), 0.5f);
        expectDelayThenFade(out, 48001, 48000, 110000, 0.5f);
    }
}

TEST(DelayFadeEnvelope, EdgeCasesOfGatesAndTimes)
{
    struct Case {
        const char* name;
        float delay;
        float fade;
        std::vector<std::pair<int, int>> high;
        std::vector<std::pair<int, float>> checks;
    };
    const Case cases[] = {
        // A fade shorter than a sample follows the gate: a gate that falls in the delay leaves 0.
        {"no fade, gate falls in the delay", 0.1f, 0.0f, {{0, 2400}}, {{2400, 0.0f}, {4801, 0.0f}, {30000, 0.0f}}},
        // ... and one that outlasts the delay jumps to 1, which the falling gate holds.
        {"no fade, gate outlasts the delay", 0.1f, 0.0f, {{0, 6000}}, {{4800, 0.0f}, {4801, 1.0f}, {30000, 1.0f}}},
        {"fade under a sample", 0.1f, 0.00001f, {{0, 6000}}, {{4800, 0.0f}, {4801, 1.0f}, {30000, 1.0f}}},
        // No delay: the fade starts with the gate.
        {"no delay", 0.0f, 0.01f, {{0, 100}}, {{0, 0.0f}, {240, 0.5f}, {480, 1.0f}, {481, 1.0f}, {30000, 1.0f}}},
        {"neither", 0.0f, 0.0f, {{100, 200}}, {{99, 0.0f}, {100, 0.0f}, {101, 1.0f}, {30000, 1.0f}}},
        // A rising gate in the fade restarts at 0 at once, and the delay runs again.
        {"retrigger in the fade", 0.1f, 0.2f, {{0, 100}, {9602, 9700}},
         {{9601, 0.5f}, {9602, 0.0f}, {14403, 0.0f}, {14403 + 4800, 0.5f}, {14403 + 9601, 1.0f}}},
        // 0.5 is not above the gate level.
        {"gate at 0.5 is low", 0.0f, 0.0f, {}, {{0, 0.0f}, {30000, 0.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectRig d(c.delay, c.fade);
        auto gate = gateOn(30001, c.high);
        if (c.high.empty())
            std::fill(gate.begin(), gate.end(), 0.5f);
        const auto out = play(d.rig, gate);
        for (const auto& [at, value] : c.checks)
            EXPECT_NEAR(out[static_cast<size_t>(at)], value, 2e-5) << "sample " << at;
    }
}

// The direct type's signal pairs: a pair is written only when both its input and its output are
// wired. Unwired outputs share the pool's scratch buffer, which keeps what output 1 wrote there.
TEST(DelayFadeEnvelope, DirectWritesOnlyWiredPairs)
{
    struct Case {
        const char* name;
        std::set<int> inputs;  // besides the gate
        std::set<int> outputs;
    };
    const Case cases[] = {
        {"only pair 3", {3}, {3}},
        {"outputs wired, two inputs", {3, 7}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"inputs wired, two outputs", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 11}},
    };
    constexpr float kUntouched = 7.0f;
    const auto gate = gateOn(13 * 480, {{0, 100}});
    DirectRig reference(0.02f, 0.05f);
    const auto envelope = play(reference.rig, gate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestGraph graph;
        CModule* m = create_direct_delay_fade_envelope("48000 1024 partial");
        ASSERT_NE(m, nullptr);
        appendChildModule(graph.root, m);
        std::vector<CModule*> sources(12, nullptr);
        std::vector<CModule*> sinks(12, nullptr);
        for (int k = 1; k <= 11; ++k) {
            if (k == 1 || c.inputs.count(k)) {
                sources[static_cast<size_t>(k)] = graph.add(("in" + std::to_string(k)).c_str(), 0, 1);
                connectPorts(sources[static_cast<size_t>(k)], 1, m, k);
            }
            if (c.outputs.count(k)) {
                sinks[static_cast<size_t>(k)] = graph.add(("out" + std::to_string(k)).c_str(), 1, 0);
                connectPorts(m, k, sinks[static_cast<size_t>(k)], 1);
            }
        }
        BufferPool* pool = createBufferPool(512);
        assignPortBuffers(pool, graph.root);
        for (const auto& [id, seconds] : {std::pair<int, float>{1, 0.02f}, {2, 0.05f}}) {
            ParameterMessage message;
            message.kind = kMessageValue;
            message.parameterId = id;
            message.value.f = seconds;
            deliverModuleMessage(m, &message);
        }
        for (int start = 0; start < 13 * 480; start += 480) {
            std::copy_n(gate.begin() + start, 480, getOutputSamples(sources[1], 1));
            for (int k = 2; k <= 11; ++k)
                if (sources[static_cast<size_t>(k)])
                    std::fill_n(getOutputSamples(sources[static_cast<size_t>(k)], 1), 480, static_cast<float>(k));
            for (int k = 1; k <= 11; ++k) {
                float* buffer = sinks[static_cast<size_t>(k)] ? getInputSamples(sinks[static_cast<size_t>(k)], 1)
                                                              : getOutputSamples(m, k);
                std::fill_n(buffer, 480, kUntouched);
            }
            m->processBlock(m, 480);
            for (int k = 1; k <= 11; ++k) {
                const float* written = sinks[static_cast<size_t>(k)] ? getInputSamples(sinks[static_cast<size_t>(k)], 1)
                                                                     : getOutputSamples(m, k);
                const bool pair = k == 1 || (c.inputs.count(k) && c.outputs.count(k));
                for (int i = 0; i < 480; ++i) {
                    const float e = envelope[static_cast<size_t>(start + i)];
                    float expected = kUntouched; // written by no one
                    if (pair)
                        expected = k == 1 ? e : e * static_cast<float>(k);
                    else if (!sinks[static_cast<size_t>(k)] && !sinks[1])
                        expected = e; // the scratch buffer, as an unwired output 1 left it
                    ASSERT_EQ(written[i], expected) << "output " << k << ", sample " << start + i;
                }
            }
        }
        destroyBufferPool(pool);
    }
}

TEST(DelayFadeEnvelope, ParametersStateTextAndReset)
{
    struct Param {
        test::Factory create;
        int inputs;
        int outputs;
        std::vector<std::pair<int, const char*>> parameters;
    };
    const Param types[] = {
        {create_direct_delay_fade_envelope, 11, 11, {{1, "Delay"}, {2, "Fade"}}},
        {create_combined_delay_fade_envelope, 2, 1, {{1, "Time"}}},
    };
    for (const Param& t : types) {
        ModuleRig rig(t.create, "48000 1024 env");
        ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
        EXPECT_EQ(rig.module->inputCount, t.inputs);
        EXPECT_EQ(rig.module->outputCount, t.outputs);
        for (const auto& [id, name] : t.parameters) {
            ParameterEntry* entry = findParameterEntry(rig.module, id);
            ASSERT_NE(entry, nullptr) << name;
            EXPECT_STREQ(entry->parameter->getName(), name);
            EXPECT_EQ(entry->parameter->getValue(), 0.0f);
            EXPECT_EQ(entry->flags, 0u);
            // Times are seconds from 0 up.
            rig.send(id, -3.0f);
            EXPECT_EQ(entry->parameter->getValue(), 0.0f) << name;
            rig.send(id, 1e30f);
            EXPECT_EQ(entry->parameter->getValue(), 1e30f) << name;
        }
        // Without a sample rate there is no record.
        clearEngineDiagnostic();
        EXPECT_EQ(t.create("0 1024 env"), nullptr);
        EXPECT_NE(std::string(engineDiagnostic()), "");
    }

    // Loaded times reach the envelope, by name.
    DirectRig source(0.01f, 0.02f);
    source.rig.module->saved = 1;
    std::ostringstream saved;
    writeModuleState(source.rig.module, saved, "");
    EXPECT_NE(saved.str().find("Delay 0.01"), std::string::npos) << saved.str();
    EXPECT_NE(saved.str().find("Fade 0.02"), std::string::npos) << saved.str();
    ModuleRig copy(create_direct_delay_fade_envelope, "48000 1024 fade_in");
    copy.module->saved = 1;
    std::istringstream in(saved.str());
    readModuleState(copy.module, in, false);
    const auto gate = gateOn(3000, {{0, 10}});
    const auto out = play(copy, gate);
    EXPECT_EQ(out, play(source.rig, gate));
    EXPECT_EQ(out[481], 0.0f);
    EXPECT_NEAR(out[481 + 480], 0.5f, 1e-5);

    // Reset idles the envelope at 0; the next rising gate starts it again.
    copy.module->reset(copy.module);
    EXPECT_EQ(play(copy, gateOn(100, {}))[0], 0.0f);
    const auto again = play(copy, gateOn(3000, {{0, 10}}));
    EXPECT_EQ(again, out);
}

TEST(DelayFadeEnvelope, BlocksAndMessagesAllocateNothing)
{
    DirectRig d(0.001f, 0.002f);
    CombinedRig c(0.003f);
    for (ModuleRig* rig : {&d.rig, &c.rig})
        rig->fillAll(1.0f);
    test::RealtimeWatch watch;
    for (int round = 0; round < 8; ++round) {
        for (ModuleRig* rig : {&d.rig, &c.rig}) {
            rig->fill(1, round % 2 ? 0.0f : 1.0f);
            rig->send(1, 0.001f * static_cast<float>(round));
            rig->send(2, 0.002f * static_cast<float>(round));
            rig->run(512);
        }
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
