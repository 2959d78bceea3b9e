// The vibrato phase: one step per sample, wrapped into 0..1 whatever the increment.
#include "dsp/vibrato_phase.h"

#include <gtest/gtest.h>

#include <limits>

namespace qel {
namespace {

// Checks that stepVibratoPhase adds the increment and wraps the result into [0, 1) for nine cases.
// The cases cover ordinary steps, a step that lands on 1 or crosses it, and an increment of
// several cycles. They also cover one so large that 0.5 is lost in float rounding, a negative
// step, both infinities and NaN. Each result must lie near its listed value, and the non-finite
// increments are expected to give 0.
TEST(VibratoPhase, StepsAndWrapsIntoOneCycleForAnyIncrement)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float phase, increment, expected;
    } cases[] = {
        {0.0f, 0.25f, 0.25f},  {0.75f, 0.25f, 0.0f},  {0.9f, 0.2f, 0.1f},   {0.5f, 3.25f, 0.75f},
        {0.5f, 1e30f, 0.0f},   {0.25f, -0.5f, 0.75f}, {0.5f, inf, 0.0f},    {0.5f, -inf, 0.0f},
        {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const auto& c : cases) {
        const float next = stepVibratoPhase(c.phase, c.increment);
        EXPECT_NEAR(next, c.expected, 1e-6f) << c.phase << " + " << c.increment;
        EXPECT_GE(next, 0.0f);
        EXPECT_LT(next, 1.0f);
    }
}

} // namespace
} // namespace qel
