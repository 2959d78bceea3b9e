// The velocity adapter: 0 .. 1 spread to -1 .. 1.
#include "voices/midi_module_rig.h"

#include "modules/midi/tonbrel_2_velocity_adapter.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(Tonbrel2VelocityAdapter, SpreadsZeroToOneOverMinusOneToOne)
{
    test::MidiModuleRig rig(create_tonbrel_2_velocity_adapter);
    ASSERT_NE(rig.module, nullptr);
    const float in[] = {0.5f, 1.0f, 0.0f, 0.25f};
    const float out[] = {0.0f, 1.0f, -1.0f, -0.5f};
    // The four samples go straight into input 1's buffer, and one run of four samples maps them.
    std::copy(std::begin(in), std::end(in), rig.in(1));
    rig.run(4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rig.out(1)[i], out[i]) << in[i];
}

} // namespace
} // namespace qel
