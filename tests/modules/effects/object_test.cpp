/*
 * Drives the "object" module through a RecordRig built from a line of rate, block size and name,
 * and reaches its NanoObject graph through the adapter and the Object's wrapper. Parameters sent
 * by id show in the wrapper at once but reach the graph only after the next run. The tests also
 * check the saved text, a saved state loaded at other rates, that blocks neither allocate nor
 * lock, and that an idle copy's time savers fall asleep.
 */
#include "modules/effects/object.h"

#include "modular/adapters.h"
#include "support/realtime_watch.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

// The cast holds only for rigs made with create_object.
Object& objectOf(RecordRig& rig) { return *static_cast<Object*>(adaptedModule(rig.module)); }

NanoObject& graphOf(RecordRig& rig) { return *objectOf(rig).wrapper.graph(); }

// A linear congruential sequence: seed >> 8 keeps 24 bits, and dividing by 2^23 and subtracting 1
// gives [-1, 1). seed is passed by reference so successive blocks continue it, and input 2 gets
// half of input 1.
void noise(RecordRig& rig, float amplitude, uint32_t& seed)
{
    for (int i = 0; i < test::ModuleRig::kBlock; ++i) {
        seed = seed * 1664525u + 1013904223u;
        rig.in(1)[i] = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        rig.in(2)[i] = 0.5f * rig.in(1)[i];
    }
}

TEST(ObjectModule, AFreshModulePlaysTheValuesItShowsAndSaves)
{
    for (int rate : {44100, 48000}) {
        RecordRig rig(create_object, (std::to_string(rate) + " 512 obj").c_str());
        ASSERT_NE(rig.module, nullptr);
        EXPECT_STREQ(rig.module->typeName, "object");
        EXPECT_EQ(rig.module->inputCount, 2);
        EXPECT_EQ(rig.module->outputCount, 2);
        Object& object = objectOf(rig);
        EXPECT_EQ(object.wrapper.sampleRate(), static_cast<float>(rate));
        // The wrapper holds the module's parameters from the start, Type one-based.
        const float shown[7] = {1.0f, 261.62558f, -1.0f, 0.25f, 0.0f, 2.6343801f, 0.0f};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(object.wrapper.getParameter(i), shown[i]) << i;
        // Parameters reach the graph only once a block runs.
        rig.run(512);
        NanoObject& g = graphOf(rig);
        EXPECT_EQ(g.controls[NanoObject::kPavreqDecay].current, 2.6343801f);
        EXPECT_EQ(g.controls[NanoObject::kPavreqType].current, 0.0f);
        for (auto& c : g.channels) {
            const ObjectResonator& r = c.resonator.kernel.resonator;
            EXPECT_EQ(r.controls[ObjectResonator::kDecay0].current, 2.6343801f);
            EXPECT_EQ(r.controls[ObjectResonator::kType].current, 1.0f);
        }
        const std::string saved = rig.saveText();
        EXPECT_EQ(test::savedValue(saved, "Decay"), "2.63438") << saved;
        EXPECT_EQ(test::savedValue(saved, "Type"), "0") << saved;
    }
}

TEST(ObjectModule, ParametersReachTheGraphAtTheNextBlockTypeClampedToAPlate)
{
    const struct {
        int id;
        float value;
        NanoObject::InterfaceControl control;
        float inGraph;
    } cases[] = {
        {0, 4.0f, NanoObject::kPavreqType, 2.0f}, {0, 1.0f, NanoObject::kPavreqType, 1.0f},
        {1, 523.25f, NanoObject::kPavreqPitch, 523.25f}, {2, -2.0f, NanoObject::kPavreqMaterial, -2.0f},
        {3, 0.1f, NanoObject::kPavreqPosition, 0.1f}, {4, -0.5f, NanoObject::kPavreqTone, -0.5f},
        {5, 0.001f, NanoObject::kPavreqDecay, 0.005f}, {6, 0.75f, NanoObject::kPavreqMix, 0.75f},
    };
    // Each case runs in a fresh rig; Type 4 is held to 2 and a decay of 0.001 is raised to 0.005.
    for (const auto& c : cases) {
        RecordRig rig(create_object, "44100 512 obj");
        ASSERT_NE(rig.module, nullptr);
        rig.send(c.id, c.value);
        rig.run(64);
        EXPECT_EQ(graphOf(rig).controls[c.control].current, c.inGraph) << c.id << " " << c.value;
    }
    RecordRig rig(create_object, "44100 512 obj");
    rig.send(0, 4.0f);
    rig.run(64);
    // With Type at its limit, each channel's resonator runs with type 5.
    for (auto& c : graphOf(rig).channels)
        EXPECT_EQ(c.resonator.kernel.resonator.controls[ObjectResonator::kType].current, 5.0f);
}

TEST(ObjectModule, PlaysThroughAGraphAtEachRateAfterARebuildAndBesideAnIdleCopy)
{
    // The engine changes the rate by saving the graph's state and loading it into records made
    // at the new rate: the loaded module sounds with the saved values.
    RecordRig first(create_object, "44100 512 obj");
    // Decay 4, material -0.5 and mix 1 are set before saving, so every loaded rig must show decay
    // 4 in its graph.
    first.send(5, 4.0f);
    first.send(2, -0.5f);
    first.send(6, 1.0f);
    const std::string saved = first.saveText();
    for (int rate : {44100, 48000, 96000}) {
        const std::string line = std::to_string(rate) + " 512 obj";
        RecordRig rig(create_object, line.c_str());
        RecordRig idle(create_object, line.c_str());
        ASSERT_NE(rig.module, nullptr);
        rig.load(saved);
        uint32_t seed = 99;
        test::RealtimeWatch watch;
        double last = 0.0;
        for (int b = 0; b < 100; ++b) {
            noise(rig, b < 20 ? 0.3f : 0.0f, seed);
            // Every third block is 100 samples and the rest 512, and only the first 100 samples of
            // each are checked to stay finite and within 1.
            rig.run(b % 3 ? 512 : 100);
            idle.run(512);
            for (int k = 1; k <= 2; ++k)
                for (int i = 0; i < 100; ++i)
                    ASSERT_TRUE(std::isfinite(rig.out(k)[i]) && std::fabs(rig.out(k)[i]) <= 1.0f);
            if (b == 25)
                last = std::fabs(rig.out(1)[50]) + std::fabs(rig.out(1)[90]);
        }
        EXPECT_EQ(watch.counts().allocations, 0) << rate;
        EXPECT_EQ(watch.counts().locks, 0) << rate;
        EXPECT_GT(last, 1e-4) << rate; // the object rings on after its input stopped
        EXPECT_EQ(graphOf(rig).controls[NanoObject::kPavreqDecay].current, 4.0f);
        // rate * 3 / 2 / 512 blocks add about 1.5 s, 129 blocks or 66048 samples at 44100 Hz, past
        // the second of silence the time savers wait for.
        for (int b = 0; b < rate * 3 / 2 / 512; ++b)
            idle.run(512);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(idle.out(1)[i], 0.0f);
        // The idle copy's time savers are asleep after a second of silence.
        int awake = 0;
        graphOf(idle).forEachTimeSaver([&](bool a, float) { awake += a ? 1 : 0; });
        EXPECT_EQ(awake, 0) << rate;
    }
}

} // namespace
} // namespace qel
