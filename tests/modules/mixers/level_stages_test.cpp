// The record-style level stages: summing mixers, square-law panel gains, the ranged linear gain,
// the channel gains and the VCA, each driven through its record.
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modules/mixers/gain.h"
#include "modules/mixers/gain2.h"
#include "modules/mixers/gain3.h"
#include "modules/mixers/gain4.h"
#include "modules/controls/knob.h"
#include "modules/mixers/lin_gain.h"
#include "modules/mixers/plus.h"
#include "modules/mixers/vca.h"
#include "modules/mixers/volume.h"
#include "support/realtime_watch.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::ControlRig;

constexpr float kOffset = 1e-22f;

TEST(LevelStages, FactoriesBuildTheirRecordsAndRefuseBrokenLines)
{
    struct Row {
        ModuleFactory factory;
        const char* line;
        const char* typeName; // null: refused
        int inputs;
        int outputs;
    };
    const Row rows[] = {
        {create_plus, "44100 1024 3 mix", "plus", 3, 1},
        {create_plus, "44100 1024 32 voices", "plus", 32, 1},
        {create_plus, "44100 1024 0 mix", nullptr, 0, 0},
        {create_plus, "44100 1024 4097 mix", nullptr, 0, 0},
        {create_plus, "44100 1024 mix", nullptr, 0, 0},
        {create_volume, "44100 1024 0.5 0 vol", "volume", 1, 1},
        {create_volume, "44100 1024 0.5 vol", "volume", 1, 1},
        {create_volume, "44100 1024 vol", nullptr, 0, 0},
        {create_knob, "44100 1024 0.5 k", "knob", 1, 1},
        {create_lin_gain, "44100 1024 0 10 lin", "lin_gain", 1, 1},
        {create_lin_gain, "44100 1024 0 lin", nullptr, 0, 0},
        {create_gain, "44100 1024 g", "gain", 1, 1},
        {create_gain, "44100 1024 7 g", "gain", 1, 1},
        {create_gain2, "44100 1024 g", "gain2", 2, 2},
        {create_gain3, "44100 1024 g", "gain3", 3, 3},
        {create_gain4, "44100 1024 1 g", "gain4", 4, 4},
        {create_gain, "0 1024 g", nullptr, 0, 0},
        {create_vca, "44100 1024 amp", "vca", 2, 1},
        {create_vca, "-1 1024 amp", nullptr, 0, 0},
        {create_vca, "", nullptr, 0, 0},
    };
    for (const Row& row : rows) {
        clearEngineDiagnostic();
        CModule* record = row.factory(row.line);
        if (!row.typeName) {
            EXPECT_EQ(record, nullptr) << row.line;
            EXPECT_NE(std::string(engineDiagnostic()).find("can't create module"), std::string::npos) << row.line;
            continue;
        }
        ASSERT_NE(record, nullptr) << row.line;
        EXPECT_STREQ(record->typeName, row.typeName) << row.line;
        EXPECT_EQ(record->inputCount, row.inputs) << row.line;
        EXPECT_EQ(record->outputCount, row.outputs) << row.line;
        const std::string line = row.line;
        EXPECT_STREQ(record->instanceName, line.substr(line.rfind(' ') + 1).c_str()) << row.line;
        freeModuleRecord(record);
    }
}

TEST(LevelStages, MixersSumTheirInputsInOrderWithTheDenormalOffset)
{
    ControlRig mix(create_plus, "44100 1024 3 mix3");
    const std::vector<float> sum = mix.hold({0.1f, 0.2f, 0.3f}, 600)[0];
    const float expected = ((0.1f + kOffset) + 0.2f) + 0.3f;
    for (float s : sum)
        ASSERT_EQ(s, expected);
    EXPECT_NEAR(expected, 0.6f, 1e-7f);

    // One sample at a time the sum carries no offset.
    mix.in(1)[0] = 0.0f;
    mix.in(2)[0] = 0.0f;
    mix.in(3)[0] = 0.0f;
    mix.record->tick(mix.record);
    EXPECT_EQ(mix.out(1)[0], 0.0f);

    // A poly mixer of many voices: each voice's own signal reaches the sum.
    ControlRig voices(create_plus, "44100 1024 24 polymixer");
    std::vector<std::vector<float>> signals;
    for (int k = 0; k < 24; ++k)
        signals.emplace_back(300, static_cast<float>(1 << (k % 12)));
    const std::vector<float> all = voices.play(signals, {256, 44})[0];
    for (float s : all)
        ASSERT_EQ(s, 2.0f * 4095.0f);

    // Silent inputs give the offset alone; messages and state text change nothing.
    ControlRig quiet(create_plus, "44100 1024 2 mix2");
    EXPECT_EQ(quiet.send(1, kMessagePosition, 100), 0);
    EXPECT_EQ(quiet.save(), "");
    EXPECT_EQ(quiet.load(" level 3 }rest"), "rest");
    EXPECT_EQ(quiet.hold({0.0f, 0.0f}, 4)[0], std::vector<float>(4, kOffset));
}

TEST(LevelStages, VcaMultipliesItsInputs)
{
    ControlRig vca(create_vca, "44100 1024 amp");
    const std::vector<float> signal = {0.5f, -0.25f, 1.0f, 0.0f};
    const std::vector<float> control = {2.0f, 0.5f, 0.0f, 1.0f};
    const std::vector<float> out = vca.play({signal, control})[0];
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], signal[i] * control[i] + kOffset) << i;
    // An unconnected control reads zeros: only the offset is left.
    EXPECT_EQ(vca.hold({0.7f, 0.0f}, 3)[0], std::vector<float>(3, kOffset));
    vca.in(1)[0] = 0.5f;
    vca.in(2)[0] = 3.0f;
    vca.record->tick(vca.record);
    EXPECT_EQ(vca.out(1)[0], 1.5f);
    EXPECT_EQ(vca.save(), "");
}

// The gain a stage applies on each of n samples of a constant input of 1 (offset removed).
std::vector<float> gainsOf(ControlRig& rig, int n, int channel = 1)
{
    std::vector<float> levels(rig.record->inputCount, 1.0f);
    std::vector<float> out = rig.hold(levels, static_cast<std::size_t>(n))[channel - 1];
    for (float& s : out)
        s -= kOffset;
    return out;
}

TEST(LevelStages, ChannelGainRampsOverTwoHundredFiftySamplesAndAnswersItsPosition)
{
    ControlRig gain(create_gain, "44100 1024 g");
    // Silent until the first message.
    EXPECT_EQ(gain.hold({1.0f}, 3)[0], std::vector<float>(3, kOffset));

    gain.send(1, kMessagePosition, 127);
    const std::vector<float> up = gainsOf(gain, 300);
    EXPECT_FLOAT_EQ(up[0], 2.0f / 250.0f);
    EXPECT_LT(up[248], 2.0f);
    EXPECT_EQ(up[249], 2.0f); // the last step lands on the target
    EXPECT_EQ(up[299], 2.0f);
    int answer = -1;
    EXPECT_EQ(gain.panel(1, &answer).value.i, 127);
    EXPECT_EQ(answer, 0);

    gain.send(2, kMessagePosition, 0); // unity
    const std::vector<float> down = gainsOf(gain, 250);
    EXPECT_NEAR(down[124], 1.5f, 1e-5f);
    EXPECT_EQ(down[249], 1.0f);
    EXPECT_EQ(gain.panel(1).value.i, 90);

    // A fractional position squares too; a position message of kind 7 counts as 0.
    gain.send(1, kMessagePositionFloat, 63.5f);
    gain.record->reset(gain.record);
    EXPECT_FLOAT_EQ(gainsOf(gain, 1)[0], 63.5f * 63.5f * 0.00012400025f);
    gain.send(1, kMessageValue, 127);
    gain.record->reset(gain.record);
    EXPECT_EQ(gainsOf(gain, 1)[0], 0.0f);

    // Ids past the channel count are neither handled nor answered.
    gain.send(3, kMessagePosition, 127);
    EXPECT_EQ(gainsOf(gain, 1)[0], 0.0f);
    for (int id : {2, 3, 0}) {
        gain.panel(id, &answer);
        EXPECT_EQ(answer, 1) << id;
    }
}

TEST(LevelStages, WideChannelGainsKeepTheirChannelsApart)
{
    ControlRig gains(create_gain4, "44100 1024 g");
    gains.send(1, kMessagePosition, 127);
    gains.send(4, kMessagePosition, 0);
    gains.send(5, kMessagePosition, 64);
    gains.send(9, kMessagePosition, 127); // no fifth channel
    const std::vector<std::vector<float>> out = gains.hold({1.0f, 1.0f, 1.0f, 1.0f}, 260);
    EXPECT_EQ(out[0][259], 2.0f + kOffset);
    EXPECT_EQ(out[1][259], 1.0f + kOffset);
    EXPECT_EQ(out[2][259], 64.0f * 64.0f * 0.00012400025f + kOffset);
    EXPECT_EQ(out[3][259], kOffset);
    EXPECT_EQ(gains.panel(3).value.i, 90);
    EXPECT_EQ(gains.panel(5).value.i, 64);
    EXPECT_EQ(gains.save("  "), "  amplitude    2\n"
                                "  amplitude2   1\n"
                                "  amplitude3   0.507905\n"
                                "  amplitude4   0\n");
    // A synth reset leaves the wider types' ramps alone.
    gains.send(1, kMessagePosition, 0);
    gains.record->reset(gains.record);
    EXPECT_FLOAT_EQ(gainsOf(gains, 1)[0], 2.0f - 2.0f / 250.0f);
}

TEST(LevelStages, ChannelGainStateLoadsInBothForms)
{
    struct Row {
        ModuleFactory factory;
        const char* text;
        std::vector<float> firstGains; // each channel's gain on the first sample after the load
        int laterRamp;                 // samples a message then takes to move channel 1
    };
    const Row rows[] = {
        // Named: each channel lands at once; later changes of a loaded channel take 4000 samples
        // in the wider types and 250 in "gain".
        {create_gain, " amplitude 1.5 }", {1.5f}, 250},
        {create_gain2, " amplitude 1.5 amplitude2 0.5 amplitude3 9 }", {1.5f, 0.5f}, 4000},
        {create_gain3, " amplitude2 0.5 other 4 }", {0.0f, 0.5f, 0.0f}, 250},
        // Unnamed: numbers in groups of one per channel, ramping, the last group winning.
        {create_gain2, " 1 0.5 }", {1.0f / 250.0f, 0.5f / 250.0f}, 250},
        {create_gain2, " 9 9 0.5 }", {0.5f / 250.0f, 9.0f / 250.0f}, 250},
    };
    for (const Row& row : rows) {
        ControlRig gains(row.factory, "44100 1024 g");
        EXPECT_EQ(gains.load(row.text), "") << row.text;
        const int channels = gains.record->inputCount;
        std::vector<std::pair<int, int>> reported;
        for (int j = 0; j < channels; ++j)
            reported.emplace_back(2 * j + 1, gains.panel(2 * j + 1).value.i);
        EXPECT_EQ(gains.writer.ints(), reported) << row.text;
        for (int j = 0; j < channels; ++j) {
            ControlRig copy(row.factory, "44100 1024 g");
            copy.load(row.text);
            EXPECT_FLOAT_EQ(gainsOf(copy, 1, j + 1)[0], row.firstGains[j]) << row.text << " channel " << j + 1;
        }
        gains.record->reset(gains.record);
        gainsOf(gains, 4000);
        gains.send(1, kMessagePosition, 127);
        const std::vector<float> rise = gainsOf(gains, row.laterRamp);
        EXPECT_NE(rise[row.laterRamp - 2], 2.0f) << row.text;
        EXPECT_EQ(rise[row.laterRamp - 1], 2.0f) << row.text;
    }
}

TEST(LevelStages, VolumeStartsOnItsLineAmplitudeAndRampsToNewPositions)
{
    ControlRig volume(create_volume, "44100 1024 1 vol");
    EXPECT_EQ(gainsOf(volume, 2), std::vector<float>(2, 1.0f)); // no ramp from 0

    volume.send(1, kMessagePosition, 64);
    const std::vector<float> half = gainsOf(volume, 250);
    EXPECT_FLOAT_EQ(half[0], 1.0f - 0.5f / 250.0f);
    EXPECT_EQ(half[249], 0.5f);
    EXPECT_EQ(volume.save(), "     amplitude 0.5\n");
    EXPECT_EQ(volume.panel(1).value.f, 64.0f);

    // Unity for now, while the panel and the saved state keep the amplitude.
    volume.writer.clear();
    volume.send(2, kMessagePosition, 1);
    EXPECT_EQ(gainsOf(volume, 250)[249], 1.0f);
    EXPECT_EQ(volume.save(), "     amplitude 0.5\n");
    ASSERT_EQ(volume.writer.count, 1);
    EXPECT_EQ(volume.writer.messages[0].parameterId, 1);
    EXPECT_EQ(volume.writer.messages[0].value.f, 64.0f);

    // A fractional position follows the square law: 2 · (v / 127)².
    volume.send(1, kMessagePositionFloat, 127.0f);
    volume.record->reset(volume.record);
    EXPECT_EQ(gainsOf(volume, 1)[0], 2.0f);

    // State text jumps; a message afterwards ramps again.
    volume.load(" amplitude 0.25 }");
    EXPECT_EQ(gainsOf(volume, 1)[0], 0.25f);
    volume.send(1, kMessagePosition, 0);
    EXPECT_FLOAT_EQ(gainsOf(volume, 1)[0], 0.25f - 0.25f / 250.0f);

    // Knob and the two-integer line behave alike.
    ControlRig knob(create_knob, "44100 1024 0.5 0 k");
    EXPECT_EQ(gainsOf(knob, 1)[0], 0.5f);
    EXPECT_EQ(knob.hold({0.0f}, 1)[0][0], kOffset);
}

TEST(LevelStages, LinearGainMapsPositionsOntoItsRange)
{
    ControlRig lin(create_lin_gain, "44100 1024 0 10 lin");
    // Silent until the first message, and without an offset.
    EXPECT_EQ(lin.hold({1.0f}, 2)[0], std::vector<float>(2, 0.0f));

    lin.send(1, kMessagePosition, 127);
    const std::vector<float> up = lin.hold({1.0f}, 250)[0];
    EXPECT_FLOAT_EQ(up[0], 10.0f / 250.0f);
    EXPECT_EQ(up[249], 10.0f);
    EXPECT_EQ(lin.panel(1).value.i, 127);

    lin.send(2, kMessagePosition, 127);
    lin.send(3, kMessagePositionFloat, 63.5f);
    EXPECT_EQ(lin.panel(2).value.i, 127);
    EXPECT_EQ(lin.panel(3).value.i, 63);
    int answer = 0;
    lin.panel(4, &answer);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(lin.save(""), " gain         10\n"
                            " ratio        1\n"
                            " granularity  0.5\n");

    // Loading ramps towards the saved gain and reports the position again.
    lin.writer.clear();
    lin.load(" gain 5 ratio 0.25 granularity 0.125 }");
    EXPECT_EQ(lin.writer.ints(), (std::vector<std::pair<int, int>>{{1, 63}})); // 63.5 + 0.4, truncated
    EXPECT_FLOAT_EQ(lin.hold({1.0f}, 1)[0][0], 10.0f - 5.0f / 250.0f);
    EXPECT_EQ(lin.panel(2).value.i, 32);
    lin.load(" amplitude 2.5 }");
    lin.record->reset(lin.record);
    EXPECT_EQ(lin.hold({1.0f}, 1)[0][0], 2.5f);

    // A range of its own: -6 .. 6 puts the middle position near 0.
    ControlRig ranged(create_lin_gain, "44100 1024 -6 6 lin");
    ranged.send(1, kMessagePosition, 0);
    ranged.record->reset(ranged.record);
    EXPECT_EQ(ranged.hold({1.0f}, 1)[0][0], -6.0f);
    EXPECT_EQ(ranged.panel(1).value.i, 0);

    // A range of zero width has no position to answer; it answers 0 rather than an undefined one.
    ControlRig flat(create_lin_gain, "44100 1024 3 3 lin");
    flat.send(1, kMessagePosition, 100);
    EXPECT_EQ(flat.panel(1).value.i, 0);
}

TEST(LevelStages, BlocksTicksAndMessagesAllocateNothing)
{
    struct Row {
        ModuleFactory factory;
        const char* line;
    };
    const Row rows[] = {
        {create_plus, "44100 1024 8 mix"}, {create_volume, "44100 1024 1 vol"},
        {create_knob, "44100 1024 1 k"},   {create_lin_gain, "44100 1024 0 4 lin"},
        {create_gain, "44100 1024 g"},     {create_gain4, "44100 1024 g"},
        {create_vca, "44100 1024 amp"},
    };
    for (const Row& row : rows) {
        ControlRig rig(row.factory, row.line);
        test::RealtimeWatch watch;
        for (int id = 1; id <= 9; ++id) {
            rig.send(id, kMessagePosition, 100);
            rig.send(id, kMessagePositionFloat, 30.5f);
        }
        rig.record->processBlock(rig.record, 512);
        rig.record->processBlock(rig.record, 488);
        rig.record->tick(rig.record);
        rig.record->reset(rig.record);
        ParameterMessage reply;
        for (int id = 1; id <= 9; ++id)
            rig.record->getParameterValue(rig.record, id, &reply);
        EXPECT_EQ(watch.counts().allocations, 0) << row.line;
        EXPECT_EQ(watch.counts().locks, 0) << row.line;
    }
}

} // namespace
} // namespace qel
