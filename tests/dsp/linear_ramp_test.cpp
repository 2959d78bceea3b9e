/*
 * Tests LinearRamp: setTarget spreads the change over `length` calls to advance, the last of which
 * lands exactly on the target whatever the float rounding. A target equal to the current value, or
 * a length of zero, ends the ramp at once, and snap jumps to the target but leaves step as it was.
 */
#include "dsp/linear_ramp.h"

#include <gtest/gtest.h>

namespace {

// The cases include a one-sample ramp, 20 to 22000, where the very first advance lands on the
// target.
TEST(LinearRamp, LandsExactlyOnTheTargetAfterLengthSamples)
{
    // Steps that do not add up exactly in single precision still end on the target.
    struct Case {
        float from, to;
        int length;
    } cases[] = {{0.0f, 1.0f, 3}, {0.1f, 0.7f, 250}, {-5.0f, 1e-3f, 7}, {20.0f, 22000.0f, 1}};
    for (const auto& c : cases) {
        qel::LinearRamp ramp;
        ramp.length = c.length;
        ramp.jumpTo(c.from);
        ramp.setTarget(c.to);
        // The first length - 1 advances still report ramping; only the length-th sets current to
        // the target exactly.
        for (int i = 0; i < c.length - 1; ++i) {
            ramp.advance();
            EXPECT_TRUE(ramp.isRamping());
        }
        EXPECT_EQ(ramp.advance(), c.to);
        EXPECT_FALSE(ramp.isRamping());
        EXPECT_EQ(ramp.advance(), c.to) << "stays once landed";
    }
}

TEST(LinearRamp, SameTargetStopsAndZeroLengthJumps)
{
    qel::LinearRamp ramp;
    ramp.length = 10;
    ramp.jumpTo(1.0f);
    ramp.setTarget(2.0f);
    ramp.advance();
    const float midway = ramp.current;
    ramp.setTarget(midway); // equal to current: the ramp stops where it is
    EXPECT_EQ(ramp.remaining, 0);
    EXPECT_EQ(ramp.target, midway);
    EXPECT_EQ(ramp.advance(), midway);

    // With length 0, setTarget jumps straight to the value and leaves nothing remaining.
    ramp.length = 0;
    ramp.setTarget(5.0f);
    EXPECT_EQ(ramp.current, 5.0f);
    EXPECT_EQ(ramp.remaining, 0);
}

TEST(LinearRamp, SnapEndsARunningRampOnItsTarget)
{
    qel::LinearRamp ramp;
    ramp.length = 8;
    ramp.jumpTo(-1.0f);
    ramp.setTarget(3.0f);
    ramp.advance();
    ramp.advance();
    ramp.snap();
    EXPECT_EQ(ramp.current, 3.0f);
    EXPECT_FALSE(ramp.isRamping());
    EXPECT_EQ(ramp.advance(), 3.0f);
    // The step is (3 - (-1)) / 8 = 0.5; snap sets current and remaining but does not touch it.
    EXPECT_EQ(ramp.step, 0.5f) << "the step is left as it was";

    ramp.snap(); // at rest: nothing changes
    EXPECT_EQ(ramp.current, 3.0f);
    EXPECT_EQ(ramp.remaining, 0);
}

} // namespace
