// The pitch-wheel handler: the bend's two ways and the 100 ms crossfade between them.
#include "voices/midi_module_rig.h"

#include "modular/adapters.h"
#include "modules/midi/fidelon_pitch_wheel_handler.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

using test::MidiModuleRig;

TEST(FidelonPitchWheelHandler, UpwardBendCrossfadesOverAHundredMilliseconds)
{
    for (const int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        const std::string line = std::to_string(rate) + " 1024 wheel";
        MidiModuleRig rig(create_fidelon_pitch_wheel_handler, line.c_str());
        ASSERT_NE(rig.module, nullptr);
        const int fade = rate / 10;
        rig.fill(1, 0.25f);
        rig.fill(2, 0.5f);
        rig.runFor(fade + 100, 500);
        for (int i = 0; i < fade + 100; i += 97) {
            ASSERT_EQ(rig.out(1)[i], 0.25f) << i;
            ASSERT_EQ(rig.out(2)[i], 0.5f) << i;
            const float expected = i >= fade ? 0.0f : 1.0f - static_cast<float>(i) / static_cast<float>(fade);
            ASSERT_NEAR(rig.out(3)[i], expected, 1e-3f) << i; // a float ramp of up to 9600 steps
            ASSERT_FLOAT_EQ(rig.out(3)[i] + rig.out(4)[i], 1.0f) << i;
        }
        EXPECT_EQ(rig.out(3)[0], 1.0f);
        EXPECT_EQ(rig.out(3)[fade], 0.0f);

        // Downward: folded into the pitch, and the crossfade turns back.
        rig.fill(2, -0.5f);
        rig.runFor(fade + 10, 500);
        const std::size_t start = static_cast<std::size_t>(fade + 100);
        EXPECT_EQ(rig.out(1)[start], -0.25f);
        EXPECT_EQ(rig.out(2)[start], 0.0f);
        EXPECT_EQ(rig.out(3)[start], 0.0f);
        EXPECT_NEAR(rig.out(3)[start + fade / 2], 0.5f, 1e-3f);
        EXPECT_EQ(rig.out(3)[start + fade], 1.0f);
    }
}

TEST(FidelonPitchWheelHandler, PitchSettingAddsToTheBendAndAResetEndsTheCrossfade)
{
    MidiModuleRig rig(create_fidelon_pitch_wheel_handler);
    ASSERT_NE(rig.module, nullptr);
    rig.message(2, 9.0f); // clamped to 4, then the 50 ms glide is skipped by the first block
    rig.fill(1, 1.0f);
    rig.fill(2, -1.0f);
    rig.run(64);
    EXPECT_EQ(rig.out(2)[0], 3.0f);
    EXPECT_EQ(rig.out(1)[0], 1.0f);
    rig.fill(2, -5.0f);
    rig.run(64);
    EXPECT_EQ(rig.out(1)[64], 0.0f); // b = 4 - 5
    EXPECT_EQ(rig.out(2)[64], 0.0f);
    const float midFade = rig.out(3)[127];
    EXPECT_GT(midFade, 0.0f);
    EXPECT_LT(midFade, 1.0f);
    rig.module->reset(rig.module);
    rig.run(8);
    EXPECT_EQ(rig.out(3)[128], 1.0f);
    EXPECT_EQ(rig.out(4)[128], 0.0f);
}

} // namespace
} // namespace qel
