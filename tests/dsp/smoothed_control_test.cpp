/*
 * Checks SmoothedControl, a value that reads its wanted target through the source pointer (by
 * default its own target), clamps it to [min, max], and moves current toward it on each next()
 * call according to kind. Kinds 0 and 3 jump at once, 1 floors the target, 4 multiplies or divides
 * by step from a floor, 5 moves by a fixed step, and 6 ramps over rampLength calls. The dirty
 * flag, set by construction, setTarget and snapToTarget and cleared by next(), is what isPending
 * reports. nextWithTrigger additionally classifies the move against triggerThreshold.
 */
#include "dsp/smoothed_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using qel::SmoothedControl;

// The ±1e30 defaults make the range effectively open. Setting current and target to the same value
// means the first next() only moves if a test changes the target or the source.
SmoothedControl makeControl(int kind, float initial, float lo = -1e30f, float hi = 1e30f)
{
    SmoothedControl c;
    c.kind = kind;
    c.min = lo;
    c.max = hi;
    c.current = c.target = initial;
    return c;
}

TEST(SmoothedControl, ConstructionDefaultsFollowTheOwnTarget)
{
    SmoothedControl c;
    EXPECT_EQ(c.min, std::numeric_limits<float>::lowest());
    EXPECT_EQ(c.max, std::numeric_limits<float>::max());
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.rampLength, 1.0f);
    EXPECT_EQ(c.dirty, 1);
    EXPECT_EQ(c.triggerThreshold, 0.5f);
    EXPECT_EQ(c.source, &c.target);

    c.target = 3.0f; // writing the own target is how a graph sets a control
    EXPECT_EQ(c.next(), 3.0f);
    EXPECT_EQ(c.dirty, 0);
    c.max = 10.0f;
    c.target = 1e9f; // written past the range: still clamped when read
    EXPECT_EQ(c.next(), 10.0f);
    // Reading clamps the value and writes it back into target, not only into the returned value.
    EXPECT_EQ(c.target, 10.0f);

    // A copy keeps following its own target, an outside source stays shared.
    SmoothedControl copy = c;
    // Copying re-points a self-following source at the copy's own target, so the copy does not
    // read the original's field.
    EXPECT_EQ(copy.source, &copy.target);
    float outside = 7.0f;
    c.source = &outside;
    SmoothedControl copy2(c);
    EXPECT_EQ(copy2.source, &outside);
    EXPECT_EQ(copy2.next(), 7.0f);
    (void)copy;
}

TEST(SmoothedControl, EachKindMovesAsItsRuleSays)
{
    struct Case {
        const char* what;
        int kind;
        float initial, step, floorValue, rampLength;
        float lo, hi;
        std::vector<float> targets; // one wanted target per call of next(); NaN leaves the source alone
        std::vector<float> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Traced cases: a linear step of 0.01 from 0 stops at 0.025 rather than overshooting to 0.03.
    // Exponential kind multiplies by step from the floor (0.001, 0.01, 0.1, 1) and divides on the
    // way down. A result under the floor becomes exactly 0 (0.0001 < 0.0005), and one under a
    // non-zero target lands on the target (0.0625 < 0.1). A floor of 0.5 above a target of 0.1
    // first jumps up to 0.5 and then halves.
    const std::vector<Case> cases = {
        {"immediate jumps", 0, 0.0f, 0, 0, 1, -10, 10, {2.5f, -3.0f}, {2.5f, -3.0f}},
        {"other kinds are immediate", 3, 0.0f, 0, 0, 1, -10, 10, {4.0f}, {4.0f}},
        {"clamped before anything else", 0, 0.0f, 0, 0, 1, -1, 1, {5.0f, -5.0f}, {1.0f, -1.0f}},
        {"linear step up lands on the target", 5, 0.0f, 0.01f, 0, 1, 0, 1, {0.025f, nan, nan},
         {0.01f, 0.02f, 0.025f}},
        {"linear step down lands on the target", 5, 0.025f, 0.01f, 0, 1, 0, 1, {0.0f, nan, nan, nan},
         {0.015f, 0.005f, 0.0f, 0.0f}},
        {"stepped floors the target", 1, 0.0f, 0, 0, 1, -1, 10, {1.7f, -0.5f, 3.0f}, {1.0f, -1.0f, 3.0f}},
        {"exponential rises from the floor and stops at the target", 4, 0.0f, 10.0f, 0.001f, 1, 0, 10,
         {1.0f, nan, nan, nan, nan}, {0.001f, 0.01f, 0.1f, 1.0f, 1.0f}},
        {"exponential falls to exactly 0 below the floor", 4, 1.0f, 10.0f, 0.0005f, 1, 0, 10,
         {0.0f, nan, nan, nan, nan}, {0.1f, 0.01f, 0.001f, 0.0f, 0.0f}},
        {"exponential falls onto a non-zero target", 4, 1.0f, 4.0f, 0.001f, 1, 0, 10, {0.1f, nan, nan},
         {0.25f, 0.1f, 0.1f}},
        {"exponential floor above the target falls back", 4, 0.0f, 2.0f, 0.5f, 1, 0, 10, {0.1f, nan},
         {0.5f, 0.25f}},
        {"NaN source is no change", 0, 1.0f, 0, 0, 1, -10, 10, {nan}, {1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmoothedControl control = makeControl(c.kind, c.initial, c.lo, c.hi);
        control.step = c.step;
        control.floor = c.floorValue;
        control.rampLength = c.rampLength;
        float wanted = c.initial;
        control.source = &wanted;
        for (size_t i = 0; i < c.targets.size(); ++i) {
            // The first call always writes, even a NaN, so the NaN case feeds NaN. Later NaN
            // entries keep wanted unchanged, which lets the control keep moving toward the earlier
            // target.
            if (!std::isnan(c.targets[i]) || i == 0)
                wanted = c.targets[i];
            // EXPECT_FLOAT_EQ allows the few ulps that repeated float multiplication leaves, for
            // example 0.001·10·10.
            EXPECT_FLOAT_EQ(control.next(), c.expected[i]) << "call " << i;
        }
    }
    // The stored target of a stepped control holds the floored value.
    SmoothedControl stepped = makeControl(1, 0.0f);
    stepped.target = 1.7f;
    stepped.next();
    EXPECT_EQ(stepped.target, 1.0f);
}

TEST(SmoothedControl, TimedRampTakesRampLengthCallsAndRestartsFromWhereItStands)
{
    SmoothedControl c = makeControl(6, 1.0f, 0.0f, 2.0f);
    c.rampLength = 64.0f;
    // From 1 to 0 over 64 calls, every call before the 64th must stay above 0, and the 64th lands
    // exactly.
    c.setTarget(0.0f);
    for (int i = 1; i < 64; ++i)
        ASSERT_GT(c.next(), 0.0f) << "call " << i;
    EXPECT_EQ(c.next(), 0.0f) << "lands on the 64th call";

    c = makeControl(6, 1.0f, 0.0f, 2.0f);
    c.rampLength = 64.0f;
    float wanted = 0.0f;
    c.source = &wanted;
    for (int i = 0; i < 10; ++i)
        c.next();
    const float reached = c.current;
    // Changing the source mid-ramp restarts the ramp from where it stands, so the new step is (2 −
    // reached)/64 and it again takes 64 calls.
    wanted = 2.0f;
    for (int i = 1; i < 64; ++i)
        ASSERT_LT(c.next(), 2.0f) << "call " << i;
    EXPECT_EQ(c.next(), 2.0f);
    EXPECT_FLOAT_EQ(c.step, (2.0f - reached) / 64.0f);

    // A source parked above the range is clamped before the step is taken, and re-reading it
    // does not restart the ramp.
    c = makeControl(6, 0.0f, 0.0f, 1.0f);
    c.rampLength = 4.0f;
    wanted = 5.0f;
    c.source = &wanted;
    // The source of 5 is clamped to 1 before the step is taken, giving a step of 1/4. The later
    // re-reads see the same clamped value, so the step is not recomputed.
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for (float e : expected)
        EXPECT_EQ(c.next(), e);
}

TEST(SmoothedControl, TriggerPendingAndSnap)
{
    struct Case {
        float from, to;
        // Codes taken from the cases: 0 stays low, 1 stays high, 2 rises across, 3 falls across.
        // Since 0.5 → 0.7 gives 1 and 0.2 → 0.5 gives 2, a value equal to the 0.5 threshold counts
        // as high.
        int expected;
    } cases[] = {{0.0f, 1.0f, 2}, {1.0f, 0.0f, 3}, {1.0f, 1.0f, 1}, {0.0f, 0.0f, 0}, {0.5f, 0.7f, 1},
                 {0.2f, 0.5f, 2}, {0.5f, 0.2f, 3}};
    for (const auto& c : cases) {
        SmoothedControl control = makeControl(0, c.from, 0.0f, 1.0f);
        control.target = c.to;
        EXPECT_EQ(control.nextWithTrigger(), c.expected) << c.from << " -> " << c.to;
    }

    SmoothedControl c = makeControl(5, 0.0f, 0.0f, 1.0f);
    c.step = 0.1f;
    EXPECT_TRUE(c.isPending()) << "dirty after construction";
    c.next();
    EXPECT_FALSE(c.isPending());
    c.setTarget(1.0f);
    EXPECT_TRUE(c.isPending());
    // Kind 5 with step 0.1 would need ten calls to go from 0 to 1; after the snap, a single call
    // reaches the target.
    c.snapToTarget();
    EXPECT_EQ(c.dirty, 1);
    EXPECT_EQ(c.next(), 1.0f) << "snap makes the next call return the target at once";
    EXPECT_EQ(c.dirty, 0);
}

} // namespace
