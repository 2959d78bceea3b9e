// The Vessor filter, stereo crossfade and gain: band edges against scipy's cookbook responses,
// the click-free switch and its bypass on load, the crossfade law and the gain glide.
#include "modules/instruments/vessor_filter.h"
#include "modules/instruments/vessor_gain.h"
#include "modules/instruments/vessor_stereo_crossfade.h"

#include "support/module_rig.h"
#include "modular/adapters.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {
namespace {

// Builds the filter at 44100 Hz with blocks of 1024; filter() reaches the object behind the
// record.
struct VessorFilterRig : ModuleRig {
    VessorFilterRig() : ModuleRig(create_vessor_filter, "44100 1024 vf1") {}
    VessorFilter& filter() { return *static_cast<VessorFilter*>(adaptedModule(module)); }
};

// Sends the design edge and the section's current six coefficients to the reference script at
// 44100 Hz and returns the single deviation it prints; the test requires less than 0.01.
double cookbookDeviation(const char* kind, float edge, const RampedBiquad& s)
{
    char command[600];
    std::snprintf(command, sizeof command, "%s %s/vessor_reference.py 44100 %s %.9g %.9g %.9g %.9g %.9g %.9g %.9g",
                  systemPython(), KORVEX_TEST_DIR.c_str(), kind, edge, s.b0.current, s.b1.current, s.b2.current,
                  s.a0.current, s.a1.current, s.a2.current);
    const CommandResult run = runCommand(command);
    EXPECT_EQ(run.exitCode, 0);
    // std::stod throws if the script prints no number.
    return std::stod(run.output);
}

TEST(VessorFilterBand, EdgesAndTheCookbookSections)
{
    struct Case {
        float mid, bandwidth;
        float upper, lower; // Hz the sections are designed for
    };
    // Bandwidth 9 at 1000 Hz: 22.6 kHz is capped at 18000 and 44 Hz stands at 50 Hz.
    const Case cases[] = {{1000.0f, 9.0f, 18000.0f, 50.0f}, {1000.0f, 1.0f, 1414.2f, 707.1f},
                          {300.0f, 2.0f, 600.0f, 150.0f}, {8000.0f, 0.5f, 9513.7f, 6727.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mid << " Hz, " << c.bandwidth << " octaves");
        VessorFilterRig rig;
        // The state text ends with a line holding "}", which closes the block.
        std::istringstream text("mid_freq " + std::to_string(c.mid) + "\nbandwidth " + std::to_string(c.bandwidth) +
                                "\n}\n");
        rig.module->loadState(rig.module, text);
        VessorFilter& f = rig.filter();
        // The edge is raised to at least 50 Hz before comparing, with a tolerance of 0.1%.
        EXPECT_NEAR(std::max(f.upperEdge(), 50.0f), c.upper, c.upper * 1e-3f);
        EXPECT_NEAR(std::max(f.lowerEdge(), 50.0f), c.lower, c.lower * 1e-3f);
        EXPECT_FALSE(f.lowpass.b0.isRamping()); // a load lands at once
        EXPECT_LT(cookbookDeviation("lowpass", std::max(f.upperEdge(), 50.0f), f.lowpass), 0.01);
        EXPECT_LT(cookbookDeviation("highpass", std::max(f.lowerEdge(), 50.0f), f.highpass), 0.01);
    }
    // A message glides over 30 samples instead.
    VessorFilterRig rig;
    rig.send(VessorFilter::kBandwidth, 4.0f);
    // The bandwidth message starts a 30-sample ramp on the coefficients.
    EXPECT_EQ(rig.filter().lowpass.b0.remaining, 30);
    rig.collect(1, 30);
    EXPECT_FALSE(rig.filter().lowpass.b0.isRamping());
}

TEST(VessorFilterSwitch, FadesToDryByMessageAndBypassesAtOnceOnLoad)
{
    VessorFilterRig rig;
    // Only the first 512 input samples are set: a sine plus a 0.5 offset.
    for (int i = 0; i < 512; ++i)
        rig.in(1)[i] = std::sin(0.05f * static_cast<float>(i)) + 0.5f; // a DC part the band removes
    // 1024 samples are collected before switching, so the filter runs with the band on.
    rig.collect(1, 1024);
    rig.send(VessorFilter::kOnOff, 0.0f);
    EXPECT_TRUE(rig.filter().fadeRunning);
    // The fade lasts 441 samples, then the output copies the input.
    std::vector<float> y = rig.collect(1, 512);
    // Sample 440 is still inside the 441-sample fade, while sample 441 already copies the input.
    EXPECT_NE(y[440], rig.in(1)[440]);
    EXPECT_EQ(y[441], rig.in(1)[441]);
    EXPECT_FALSE(rig.filter().fadeRunning);
    y = rig.collect(1, 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(y[i], rig.in(1)[i]) << i;
    // Back on: the filter takes over again over 441 samples.
    rig.send(VessorFilter::kOnOff, 1.0f);
    y = rig.collect(1, 512);
    EXPECT_FALSE(rig.filter().fadeRunning);
    // The fade back to the filter ends within the 512 samples, so the wet mix sits at 1.
    EXPECT_EQ(rig.filter().wetMix.current, 1.0f);
    EXPECT_NE(y[500], rig.in(1)[500]);

    VessorFilterRig loaded;
    // A loaded "on_off 0" bypasses at once, so a constant 0.3 comes out unchanged from the first
    // sample.
    std::istringstream text("on_off 0\n}\n");
    loaded.module->loadState(loaded.module, text);
    EXPECT_FALSE(loaded.filter().fadeRunning);
    loaded.fill(1, 0.3f);
    for (float v : loaded.collect(1, 64))
        ASSERT_EQ(v, 0.3f);
}

TEST(VessorCrossfadeAndGain, WidthLawAndGlides)
{
    ModuleRig width(create_vessor_stereo_crossfade, "44100 1024 x1");
    width.fill(1, 0.8f);
    width.fill(2, -0.2f);
    auto y = width.collectAll(8);
    // At the default width both outputs give the mean of 0.8 and -0.2, that is 0.3.
    EXPECT_EQ(y[0][7], 0.3f);
    EXPECT_EQ(y[1][7], 0.3f);
    width.send(1, 1.0f);
    y = width.collectAll(441);
    // Width 1 glides over 441 samples; at sample 220 the left output is 0.3 + 0.5 · 220 / 441,
    // about 0.549.
    EXPECT_NEAR(y[0][220], 0.3f + 0.5f * (220.0f / 441.0f), 1e-5f);
    y = width.collectAll(8);
    // At full width the inputs pass unchanged.
    EXPECT_EQ(y[0][7], 0.8f);
    EXPECT_EQ(y[1][7], -0.2f);

    ModuleRig gain(create_vessor_gain, "48000 1024 g1");
    gain.fill(1, 0.5f);
    EXPECT_EQ(gain.collect(1, 4)[3], 0.5f);
    // At 48000 Hz the gain glides from 1 to 2 over 480 samples: halfway at sample 240 gives 0.75,
    // and sample 480 gives 1.0.
    gain.send(1, 2.0f);
    const std::vector<float> ramp = gain.collect(1, 481);
    EXPECT_EQ(ramp[0], 0.5f);
    EXPECT_NEAR(ramp[240], 0.5f * 1.5f, 1e-5f);
    EXPECT_EQ(ramp[480], 1.0f);
}

TEST(VessorModules, BlocksAndMessagesAllocateNothing)
{
    VessorFilterRig filter;
    ModuleRig gain(create_vessor_gain, "44100 1024 g2");
    RealtimeWatch watch;
    for (int k = 0; k < 10; ++k) {
        // The mid frequency steps from 200 to 1100 Hz while on and off alternate each round, so
        // every round starts new ramps and fades.
        filter.send(VessorFilter::kMidFreq, 200.0f + 100.0f * k);
        filter.send(VessorFilter::kOnOff, static_cast<float>(k % 2));
        gain.send(1, 0.5f + 0.1f * k);
        filter.run(512);
        gain.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
