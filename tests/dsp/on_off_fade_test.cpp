// OnOffFade: the fade's length, its flags, and the crossfade it gives between dry and wet.
#include "dsp/on_off_fade.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

TEST(OnOffFade, FadesOverATwentiethOfASecondAndSettlesWhenLanded)
{
    struct Case {
        float rate;
        int length;
    } cases[] = {{44100.0f, 2205}, {48000.0f, 2400}, {22050.0f, 1102}, {10.0f, 0}};
    for (const Case& c : cases) {
        OnOffFade fade;
        fade.init(c.rate);
        EXPECT_EQ(fade.ramp.length, c.length);
        EXPECT_TRUE(fade.on);
        EXPECT_FALSE(fade.fading);
        EXPECT_EQ(fade.ramp.current, 1.0f);

        fade.fadeIn(); // already on: nothing to do
        EXPECT_FALSE(fade.fading);
        fade.fadeOut();
        EXPECT_FALSE(fade.on);
        EXPECT_TRUE(fade.fading);
        // dry 1, wet 0: the output is the dry share, from 1 down to 0 over the length.
        std::vector<float> out;
        for (int i = 0; i < c.length + 2; ++i)
            out.push_back(fade.mix(1.0f, 0.0f));
        for (int i = 0; i <= c.length; ++i)
            EXPECT_NEAR(out[static_cast<std::size_t>(i)], c.length > 0 ? static_cast<float>(i) / c.length : 1.0f, 1e-4f)
                << i;
        fade.settle();
        EXPECT_FALSE(fade.fading);
        EXPECT_TRUE(fade.bypassed());

        fade.fadeIn();
        EXPECT_TRUE(fade.on);
        EXPECT_FALSE(fade.bypassed());
        // The first sample is still dry, unless the fade has no length.
        EXPECT_EQ(fade.mix(0.25f, 0.75f), c.length > 0 ? 0.25f : 0.75f);
        fade.setAt(0.0f, false);
        EXPECT_TRUE(fade.bypassed());
        EXPECT_EQ(fade.ramp.current, 0.0f);
    }
}

} // namespace
} // namespace qel
