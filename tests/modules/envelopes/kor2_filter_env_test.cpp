// The product filter envelope: note levels, decay and release shape, legato hold, the finished
// report and its envelope-finished answer, its parameters.
#include "modules/envelopes/kor2_filter_env.h"

#include "modular/adapters.h"
#include "modular/parameter_message.h"
#include "support/module_rig.h"
#include "dsp/fast_pow2.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

constexpr int kRate = 48000;

// The envelope in a rig: gate and modulation are played as whole signals, cut into blocks.
struct FilterEnvRig {
    ModuleRig rig{create_kor2_filter_env, "48000 1024 fenv"};
    Korvex2FilterEnv& env() { return *static_cast<Korvex2FilterEnv*>(adaptedModule(rig.module)); }

    struct Output {
        std::vector<float> level;
        std::vector<float> gate;
    };

    Output play(const std::vector<float>& gate, const std::vector<float>& mod, int block = ModuleRig::kBlock)
    {
        Output out;
        for (size_t done = 0; done < gate.size();) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), gate.size() - done));
            std::copy_n(gate.begin() + static_cast<long>(done), n, rig.in(1));
            std::copy_n(mod.begin() + static_cast<long>(done), n, rig.in(2));
            rig.run(n);
            out.level.insert(out.level.end(), rig.out(1), rig.out(1) + n);
            out.gate.insert(out.gate.end(), rig.out(2), rig.out(2) + n);
            done += static_cast<size_t>(n);
        }
        return out;
    }
    Output play(const std::vector<float>& gate, float mod = 0.5f)
    {
        return play(gate, std::vector<float>(gate.size(), mod));
    }
};

// A gate signal from (level, samples) runs.
std::vector<float> gateRuns(std::initializer_list<std::pair<float, int>> runs)
{
    std::vector<float> gate;
    for (const auto& [level, samples] : runs)
        gate.insert(gate.end(), static_cast<size_t>(samples), level);
    return gate;
}

TEST(Kor2FilterEnv, ParametersAndTheirDefaultsReachTheEnvelope)
{
    FilterEnvRig f;
    ASSERT_NE(f.rig.module, nullptr) << engineDiagnostic();
    EXPECT_EQ(f.rig.module->inputCount, 2);
    EXPECT_EQ(f.rig.module->outputCount, 2);
    const struct {
        int id;
        const char* name;
        float value;
    } params[] = {{1, "decay", 1.0f}, {2, "release", 0.1f}, {3, "amp_mod", 0.0f}, {4, "legato", 0.0f}};
    for (const auto& p : params) {
        ParameterEntry* entry = findParameterEntry(f.rig.module, p.id);
        ASSERT_NE(entry, nullptr) << p.name;
        EXPECT_STREQ(entry->parameter->getName(), p.name);
        EXPECT_EQ(entry->parameter->getValue(), p.value) << p.name;
        EXPECT_EQ(entry->flags, 0u) << p.name;
    }
    // The defaults are the envelope's times from the start, not only after a first message.
    EXPECT_EQ(f.env().envelope.points.at(0).time, 1.0f);
    EXPECT_EQ(f.env().envelope.points.at(1).time, 0.1f);
    // No practical limit on the values.
    f.rig.send(1, -5.0f);
    f.rig.send(2, 1e30f);
    EXPECT_EQ(f.env().envelope.points.at(0).time, -5.0f);
    EXPECT_EQ(f.env().envelope.points.at(1).time, 1e30f);
    EXPECT_EQ(f.env().acceptsService(kServiceDataBlock), 0);
    EXPECT_EQ(create_kor2_filter_env("48000"), nullptr);
}

TEST(Kor2FilterEnv, EachNoteStartsAtItsOwnLevel)
{
    const struct {
        float ampMod;
        float mod; // input 2 at the note's start
        float amplitude;
    } cases[] = {
        {0.0f, 1.5f, 1.0f},  {0.0f, -0.5f, 1.0f}, {1.0f, 1.5f, 2.0f},
        {1.0f, -0.5f, 0.5f}, {2.0f, 1.0f, 2.0f},  {1.0f, 0.75f, fastPow2(0.25f)},
        {-3.0f, 1.5f, 0.125f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "amp_mod " << c.ampMod << ", input 2 " << c.mod);
        FilterEnvRig f;
        f.rig.send(3, c.ampMod);
        std::vector<float> mod(200, c.mod);
        std::fill(mod.begin() + 1, mod.end(), 0.5f + (c.mod - 0.5f) * 3.0f); // later changes don't count
        const auto out = f.play(gateRuns({{1.0f, 200}}), mod);
        EXPECT_EQ(out.level[0], c.amplitude);
        EXPECT_EQ(f.env().amplitude(), c.amplitude);
        EXPECT_EQ(out.gate[0], 1.0f);
        for (int i = 1; i < 200; ++i)
            ASSERT_LT(out.level[i], out.level[i - 1]) << i;
        // A second note takes the level input 2 has then.
        const auto again = f.play(gateRuns({{0.0f, 10}, {1.0f, 1}}), std::vector<float>(11, c.mod));
        EXPECT_EQ(again.level[10], c.amplitude);
    }
}

TEST(Kor2FilterEnv, DecaysToZeroWhileHeldAndReleasesToZeroWithinTheReleaseTime)
{
    // 1/64 s of decay at 48 kHz: 750 exponential steps, then exactly 0 while the key is held.
    FilterEnvRig f;
    f.rig.send(1, 0.015625f);
    const int steps = 750;
    auto held = f.play(gateRuns({{1.0f, 2000}}));
    EXPECT_EQ(held.level[0], 1.0f);
    for (int i = 1; i <= steps; ++i)
        ASSERT_LT(held.level[i], held.level[i - 1]) << i;
    // Each step covers k = 3.4906588 / 750 of the way to 1.0313935: after i steps the level is
    // 1 - 1.0313935 (1 - (1 - k)^i).
    const double k = 3.4906588 / steps;
    for (int i : {1, 100, 375, 600, 749}) {
        const double expected = 1.0 - 1.0313935 * (1.0 - std::pow(1.0 - k, i));
        EXPECT_NEAR(held.level[static_cast<size_t>(i)], expected, 1e-4) << i;
    }
    EXPECT_NEAR(held.level[steps], 0.0f, 1e-3f);
    for (int i = steps + 1; i < 2000; ++i)
        ASSERT_EQ(held.level[i], 0.0f) << i;
    for (float g : held.gate)
        ASSERT_EQ(g, 1.0f);

    // Let go during the decay: a straight line to 0 over the release time. The default release
    // of 0.1 s is 4800 samples; a second envelope with 1/128 s shows the time is followed.
    const struct {
        float release; // 0: the default
        int samples;
    } releases[] = {{0.0f, 4800}, {0.0078125f, 375}};
    for (const auto& r : releases) {
        SCOPED_TRACE(testing::Message() << "release " << r.release);
        FilterEnvRig g;
        if (r.release > 0.0f)
            g.rig.send(2, r.release);
        const auto out = g.play(gateRuns({{1.0f, 1000}, {0.0f, r.samples + 100}}));
        const float start = out.level[1000];
        EXPECT_GT(start, 0.3f); // one second of decay is far from over
        EXPECT_EQ(out.gate[999], 1.0f);
        EXPECT_EQ(out.gate[1000], 0.0f);
        const float step = start / static_cast<float>(r.samples);
        for (int i = 1; i < r.samples; ++i)
            ASSERT_NEAR(out.level[1000 + i], start - step * static_cast<float>(i), 5e-4f) << i;
        for (int i = r.samples + 1; i < r.samples + 100; ++i)
            ASSERT_EQ(out.level[1000 + i], 0.0f) << i;
    }
}

TEST(Kor2FilterEnv, LegatoHoldsTheNoteAcrossShortGaps)
{
    // Two notes with a gap; the second comes with input 2 at 1.5, so with amp_mod 1 a retrigger
    // starts it at level 2, and without one the first note (level 1) decays on.
    const struct {
        float legato;
        int gap;
        bool retriggers;
    } cases[] = {
        {1.0f, 20, false}, {1.0f, 43, false}, {1.0f, 44, true}, {0.5f, 20, false},
        {0.0f, 20, true},  {0.0f, 1, true},   {-1.0f, 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "legato " << c.legato << ", gap " << c.gap);
        FilterEnvRig f;
        f.rig.send(3, 1.0f);
        f.rig.send(4, c.legato);
        const std::vector<float> gate = gateRuns({{1.0f, 300}, {0.0f, c.gap}, {1.0f, 300}});
        std::vector<float> mod(gate.size(), 0.5f);
        std::fill(mod.begin() + 300 + c.gap, mod.end(), 1.5f);
        const auto out = f.play(gate, mod, 64);
        const size_t second = 300 + static_cast<size_t>(c.gap);
        EXPECT_EQ(out.level[0], 1.0f);
        if (c.retriggers) {
            EXPECT_EQ(out.level[second], 2.0f);
            EXPECT_EQ(f.env().amplitude(), 2.0f);
        } else {
            EXPECT_LT(out.level[second], out.level[second - 1]);
            EXPECT_EQ(f.env().amplitude(), 1.0f);
        }
        // With legato the smoothed gate output stays on for the first 43 samples of a gap.
        for (size_t i = 300; i < second; ++i)
            ASSERT_EQ(out.gate[i], c.legato > 0.0f && i - 300 < 43 ? 1.0f : 0.0f) << i;
    }

    // The smoothed gate stays on for 43 samples after the key is let go.
    FilterEnvRig f;
    f.rig.send(4, 1.0f);
    const auto out = f.play(gateRuns({{1.0f, 100}, {0.0f, 100}}));
    for (int i = 100; i < 143; ++i)
        ASSERT_EQ(out.gate[i], 1.0f) << i;
    for (int i = 143; i < 200; ++i)
        ASSERT_EQ(out.gate[i], 0.0f) << i;
}

TEST(Kor2FilterEnv, ReportsSilentBlocksAndAnswersFinishedOnlyOnceIdle)
{
    FilterEnvRig f;
    f.rig.send(1, 0.001f); // 48 samples
    f.rig.send(2, 0.001f);
    Korvex2FilterEnv& env = f.env();
    const auto block = [&](float gate, int n = 512) {
        if (n == 0)
            f.rig.run(0);
        else
            f.play(std::vector<float>(static_cast<size_t>(n), gate));
        return std::pair{env.finishedLength(), env.acceptsService(kServiceEnvelopeFinished)};
    };
    // Before any note the output is the level 1 of a note: not finished.
    EXPECT_EQ(block(0.0f), (std::pair{0, 0}));
    EXPECT_FALSE(env.finished());
    {
        f.rig.fill(1, 1.0f);
        f.rig.fill(2, 0.5f);
        test::RealtimeWatch watch;
        f.rig.run(512); // the decay runs
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
        EXPECT_FALSE(env.finished());
    }
    // Held: silent, but the envelope still sits in its decay segment.
    EXPECT_EQ(block(1.0f), (std::pair{512, 0}));
    EXPECT_TRUE(env.finished());
    // Let go: the release runs (still silent), then the envelope is idle.
    EXPECT_EQ(block(0.0f, 20), (std::pair{20, 0}));
    EXPECT_EQ(block(0.0f, 100), (std::pair{100, 1}));
    EXPECT_EQ(block(0.0f, 0), (std::pair{0, 1})); // an empty block is finished too
    EXPECT_EQ(env.acceptsService(kServiceAudioInput), 0);

    f.rig.module->reset(f.rig.module);
    EXPECT_FALSE(env.finished());
    EXPECT_EQ(env.acceptsService(kServiceEnvelopeFinished), 0);
    EXPECT_EQ(env.envelope.index, -1);
    EXPECT_EQ(env.envelope.value, 0.0f);
    // A new note after a reset starts again at its level.
    const auto out = f.play(gateRuns({{0.0f, 1}, {1.0f, 10}}));
    EXPECT_EQ(out.level[1], 1.0f);
}

} // namespace
} // namespace qel
