#include "dsp/multi_segment_envelope.h"

#include "dsp/fast_pow2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using qel::MultiSegmentEnvelope;

constexpr int kLinear = 0;
constexpr int kExp = MultiSegmentEnvelope::kExponential;

struct PointSpec {
    float level, time;
    int curve = kLinear;
    bool sustain = false;
};

// An envelope set up the way owners do it: rate stored twice, points added once.
MultiSegmentEnvelope makeEnvelope(float rate, std::initializer_list<PointSpec> points)
{
    MultiSegmentEnvelope env;
    env.sampleRate = rate;
    env.shortTestRate = rate;
    for (const auto& p : points)
        EXPECT_TRUE(env.addPoint(p.level, p.time, p.curve, p.sustain));
    return env;
}

std::vector<float> run(MultiSegmentEnvelope& env, bool gate, int samples, float levelIn = 0.0f, float timeIn = 0.0f)
{
    std::vector<float> out;
    for (int i = 0; i < samples; ++i)
        out.push_back(env.process(gate, levelIn, timeIn, 1));
    return out;
}

TEST(MultiSegmentEnvelope, AddPointRefusesBadTimesAndKeepsTheFirstSustain)
{
    MultiSegmentEnvelope env;
    struct Case {
        float time;
        bool sustain;
        bool accepted;
        int sustainIndexAfter;
    } cases[] = {
        {-0.1f, true, false, -1},
        {NAN, true, false, -1},
        {0.0f, false, true, -1},
        {0.5f, true, true, 1},
        {0.2f, true, true, 1}, // a second sustain point does not take over
        {-0.0f, false, true, 1},
    };
    size_t count = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(env.addPoint(0.5f, c.time, kLinear, c.sustain), c.accepted) << c.time;
        count += c.accepted ? 1 : 0;
        ASSERT_EQ(env.points.size(), count);
        EXPECT_EQ(env.sustainIndex, c.sustainIndexAfter);
    }
    EXPECT_TRUE(env.points[1].isSustain);
    EXPECT_FALSE(env.points[2].isSustain);
    EXPECT_TRUE(env.points[0].setLevelWhenSkipped);
    EXPECT_EQ(env.points[0].levelDepth, 0.0f);
}

TEST(MultiSegmentEnvelope, SegmentLastsItsTruncatedLengthThenLandsExactlyOnItsLevel)
{
    struct Case {
        float rate, time;
        int curve;
        float start, level;
        int steps; // int(rate * time)
    } cases[] = {
        {44100.0f, 0.001f, kLinear, 0.0f, 1.0f, 44},
        {48000.0f, 0.0105f, kLinear, 1.0f, 0.25f, 504},
        {44100.0f, 0.01f, kExp, 0.0f, 1.0f, 441},
        {48000.0f, 0.002f, kExp, 1.0f, 0.1f, 96},
        {44100.0f, 0.00005f, kExp, 0.0f, 1.0f, 2}, // k > 1: the curve overshoots on the way
    };
    for (const auto& c : cases) {
        auto env = makeEnvelope(c.rate, {{c.level, c.time, c.curve}, {c.level, 0.0f, kLinear, true}});
        env.startLevel = c.start;
        const auto out = run(env, true, c.steps + 3);
        EXPECT_EQ(out[0], c.start);

        // The steps follow the segment's own recursion from the start level.
        float v = c.start;
        const float n = c.rate * c.time;
        const float k = MultiSegmentEnvelope::kApproach / n;
        const float aim = c.start + (c.level - c.start) * MultiSegmentEnvelope::kAimOvershoot;
        const float increment = (c.level - c.start) / static_cast<float>(c.steps);
        for (int i = 1; i <= c.steps; ++i) {
            v = c.curve == kExp ? aim * k - v * (k - 1.0f) : v + increment;
            EXPECT_FLOAT_EQ(out[i], v) << c.time << " step " << i;
        }
        if (c.steps > 3) {
            EXPECT_NEAR(out[c.steps], c.level, 0.002f * std::abs(c.level - c.start)) << c.time;
        } else if (c.curve == kExp) {
            EXPECT_GT(out[1], c.level) << "k above 1 overshoots";
        }
        EXPECT_EQ(out[c.steps + 1], c.level) << c.time << ": the transition sample lands on the level";
        EXPECT_EQ(out[c.steps + 2], c.level) << c.time;
        EXPECT_EQ(env.index, 1);
        if (c.curve == kExp && c.steps > 3) {
            EXPECT_GT(std::abs(out[c.steps / 2] - c.start), 0.5f * std::abs(c.level - c.start))
                << "an exponential segment covers most of its way in its first half";
        }
    }
}

TEST(MultiSegmentEnvelope, ZeroTimePointsAndEmptyReleases)
{
    // {level 0, time 0}, {level 1, time 0, sustain}: 0 for one sample, then 1; nothing follows
    // the sustain point, so the falling gate either lands on the last point or holds.
    for (bool holdOnEmptyRelease : {false, true}) {
        auto env = makeEnvelope(44100.0f, {{0.0f, 0.0f}, {1.0f, 0.0f, kLinear, true}});
        env.holdOnEmptyRelease = holdOnEmptyRelease;
        EXPECT_EQ(run(env, true, 3), (std::vector<float>{0.0f, 1.0f, 1.0f}));
        EXPECT_EQ(env.index, 1);
        EXPECT_EQ(run(env, false, 2), (std::vector<float>{1.0f, 1.0f}));
        EXPECT_EQ(env.index, -1);
    }

    // A falling gate during the delay of {level 0, 10 ms}, {level 1, 0, sustain}.
    struct Case {
        bool holdOnEmptyRelease, freeRun;
        float valueAfterFall;
        int indexAfterFall;
    } cases[] = {
        {false, false, 1.0f, -1}, // lands on the last point at once
        {true, false, 0.0f, -1}, // holds where it is and finishes
        {true, true, 0.0f, 0}, // the falling gate is ignored: the delay runs on
    };
    for (const auto& c : cases) {
        auto env = makeEnvelope(44100.0f, {{0.0f, 0.01f}, {1.0f, 0.0f, kLinear, true}});
        env.holdOnEmptyRelease = c.holdOnEmptyRelease;
        env.freeRun = c.freeRun;
        run(env, true, 100);
        EXPECT_EQ(run(env, false, 1)[0], c.valueAfterFall) << c.holdOnEmptyRelease << c.freeRun;
        EXPECT_EQ(env.index, c.indexAfterFall);
        run(env, false, 400);
        EXPECT_EQ(env.index, -1) << "every variant has finished once the delay is over";
    }

    // No points: gates change nothing.
    MultiSegmentEnvelope empty;
    empty.holdOnEmptyRelease = true;
    EXPECT_EQ(run(empty, true, 2), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(run(empty, false, 2), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(empty.index, -1);
}

TEST(MultiSegmentEnvelope, SustainHoldsWhileTheGateIsHighAndTheReleaseFollowsIt)
{
    // Attack 1 ms, exponential decay 2 ms to the sustain level, release 3 ms.
    struct Case {
        int gateSamples;
        bool reachesSustain;
    } cases[] = {{2000, true}, {20, false}};
    for (const auto& c : cases) {
        auto env = makeEnvelope(44100.0f, {{1.0f, 0.001f}, {0.5f, 0.002f, kExp, true}, {0.0f, 0.003f}});
        run(env, true, c.gateSamples);
        if (c.reachesSustain) {
            EXPECT_EQ(env.index, 1);
            EXPECT_EQ(env.value, 0.5f);
            EXPECT_EQ(env.remaining, 0);
        } else {
            EXPECT_EQ(env.index, 0);
        }
        const float before = env.value;
        const auto release = run(env, false, 133 + 2);
        EXPECT_EQ(release[0], before) << "the release starts from where the envelope is";
        EXPECT_EQ(release[1], before + (0.0f - before) / 132.0f);
        EXPECT_EQ(release[133], 0.0f);
        EXPECT_EQ(env.index, -1);
        EXPECT_EQ(run(env, false, 1)[0], 0.0f);
    }
}

TEST(MultiSegmentEnvelope, ReleaseSkipsShortPointsForwardThenBackToTheSustain)
{
    // The gate falls after 20 samples, inside the 1 ms first segment.
    struct Case {
        std::vector<PointSpec> points;
        int index; // segment running after the falling gate
        float value; // value after the falling gate's sample
    } cases[] = {
        // Sustain at 1, short release point: it is taken anyway, lands and finishes.
        {{{1.0f, 0.001f}, {0.5f, 0.001f, kLinear, true}, {0.2f, 0.0f}}, -1, 0.2f},
        // A longer point after the short one is found forward.
        {{{1.0f, 0.001f}, {0.5f, 0.001f, kLinear, true}, {0.2f, 0.0f}, {0.0f, 0.001f}}, 3, -1.0f},
        // No sustain: from the last point backward to the first long one.
        {{{1.0f, 0.001f}, {0.3f, 0.001f}, {0.0f, 0.0f}}, 1, -1.0f},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        MultiSegmentEnvelope env;
        env.sampleRate = env.shortTestRate = 44100.0f;
        for (const auto& p : cases[i].points)
            env.addPoint(p.level, p.time, p.curve, p.sustain);
        run(env, true, 20);
        const float before = env.value;
        run(env, false, 1);
        EXPECT_EQ(env.index, cases[i].index) << "case " << i;
        if (cases[i].value >= 0.0f) {
            EXPECT_EQ(env.value, cases[i].value) << "case " << i;
        } else {
            EXPECT_EQ(env.increment, (env.target - before) / 44.0f) << "case " << i << " ramps from where it was";
        }
    }

    // Falling inside the segment the release would choose leaves that segment running.
    auto env = makeEnvelope(44100.0f, {{1.0f, 0.001f}, {0.3f, 0.001f}});
    run(env, true, 60);
    ASSERT_EQ(env.index, 1);
    const int remaining = env.remaining;
    const float increment = env.increment;
    run(env, false, 1);
    EXPECT_EQ(env.index, 1);
    EXPECT_EQ(env.remaining, remaining - 1);
    EXPECT_EQ(env.increment, increment);
}

TEST(MultiSegmentEnvelope, LoopRepeatsWhileGatedOrFreeRunningAndReleasesAtItsEnd)
{
    // Five points of 8 samples each; the running segment is sampled at each point's midpoint.
    auto make = [] {
        auto env = makeEnvelope(44100.0f,
            {{0.1f, 0.0002f}, {0.2f, 0.0002f}, {0.3f, 0.0002f}, {0.4f, 0.0002f}, {0.5f, 0.0002f}});
        env.setLoop(0, 2);
        return env;
    };
    auto segments = [](MultiSegmentEnvelope& env, bool gate, int count) {
        std::vector<int> seen;
        for (int i = 0; i < count; ++i) {
            run(env, gate, 4);
            seen.push_back(env.index);
            run(env, gate, 5);
        }
        return seen;
    };
    auto held = make();
    EXPECT_EQ(segments(held, true, 6), (std::vector<int>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(segments(held, false, 4), (std::vector<int>{2, 3, 4, -1}));

    // An empty loop (start = end) repeats nothing.
    auto empty = make();
    empty.setLoop(1, 1);
    EXPECT_EQ(segments(empty, true, 6), (std::vector<int>{0, 1, 2, 3, 4, -1}));

    // Free-running, the loop cycles without a gate and the release waits until freeRun ends.
    auto free = make();
    free.freeRun = true;
    run(free, true, 1);
    EXPECT_EQ(segments(free, false, 5), (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_TRUE(free.releaseOwed);
    free.freeRun = false;
    run(free, false, 1);
    EXPECT_EQ(free.index, 2);
}

TEST(MultiSegmentEnvelope, SetLoopStoresOnlyLoopsInsideThePointList)
{
    struct Case {
        int start, end;
        int storedStart, storedEnd;
    } cases[] = {
        {1, 6, -1, -1}, {1, 5, 1, 5}, {0, 2, 0, 2}, {-1, -1, -1, -1}, {-2, 3, -1, -1}, {3, 1, 3, 1},
    };
    for (const auto& c : cases) {
        auto env = makeEnvelope(44100.0f, {{0, 0.1f}, {0, 0.1f}, {0, 0.1f}, {0, 0.1f}, {0, 0.1f}});
        env.setLoop(2, 4);
        env.setLoop(c.start, c.end);
        EXPECT_EQ(env.loopStart, c.storedStart) << c.start << "," << c.end;
        EXPECT_EQ(env.loopEnd, c.storedEnd) << c.start << "," << c.end;
    }
}

TEST(MultiSegmentEnvelope, RetriggerDampsRestartsFromTheStartLevelOrContinues)
{
    // Attack 1 ms to `scale`, sustain there, release 10 ms to scale / 2; the gate rises again
    // after `lowSamples` of release (or of idleness once the release has finished).
    struct Case {
        bool damp;
        float dampTime, scale, startLevel;
        int lowSamples;
        int dampSamples; // -1: the attack starts on the rising edge
        bool fromStartLevel;
    } cases[] = {
        {true, 0.001f, 1.0f, 0.2f, 10, 44, true},
        {true, 0.001f, 1e-4f, 0.0f, 10, -1, true}, // below 0.0001: restarts at once
        {true, 0.0f, 1.0f, 0.2f, 10, -1, true}, // no damp time: restarts at once
        {false, 0.001f, 1.0f, 0.2f, 10, -1, false}, // a running segment: the attack continues from it
        {false, 0.0f, 1.0f, 0.2f, 500, -1, true}, // finished: starts over from the start level
    };
    for (const auto& c : cases) {
        auto env = makeEnvelope(44100.0f, {{c.scale, 0.001f, kLinear, true}, {c.scale * 0.5f, 0.01f}});
        env.dampOnRetrigger = c.damp;
        env.dampTime = c.dampTime;
        env.startLevel = c.startLevel;
        run(env, true, 100);
        run(env, false, c.lowSamples);
        const float before = env.value;
        const float first = run(env, true, 1)[0];
        if (c.dampSamples > 0) {
            EXPECT_EQ(first, before);
            EXPECT_EQ(env.index, -1);
            EXPECT_TRUE(env.restartPending);
            EXPECT_EQ(env.increment, (c.startLevel - before) / 44.0f);
            run(env, true, c.dampSamples - 1);
            EXPECT_EQ(env.index, -1) << "still damping";
            run(env, true, 1);
            EXPECT_EQ(env.index, 0);
            EXPECT_EQ(env.value, c.startLevel) << "the first segment starts from the start level";
            EXPECT_FALSE(env.restartPending);
            EXPECT_EQ(env.increment, (c.scale - c.startLevel) / 44.0f);
        } else {
            const float from = c.fromStartLevel ? c.startLevel : before;
            EXPECT_EQ(first, from) << c.damp << " " << c.scale;
            EXPECT_EQ(env.index, 0);
            EXPECT_EQ(env.increment, (c.scale - from) / 44.0f);
        }
    }
}

TEST(MultiSegmentEnvelope, ResetDuringADampLeavesItIdleUntilTheNextRisingGate)
{
    auto env = makeEnvelope(44100.0f, {{1.0f, 0.001f, kLinear, true}, {0.0f, 0.01f}});
    env.dampOnRetrigger = true;
    env.dampTime = 0.001f;
    run(env, true, 100);
    run(env, false, 5);
    run(env, true, 3);
    ASSERT_TRUE(env.restartPending);
    env.reset();
    EXPECT_EQ(run(env, false, 100), std::vector<float>(100, 0.0f)) << "the pending restart is gone";
    EXPECT_EQ(env.index, -1);
    run(env, true, 1);
    EXPECT_EQ(env.index, 0);
}

TEST(MultiSegmentEnvelope, ShortPointsAreSkippedWithOrWithoutTheirLevel)
{
    for (bool flag : {true, false}) {
        auto env = makeEnvelope(44100.0f, {{0.3f, 0.001f}, {0.9f, 0.00001f}, {0.6f, 0.001f}});
        env.setPointFlag(1, flag);
        run(env, true, 45);
        EXPECT_EQ(env.index, 2);
        const float from = flag ? 0.9f : 0.3f;
        EXPECT_EQ(env.increment, (0.6f - from) / 44.0f) << flag;
    }
}

TEST(MultiSegmentEnvelope, LevelAndTimeModulationGoThroughFastPow2)
{
    struct Case {
        float levelDepth, timeDepth, levelIn, timeIn;
    } cases[] = {
        {1.0f, 0.0f, 0.5f, 0.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 2.0f, 0.0f, -0.5f}, {-1.0f, 0.5f, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        // The first segment starts on the gate edge, the second on an advance, which records
        // the inputs that later retargets use.
        auto env = makeEnvelope(44100.0f, {{0.8f, 0.01f}, {0.4f, 0.01f, kExp}});
        for (int i = 0; i < 2; ++i) {
            env.setPointLevelDepth(i, c.levelDepth);
            env.setPointTimeDepth(i, c.timeDepth);
        }
        const float levelFactor = qel::fastPow2(c.levelIn * c.levelDepth);
        const float time = 0.01f * qel::fastPow2(-c.timeIn * c.timeDepth);
        const int steps = static_cast<int>(44100.0f * time);
        env.process(true, c.levelIn, c.timeIn, 1);
        EXPECT_EQ(env.target, 0.8f * levelFactor);
        EXPECT_EQ(env.segmentTime, time);
        EXPECT_EQ(env.remaining, steps - 1);
        EXPECT_EQ(env.levelInput, 0.0f) << "a gate edge records nothing";
        run(env, true, steps, c.levelIn, c.timeIn);
        EXPECT_EQ(env.index, 1);
        EXPECT_EQ(env.target, 0.4f * levelFactor);
        EXPECT_EQ(env.levelInput, c.levelIn);
        EXPECT_EQ(env.timeInput, c.timeIn);

        env.setPointLevel(1, 0.2f);
        EXPECT_EQ(env.target, 0.2f * levelFactor) << "a retarget applies the recorded level input";
    }
}

TEST(MultiSegmentEnvelope, PointChangesRetargetTheRunningSegment)
{
    enum Change { kLevel, kTime };
    struct Case {
        int curve;
        Change change;
        float newValue;
        int elapsed;
    } cases[] = {
        {kLinear, kLevel, 0.5f, 100}, {kExp, kLevel, 0.25f, 100}, {kLinear, kTime, 0.02f, 100},
        {kExp, kTime, 0.015f, 200}, {kLinear, kTime, 0.003f, 200}, {kExp, kTime, 0.0f, 10},
    };
    for (const auto& c : cases) {
        // Segment 0 runs 10 ms towards 1; segment 1 (sustain) holds what it reached.
        auto env = makeEnvelope(44100.0f, {{1.0f, 0.01f, c.curve}, {0.0f, 1.0f, kLinear, true}});
        run(env, true, c.elapsed);
        const int left = env.remaining;
        float target = 1.0f;
        int expectedLeft = left;
        if (c.change == kLevel) {
            env.setPointLevel(0, c.newValue);
            target = c.newValue;
        } else {
            env.setPointTime(0, c.newValue);
            const float seconds = left / 44100.0f + (c.newValue - 0.01f);
            expectedLeft = seconds <= 0.0f ? 0 : static_cast<int>(seconds * 44100.0f);
            EXPECT_EQ(env.segmentTime, c.newValue);
        }
        EXPECT_EQ(env.points[0].level, c.change == kLevel ? c.newValue : 1.0f);
        EXPECT_EQ(env.target, target);
        EXPECT_EQ(env.remaining, expectedLeft);
        if (expectedLeft == 0) {
            EXPECT_EQ(env.value, target) << "a time already over completes the segment at once";
        }
        // Whatever changed, the segment ends on its target at the new end.
        run(env, true, expectedLeft);
        EXPECT_EQ(env.index, 0);
        EXPECT_NEAR(env.value, target, 0.002f);
        EXPECT_EQ(run(env, true, 2)[1], target);
        EXPECT_EQ(env.index, 1);
    }

    // A point that is not running only stores the change; indices outside the list do nothing.
    auto env = makeEnvelope(44100.0f, {{1.0f, 0.01f}, {0.0f, 0.01f}});
    run(env, true, 10);
    const float increment = env.increment;
    env.setPointLevel(1, 0.7f);
    env.setPointTime(1, 0.5f);
    EXPECT_EQ(env.increment, increment);
    EXPECT_EQ(env.points[1].level, 0.7f);
    EXPECT_EQ(env.points[1].time, 0.5f);
    for (int bad : {-1, 2, 1 << 30}) {
        env.setPointLevel(bad, 5.0f);
        env.setPointTime(bad, 5.0f);
        env.setPointLevelDepth(bad, 5.0f);
        env.setPointTimeDepth(bad, 5.0f);
        env.setPointCurve(bad, kExp);
        env.setPointFlag(bad, false);
    }
    EXPECT_EQ(env.points[0].level, 1.0f);
    EXPECT_EQ(env.points[1].timeDepth, 0.0f);
    EXPECT_TRUE(env.points[1].setLevelWhenSkipped);
}

TEST(MultiSegmentEnvelope, ExtremeModulationKeepsSegmentLengthsDefined)
{
    // Time inputs that overflow or underflow fastPow2 give an endless or an instant segment.
    auto env = makeEnvelope(44100.0f, {{1.0f, 0.01f}, {0.5f, 0.01f}});
    env.setPointTimeDepth(0, 1.0f);
    env.process(true, 0.0f, -1000.0f, 1);
    EXPECT_GT(env.remaining, 1000000000);
    env.reset();
    env.process(true, 0.0f, 1000.0f, 1);
    EXPECT_EQ(env.index, 1);
    env.reset();
    env.setPointTime(0, NAN);
    env.process(true, 0.0f, 0.0f, 1);
    EXPECT_EQ(env.index, 1);
}

} // namespace
