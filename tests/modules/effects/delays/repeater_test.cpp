// The "repeater" module: manual and level-triggered captures, the loop with its boundary marks,
// returning to pass-through, switching off, and its reports.
#include "modules/effects/delays/repeater.h"

#include "modular/diagnostic.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

// Exercises the repeater through a rig that feeds two counting ramps, n + 1 on input 1 and -(n +
// 1) on input 2, in 512-sample blocks, and records both outputs and the (id, value) reports the
// module writes. Because `sample` runs on across play calls, every test can rebuild an expected
// output from the input of an absolute sample. Parameters are sent as position messages between
// blocks, so each takes effect from the next block. The tests check that captures loop 2205
// samples with a 2.0 mark at each loop start, that arming and looping are reported under ids 1 and
// 8, and that switching off freezes the ring.
struct RepeaterRig : RecordRig {
    RepeaterRig() : RecordRig(create_repeater, "44100 512 rep") {}
    RepeaterData& data() { return *repeaterData(module); }
    // Absolute index of the next input sample; only play advances it, so the input functions stay
    // in step across calls.
    int sample = 0;
    std::function<float(int)> input1 = [](int n) { return static_cast<float>(n + 1); };
    std::function<float(int)> input2 = [](int n) { return -static_cast<float>(n + 1); };

    // Both outputs of n samples, in blocks of 512.
    std::vector<std::vector<float>> play(int n)
    {
        std::vector<std::vector<float>> result(2);
        for (int done = 0; done < n;) {
            // The last block may be shorter than 512, so any length can be played.
            const int m = std::min(kBlock, n - done);
            for (int i = 0; i < m; ++i) {
                in(1)[i] = input1(sample + i);
                in(2)[i] = input2(sample + i);
            }
            sample += m;
            run(m);
            for (int k = 0; k < 2; ++k)
                result[k].insert(result[k].end(), out(k + 1), out(k + 1) + m);
            done += m;
        }
        return result;
    }
    void set(int id, int position) { send(id, static_cast<float>(position), kMessagePosition); }

    // The reports (id, value) received so far, and forgets them.
    std::vector<std::pair<int, int>> reports()
    {
        std::vector<std::pair<int, int>> result;
        for (const GuiValueMessage& m : writer.messages)
            result.emplace_back(m.parameterId, m.value.i);
        // Cleared here, so each call returns only the reports since the previous one.
        writer.messages.clear();
        return result;
    }
};

TEST(Repeater, ManualCaptureRepeatsFromTheArmingPointFromTheNextBlock)
{
    // Armed at once, after some blocks, and after the idle write index has stopped short of the
    // ring's start (a loop that crosses the ring's end).
    for (int idleBlocks : {0, 4, 70}) {
        RepeaterRig rig;
        // Source 0 is the manual case: arming alone starts the capture, with no level to wait for.
        rig.set(2, 0);
        rig.play(idleBlocks * 512);
        // Drops the setup's reports so the check below sees only those of the capture.
        rig.reports();
        rig.set(1, 1);
        // The capture starts at the first sample of the next block, so this absolute index is the
        // loop's first input sample.
        const int armedAt = rig.sample;
        rig.play(512);
        EXPECT_EQ(rig.data().arm.getPosition(), 0);
        // Arming is reported back as 0 under id 1, and the loop's start as 1 under id 8.
        EXPECT_EQ(rig.reports(), (std::vector<std::pair<int, int>>{{1, 0}, {8, 1}})) << idleBlocks;
        const std::vector<std::vector<float>> out = rig.play(3 * 2205 + 100);
        for (int j = 0; j < static_cast<int>(out[0].size()); ++j) {
            // The loop repeats every 2205 samples; for example j = 2206 gives pos 1 and expects
            // input1(armedAt + 1).
            const int pos = j % 2205;
            // The first sample of each pass is the boundary mark 2.0 on both channels, not the
            // input.
            const float left = pos == 0 ? 2.0f : rig.input1(armedAt + pos);
            const float right = pos == 0 ? 2.0f : rig.input2(armedAt + pos);
            ASSERT_EQ(out[0][j], left) << idleBlocks << " sample " << j;
            ASSERT_EQ(out[1][j], right) << idleBlocks << " sample " << j;
        }
        // A running loop writes no further reports.
        EXPECT_TRUE(rig.reports().empty());
    }
}

TEST(Repeater, LevelCrossingFiresAtTheFirstSampleBeyondTheThreshold)
{
    const struct {
        int source;
        int slope;
        int levelInv;
        bool sineOnInput2;
        std::function<bool(float, float)> fires; // previous, current
    } cases[] = {
        {2, 1, 0, false, [](float p, float x) { return p <= 0.5f && x > 0.5f; }},
        {2, 0, 1, false, [](float p, float x) { return p >= -0.5f && x < -0.5f; }},
        {2, 0, 0, false, [](float p, float x) { return p >= 0.5f && x < 0.5f; }},
        {1, 1, 1, true, [](float p, float x) { return p <= -0.5f && x > -0.5f; }},
    };
    for (const auto& c : cases) {
        RepeaterRig rig;
        // A 100 Hz sine at 44.1 kHz; the threshold crossing is searched on it.
        auto sine = [](int n) { return std::sin(6.2831853f * 100.0f * static_cast<float>(n) / 44100.0f); };
        auto steady = [](int) { return 0.9f; };
        // Only one input carries the sine; the other holds 0.9, so `source` picks which input the
        // level is read from.
        rig.input1 = c.sineOnInput2 ? std::function<float(int)>(steady) : std::function<float(int)>(sine);
        rig.input2 = c.sineOnInput2 ? std::function<float(int)>(sine) : std::function<float(int)>(steady);
        rig.set(2, c.source);
        rig.set(5, c.slope);
        rig.set(4, c.levelInv);
        rig.play(512);
        rig.reports();
        rig.set(1, 1);
        const std::vector<std::vector<float>> out = rig.play(1024);
        int expected = -1;
        // The search starts at 512 because the first block ran before arming; `expected` is the
        // offset inside the recorded block.
        for (int n = 512; n < 512 + 1024 && expected < 0; ++n)
            if (c.fires(sine(n - 1), sine(n)))
                expected = n - 512;
        // A crossing later than the block's first sample leaves some pass-through samples to check
        // before it.
        ASSERT_GT(expected, 0);
        for (int j = 0; j < expected; ++j)
            ASSERT_EQ(out[0][j], rig.input1(512 + j)) << c.source << c.slope << c.levelInv << " " << j;
        EXPECT_EQ(out[0][expected], 2.0f);
        EXPECT_EQ(out[1][expected], 2.0f);
        EXPECT_TRUE(rig.data().repeating);
        EXPECT_EQ(rig.data().arm.getPosition(), 0);
        EXPECT_EQ(rig.reports(), (std::vector<std::pair<int, int>>{{1, 0}, {8, 1}}));
    }
}

TEST(Repeater, ArmedTriggerWaitsWithoutACrossing)
{
    RepeaterRig rig;
    // A constant input never crosses, so the trigger stays armed and the input passes unchanged.
    rig.input1 = [](int) { return 0.2f; };
    rig.set(1, 1);
    const std::vector<std::vector<float>> out = rig.play(2048);
    EXPECT_EQ(out[0], std::vector<float>(2048, 0.2f));
    EXPECT_EQ(rig.data().arm.getPosition(), 1);
    EXPECT_TRUE(rig.reports().empty());
}

TEST(Repeater, ChangingSourceOrReArmingEndsTheRepetition)
{
    for (int change : {0, 1}) {
        RepeaterRig rig;
        rig.set(2, 0);
        rig.set(1, 1);
        rig.play(1024);
        ASSERT_TRUE(rig.data().repeating);
        rig.reports();
        rig.set(2, 1); // a level on input 2, which never rises above 0.5
        if (change == 1)
            rig.set(1, 1); // armed as well: waits in pass-through
        // The source change ends the loop at the next block, so output matches input from here.
        const int from = rig.sample;
        const std::vector<std::vector<float>> out = rig.play(512);
        for (int j = 0; j < 512; ++j)
            ASSERT_EQ(out[0][j], rig.input1(from + j)) << change << " " << j;
        EXPECT_FALSE(rig.data().repeating);
        // Only the end of repeating is reported, whether or not the trigger was re-armed.
        EXPECT_EQ(rig.reports(), (std::vector<std::pair<int, int>>{{8, 0}})) << change;
    }
}

TEST(Repeater, SwitchedOffPassesTheInputsAndHoldsEverything)
{
    RepeaterRig rig;
    rig.set(2, 0);
    rig.set(1, 1);
    rig.play(2000);
    const RepeaterData& d = rig.data();
    const int32_t writeBefore = d.writeIndex;
    const int32_t readBefore = d.readIndex;
    // Copies of both rings, to show that nothing is written while switched off.
    const std::vector<float> leftBefore(d.ringL, d.ringL + kRepeaterRingLength);
    const std::vector<float> rightBefore(d.ringR, d.ringR + kRepeaterRingLength);
    rig.reports();
    // Id 65535 at position 0 switches the module off.
    rig.set(65535, 0);
    const int from = rig.sample;
    const std::vector<std::vector<float>> out = rig.play(1500);
    for (int j = 0; j < 1500; ++j) {
        ASSERT_EQ(out[0][j], rig.input1(from + j));
        ASSERT_EQ(out[1][j], rig.input2(from + j));
    }
    EXPECT_EQ(d.writeIndex, writeBefore);
    EXPECT_EQ(d.readIndex, readBefore);
    EXPECT_EQ(std::vector<float>(d.ringL, d.ringL + kRepeaterRingLength), leftBefore);
    EXPECT_EQ(std::vector<float>(d.ringR, d.ringR + kRepeaterRingLength), rightBefore);
    EXPECT_TRUE(rig.reports().empty());
    // On again, the loop (captured at sample 0) carries on where it stood.
    rig.set(65535, 1);
    // The loop was captured from sample 0, so ring slot r holds input1(r); slot 0 holds the mark
    // instead.
    EXPECT_EQ(rig.play(1)[0][0], readBefore == 0 ? 2.0f : rig.input1(readBefore));
}

TEST(Repeater, WildLoadedLengthsStayInsideTheRing)
{
    // Non-finite and huge values for both length and offset.
    for (const char* text : {"nan", "1e30", "-1e30", "inf"}) {
        RepeaterRig rig;
        rig.set(2, 0);
        rig.load(std::string("length ") + text + "\noffset " + text);
        rig.set(1, 1);
        rig.play(4096);
        EXPECT_GE(rig.data().readIndex, 0) << text;
        EXPECT_LT(rig.data().readIndex, kRepeaterRingLength) << text;
        EXPECT_LT(rig.data().writeIndex, kRepeaterRingLength) << text;
    }
}

TEST(Repeater, RefusesLinesWithoutARate)
{
    for (const char* line : {"0 512 r", "44100 512", ""}) {
        // Cleared first so the diagnostic checked below comes from this line's creation alone.
        clearEngineDiagnostic();
        EXPECT_EQ(create_repeater(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()).find("repeater"), std::string::npos) << line;
    }
}

} // namespace
} // namespace qel
