#include "dsp/eq_ramp_tick.h"

#include <gtest/gtest.h>

namespace {

// Three values: one at rest, one gliding, one whose ramp ended on a value its owner has not yet seen
// (a load jumps the ramp; the next tick must still report it).
struct Values {
    qel::LinearRamp ramps[3];
    float last[3] = {0.5f, 0.0f, 0.0f};
    bool changed[3] = {};
    bool force = false;

    Values()
    {
        for (auto& r : ramps)
            r.length = qel::kEqRampSteps;
        ramps[0].jumpTo(0.5f);
        ramps[1].jumpTo(0.0f);
        ramps[1].setTarget(1.0f);
        ramps[2].jumpTo(0.25f);
    }

    void tick() { qel::stepEqRamps(ramps, last, changed, 3, force); }
};

TEST(EqRampTick, ReportsEveryValueThatMovedAndFollowsIt)
{
    Values v;
    v.tick();
    EXPECT_FALSE(v.changed[0]);
    EXPECT_TRUE(v.changed[1]);
    EXPECT_TRUE(v.changed[2]);
    EXPECT_EQ(v.last[1], v.ramps[1].current);
    EXPECT_EQ(v.last[2], 0.25f);

    v.tick(); // the ended ramp was reported once and stays quiet
    EXPECT_FALSE(v.changed[0]);
    EXPECT_TRUE(v.changed[1]);
    EXPECT_FALSE(v.changed[2]);

    // A full change takes the ramp's steps in ticks and lands on the target; then all is quiet.
    for (int tick = 2; tick < qel::kEqRampSteps; ++tick)
        v.tick();
    EXPECT_EQ(v.last[1], 1.0f);
    v.tick();
    EXPECT_FALSE(v.changed[0] || v.changed[1] || v.changed[2]);
}

TEST(EqRampTick, ForceReportsEveryValueOnceAndIsCleared)
{
    Values v;
    v.ramps[1].snap();
    v.last[1] = 1.0f;
    v.last[2] = 0.25f;
    v.force = true;
    v.tick();
    EXPECT_TRUE(v.changed[0] && v.changed[1] && v.changed[2]);
    EXPECT_FALSE(v.force);
    v.tick();
    EXPECT_FALSE(v.changed[0] || v.changed[1] || v.changed[2]);
}

// A retarget glides every ramp from where it is; an immediate one (a load) jumps them and zeroes
// the countdown so that the next sample ticks. Both flags are cleared either way.
TEST(EqRampTick, AimGlidesOrJumpsAndClearsTheFlags)
{
    const float before[3] = {0.5f, 0.0f, 0.25f};
    const float target[3] = {1.0f, -2.0f, 0.25f};
    for (const bool immediate : {false, true}) {
        SCOPED_TRACE(immediate ? "immediate" : "glide");
        Values v;
        bool jump = immediate, pending = true;
        int32_t countdown = 7;
        qel::aimEqRamps(v.ramps, target, 3, jump, countdown, pending);
        EXPECT_FALSE(jump);
        EXPECT_FALSE(pending);
        EXPECT_EQ(countdown, immediate ? 0 : 7);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(v.ramps[k].target, target[k]) << k;
            EXPECT_EQ(v.ramps[k].current, immediate ? target[k] : before[k]) << k;
            EXPECT_EQ(v.ramps[k].isRamping(), !immediate && target[k] != before[k]) << k;
        }
    }
}

} // namespace
