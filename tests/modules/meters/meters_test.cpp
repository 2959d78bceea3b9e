// The LED level bar, the decibel-scale level meter and the VU meters: readings, refresh timing,
// hold and clip times, and what they report awake and asleep.
#include "modules/meters/level.h"
#include "modules/meters/level_rms.h"
#include "modules/meters/mini_vu_meter.h"
#include "modules/meters/mono_vu_meter.h"
#include "modules/meters/stereo_vu_meter.h"

#include "modular/adapters.h"
#include "modular/module_state.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;
using test::RecordingWriter;

// The reports of one parameter id, in order.
std::vector<float> reportsOf(const RecordingWriter& writer, int id)
{
    // Position messages carry their value in the integer field and are converted to float, while
    // every other type is read from the float field, so LED states, positions and dB readings all
    // compare in one vector.
    std::vector<float> values;
    for (const GuiValueMessage& m : writer.messages)
        if (m.parameterId == id)
            values.push_back(m.type == kGuiPosition ? static_cast<float>(m.value.i) : m.value.f);
    return values;
}

// Adds a RecordingWriter that is installed as the module's host writer, so every report the module
// sends during a test can be inspected afterwards.
struct MeterRig : ModuleRig {
    RecordingWriter writer;
    MeterRig(test::Factory factory, const char* line) : ModuleRig(factory, line)
    {
        // Creation can fail and leave module null; the tests assert on that afterwards, so the
        // writer is attached only when there is a module.
        if (module)
            module->hostWriter = &writer;
    }
    // Runs total samples of a constant (or the given function of the sample index) in blocks.
    template <class Signal>
    void feed(int total, int block, Signal signal, long& clock)
    {
        // The clock holds an absolute sample index, so a signal such as i == 0 ? 1.01 : 0 stays
        // continuous across calls. Each input gets the same value. Example: total 1058 in blocks
        // of 512 runs 512, 512, then 34.
        for (int done = 0; done < total;) {
            const int n = std::min(block, total - done);
            for (int k = 1; k <= module->inputCount; ++k)
                for (int i = 0; i < n; ++i)
                    in(k)[i] = signal(clock + i);
            run(n);
            clock += n;
            done += n;
        }
    }
    // Calls the asleep entry point directly, standing in for blocks in which the host does not
    // process the module.
    void asleep(int n) { module->processAsleep(module, n); }
};

TEST(LevelRms, SilenceReadsTheFloorFromTheFirstSampleAndLabelsFollowTheOffset)
{
    MeterRig rig(create_level_rms, "44100 1024 0 lv");
    ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
    rig.fill(1, 0.0f);
    rig.run(1);
    // "Peak" first, then "Rms"; "Clip" stays "Good" and is not reported.
    ASSERT_EQ(rig.writer.messages.size(), 2u);
    EXPECT_EQ(rig.writer.messages[0].parameterId, 4);
    // With offset 0, position 27 labels as 27 - 127 = -100 dB, which is the peak text checked
    // below. The RMS position 30 gives -97 dB.
    EXPECT_EQ(rig.writer.messages[0].value.f, 27.0f);
    EXPECT_EQ(rig.writer.messages[1].parameterId, 3);
    EXPECT_EQ(rig.writer.messages[1].value.f, 30.0f);
    auto* meter = static_cast<LevelModule*>(adaptedModule(rig.module));
    EXPECT_EQ(meter->peakReading.getDisplayText(), "-100 dB");
    EXPECT_EQ(meter->rms.getDisplayText(), "-97 dB");

    // Labels are i - 127 - d; offsets at the integer limits do not overflow.
    struct Case {
        const char* line;
        int position;
        const char* label;
    } cases[] = {
        {"44100 1024 0 lv", 0, "-inf dB"},
        {"44100 1024 0 lv", 1, "-126 dB"},
        {"44100 1024 0 lv", 127, "0 dB"},
        {"44100 1024 -6 lv", 127, "6 dB"},
        {"44100 1024 -2147483648 lv", 127, "2147483648 dB"},
        {"44100 1024 2147483647 lv", 1, "-2147483773 dB"},
    };
    // The offset is read from the creation line, so each case builds its own module. Position 0 is
    // printed as -inf rather than -127 dB. The last two cases land outside 32-bit int range, at
    // 2147483648 and -2147483773.
    for (const Case& c : cases) {
        ModuleRig other(create_level_rms, c.line);
        ASSERT_NE(other.module, nullptr) << c.line;
        auto* m = static_cast<LevelModule*>(adaptedModule(other.module));
        m->rms.setPosition(c.position);
        EXPECT_EQ(m->rms.getDisplayText(), c.label) << c.line;
    }
    // The offset is a value the type reads: a line without it is refused.
    EXPECT_EQ(create_level_rms("44100 1024"), nullptr);
}

TEST(LevelRms, FullScaleReadsZeroAndClippingHoldsTwoHundredRefreshes)
{
    {
        MeterRig rig(create_level_rms, "44100 1024 0 lv");
        long clock = 0;
        // Two seconds of a constant 1.0 in 512-sample blocks, long enough for both readings to
        // reach the top position.
        rig.feed(44100 * 2, 512, [](long) { return 1.0f; }, clock);
        auto* m = static_cast<LevelModule*>(adaptedModule(rig.module));
        EXPECT_EQ(m->rms.getPosition(), 127);
        EXPECT_EQ(m->peakReading.getPosition(), 127);
        EXPECT_EQ(m->clip.getPosition(), 0); // 1.0 is not above 1
    }
    // One sample of 1.01, then silence: refreshes come every 2206 samples at 44100 Hz.
    MeterRig rig(create_level_rms, "44100 1024 0 lv");
    auto* m = static_cast<LevelModule*>(adaptedModule(rig.module));
    // 44100 / 20 is 2205 by integer division, and adding one gives the 2206-sample spacing, so
    // each feed call below spans exactly one refresh.
    const int period = 44100 / 20 + 1;
    std::vector<int> clipAt;
    long clock = 0;
    // Five refreshes beyond the 200-refresh hold show the clip light going out.
    for (int refresh = 1; refresh <= 205; ++refresh) {
        rig.feed(period, 512, [](long i) { return i == 0 ? 1.01f : 0.0f; }, clock);
        clipAt.push_back(m->clip.getPosition());
    }
    // The single 1.01 sample keeps clip at 1 through refreshes 1 to 200. Index 200, the 201st
    // refresh, is the first at 0.
    for (int r = 1; r <= 200; ++r)
        ASSERT_EQ(clipAt[r - 1], 1) << "refresh " << r;
    EXPECT_EQ(clipAt[200], 0);
    // Across 205 refreshes, id 2 is reported only twice, once on and once off, so the clip reading
    // is sent only when it changes.
    EXPECT_EQ(reportsOf(rig.writer, 2), (std::vector<float>{1.0f, 0.0f}));
}

TEST(LevelRms, IntegrationTimeIsSavedAndRestartsTheMeanSquare)
{
    MeterRig rig(create_level_rms, "48000 1024 0 lv");
    rig.send(1, 0.5f);
    std::ostringstream saved;
    // Saves with " " as the separator. The stream is then searched for field names, not parsed.
    rig.module->saveState(rig.module, saved, " ");
    // The readings are neither saved nor set by messages.
    EXPECT_NE(saved.str().find("IntegrationTime"), std::string::npos) << saved.str();
    EXPECT_EQ(saved.str().find("Rms"), std::string::npos) << saved.str();
    // Id 3 is the RMS reading reported earlier. A message to it leaves the position at 0.
    rig.send(3, 100.0f);
    EXPECT_EQ(static_cast<LevelModule*>(adaptedModule(rig.module))->rms.getPosition(), 0);
}

TEST(MiniVuMeter, FullScaleSineReadsItsMeanSquareAndCapsThePeak)
{
    MeterRig rig(create_mini_vu_meter, "44100 1024 mv");
    ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
    long clock = 0;
    // 441 Hz at 44100 Hz is exactly 100 samples per cycle, so one second holds whole cycles, just
    // like the reference computation.
    auto sine = [](long i) { return static_cast<float>(std::sin(2.0 * M_PI * 441.0 * static_cast<double>(i) / 44100.0)); };
    // 12 s is 529200 samples, or 1034 blocks of 512 with the last one 304 samples long; the report
    // count below rounds up to that.
    rig.feed(44100 * 12, 512, sine, clock);
    // The reference: 20 + 10 log10 of the mean square of the same single-precision samples.
    const test::CommandResult reference = test::runCommand(
        std::string(test::systemPython()) +
        " -c \"import numpy as np; i = np.arange(44100); "
        "x = np.sin(2 * np.pi * 441.0 * i / 44100.0).astype(np.float32).astype(np.float64); "
        "print(repr(20 + 10 * np.log10(np.mean(x * x))))\"");
    // The reference is computed by an external numpy process, so the test fails if that
    // interpreter or numpy cannot run.
    ASSERT_EQ(reference.exitCode, 0);
    const double expected = std::stod(reference.output);
    auto* meter = static_cast<MiniVuMeter*>(adaptedModule(rig.module));
    EXPECT_NEAR(meter->leftRms.value, expected, 0.02);
    EXPECT_NEAR(meter->rightRms.value, expected, 0.02);
    // The reference itself is checked: a sine's mean square is 0.5, and 20 + 10 log10(0.5) = 20 -
    // 3.01 = 16.99.
    EXPECT_NEAR(expected, 16.99, 0.01);
    // A full-scale sine's peak reads exactly 20.0, with no rounding tolerance.
    EXPECT_EQ(meter->leftPeak.value, 20.0f);
    EXPECT_EQ(meter->rightPeak.value, 20.0f);
    // Every block reports all four readings.
    EXPECT_EQ(rig.writer.messages.size(), 4u * ((44100u * 12 + 511) / 512));
}

TEST(MiniVuMeter, AsleepTheRmsFallsToTheFloorAndThePeaksRest)
{
    MeterRig rig(create_mini_vu_meter, "44100 1024 mv");
    auto* meter = static_cast<MiniVuMeter*>(adaptedModule(rig.module));
    long clock = 0;
    rig.feed(44100, 512, [](long) { return 0.5f; }, clock);
    const float before = meter->leftRms.value;
    rig.writer.messages.clear();
    rig.asleep(512);
    // Asleep, the RMS drops linearly at 4.3333335 per second. One 512-sample block at 44100 Hz is
    // 512 / 44100 ≈ 0.0116 s, which takes off about 0.0503.
    EXPECT_FLOAT_EQ(meter->leftRms.value, before - 4.3333335f * 512.0f / 44100.0f);
    // The peaks do not fall gradually: one asleep block puts them straight at -80.
    EXPECT_EQ(meter->leftPeak.value, -80.0f);
    EXPECT_EQ(rig.writer.messages.size(), 4u);
    rig.writer.messages.clear();
    for (int k = 0; k < 10000; ++k)
        rig.asleep(512);
    // 10000 blocks would take off about 503, far past -210, so -210 is the floor the RMS stops at.
    EXPECT_EQ(meter->leftRms.value, -210.0f);
    EXPECT_EQ(meter->rightRms.value, -210.0f);
    EXPECT_EQ(rig.writer.messages.size(), 2u * 10000); // the RMS readings only

    // Asleep after silence: one report of the rest readings, then quiet.
    MeterRig quiet(create_mini_vu_meter, "44100 1024 mv");
    quiet.fillAll(0.0f);
    quiet.run(512);
    quiet.writer.messages.clear();
    quiet.asleep(512);
    quiet.asleep(512);
    // Two asleep blocks yield only four messages: readings already at rest are reported once, then
    // no more.
    ASSERT_EQ(quiet.writer.messages.size(), 4u);
    for (const GuiValueMessage& m : quiet.writer.messages)
        EXPECT_EQ(m.value.f, -80.0f) << m.parameterId;
}

TEST(VuMeters, AsleepReadingsFallOrRestOnce)
{
    struct Case {
        const char* name;
        test::Factory factory;
        int readings;
    } cases[] = {{"mono", create_mono_vu_meter, 2}, {"stereo", create_stereo_vu_meter, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loud, then asleep: the RMS keeps falling and every asleep block reports.
        MeterRig rig(c.factory, "44100 1024 vu");
        ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
        long clock = 0;
        // Alternating ±1.5 exceeds full scale on every sample, driving both the level cap and the
        // clip reading.
        rig.feed(44100, 512, [](long i) { return i % 2 ? 1.5f : -1.5f; }, clock);
        const std::vector<float> awake = reportsOf(rig.writer, 0);
        ASSERT_FALSE(awake.empty());
        EXPECT_EQ(awake.back(), 20.0f); // capped
        // Ids below readings / 2 are levels, so the first clip id is readings / 2: 1 for mono and
        // 2 for stereo.
        EXPECT_EQ(reportsOf(rig.writer, c.readings / 2).back(), 1.0f); // clipping
        rig.writer.messages.clear();
        for (int k = 0; k < 20; ++k)
            rig.asleep(512);
        const std::vector<float> asleep = reportsOf(rig.writer, 0);
        // Exactly one report of reading 0 for each of the 20 asleep blocks.
        ASSERT_EQ(asleep.size(), 20u);
        for (size_t k = 1; k < asleep.size(); ++k)
            EXPECT_LE(asleep[k], asleep[k - 1]) << k;
        EXPECT_LT(asleep.back(), 19.0f);
        // Every asleep block reports all readings, clips included, while the level is still
        // falling.
        EXPECT_EQ(rig.writer.messages.size(), 20u * c.readings);

        // Quiet, then asleep: -80 and no clip once, then nothing.
        MeterRig quiet(c.factory, "44100 1024 vu");
        quiet.fillAll(0.0f);
        quiet.run(512);
        quiet.writer.messages.clear();
        for (int k = 0; k < 5; ++k)
            quiet.asleep(512);
        ASSERT_EQ(quiet.writer.messages.size(), static_cast<size_t>(c.readings));
        for (const GuiValueMessage& m : quiet.writer.messages)
            EXPECT_EQ(m.value.f, m.parameterId < c.readings / 2 ? -80.0f : 0.0f) << m.parameterId;
        // Processing again wakes the meter.
        quiet.run(512);
        quiet.writer.messages.clear();
        quiet.asleep(512);
        // After one processed block, the asleep path reports again instead of staying quiet.
        EXPECT_FALSE(quiet.writer.messages.empty());
    }
}

TEST(VuMeters, StereoReadsEachSideAndResetPutsTheLevelsBack)
{
    MeterRig rig(create_stereo_vu_meter, "48000 1024 vu");
    auto* meter = static_cast<StereoVuMeter*>(adaptedModule(rig.module));
    // The module's readings are those of a stereo level meter fed the same blocks.
    StereoLevelMeter reference;
    reference.setUp(48000);
    std::vector<float> left(512), right(512);
    for (int block = 0; block < 50; ++block) {
        for (int i = 0; i < 512; ++i) {
            // The same value goes into the module's input and the reference's own buffer, so both
            // see identical samples.
            left[i] = rig.in(1)[i] = 0.3f * std::sin(0.01f * static_cast<float>(block * 512 + i));
            right[i] = rig.in(2)[i] = 0.05f;
        }
        rig.run(512);
        float* channels[2] = {left.data(), right.data()};
        reference.process(channels, 512);
    }
    EXPECT_EQ(meter->leftRms.value, reference.leftLevel);
    EXPECT_EQ(meter->rightRms.value, reference.rightLevel);
    EXPECT_EQ(meter->leftClip.value, 0.0f);
    rig.module->reset(rig.module);
    // Reset puts both levels at -100 without clearing the mean squares.
    EXPECT_EQ(meter->meter().leftLevel, -100.0f);
    EXPECT_EQ(meter->meter().rightLevel, -100.0f);
    EXPECT_EQ(meter->meter().leftMeanSquare, reference.leftMeanSquare); // kept
}

struct LevelRig : MeterRig {
    // The saved flag is set right after creation, since it decides whether the bar reports at all.
    explicit LevelRig(bool saved) : MeterRig(create_level, "44100 1024 bar") { setModuleSaved(module, saved ? 1 : 0); }
    LevelData& data() { return *levelData(module); }
};

TEST(Level, UnsavedRecordsReportNothingAndSavedOnesRefreshEvery1059Samples)
{
    LevelRig unsaved(false);
    ASSERT_NE(unsaved.module, nullptr) << engineDiagnostic();
    // 20 blocks of 0.5 plus a tick: with the record unsaved, not even the refresh reports
    // anything.
    unsaved.fill(1, 0.5f);
    for (int k = 0; k < 20; ++k)
        unsaved.run(512);
    unsaved.module->tick(unsaved.module);
    EXPECT_TRUE(unsaved.writer.messages.empty());

    LevelRig saved(true);
    long clock = 0;
    // 1058 samples stop one short of the first refresh. Only ids from 20 up, which are not LEDs,
    // may be reported by then.
    saved.feed(1058, 512, [](long) { return 0.5f; }, clock);
    for (const GuiValueMessage& m : saved.writer.messages)
        EXPECT_GE(m.parameterId, 20) << "no LED before the first refresh";
    saved.writer.messages.clear();
    // The 1059th sample, fed alone, triggers the refresh and the LED reports.
    saved.feed(1, 1, [](long) { return 0.5f; }, clock);
    EXPECT_FALSE(reportsOf(saved.writer, 1).empty());
    EXPECT_EQ(saved.data().countdown, 1057);
}

TEST(Level, AnEnvelopeOfOneLightsFourteenLeds)
{
    LevelRig rig(true);
    LevelData& d = rig.data();
    d.envelope = 1.0f;
    d.peak = 1.0f;
    d.countdown = -1; // refresh on the next sample
    rig.fill(1, 0.5f); // |2x| = 1 keeps the envelope exactly at 1 at this rate
    rig.run(1);
    ASSERT_EQ(d.envelope, 1.0f);
    // An envelope of 1 lights LEDs 1 to 14 with one report each, and LED 15 is never reported.
    for (int led = 1; led <= 15; ++led) {
        const std::vector<float> reports = reportsOf(rig.writer, led);
        if (led <= 14) {
            ASSERT_EQ(reports.size(), 1u) << led;
            EXPECT_EQ(reports[0], 1.0f) << led;
        } else {
            EXPECT_TRUE(reports.empty()) << led;
        }
    }
    // Id 20 reports position 127 for an envelope of 1.
    EXPECT_EQ(reportsOf(rig.writer, 20), std::vector<float>{127.0f});
    EXPECT_TRUE(reportsOf(rig.writer, 21).empty()); // a peak of 1 is not a clip
}

TEST(Level, LoadingPutsTheBarsOutAndMessagesAreIgnored)
{
    LevelRig rig(false);
    std::istringstream state("level 3 other 4 }\n");
    rig.module->loadState(rig.module, state);
    // Loading reports ids 21, 20 and 22 in that order, all with integer value 0, putting the bars
    // out.
    ASSERT_EQ(rig.writer.messages.size(), 3u);
    EXPECT_EQ(rig.writer.messages[0].parameterId, 21);
    EXPECT_EQ(rig.writer.messages[1].parameterId, 20);
    EXPECT_EQ(rig.writer.messages[2].parameterId, 22);
    for (const GuiValueMessage& m : rig.writer.messages)
        EXPECT_EQ(m.value.i, 0);
    std::ostringstream saved;
    rig.module->saveState(rig.module, saved, " ");
    // Nothing is saved for this type, even after a load.
    EXPECT_TRUE(saved.str().empty());
    // A sample rate of 0 is refused at creation.
    EXPECT_EQ(create_level("0 1024 bar"), nullptr);
}

// A writer that keeps nothing, so that the reports themselves allocate nothing.
class CountingWriter : public QelGuiQueueWriter {
public:
    // Counts calls so the test can show that reports were attempted.
    long count = 0;
    int write(GuiValueMessage*) override
    {
        ++count;
        // Reports success without storing the message.
        return 0;
    }
};

TEST(Meters, BlocksAndSleepNeitherAllocateNorLock)
{
    const test::Factory factories[] = {create_level_rms, create_mini_vu_meter, create_mono_vu_meter,
                                       create_stereo_vu_meter, create_level};
    for (test::Factory factory : factories) {
        // Only the RMS meter's line carries the extra offset field, which it refuses to be created
        // without.
        ModuleRig rig(factory, factory == create_level_rms ? "44100 1024 0 m" : "44100 1024 m");
        ASSERT_NE(rig.module, nullptr);
        CountingWriter writer;
        rig.module->hostWriter = &writer;
        // Marked saved so the LED bar reports and its writer path is measured too.
        setModuleSaved(rig.module, 1);
        // 1.2 is above full scale, so clip paths run during the measurement as well.
        rig.fillAll(1.2f);
        test::RealtimeWatch watch;
        for (int k = 0; k < 200; ++k)
            rig.run(512);
        // Not every type has an asleep entry point, so it is called only when present.
        if (rig.module->processAsleep)
            for (int k = 0; k < 10; ++k)
                rig.module->processAsleep(rig.module, 512);
        EXPECT_EQ(watch.counts().allocations, 0) << rig.module->typeName;
        EXPECT_EQ(watch.counts().locks, 0) << rig.module->typeName;
        // A zero count would mean the watch measured a module that reported nothing.
        EXPECT_GT(writer.count, 0) << rig.module->typeName;
    }
}

} // namespace
} // namespace qel
