// The guitar family's side-chain mixer and slow level follower: the maximum read from the line,
// the main pair passing at gain 0, the gain's glide, refused lines, and the 0.05 Hz follower.
#include "modules/instruments/plekto_side_chain_mixer.h"
#include "modules/instruments/plekto_slow_rms.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel::test {
namespace {

TEST(PlektoSideChainMixer, TheMaximumComesFromTheLine)
{
    ModuleRig rig(create_plekto_side_chain_mixer, "44100 1024 2 mix1");
    ASSERT_NE(rig.module, nullptr);
    EXPECT_STREQ(rig.module->instanceName, "mix1");
    auto& m = *static_cast<PlektoStereoSideChainMixer*>(adaptedModule(rig.module));
    EXPECT_EQ(m.sideChainGain.getMin(), 0.0f);
    EXPECT_EQ(m.sideChainGain.getMax(), 2.0f);
    EXPECT_EQ(m.sideChainGain.getValue(), 0.0f);
    // At gain 0 the main pair passes unchanged.
    rig.fill(1, 0.3f);
    rig.fill(2, -0.7f);
    rig.fill(3, 0.9f);
    rig.fill(4, 0.5f);
    auto y = rig.collectAll(512);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(y[0][i], 0.3f);
        ASSERT_EQ(y[1][i], -0.7f);
    }
    // A gain set by message glides over 44 samples.
    rig.send(1, 2.0f);
    y = rig.collectAll(50);
    EXPECT_EQ(y[0][0], 0.3f);
    EXPECT_NEAR(y[0][22], 0.3f + 0.9f * 1.0f, 1e-5f);
    EXPECT_EQ(y[0][44], 0.3f + 0.9f * 2.0f);
    EXPECT_EQ(y[1][44], -0.7f + 0.5f * 2.0f);

    // Lines without the number are refused.
    for (const char* line : {"44100 1024 mix1", "44100 1024"}) {
        clearEngineDiagnostic();
        EXPECT_EQ(create_plekto_side_chain_mixer(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()).find("a construction value is missing"), std::string::npos) << line;
    }
}

TEST(PlektoSlowRms, FollowsTheMagnitudeWithItsSlowCorner)
{
    for (int rate : {44100, 48000}) {
        ModuleRig rig(create_plekto_slow_rms, (std::to_string(rate) + " 1024 rms").c_str());
        ASSERT_EQ(rig.module->inputCount, 1);
        ASSERT_EQ(rig.module->outputCount, 0);
        auto& m = *static_cast<PlektoSlowRms*>(adaptedModule(rig.module));
        // A square wave of magnitude 0.5 for 10 s: 1 - exp(-2 pi 0.05 t) of the way there.
        for (int i = 0; i < 512; ++i)
            rig.in(1)[i] = (i / 50) % 2 ? -0.5f : 0.5f;
        for (int done = 0; done < 10 * rate; done += 512)
            rig.run(512);
        const double t = static_cast<double>((10 * rate + 511) / 512 * 512) / rate;
        EXPECT_NEAR(m.level, 0.5 * (1.0 - std::exp(-0.31415927 * t)), 2e-3) << rate;
        EXPECT_EQ(m.peakLevel, m.level);
        // Silence: the level falls, the peak stays.
        rig.fill(1, 0.0f);
        const float peak = m.peakLevel;
        rig.run(512);
        EXPECT_LT(m.level, peak);
        EXPECT_EQ(m.peakLevel, peak);
        rig.reset();
        EXPECT_EQ(m.level, 0.0f);
        EXPECT_EQ(m.peakLevel, 0.0f);
    }
}

TEST(PlektoSideChainMixer, BlocksAndMessagesAllocateNothing)
{
    ModuleRig side(create_plekto_side_chain_mixer, "44100 1024 1 side");
    ModuleRig rms(create_plekto_slow_rms, "44100 1024 rms");
    side.fillAll(0.2f);
    rms.fill(1, 0.2f);
    RealtimeWatch watch;
    for (int k = 0; k < 10; ++k) {
        side.send(1, 0.1f * k);
        side.run(512);
        rms.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
