// Click-free switches "on_off" to "on_off4": ramps, bit-exact pass-through, panel and lamp ids,
// saved lines and the named and value-only loads.
#include "modules/controls/click_free_switch.h"
#include "modules/controls/on_off.h"
#include "modules/controls/on_off2.h"
#include "modules/controls/on_off3.h"
#include "modules/controls/on_off4.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ControlRig;

struct SwitchType {
    const char* name;
    ModuleFactory factory;
    int channels;
    // The lamp ids follow the controls; for on_off3 they start at 5, so id 4 goes unanswered.
    std::vector<int> lamps;    // channel k's lamp id
    std::set<int> answeredIds; // ids the panel-value callback answers
};

// Control ids 1..channels switch channels, and the lamps follow them. For on_off3 the answered ids
// are 1–3 and 5–7.
const SwitchType kTypes[] = {
    {"on_off", create_on_off, 1, {2}, {1, 2}},
    {"on_off2", create_on_off2, 2, {3, 4}, {1, 2, 3, 4}},
    {"on_off3", create_on_off3, 3, {5, 6, 7}, {1, 2, 3, 5, 6, 7}},
    {"on_off4", create_on_off4, 4, {5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
};

// The bit pattern is copied out with memcpy, so the check below also covers −0 and NaN.
uint32_t bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Varied samples, with a negative zero and a NaN where the ramp is over.
std::vector<float> testSignal(std::size_t n)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = 3.0f * static_cast<float>(std::sin(0.013 * static_cast<double>(i))) + 0.2f;
    // The special values sit past sample 4000, where the ramp has ended and the output must equal
    // the input bit for bit.
    x[4100] = -0.0f;
    x[4200] = std::numeric_limits<float>::quiet_NaN();
    x[4300] = 1e-30f;
    return x;
}

TEST(ClickFreeSwitch, SwitchingOnRampsOver4000SamplesThenCopiesBitForBit)
{
    const std::size_t length = 4608;
    const std::vector<float> x = testSignal(length);
    for (const SwitchType& type : kTypes) {
        SCOPED_TRACE(type.name);
        ControlRig rig(type.factory, "44100 1024 sw");
        ASSERT_EQ(rig.record->inputCount, type.channels);
        ASSERT_EQ(rig.record->outputCount, type.channels);
        // The last channel only: input k feeds output k, and the others stay switched off.
        rig.send(type.channels, kMessagePosition, 1.0f);
        const std::vector<std::vector<float>> out = rig.play(std::vector<std::vector<float>>(type.channels, x));
        const std::vector<float>& on = out[type.channels - 1];
        // Sample i from 0 is scaled by (i + 1)/4000, so the first sample is x[0]/4000 exactly.
        EXPECT_EQ(on[0], x[0] * (1.0f / 4000.0f));
        for (std::size_t i = 0; i < 4000; ++i) {
            const double gain = static_cast<double>(i + 1) / 4000.0;
            ASSERT_NEAR(on[i], x[i] * gain, 1e-4 * std::fabs(x[i]) + 1e-7) << "ramp sample " << i + 1;
        }
        // The gain reaches exactly 1 at sample 3999, and from there the input is copied unchanged.
        for (std::size_t i = 3999; i < length; ++i)
            ASSERT_EQ(bits(on[i]), bits(x[i])) << "sample " << i;
        // Channels that were never switched on output zeros throughout.
        for (int k = 0; k + 1 < type.channels; ++k)
            EXPECT_EQ(out[k], std::vector<float>(length, 0.0f)) << "channel " << k + 1;
    }
}

TEST(ClickFreeSwitch, ASecondMessageRampsFromTheCurrentGainOverAFullRamp)
{
    struct Case {
        const char* name;
        int kind;
        float value;
        float target;
    } cases[] = {
        {"off", kMessagePosition, 0.0f, 0.0f},
        {"fractional position below 1 is off", kMessagePositionFloat, 0.7f, 0.0f},
        {"fractional position 1.5 is on", kMessagePositionFloat, 1.5f, 1.0f},
        {"other kinds are off", kMessageValue, 1.0f, 0.0f},
        {"on again restarts from the current gain", kMessagePosition, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig(create_on_off, "44100 1024 sw");
        rig.send(1, kMessagePosition, 1.0f);
        // After 1000 samples of a 4000-sample ramp, the gain is 0.25.
        const float start = rig.hold({1.0f}, 1000)[0].back();
        ASSERT_NEAR(start, 0.25f, 1e-5f);
        rig.send(1, c.kind, c.value);
        // A new message mid-ramp starts a fresh 4000-sample ramp from the current gain. Sample j
        // is start + j·(target − start)/4000. Switching on again therefore takes 4000 samples, not
        // the 3000 left on the first ramp.
        const std::vector<float> out = rig.hold({1.0f}, 4100)[0];
        for (std::size_t j = 1; j < 4000; ++j)
            ASSERT_NEAR(out[j - 1], start + static_cast<double>(j) * (c.target - start) / 4000.0, 1e-4) << j;
        EXPECT_EQ(out[3999], c.target);
        EXPECT_EQ(out.back(), c.target);
    }

    // Fully on: switching on again starts no ramp.
    ControlRig rig(create_on_off, "44100 1024 sw");
    rig.send(1, kMessagePosition, 1.0f);
    rig.hold({1.0f}, 4000);
    rig.send(1, kMessagePosition, 1.0f);
    // At full gain a repeated "on" starts no ramp, so the input passes unscaled at once.
    EXPECT_EQ(rig.hold({0.3f}, 1)[0][0], 0.3f);
    EXPECT_FALSE(clickFreeSwitchData(rig.record)->channels[0].isRamping());
}

TEST(ClickFreeSwitch, PanelIdsAndLampsOfEachType)
{
    for (const SwitchType& type : kTypes) {
        SCOPED_TRACE(type.name);
        ControlRig rig(type.factory, "44100 1024 sw");
        // Each channel's switch-on must report exactly its lamp id with value 1.
        rig.record->saved = 0; // lamps of a switched channel are reported all the same
        for (int k = 1; k <= type.channels; ++k) {
            rig.writer.clear();
            rig.send(k, kMessagePosition, 1.0f);
            ASSERT_EQ(rig.writer.ints().size(), 1u);
            EXPECT_EQ(rig.writer.ints()[0], std::make_pair(type.lamps[k - 1], 1));
            for (int id = 0; id <= 10; ++id) {
                int answer = -1;
                const ParameterMessage reply = rig.panel(id, &answer);
                const bool answered = type.answeredIds.count(id) != 0;
                EXPECT_EQ(answer, answered ? 0 : 1) << "id " << id;
                if (!answered)
                    continue;
                // Ids up to the channel count are controls; lamp ids are mapped back to channels
                // starting at lamps[0]. For on_off3, lamp 5 is channel 1.
                const int channel = id <= type.channels ? id : id - type.lamps[0] + 1;
                EXPECT_EQ(reply.kind, kMessagePosition);
                EXPECT_EQ(reply.parameterId, id);
                EXPECT_EQ(reply.moduleId, 601);
                // Channels 1..k were switched on by this and earlier iterations, so both their
                // control and their lamp read 1.
                EXPECT_EQ(reply.value.i, channel <= k ? 1 : 0) << "id " << id;
            }
        }
        rig.writer.clear();
        rig.send(type.channels + 1, kMessagePosition, 1.0f);
        rig.send(0, kMessagePosition, 1.0f);
        // Messages to ids 0 and channels + 1 report nothing.
        EXPECT_EQ(rig.writer.count, 0);
        // The panel answers the target, so a channel reads off as soon as it starts ramping down.
        rig.send(1, kMessagePosition, 0.0f);
        EXPECT_EQ(rig.panel(1).value.i, 0);
        EXPECT_EQ(rig.panel(type.lamps[0]).value.i, 0);
    }
}

TEST(ClickFreeSwitch, SavedLinesHaveEachTypesKeyWidth)
{
    struct Case {
        ModuleFactory factory;
        int switchedOn;
        const char* text;
    } cases[] = {
        {create_on_off, 1, "   on_off       1\n"},
        {create_on_off2, 2, "  on_off      0\n  on_off2     1\n"},
        {create_on_off3, 1, "  on_off      1\n  on_off2     0\n  on_off3     0\n"},
        {create_on_off4, 3, "  on_off      0\n  on_off2     0\n  on_off3     1\n  on_off4     0\n"},
    };
    for (const Case& c : cases) {
        ControlRig rig(c.factory, "44100 1024 sw");
        rig.send(c.switchedOn, kMessagePosition, 1.0f);
        // A single-channel switch pads its key one column wider and adds one more leading space
        // than the multi-channel types.
        EXPECT_EQ(rig.save("  "), c.text);
    }
}

// Named entries set the gain directly. Value lists ramp to nonzero targets on on_off3 and on_off4
// but jump on on_off2, and on_off ignores a bare value. A zero target is listed as a jump because
// the gain is already 0.
TEST(ClickFreeSwitch, NamedLoadsJumpAndValueListsRampOnOff3AndOnOff4)
{
    enum Kind { kJump, kRamp };
    struct Channel {
        Kind kind;
        float target;
    };
    struct Case {
        const char* name;
        const SwitchType& type;
        const char* block;
        std::vector<Channel> channels;
    } cases[] = {
        {"on_off named", kTypes[0], " on_off 1\n}", {{kJump, 1.0f}}},
        {"on_off has no value list", kTypes[0], "1 }", {{kJump, 0.0f}}},
        {"on_off2 value list jumps", kTypes[1], "1 0\n}", {{kJump, 1.0f}, {kJump, 0.0f}}},
        {"on_off2 named", kTypes[1], " on_off 0 on_off2 1 on_off3 1 }", {{kJump, 0.0f}, {kJump, 1.0f}}},
        {"on_off3 value list ramps", kTypes[2], "1 0 1 }", {{kRamp, 1.0f}, {kJump, 0.0f}, {kRamp, 1.0f}}},
        {"on_off3 named", kTypes[2], " on_off3 1 }", {{kJump, 0.0f}, {kJump, 0.0f}, {kJump, 1.0f}}},
        {"on_off4 value list ramps, extra values ignored", kTypes[3], "0 1 1 0.5 1 }",
         {{kJump, 0.0f}, {kRamp, 1.0f}, {kRamp, 1.0f}, {kRamp, 0.5f}}},
        {"on_off4 named, unknown names skipped", kTypes[3], " on_off4 0.05 on_off5 1 foo 2 on_off 1 }",
         {{kJump, 1.0f}, {kJump, 0.0f}, {kJump, 0.0f}, {kJump, 0.05f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig(c.type.factory, "44100 1024 sw");
        // Load must consume the block through its closing brace and return what follows.
        EXPECT_EQ(rig.load(std::string(c.block) + " after"), " after");
        std::vector<int> reported;
        for (const auto& [id, value] : rig.writer.ints())
            reported.push_back(id);
        // After any load, every answered id is reported once, in ascending order.
        EXPECT_EQ(reported, std::vector<int>(c.type.answeredIds.begin(), c.type.answeredIds.end()));

        const std::vector<std::vector<float>> out = rig.hold(std::vector<float>(c.type.channels, 1.0f), 4100);
        for (int k = 0; k < c.type.channels; ++k) {
            SCOPED_TRACE(k + 1);
            const Channel& expected = c.channels[k];
            if (expected.kind == kRamp) {
                // A ramped channel starts at target/4000 and reaches the target exactly at sample
                // 3999.
                EXPECT_EQ(out[k][0], expected.target / 4000.0f);
                EXPECT_EQ(out[k][3999], expected.target);
            } else {
                // A loaded gain below 0.1 silences; any other passes the input unscaled.
                EXPECT_EQ(out[k][0], expected.target < 0.1f ? 0.0f : 1.0f);
            }
            // Once the ramp is over, the same rule holds for a ramped gain.
            EXPECT_EQ(out[k][4099], expected.target < 0.1f ? 0.0f : 1.0f);
            // The stored target is the loaded value even when it is as small as 0.05.
            EXPECT_FLOAT_EQ(clickFreeSwitchData(rig.record)->channels[k].target, expected.target);
        }
    }
}

TEST(ClickFreeSwitch, OneSampleCallbackStepsTheRampForSampleZero)
{
    // Only channel 2 is switched on, so channel 1 must write 0 over the 9 preset in its slot.
    ControlRig rig(create_on_off2, "44100 1024 sw");
    rig.send(2, kMessagePosition, 1.0f);
    rig.in(1)[0] = 2.0f;
    rig.in(2)[0] = 2.0f;
    rig.out(1)[0] = 9.0f;
    rig.record->tick(rig.record);
    EXPECT_EQ(rig.out(1)[0], 0.0f);
    // Each tick advances the ramp by one step, so the second tick scales the input 2 by 2/4000.
    EXPECT_EQ(rig.out(2)[0], 2.0f / 4000.0f);
    rig.record->tick(rig.record);
    EXPECT_EQ(rig.out(2)[0], 2.0f * (2.0f / 4000.0f));
    // Setting the sample rate stores it as a float.
    rig.record->setSampleRate(rig.record, 48000);
    EXPECT_EQ(clickFreeSwitchData(rig.record)->sampleRate, 48000.0f);
}

} // namespace
} // namespace qel
