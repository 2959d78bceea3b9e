// The stereo selectors: the crossfading selector of ten pairs and the switching selector of N.
#include "modules/controls/smooth_stereo_selector.h"
#include "modules/controls/stereo_multi_selector.h"

#include "modular/adapters.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

// Casts the adapted module behind a record back to the selector so the tests can read its per-pair
// gain ramps; the cast is only valid for records made by create_smooth_stereo_selector.
SmoothStereoSelector* selectorOf(CModule* record)
{
    return static_cast<SmoothStereoSelector*>(adaptedModule(record));
}

TEST(SmoothStereoSelector, StartsOnPairZeroAtFullGain)
{
    // Ten pairs give twenty inputs: pair k is on inputs 2k+1 (left) and 2k+2 (right), the layout
    // the later tests fill.
    ModuleRig rig(create_smooth_stereo_selector, "44100 1024 sel");
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->inputCount, 20);
    EXPECT_EQ(rig.module->outputCount, 2);
    // Input k carries the value k, so each output names its source: at start only pair 0 (inputs 1
    // and 2) reaches the outputs, at full gain and with no fade-in.
    for (int k = 1; k <= 20; ++k)
        rig.fill(k, static_cast<float>(k));
    rig.run(16);
    EXPECT_EQ(rig.out(1)[0], 1.0f);
    EXPECT_EQ(rig.out(2)[15], 2.0f);
    // The fade lasts 10 ms of the rate: 44100 / 100 = 441 samples.
    EXPECT_EQ(selectorOf(rig.module)->pairGains[0].length, 441);
}

TEST(SmoothStereoSelector, CrossfadesLinearlyOverTenMilliseconds)
{
    ModuleRig rig(create_smooth_stereo_selector, "44100 1024 sel");
    rig.fillAll(0.0f);
    rig.fill(1, 1.0f); // pair 0 left
    rig.fill(8, 1.0f); // pair 3 right
    rig.send(1, 3.0f);
    // Only pair 0 left and pair 3 right carry signal, so output 1 traces pair 0's falling gain and
    // output 2 traces pair 3's rising gain.
    auto outs = rig.collectAll(441 + 30, 100);
    const std::vector<float>& old = outs[0];
    const std::vector<float>& fresh = outs[1];
    for (int i = 0; i <= 441; ++i) {
        // Both gains move 1/441 per sample, so sample i of the fade is 1 - i/441 for the old pair
        // and i/441 for the new one.
        ASSERT_NEAR(old[i], 1.0 - i / 441.0, 1e-5) << i;
        ASSERT_NEAR(fresh[i], i / 441.0, 1e-5) << i;
    }
    // Halfway both stand at one half.
    EXPECT_NEAR(old[220], 0.5f, 1.0f / 441.0f);
    // At the midpoint, 1 - 220/441 and 221/441 are both about 0.5011, each within one step of one
    // half.
    EXPECT_NEAR(fresh[221], 0.5f, 1.0f / 441.0f);
    // Sample 440 is still only 440/441. The target is reached exactly at 441 and then holds, as
    // the last sample shows.
    EXPECT_NE(fresh[440], 1.0f);
    EXPECT_EQ(fresh[441], 1.0f);
    EXPECT_EQ(old[441], 0.0f);
    EXPECT_EQ(old.back(), 0.0f);
}

TEST(SmoothStereoSelector, ValuesThatAreNoPairFadeToSilence)
{
    // Fractions, out-of-range values, tiny negatives and NaN select no pair. Every gain, pair 0's
    // included, fades to exactly zero over the same 441 samples; nothing is rounded to a nearby
    // pair.
    const float values[] = {2.5f, 10.0f, -1.0f, 1e30f, -0.0001f, std::numeric_limits<float>::quiet_NaN()};
    for (float v : values) {
        ModuleRig rig(create_smooth_stereo_selector, "44100 1024 sel");
        rig.fillAll(1.0f);
        rig.send(1, v);
        auto outs = rig.collectAll(441 + 10);
        SCOPED_TRACE(std::to_string(v));
        // All inputs are 1 and the first sample has barely started its fade, so it is still above
        // 0.99.
        EXPECT_GT(outs[0][0], 0.99f);
        EXPECT_EQ(outs[0][441], 0.0f);
        EXPECT_EQ(outs[1].back(), 0.0f);
    }
}

TEST(SmoothStereoSelector, TurnsAroundFromWhereTheFadeStands)
{
    ModuleRig rig(create_smooth_stereo_selector, "44100 1024 sel");
    rig.fillAll(0.0f);
    rig.fill(1, 1.0f); // pair 0 left
    rig.fill(8, 1.0f); // pair 3 right
    rig.send(1, 3.0f);
    rig.collectAll(100);
    // After 100 samples, pair 0's current gain is 1 - 100/441 ≈ 0.7732, and a reversal must start
    // from this point.
    const float g0 = selectorOf(rig.module)->pairGains[0].current;
    const float g3 = selectorOf(rig.module)->pairGains[3].current;
    EXPECT_NEAR(g0, 1.0f - 100.0f / 441.0f, 1e-5f);
    rig.send(1, 0.0f);
    auto outs = rig.collectAll(441 + 10);
    // The reversed fade starts where the gains stood and spends a full 441 samples on the
    // remaining distance, not the 100 already used: for pair 0 that is (100/441)/441 ≈ 0.000514
    // per sample.
    EXPECT_EQ(outs[0][0], g0); // no jump
    EXPECT_EQ(outs[1][0], g3);
    EXPECT_NEAR(outs[0][1] - outs[0][0], (1.0f - g0) / 441.0f, 1e-7f);
    EXPECT_NEAR(outs[1][1] - outs[1][0], -g3 / 441.0f, 1e-7f);
    EXPECT_EQ(outs[0][441], 1.0f);
    EXPECT_EQ(outs[1][441], 0.0f);

    // Reset ends the fades on their targets at once.
    rig.send(1, 3.0f);
    rig.run(3);
    // A reset between blocks snaps every gain to its target, so the first sample of the next block
    // already has pair 0 silent and pair 3 at full.
    rig.module->reset(rig.module);
    rig.run(4);
    EXPECT_EQ(rig.out(1)[0], 0.0f);
    EXPECT_EQ(rig.out(2)[0], 1.0f);
}

TEST(SmoothStereoSelector, ALoadedSelectionFadesLikeAMessage)
{
    ModuleRig rig(create_smooth_stereo_selector, "44100 1024 sel");
    // The saved flag is set before saveState, and the selection is then expected as a single line.
    rig.module->saved = 1;
    std::ostringstream saved;
    rig.send(1, 2.0f);
    rig.module->saveState(rig.module, saved, "  ");
    // Selection 2 is written even though no samples have run, so the saved value is the chosen
    // pair, not how far the fade has got.
    EXPECT_EQ(saved.str(), "   Selector 2\n");
    rig.send(1, 0.0f);
    // Selecting 0 and resetting leaves pair 0 at full and pair 2 silent, so the loaded selection
    // has a real change to make.
    rig.module->reset(rig.module);

    std::istringstream text(saved.str() + "}");
    rig.module->loadState(rig.module, text);
    const SmoothStereoSelector* selector = selectorOf(rig.module);
    // Loading does not snap: the rising pair 2 and the falling pair 0 each have a full 441 samples
    // left, exactly as after a message.
    EXPECT_EQ(selector->pairGains[2].target, 1.0f);
    EXPECT_EQ(selector->pairGains[2].remaining, 441);
    EXPECT_EQ(selector->pairGains[0].target, 0.0f);
    EXPECT_EQ(selector->pairGains[0].remaining, 441);
}

// One factory line and what it must produce: the input count, the instance name, the exact stdout
// text, and whether an engine diagnostic is set.
struct SelectorLine {
    const char* line;
    int inputs;
    const char* name;
    const char* printed;
    bool diagnostic;
};

TEST(StereoMultiSelector, TakesItsPortsFromTheLineAndSaysSo)
{
    // N from 1 to 64 gives 2N inputs. N of zero or below gives none, quietly. N above 64 gives
    // none plus a diagnostic. A line with no number for N also leaves the name empty.
    const SelectorLine cases[] = {
        {"44100 1024 3 sel", 6, "sel", "DSKKkk 6 2\n", false},
        {"44100 1024 1 one", 2, "one", "DSKKkk 2 2\n", false},
        {"48000 1024 64 wide", 128, "wide", "DSKKkk 128 2\n", false},
        {"44100 1024 sel", 0, "", "DSKKkk 0 2\n", false}, // no N: the name is not read either
        {"44100 1024 0 none", 0, "none", "DSKKkk 0 2\n", false},
        {"44100 1024 -2 neg", 0, "neg", "DSKKkk 0 2\n", false},
        {"44100 1024 65 many", 0, "many", "DSKKkk 0 2\n", true},
        {"44100 1024 2000000000 huge", 0, "huge", "DSKKkk 0 2\n", true},
    };
    for (const SelectorLine& c : cases) {
        // The diagnostic is cleared for each line, so the check below sees only that line's
        // diagnostic.
        clearEngineDiagnostic();
        testing::internal::CaptureStdout();
        CModule* record = create_stereo_multi_selector(c.line);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_NE(record, nullptr) << c.line;
        EXPECT_EQ(printed, c.printed) << c.line;
        EXPECT_STREQ(record->typeName, "stereo_multi_selector");
        EXPECT_STREQ(record->instanceName, c.name) << c.line;
        EXPECT_EQ(record->inputCount, c.inputs) << c.line;
        EXPECT_EQ(record->outputCount, 2);
        EXPECT_EQ(std::string(engineDiagnostic()).empty(), !c.diagnostic) << c.line << ": " << engineDiagnostic();
        // Whatever N is, the record registers exactly one parameter: "choice", with id 1.
        ParameterEntry* e = record->parameters->first;
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->parameter->getName(), "choice");
        EXPECT_EQ(e->parameter->getIndex(), 1);
        EXPECT_EQ(record->parameters->count, 1);
        freeModuleRecord(record);
    }
    testing::internal::CaptureStdout();
    // A zero rate is rejected with a null record. Stdout is still captured so whatever the factory
    // prints stays out of the log.
    EXPECT_EQ(create_stereo_multi_selector("0 1024 3 bad"), nullptr);
    testing::internal::GetCapturedStdout();
}

TEST(StereoMultiSelector, CopiesTheChosenPairOrOutputsSilence)
{
    struct Case {
        float choice;
        int pair; // -1: silence
    };
    // Choices are truncated toward zero: 1.9 and 2.999 pick pairs 1 and 2, and -0.5 picks pair 0.
    // Values that truncate outside 0..2, huge magnitudes and NaN give silence.
    const Case cases[] = {
        {0.0f, 0},   {1.0f, 1},    {1.9f, 1},   {2.0f, 2},       {2.999f, 2},
        {-0.5f, 0},  {3.0f, -1},   {-1.0f, -1}, {1e30f, -1},     {-1e30f, -1},
        {1.7e38f, -1}, {std::numeric_limits<float>::quiet_NaN(), -1},
    };
    testing::internal::CaptureStdout();
    ModuleRig rig(create_stereo_multi_selector, "44100 1024 3 sel");
    testing::internal::GetCapturedStdout();
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 512; ++i) {
            // Each sample holds 10k, plus the channel, plus 0.001i, so a wrong pair, a swapped
            // channel or a shifted sample all change the value.
            rig.in(2 * k + 1)[i] = 10.0f * k + 1.0f + 0.001f * i;
            rig.in(2 * k + 2)[i] = 10.0f * k + 2.0f + 0.001f * i;
        }
    for (const Case& c : cases) {
        // One rig serves every case and the first sample of each block already follows the new
        // choice: this selector switches at once, with no fade.
        rig.send(1, c.choice);
        rig.run(512);
        SCOPED_TRACE(std::to_string(c.choice));
        for (int i : {0, 100, 511}) {
            if (c.pair < 0) {
                EXPECT_EQ(rig.out(1)[i], 0.0f);
                EXPECT_EQ(rig.out(2)[i], 0.0f);
            } else {
                EXPECT_EQ(rig.out(1)[i], rig.in(2 * c.pair + 1)[i]);
                EXPECT_EQ(rig.out(2)[i], rig.in(2 * c.pair + 2)[i]);
            }
        }
    }
}

TEST(StereoMultiSelector, ARecordWithoutPairsIsSilent)
{
    // A line with no N and a line with N over 64 both make records with no pairs, and then every
    // choice, even 0, gives zeros on both outputs.
    for (const char* line : {"44100 1024 sel", "44100 1024 100 sel"}) {
        testing::internal::CaptureStdout();
        ModuleRig rig(create_stereo_multi_selector, line);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(rig.module, nullptr);
        for (float choice : {0.0f, 1.0f, -1.0f}) {
            rig.send(1, choice);
            rig.run(64);
            EXPECT_EQ(rig.out(1)[0], 0.0f) << line;
            EXPECT_EQ(rig.out(2)[63], 0.0f) << line;
        }
    }
}

TEST(StereoSelectors, BlocksAndMessagesNeitherAllocateNorLock)
{
    ModuleRig smooth(create_smooth_stereo_selector, "44100 1024 s");
    testing::internal::CaptureStdout();
    ModuleRig multi(create_stereo_multi_selector, "44100 1024 4 m");
    testing::internal::GetCapturedStdout();
    smooth.fillAll(0.5f);
    multi.fillAll(0.25f);
    test::RealtimeWatch watch;
    // b % 4 steps the smooth selector through pairs 0..3 while earlier fades may still be running.
    // b - 1 gives the multi selector -1..4, which with four pairs includes a silent value at each
    // end.
    for (int b = 0; b < 6; ++b) {
        smooth.send(1, static_cast<float>(b % 4));
        multi.send(1, static_cast<float>(b) - 1.0f);
        smooth.run(512);
        multi.run(512);
    }
    smooth.module->reset(smooth.module);
    multi.module->reset(multi.module);
    // The counts cover the messages, the 512-sample blocks and the resets of both modules, all
    // made while the watch is alive.
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
