/*
 * Checks the reverb factory and its module, which are built on the wave-guide library. It covers
 * which creation lines yield a record, how the record lays three tubes around a single junction,
 * and that the audio equals the negated output of a twin network stepped one sample at a time. It
 * also checks that each tube echoes after its round trip, and that the decay message sets, reports
 * and saves the loss without allocating or locking while audio runs. Each test builds a module
 * from a text line and drives it through ModuleRig, freeing with freeModuleTree any record it
 * creates itself.
 */
#include "modules/wave_guide/reverb.h"

#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qel;
using qel::test::ModuleRig;

// The rate and 1024 come first, then three pairs whose second member sets each tube's length (3, 5
// and 7), and the instance name is the last token.
constexpr const char* kDefaultLine = "44100 1024 0.01 3 0.01 5 0.01 7 tr";

// Sends the position as a position message on control 1; position 127 gives the 0.9999 loss pinned
// further down.
void decay(ModuleRig& rig, int position) { rig.send(1, static_cast<float>(position), kMessagePosition); }

TEST(TubeReverbFactory, TakesANameOf63CharactersAndRefusesUnusableTubes)
{
    // 63 characters is the longest name this test expects the factory to accept.
    const std::string longest(63, 'n');
    // Refused lines cover a missing name, an empty line, a zero or negative rate, a zero or
    // negative first member of a pair, nan or inf values, a negative length and a length above
    // 1000.
    const struct {
        std::string line;
        bool made;
    } cases[] = {
        {kDefaultLine, true},
        {"44100 1024 0.01 3 0.01 5 0.01 7 " + longest, true},
        {"44100 1024 2 0 0.0001 1000 0.01 7 tr", true}, // outside the registered ranges, still tubes
        {"44100 1024 0.01 3 0.01 5 0.01 7", false},      // no name
        {"", false},
        {"0 1024 0.01 3 0.01 5 0.01 7 tr", false},
        {"-48000 1024 0.01 3 0.01 5 0.01 7 tr", false},
        {"44100 1024 0 3 0.01 5 0.01 7 tr", false},
        {"44100 1024 0.01 3 -0.01 5 0.01 7 tr", false},
        {"44100 1024 0.01 3 0.01 5 nan 7 tr", false},
        {"44100 1024 0.01 3 0.01 5 inf 7 tr", false},
        {"44100 1024 0.01 -3 0.01 5 0.01 7 tr", false},
        {"44100 1024 0.01 3 0.01 1000.5 0.01 7 tr", false},
        {"44100 1024 0.01 3 0.01 5 0.01 inf tr", false},
    };
    for (const auto& c : cases) {
        CModule* record = create_reverb(c.line.c_str());
        EXPECT_EQ(record != nullptr, c.made) << c.line;
        if (!record)
            continue;
        EXPECT_STREQ(record->typeName, "reverb");
        EXPECT_EQ(record->inputCount, 1);
        EXPECT_EQ(record->outputCount, 1);
        // The expected name is the last space-separated token, which also holds for the
        // 63-character one.
        const std::string name = c.line.substr(c.line.rfind(' ') + 1);
        EXPECT_EQ(std::string(record->instanceName), name);
        freeModuleTree(record);
    }
}

TEST(TubeReverbFactory, LaysThreeTubesAroundOneJunctionWithTheirFarEndsOpen)
{
    // Each ring holds 2 * delay + 2 cells, with delay being the one-way delay in whole samples: 3
    // m at 44100 Hz is 385 samples, so 772 cells, and the 0 m third tube of the second line still
    // gets 2.
    const struct {
        const char* line;
        int32_t cells[3];
    } cases[] = {
        {kDefaultLine, {772, 1284, 1798}},
        {"48000 256 0.02 1 0.005 2 0.1 0 tr", {2 * 139 + 2, 2 * 279 + 2, 2}},
    };
    for (const auto& c : cases) {
        CModule* record = create_reverb(c.line);
        ASSERT_NE(record, nullptr) << c.line;
        const t_resonator* r = resonator_data(record);
        ASSERT_EQ(r->cylinders.size(), 3u);
        ASSERT_EQ(r->nodes.size(), 1u);
        ASSERT_EQ(r->terminations.size(), 3u);
        // Tube 1 meets the junction with its right end (orientation 0) and leaves its left end
        // open; tubes 2 and 3 meet it with their left ends (orientation 1) and leave their right
        // ends open.
        for (int k = 0; k < 3; ++k) {
            const std::string name = "init" + std::to_string(k + 1);
            EXPECT_EQ(r->cylinders[k].name, name);
            EXPECT_EQ(r->cylinders[k].ring->n, c.cells[k]) << c.line << " tube " << k + 1;
            EXPECT_EQ(r->nodes[0].branches[k].name, name);
            EXPECT_EQ(r->nodes[0].branches[k].orientation, k == 0 ? 0 : 1);
            EXPECT_EQ(r->terminations[k].name, name);
            EXPECT_EQ(r->terminations[k].kind, kOpenEnd);
            EXPECT_EQ(r->terminations[k].end, k == 0 ? kLeftEnd : kRightEnd);
        }
        EXPECT_EQ(r->cylinders[0].node_right, &r->nodes[0]);
        EXPECT_EQ(r->cylinders[1].node_left, &r->nodes[0]);
        EXPECT_EQ(r->cylinders[2].node_left, &r->nodes[0]);
        // Input and listening point both sit at the right end of tube 1, which is the junction, so
        // the signal is injected into the junction and heard there.
        ASSERT_EQ(r->inputs.size(), 1u);
        EXPECT_EQ(r->inputs[0].name, "init1");
        EXPECT_EQ(r->inputs[0].end, kRightEnd);
        EXPECT_EQ(r->inputs[0].kind, kInjectionInput);
        EXPECT_EQ(r->inputs[0].node, &r->nodes[0]);
        ASSERT_EQ(r->outputs.size(), 1u);
        EXPECT_EQ(r->outputs[0].name, "init1");
        EXPECT_EQ(r->outputs[0].end, kRightEnd);
        EXPECT_EQ(r->outputs[0].step, output_step);
        // Only the first two digits of the rate tell the two lines apart.
        EXPECT_EQ(r->fs, c.line[0] == '4' && c.line[1] == '8' ? 48000.0f : 44100.0f);
        freeModuleTree(record);
    }
}

TEST(TubeReverbSound, OutputIsTheNegatedListeningPointOfTheNetworkStepInOrder)
{
    // A twin network stepped by the library in its own fixed order hears the same pressure; the
    // module gives it out with its sign turned, whatever the block size.
    for (int chunk : {512, 1, 77}) {
        ModuleRig rig(create_reverb, kDefaultLine);
        ASSERT_NE(rig.module, nullptr);
        CModule* twin = create_reverb(kDefaultLine);
        ASSERT_NE(twin, nullptr);
        decay(rig, 127);
        // The twin gets no decay message, so it copies the loss that the message gave the module;
        // a fresh record is undamped, and without this copy the outputs would part at the first
        // echo.
        resonator_data(twin)->damping_coef = resonator_data(rig.module)->damping_coef;
        uint32_t seed = 12345;
        // 6000 is not a multiple of 77, so that run goes a few samples past 6000; every sample
        // that runs is still compared.
        for (int done = 0; done < 6000; done += chunk) {
            for (int i = 0; i < chunk; ++i) {
                // Linear congruential noise whose top 24 bits, scaled by 2^-24, give values in
                // [-0.5, 0.5); only the first 300 samples get it, so both forced and free ringing
                // are compared.
                seed = seed * 1664525u + 1013904223u;
                rig.in(1)[i] = (done + i) < 300 ? static_cast<float>(seed >> 8) / 16777216.0f - 0.5f : 0.0f;
            }
            rig.run(chunk);
            for (int i = 0; i < chunk; ++i) {
                float heard = 0.0f;
                step_network(resonator_data(twin), &rig.in(1)[i], &heard);
                // Exact equality, not a tolerance: the block path must do the same float
                // operations in the same order as the per-sample step.
                ASSERT_EQ(rig.out(1)[i], -heard) << "chunk " << chunk << " sample " << done + i;
            }
        }
        freeModuleTree(twin);
    }
}

TEST(TubeReverbSound, EachTubeSendsItsFirstEchoBackAfterItsRoundTrip)
{
    for (float rate : {44100.0f, 48000.0f}) {
        const std::string line = std::to_string(static_cast<int>(rate)) + " 1024 0.01 3 0.01 5 0.01 7 tr";
        ModuleRig rig(create_reverb, line.c_str());
        ASSERT_NE(rig.module, nullptr);
        decay(rig, 127);
        std::vector<float> out;
        for (int done = 0; done < 4096; done += 512) {
            rig.fill(1, 0.0f);
            if (done == 0)
                rig.in(1)[0] = 1.0f;
            rig.run(512);
            out.insert(out.end(), rig.out(1), rig.out(1) + 512);
        }
        auto peak = [&](int from, int to) {
            float m = 0.0f;
            for (int i = from; i < to; ++i)
                m = std::max(m, std::fabs(out[static_cast<size_t>(i)]));
            return m;
        };
        for (float length : {3.0f, 5.0f, 7.0f}) {
            // 3 m at 44100 Hz gives 770.2, rounded to 770, which equals two truncated one-way
            // delays of 385.
            const int roundTrip = static_cast<int>(std::lround(2.0 * length / 343.54 * rate));
            // The echo window starts 4 samples early and ends 6 late to allow for rounding against
            // truncation; the quiet window before it stops 6 samples short.
            const float echo = peak(roundTrip - 4, roundTrip + 6);
            const float before = peak(roundTrip - 40, roundTrip - 6);
            EXPECT_GT(echo, 0.01f) << rate << " Hz, " << length << " m";
            EXPECT_GT(echo, 20.0f * before) << rate << " Hz, " << length << " m";
        }
    }
}

TEST(TubeReverbControls, AFreshRecordIsUndampedAndDecaySetsAndReadsBackTheLoss)
{
    // Read-back does not echo the position sent: 64 reports 63 and 127 reports 125, so the test
    // pins the reported value and the loss it stores.
    const struct {
        int position; // -1: fresh
        float loss;
        int32_t readBack;
        const char* saved;
    } cases[] = {
        {-1, 0.0f, 0, "  damping_coef 0\n"},
        {64, 0.711395f, 63, "  damping_coef 0.711395\n"},
        {127, 0.9999f, 125, "  damping_coef 0.9999\n"},
    };
    for (const auto& c : cases) {
        ModuleRig rig(create_reverb, kDefaultLine);
        ASSERT_NE(rig.module, nullptr);
        if (c.position >= 0)
            decay(rig, c.position);
        EXPECT_NEAR(resonator_data(rig.module)->damping_coef, c.loss, 1e-6f) << c.position;
        ParameterMessage out;
        EXPECT_EQ(rig.module->getParameterValue(rig.module, 1, &out), 0);
        EXPECT_EQ(out.value.i, c.readBack) << c.position;
        std::ostringstream saved;
        rig.module->saveState(rig.module, saved, " ");
        EXPECT_EQ(saved.str(), c.saved);
    }
}

TEST(TubeReverbRealtime, PlayingAndMessagesAllocateNothing)
{
    ModuleRig rig(create_reverb, kDefaultLine);
    ASSERT_NE(rig.module, nullptr);
    rig.fill(1, 0.25f);
    test::RealtimeWatch watch;
    for (int b = 0; b < 20; ++b) {
        // Positions step through 0, 6, ..., 114 and blocks alternate 33 samples (even b) and 512
        // samples, so odd block sizes and a changing loss are both watched.
        decay(rig, b * 6);
        rig.run(b % 2 ? 512 : 33);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
