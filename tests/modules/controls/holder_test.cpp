// "holder": recording around the trigger, the looped window with its gap, trigger modes and
// thresholds, controls, panel values, lamps and state text.
#include "modules/controls/holder.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ControlRig;

// The signal sample i is i itself, so every played sample names the input sample it came from.
std::vector<float> indices(std::size_t from, std::size_t n)
{
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<float>(from + i);
    return s;
}

// Every pass of the loop ends with these 32 samples: 8 zeros, 8 ones, then 16 zeros.
const std::vector<float> kGap = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(Holder, RecordsAroundTheTriggerAndLoopsTheWindowWithItsGap)
{
    ControlRig rig(create_holder, "44100 1024 loop");
    const HolderData& d = *holderData(rig.record);
    // The default length of 0.01 s is 441 samples at 44100. The window therefore spans buffer
    // indices 512 to 953 inclusive, which is 442 samples.
    EXPECT_EQ(d.loopStart, 512);
    EXPECT_EQ(d.loopEnd, 953);

    const std::size_t trigger = 600;
    // This plays 600 samples of history, with input 1 as the trigger held at 0 and input 2 as the
    // signal carrying each sample's own index.
    rig.play({std::vector<float>(trigger, 0.0f), indices(0, trigger)});
    rig.writer.clear();
    rig.send(2, kMessagePosition, 1.0f); // arm
    rig.send(3, kMessagePosition, 1.0f); // manual trigger: the next sample
    // Panel id 2 reads 1 while the module is armed.
    EXPECT_EQ(rig.panel(2).value.i, 1);

    // The trigger sample and the 4096 recorded ones leave the output as it was.
    std::fill_n(rig.out(1), 512, 7.0f);
    // The 4097 samples are the trigger sample plus the 4096 recorded after it; the signal
    // continues the indices from 600.
    const std::vector<float> recording = rig.play({std::vector<float>(4097, 0.0f), indices(trigger, 4097)})[0];
    EXPECT_EQ(recording, std::vector<float>(4097, 7.0f));
    // Buffer index i holds input sample trigger − 510 + i. The trigger sample 600 lands at index
    // 510, index 0 holds 90, and index 4095 holds 4185.
    EXPECT_EQ(d.loop[510], static_cast<float>(trigger));
    EXPECT_EQ(d.loop[0], static_cast<float>(trigger - 510));
    EXPECT_EQ(d.loop[4095], static_cast<float>(trigger + 4095 - 510));
    // The reports arrive in this order: control 3 goes on, the armed lamp goes off, then control 3
    // goes back to 0. After that, panel id 2 reads not armed.
    EXPECT_EQ(rig.writer.ints(), (std::vector<std::pair<int, int>>{{3, 1}, {2, 0}, {3, 0}}));
    EXPECT_EQ(rig.panel(2).value.i, 0);

    // Each pass: 442 samples from two after the trigger on, then the 32-sample gap.
    const std::vector<float> played = rig.play({std::vector<float>(3 * 474, 0.0f), indices(0, 3 * 474)})[0];
    std::vector<float> pass = indices(trigger + 2, 442);
    pass.insert(pass.end(), kGap.begin(), kGap.end());
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(std::vector<float>(played.begin() + p * 474, played.begin() + (p + 1) * 474), pass) << "pass " << p;
}

TEST(Holder, TriggerEdgesCompareInDoublePrecision)
{
    struct Case {
        const char* name;
        float modeControl; // 2 rising, 1 falling
        float before;
        float now;
        bool fires;
    } cases[] = {
        {"rising onto 0.1f (above the double 0.1)", 2, 0.09f, 0.1f, true},
        {"rising from 0.1f", 2, 0.1f, 0.11f, false},
        {"rising from 0", 2, 0.0f, 0.2f, true},
        {"staying high", 2, 0.2f, 0.3f, false},
        {"falling from 0.1f", 1, 0.1f, 0.09f, true},
        {"falling onto 0.1f", 1, 0.11f, 0.1f, false},
        {"falling from high", 1, 0.5f, 0.0f, true},
        {"staying low", 1, 0.0f, 0.05f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig(create_holder, "44100 1024 loop");
        rig.send(1, kMessagePosition, c.modeControl);
        // While the module is not armed, this sample only becomes the previous level for the next
        // edge test.
        rig.play({{c.before}, {0.0f}}); // not armed yet: only remembered
        rig.send(2, kMessagePosition, 1.0f);
        rig.writer.clear();
        rig.play({{c.now}, {0.0f}});
        EXPECT_EQ(holderData(rig.record)->playState, c.fires ? kHolderRecording : kHolderPlaying);
        // A firing edge reports exactly two values; no edge reports none.
        EXPECT_EQ(rig.writer.count, c.fires ? 2 : 0);
    }
}

TEST(Holder, ManualTriggerNeedsArmingFirst)
{
    struct Case {
        const char* name;
        std::vector<int> controls; // sent in order before one sample
        bool records;
    } cases[] = {
        {"arm, then trigger", {2, 3}, true},
        {"trigger, then arm (arming clears the trigger)", {3, 2}, false},
        {"trigger without arming", {3}, false},
        {"arm, then choose manual mode again (disarms)", {2, 3, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig(create_holder, "44100 1024 loop");
        for (int id : c.controls)
            rig.send(id, kMessagePosition, id == 1 ? 0.0f : 1.0f);
        rig.play({{0.0f}, {0.0f}});
        EXPECT_EQ(holderData(rig.record)->playState, c.records ? kHolderRecording : kHolderPlaying);
    }

    // A rising edge does not fire in manual mode, nor a manual trigger in edge mode.
    ControlRig rig(create_holder, "44100 1024 loop");
    rig.send(2, kMessagePosition, 1.0f);
    // Manual mode is the default, so the rise from 0 to 1 here captures nothing even though the
    // module is armed.
    rig.play({{0.0f, 1.0f}, {0.0f, 0.0f}});
    EXPECT_EQ(holderData(rig.record)->playState, kHolderPlaying);
    rig.send(1, kMessagePosition, 2.0f);
    rig.send(2, kMessagePosition, 1.0f);
    rig.send(3, kMessagePosition, 1.0f);
    // The previous level is already 1, so this sample has no edge. The manual trigger is ignored
    // in rising-edge mode.
    rig.play({{1.0f}, {0.0f}});
    EXPECT_EQ(holderData(rig.record)->playState, kHolderPlaying);
}

TEST(Holder, TriggerModeControlAndItsPanelValueRoundTrip)
{
    struct Case {
        float value;
        int mode;
        int panel;
    } cases[] = {{2, kHolderRising, 2}, {1, kHolderFalling, 1}, {0, kHolderManual, 0}, {5, kHolderManual, 0}};
    ControlRig rig(create_holder, "44100 1024 loop");
    rig.record->saved = 0;
    // This starts in falling mode, so every case begins by switching away from a mode other than
    // its own.
    rig.send(1, kMessagePosition, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        rig.send(2, kMessagePosition, 1.0f);
        rig.writer.clear();
        rig.send(1, kMessagePositionFloat, c.value);
        // The armed lamp goes out whatever the value, even for a record outside the saved state.
        EXPECT_EQ(rig.writer.ints(), (std::vector<std::pair<int, int>>{{2, 0}}));
        EXPECT_EQ(holderData(rig.record)->triggerMode, c.mode);
        EXPECT_EQ(holderData(rig.record)->armState, c.value == 5 ? kHolderArmed : kHolderNotArmed);
        const int panel = rig.panel(1).value.i;
        EXPECT_EQ(panel, c.panel);
        // Sending the panel value back as a position must select the same mode again.
        rig.send(1, kMessagePosition, static_cast<float>(panel));
        EXPECT_EQ(holderData(rig.record)->triggerMode, c.mode);
    }
}

TEST(Holder, LengthAndOffsetControlsSetTheLoopBounds)
{
    struct Case {
        int id;
        float value;
        float length, offset;
        int loopStart, loopEnd;
    } cases[] = {
        {4, 0, 0.003162f, 0.0f, 512, 651},
        {4, 127, 0.09734f, 0.0f, 512, 4095},
        {4, 64, 0.017783f, 0.0f, 512, 1296},
        {5, 0, 0.017783f, -0.01f, 71, 855},
        {5, 127, 0.017783f, 0.01f, 953, 1737},
        {5, 64, 0.017783f, 0.0000787f, 515, 1299},
    };
    ControlRig rig(create_holder, "44100 1024 loop");
    const HolderData& d = *holderData(rig.record);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.id << " at " << c.value);
        rig.send(c.id, kMessagePosition, c.value);
        EXPECT_NEAR(d.length, c.length, 0.0001f);
        EXPECT_NEAR(d.offset, c.offset, 0.000001f);
        EXPECT_EQ(d.loopStart, c.loopStart);
        EXPECT_EQ(d.loopEnd, c.loopEnd);
        EXPECT_EQ(rig.panel(c.id).value.i, static_cast<int>(c.value));
    }
    // Ids 0, 3 and 6 are not answered (answer 1) and read 0.
    for (int id : {0, 3, 6}) {
        int answer = -1;
        EXPECT_EQ(rig.panel(id, &answer).value.i, 0);
        EXPECT_EQ(answer, 1);
    }
}

TEST(Holder, StateTextBoundsKeepTheLoopInsideTheBuffer)
{
    struct Case {
        const char* block;
        int loopStart, loopEnd;
        std::size_t period; // samples per pass, gap included
    } cases[] = {
        {" offset 1 }", 4095, 4095, 33},
        {" offset -1 length 0.001 }", 0, 44, 77},
        {" length 0 }", 512, 512, 33},
        {" length -2 }", 512, 512, 33},
        {" length 1e30 }", 512, 4095, 3584 + 32},
        {" offset nan length nan }", 0, 0, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        ControlRig rig(create_holder, "44100 1024 loop");
        HolderData& d = *holderData(rig.record);
        for (int i = 0; i < kHolderLoopSize; ++i)
            d.loop[i] = static_cast<float>(i + 100);
        rig.load(c.block);
        EXPECT_EQ(d.loopStart, c.loopStart);
        EXPECT_EQ(d.loopEnd, c.loopEnd);
        // From the default position, once into the loop, every pass plays loop[start..end] and the gap.
        const std::size_t warmUp = 4096 + 32;
        const std::vector<float> out = rig.play({std::vector<float>(warmUp + 2 * c.period, 0.0f),
                                                 std::vector<float>(warmUp + 2 * c.period, 0.0f)})[0];
        std::vector<float> window;
        for (int p = 0; p < 2; ++p) {
            std::vector<float> pass = indices(static_cast<std::size_t>(c.loopStart) + 100, c.period - 32);
            pass.insert(pass.end(), kGap.begin(), kGap.end());
            window.insert(window.end(), pass.begin(), pass.end());
        }
        // Two consecutive passes of the expected window must appear somewhere in the output after
        // the warm-up.
        const auto start = std::search(out.begin(), out.end(), window.begin(), window.end());
        EXPECT_NE(start, out.end());
        // The playback position must stay inside the buffer whatever bounds were loaded.
        EXPECT_GE(d.position, 0);
        EXPECT_LT(d.position, kHolderLoopSize);
    }
}

TEST(Holder, SavesItsSettingsAndLoadsThemBack)
{
    ControlRig rig(create_holder, "44100 1024 loop");
    HolderData& d = *holderData(rig.record);
    // By default the trigger mode is saved as 3 and the arm state as 2. Values start in the same
    // column, one past the longest key.
    EXPECT_EQ(rig.save("  "), "   trigger_mode 3\n"
                              "   arm          2\n"
                              "   length       0.01\n"
                              "   offset       0\n");
    rig.send(1, kMessagePosition, 2.0f);
    rig.send(2, kMessagePosition, 1.0f);
    rig.send(4, kMessagePosition, 64.0f);
    char length[32];
    // The expected length is formatted with %g, which matches how the saved line prints it.
    std::snprintf(length, sizeof length, "%g", static_cast<double>(d.length));
    EXPECT_EQ(rig.save(""), std::string(" trigger_mode 1\n"
                                        " arm          1\n"
                                        " length       ") +
                                length + "\n offset       0\n");

    d.loop[700] = 0.5f;
    rig.writer.clear();
    // Load returns the text after the closing brace. A saved trigger_mode of 2 means falling.
    EXPECT_EQ(rig.load(" trigger_mode 2\n arm 1\n length 0.002\n offset 0.001\n}\nrest"), "\nrest");
    EXPECT_EQ(d.triggerMode, kHolderFalling);
    EXPECT_EQ(d.armState, kHolderNotArmed); // the saved arm state is not taken back
    EXPECT_FLOAT_EQ(d.length, 0.002f);
    EXPECT_FLOAT_EQ(d.offset, 0.001f);
    // A length of 0.002 s is 88 samples, and an offset of 0.001 s is 44.1, truncated to 44. So the
    // window runs from 512 + 44 = 556 to 556 + 88 = 644.
    EXPECT_EQ(d.loopStart, 556);
    EXPECT_EQ(d.loopEnd, 644);
    EXPECT_EQ(d.loop[700], 0.5f); // nothing recorded is saved or cleared
    std::vector<int> reported;
    for (const auto& [id, value] : rig.writer.ints())
        reported.push_back(id);
    // After a load, the module reports controls 1, 2, 4 and 5 in this order.
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 4, 5}));
}

} // namespace
} // namespace qel
