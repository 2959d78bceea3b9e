// The gate sequencers: when gates rise and fall within their steps, swing, the step lights, the
// step messages and panel values of the single and dual gate types.
#include "sequencer_rig.h"

#include <gtest/gtest.h>

namespace qel::test {
namespace {

constexpr int kPulses = 60;

// The pulses (counted from pulse 0 of step 0) at which output `port` rises and falls.
struct Edges {
    std::vector<int> rises, falls;
};
Edges edgesOf(const std::vector<float>& trace)
{
    Edges e;
    float last = 0.0f;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (last == 0.0f && trace[i] == 1.0f)
            e.rises.push_back(static_cast<int>(i));
        if (last == 1.0f && trace[i] == 0.0f)
            e.falls.push_back(static_cast<int>(i));
        last = trace[i];
    }
    return e;
}

TEST(GateSequencers, WhereGatesRiseAndFall)
{
    struct Gate {
        int step;
        float time; // message 208 + k: 128ths of a step (dual gate)
    };
    const struct {
        const char* name;
        Factory factory;
        float swing; // message 6: 254ths of a step
        std::vector<Gate> gates;
        std::vector<int> rises, falls; // in pulses
    } cases[] = {
        {"dual gate, step 3 half way", create_sequencer_dg, 0.0f, {{3, 64.0f}}, {3 * kPulses + 30}, {4 * kPulses}},
        {"dual gate, swing 0.5 pushes step 1 half way out of it", create_sequencer_dg_s, 127.0f, {{1, 64.0f}}, {}, {}},
        {"two gates in a row", create_sequencer_dg, 0.0f, {{0, 0.0f}, {1, 0.0f}}, {0, kPulses}, {30, kPulses + 30}},
        {"single gate, odd step, swing 0.25", create_sequencer_sg, 63.5f, {{1, 0.0f}}, {kPulses + 15}, {kPulses + 45}},
        {"single gate, even step, swing 0.25", create_sequencer_sg_s, 63.5f, {{2, 0.0f}}, {2 * kPulses}, {2 * kPulses + 30}},
    };
    for (const auto& c : cases) {
        SequencerRig rig(c.factory);
        const bool dual = rig.module->outputCount == 5;
        rig.send(6, c.swing);
        for (const Gate& g : c.gates) {
            rig.send((dual ? 176 : 96) + g.step, 1.0f);
            if (dual)
                rig.send(208 + g.step, g.time);
        }
        rig.startFromTheTop();
        const Edges e = edgesOf(rig.pulseTrace(4, 16 * kPulses - 1));
        EXPECT_EQ(e.rises, c.rises) << c.name;
        EXPECT_EQ(e.falls, c.falls) << c.name;
    }
}

TEST(GateSequencers, TheSecondGateHasItsOwnTime)
{
    SequencerRig rig(create_sequencer_dg);
    rig.send(192 + 2, 1.0f);
    rig.send(224 + 2, 32.0f);
    rig.startFromTheTop();
    const Edges first = edgesOf(rig.pulseTrace(4, 4 * kPulses));
    EXPECT_TRUE(first.rises.empty());
    rig.send(2, 1.0f);
    rig.pulses(1);
    rig.send(1, 1.0f);
    const Edges second = edgesOf(rig.pulseTrace(5, 4 * kPulses));
    EXPECT_EQ(second.rises, (std::vector<int>{2 * kPulses + 15}));
    EXPECT_EQ(second.falls, (std::vector<int>{2 * kPulses + 45}));
}

TEST(GateSequencers, TheLightOfThePlayingStepIsInvertedFromItsGateToTheStepEnd)
{
    SequencerRig rig(create_sequencer_dg);
    rig.send(176 + 1, 1.0f);
    rig.send(208 + 1, 32.0f); // pulse 15 of step 1
    rig.startFromTheTop();
    std::vector<std::pair<int, std::pair<int, int>>> lights; // pulse, (id, value)
    for (int i = 0; i < 2 * kPulses + 1; ++i) {
        rig.pulse();
        for (const auto& s : rig.takeSent())
            if (s.first == 176 + 1 || s.first == 192 + 1)
                lights.push_back({i, s});
    }
    const std::vector<std::pair<int, std::pair<int, int>>> expected = {
        {kPulses + 0, {192 + 1, 1}},  // gate 2 of step 1 is off: lit while it plays
        {kPulses + 15, {176 + 1, 0}}, // gate 1 is on: dark from its start
        {2 * kPulses - 1, {176 + 1, 1}},
        {2 * kPulses - 1, {192 + 1, 0}},
    };
    EXPECT_EQ(lights, expected);
}

TEST(GateSequencers, InSongModeSelectingAPatternOnlyShowsIt)
{
    SequencerRig rig(create_sequencer_dg_s);
    rig.send(176 + 0, 1.0f); // pattern 0 plays step 0
    rig.send(11, 1.0f);      // song mode: selecting only shows another pattern
    rig.send(320 + 0, 1.0f);
    rig.startFromTheTop();
    rig.send(10000, 5.0f);
    rig.takeSent();
    const Edges e = edgesOf(rig.pulseTrace(4, 16 * kPulses));
    EXPECT_EQ(e.rises, (std::vector<int>{0}));
}

TEST(GateSequencers, StepMessagesAndPanelValues)
{
    SequencerRig dual(create_sequencer_dg);
    dual.send(176 + 4, 1.0f);
    dual.send(192 + 4, 1.0f);
    dual.send(208 + 4, 64.0f);
    dual.send(224 + 4, 127.0f);
    EXPECT_EQ(dual.value(176 + 4), 1);
    EXPECT_EQ(dual.value(192 + 4), 1);
    EXPECT_EQ(dual.value(208 + 4), 64);
    EXPECT_EQ(dual.value(224 + 4), 127);
    dual.send(176 + 4, 2.0f); // not a gate value: kept as it was
    EXPECT_EQ(dual.value(176 + 4), 1);
    EXPECT_EQ(dual.message(96 + 4, 1.0f), 1) << "no single gate ids";
    EXPECT_EQ(dual.panel(96 + 4).second, 1);
    // The dual gate type without songs reads a plain value as a float and answers the switched
    // off end-step button with id 127.
    dual.send(112 + 6, 1.0f, kMessageValue);
    EXPECT_EQ(dual.value(112 + 6), 1);
    dual.takeSent();
    dual.send(112 + 6, 0.0f);
    EXPECT_EQ(dual.takeSent().front(), std::make_pair(127, 1));
    EXPECT_EQ(dual.message(11, 1.0f), 1) << "no song mode";

    SequencerRig single(create_sequencer_sg_s);
    single.send(96 + 9, 1.0f);
    EXPECT_EQ(single.value(96 + 9), 1);
    EXPECT_EQ(single.message(112 + 3, 1.0f), 1) << "no end-step buttons";
    EXPECT_EQ(single.message(176 + 3, 1.0f), 1);
    single.send(96 + 9, 1.0f, kMessageValue); // a plain value is no value here
    EXPECT_EQ(single.value(96 + 9), 0);

    SequencerRig plain(create_sequencer_sg);
    EXPECT_EQ(plain.panel(10001).second, 1) << "no songs";
}

TEST(GateSequencers, StopAndResetDropTheGates)
{
    SequencerRig rig(create_sequencer_sg);
    for (int k = 0; k < 16; ++k)
        rig.send(96 + k, 1.0f);
    rig.startFromTheTop();
    EXPECT_EQ(rig.pulse()[3], 1.0f);
    rig.send(1, 0.0f);
    EXPECT_EQ(rig.pulse()[3], 0.0f) << "paused on the next clock edge";
    rig.send(1, 1.0f);
    rig.pulses(kPulses);
    EXPECT_EQ(rig.pulse()[3], 1.0f);
    rig.takeSent();
    EXPECT_EQ(rig.pulse(0.0f, 1.0f)[3], 1.0f) << "a reset starts step 0, whose gate rises on its pulse";
    EXPECT_EQ(rig.core().step, 0);
    EXPECT_EQ(rig.takeSent().size(), 16u + 1u) << "a reset shows every step, then the light of step 0";
}

} // namespace
} // namespace qel::test
