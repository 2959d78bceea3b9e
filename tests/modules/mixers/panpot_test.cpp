// The panpot record: pan law, refresh timing and ramps, messages, panel values, state text.
#include "modules/mixers/panpot.h"

#include "modular/module_state.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qel {
namespace {

using test::ModuleRig;

// The cubic in double precision, apart from the module's single-precision forms.
double law(double d) { return ((20.785267 * d - 31.177902) * d + 10.392633) * d; }

// Each case builds a panpot whose third line field is the angle. It sets the depth by message 2 as
// a float position scaled by 127, feeds 2.0 to input 1 and the modulation to input 2, and checks
// the last of 400 samples on each output against twice the expected gain. 400 samples leave room
// for the 100 silent and 100 ramping samples timed in the next test.
TEST(Panpot, SettlesOnTheCubicLawForTheModulatedAngle)
{
    // first and second are the gains of outputs 1 and 2 for a unit input, taken from the
    // double-precision cubic.
    struct Case {
        float angle;
        float depth;
        float modulation;
        double first;
        double second;
    };
    // With b the modulated angle, output 2 gets law(b / 4) and output 1 gets law(0.25 - b / 4);
    // angle 0.5 alone gives b / 4 = 0.125 on both sides, 0.8525 each.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, law(0.25), 0.0},
        {0.5f, 0.0f, 0.0f, law(0.125), law(0.125)},
        {1.0f, 0.0f, 0.0f, 0.0, law(0.25)},
        {0.25f, 1.0f, -1.0f, law(0.25), 0.0},        // b = 0
        {0.75f, 1.0f, 1.0f, 0.0, law(0.25)},         // towards the nearer end: b = 1
        {0.25f, 0.5f, 1.0f, law(0.25 - 0.375 / 4), law(0.375 / 4)}, // b = 0.375
        {0.6f, 0.0f, 1.0f, law(0.25 - 0.15), law(0.15)},            // no depth: m does nothing
    };
    // Pins the cubic at the two points the cases use most, so a change in its constants fails here
    // before any case does.
    EXPECT_NEAR(law(0.25), 0.9743092, 1e-7);
    EXPECT_NEAR(law(0.125), 0.8525207, 1e-7);
    for (const Case& c : cases) {
        // std::to_string writes six decimals, so 0.5 appears as 0.500000 in the line and in the
        // trace.
        std::string line = "44100 1024 " + std::to_string(c.angle) + " 0 pan";
        ModuleRig rig(create_panpot, line.c_str());
        ASSERT_NE(rig.module, nullptr);
        // Depth 0.5 goes out as position 63.5.
        rig.send(2, c.depth * 127.0f, kMessagePositionFloat);
        rig.fill(1, 2.0f);
        rig.fill(2, c.modulation);
        auto outs = rig.collectAll(400);
        SCOPED_TRACE(line);
        // The 2e-6 margin covers the module's single-precision gain against the double cubic,
        // doubled by the input of 2.
        EXPECT_NEAR(outs[0].back(), 2.0 * c.first, 2e-6);
        EXPECT_NEAR(outs[1].back(), 2.0 * c.second, 2e-6);
    }
}

// Output 1 at angle 0 with input 1 at 1 gives exact zeros for samples 0 to 99. Sample 100 + j then
// holds target · (j + 1) / 100, so the ramp lands on the target at sample 199 and stays there
// exactly.
TEST(Panpot, IsSilentForOneHundredSamplesThenRampsOverOneHundred)
{
    ModuleRig rig(create_panpot, "44100 1024 0 0 pan");
    rig.fill(1, 1.0f);
    // Output 1 over 300 samples in runs of 37, so the silence and the ramp edges fall inside runs
    // rather than on their borders.
    const std::vector<float> out = rig.collect(1, 300, 37); // chunking does not matter
    const float target = panLaw(0.25f);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    for (int j = 0; j < 100; ++j)
        EXPECT_NEAR(out[100 + j], target * (j + 1) / 100.0f, 1e-6f) << j;
    // Sample 198 is 0.99 of the target, which rules out a ramp that finishes one sample early.
    EXPECT_NE(out[198], target);
    for (int i = 199; i < 300; ++i)
        ASSERT_EQ(out[i], target) << i;
}

// A panel read answers at once, rounded to a whole position (angle 0.5 gives 63.5 + 0.5, read as
// 64). Output 2 holds its old value until a refresh and then moves in 100 equal steps.
TEST(Panpot, AnAngleMessageTakesEffectAtTheNextRefreshAndGlides)
{
    struct Case {
        int kind;
        float value;
        float angle;
    };
    const Case cases[] = {
        {kMessagePosition, 127.0f, 1.0f},
        {kMessagePositionFloat, 63.5f, 0.5f},
        {kMessageValue, 127.0f, 0.0f}, // other kinds count as position 0
    };
    for (const Case& c : cases) {
        ModuleRig rig(create_panpot, "44100 1024 0.25 0 pan");
        rig.fill(1, 1.0f);
        rig.collectAll(250); // settled; the next refresh is 52 samples away
        const float before = rig.out(2)[249];
        rig.send(1, c.value, c.kind);
        ParameterMessage answer;
        ASSERT_EQ(rig.module->getParameterValue(rig.module, 1, &answer), 0);
        EXPECT_EQ(answer.kind, kMessagePosition);
        EXPECT_EQ(answer.value.i, static_cast<int>(c.angle * 127.0f + 0.5f));
        const std::vector<float> out = rig.collect(2, 300);
        int first = 0;
        while (first < 300 && out[first] == before)
            ++first;
        ASSERT_LE(first, 101);
        // expected is the same cubic in float at angle / 4, since 5.1963167 is 20.785267 / 4; the
        // last ramp sample must equal it exactly, not just come near.
        const float target = panLaw(c.angle * 0.25f);
        const float expected = ((5.1963167f * c.angle - 31.177902f) * (c.angle * 0.25f) + 10.392633f) *
                               (c.angle * 0.25f);
        EXPECT_NEAR(target, expected, 1e-6f);
        // In the kMessageValue case the angle is 0, so the glide runs from before down to 0.
        const float step = (expected - before) / 100.0f;
        for (int j = 0; j < 99; ++j)
            EXPECT_NEAR(out[first + j], before + step * (j + 1), 2e-6f) << j;
        EXPECT_EQ(out[first + 99], expected);
    }
}

// tick writes one sample to index 0 of each output. After 250 calls the 100 silent and 100 ramping
// samples are past, so the settled gains show: all on output 1 at angle 0.
TEST(Panpot, TickFollowsTheSameSidesAsTheBlock)
{
    ModuleRig rig(create_panpot, "44100 1024 0 0 pan");
    rig.fill(1, 1.0f);
    for (int i = 0; i < 250; ++i)
        rig.module->tick(rig.module);
    EXPECT_EQ(rig.out(1)[0], panLaw(0.25f));
    EXPECT_EQ(rig.out(2)[0], 0.0f);
}

TEST(Panpot, PanelValuesAndStateText)
{
    ModuleRig rig(create_panpot, "44100 1024 0.25 0 pan");
    // With saved at 1, loadState reports loaded values to hostWriter; the voice-copy case below
    // shows the contrast.
    rig.module->saved = 1;
    rig.send(2, 200.0f, kMessagePosition); // depth above 1: answered as 127
    std::ostringstream saved;
    rig.module->saveState(rig.module, saved, "  ");
    // Depth is stored as sent, 200 / 127 = 1.5748; only the panel answer is held to 127.
    EXPECT_EQ(saved.str(), "   angle        0.25\n   modulation   1.5748\n");

    struct Case {
        int id;
        int answer;
        int position;
    };
    // Id 1 answers the angle as position 31.75, rounded to 32, and id 2 the held depth 127. Ids 3
    // and 0 are no parameters and return 1.
    const Case cases[] = {{1, 0, 32}, {2, 0, 127}, {3, 1, 0}, {0, 1, 0}};
    for (const Case& c : cases) {
        ParameterMessage m;
        EXPECT_EQ(rig.module->getParameterValue(rig.module, c.id, &m), c.answer) << c.id;
        if (c.answer == 0) {
            EXPECT_EQ(m.parameterId, c.id);
            EXPECT_EQ(m.moduleId, 700);
            EXPECT_EQ(m.value.i, c.position);
        }
    }

    // Loading skips the unknown key and its value, sets angle 0.75 and depth 0.5, and reports each
    // as a position: 0.75 · 127 = 95.25 gives 95, and 0.5 · 127 = 63.5 gives 64.
    test::RecordingWriter writer;
    rig.module->hostWriter = &writer;
    std::istringstream text(" other 3 angle 0.75 modulation 0.5 }\n");
    rig.module->loadState(rig.module, text);
    EXPECT_EQ(panpotData(rig.module)->angle, 0.75f);
    EXPECT_EQ(panpotData(rig.module)->modulationDepth, 0.5f);
    ASSERT_EQ(writer.messages.size(), 2u);
    EXPECT_EQ(writer.messages[0].parameterId, 1);
    EXPECT_EQ(writer.messages[0].value.i, 95);
    EXPECT_EQ(writer.messages[1].parameterId, 2);
    EXPECT_EQ(writer.messages[1].value.i, 64);

    // Voice copies (not saved) report nothing.
    rig.module->saved = 0;
    std::istringstream again("angle 0 }");
    rig.module->loadState(rig.module, again);
    EXPECT_EQ(writer.messages.size(), 2u);
    // The writer is a local declared after the rig, so it is unhooked before it goes out of scope.
    rig.module->hostWriter = nullptr;
}

// A line needs a rate above 0 and four fields. The fifth field, the name, may be left out and then
// reads as empty. Each refusal leaves a diagnostic naming the type.
TEST(Panpot, FactoryReadsItsLineAndRefusesShortOnes)
{
    struct Case {
        const char* line;
        bool made;
        const char* name;
        float angle;
    };
    const Case cases[] = {
        {"44100 1024 0.3 0 left", true, "left", 0.3f},
        {"48000 1024 1 7", true, "", 1.0f},
        {"44100 1024 0.3", false, nullptr, 0.0f},
        {"0 1024 0.3 0 p", false, nullptr, 0.0f},
        {"", false, nullptr, 0.0f},
    };
    for (const Case& c : cases) {
        // Cleared first so that a message left by an earlier case cannot pass the check.
        clearEngineDiagnostic();
        CModule* record = create_panpot(c.line);
        EXPECT_EQ(record != nullptr, c.made) << c.line;
        if (!record) {
            EXPECT_NE(std::string(engineDiagnostic()).find("can't create module panpot"), std::string::npos);
            continue;
        }
        EXPECT_STREQ(record->typeName, "panpot");
        EXPECT_STREQ(record->instanceName, c.name);
        EXPECT_EQ(record->inputCount, 2);
        EXPECT_EQ(record->outputCount, 2);
        EXPECT_EQ(panpotData(record)->angle, c.angle);
        EXPECT_EQ(record->parameters->count, 0);
        freeModuleRecord(record);
    }
}

// Each of four rounds sends a new angle position (0, 20, 40, 60) and a float depth of 64, then
// runs 512 samples; none of it may allocate or take a lock while the watch is live.
TEST(Panpot, BlocksAndMessagesNeitherAllocateNorLock)
{
    ModuleRig rig(create_panpot, "44100 1024 0.2 0 pan");
    rig.fill(1, 1.0f);
    rig.fill(2, 0.3f);
    test::RealtimeWatch watch;
    for (int b = 0; b < 4; ++b) {
        rig.send(1, 20.0f * b, kMessagePosition);
        rig.send(2, 64.0f, kMessagePositionFloat);
        rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
