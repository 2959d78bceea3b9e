// Locks (null-safe, recursive), the lock guard, timed thread joins and the monotonic clock.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/threads.h"
#include "support/lock_probe.h"

namespace qel {
namespace {

using test::otherThreadCanTake;

TEST(Locks, NullLockIsHarmless)
{
    enterLock(nullptr);
    leaveLock(nullptr);
    destroyLock(nullptr);
    EXPECT_FALSE(tryEnterLock(nullptr));
    { LockGuard guard(nullptr); }
}

TEST(Locks, HolderMayReenterAndMustLeaveAsOften)
{
    Lock* lock = createLock();
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(otherThreadCanTake(lock));
    enterLock(lock);
    EXPECT_TRUE(tryEnterLock(lock)); // held by this thread: taken again
    EXPECT_FALSE(otherThreadCanTake(lock));
    leaveLock(lock);
    EXPECT_FALSE(otherThreadCanTake(lock));
    leaveLock(lock);
    EXPECT_TRUE(otherThreadCanTake(lock));
    destroyLock(lock);
}

TEST(Locks, GuardLeavesWhenAnExceptionPasses)
{
    Lock* lock = createLock();
    try {
        enterLock(lock);
        LockGuard guard(lock);
        EXPECT_FALSE(otherThreadCanTake(lock));
        throw std::runtime_error("passing");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(otherThreadCanTake(lock));
    destroyLock(lock);
}

TEST(Threads, JoinWaitsForTheEndOrGivesUpAfterItsLimit)
{
    using Clock = std::chrono::steady_clock;
    auto millisecondsSince = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };

    auto start = Clock::now();
    EXPECT_TRUE(joinThread(nullptr));
    EXPECT_LT(millisecondsSince(start), 50);

    // A thread that ends soon: the join returns when it ends, with its work done.
    static std::atomic<int> value {0};
    ThreadHandle* quick = startThread([](void* argument) {
        sleepMilliseconds(100);
        const std::unique_ptr<int> owned(static_cast<int*>(argument));
        value = *owned;
    }, new int(7));
    ASSERT_NE(quick, nullptr);
    start = Clock::now();
    EXPECT_TRUE(joinThread(quick));
    EXPECT_EQ(value.load(), 7);
    EXPECT_LT(millisecondsSince(start), 2000);

    // A stuck thread: the join gives up after 5000 ms; the thread runs on until it is let go.
    static std::atomic<bool> release {false};
    static std::atomic<bool> ended {false};
    ThreadHandle* stuck = startThread([](void*) {
        while (!release)
            sleepMilliseconds(5);
        ended = true;
    }, nullptr);
    start = Clock::now();
    EXPECT_FALSE(joinThread(stuck));
    const auto waited = millisecondsSince(start);
    EXPECT_GE(waited, 4990);
    EXPECT_LT(waited, 7000);
    release = true;
    for (int i = 0; i < 400 && !ended; ++i)
        sleepMilliseconds(5);
    EXPECT_TRUE(ended.load());
}

TEST(Threads, SleepAndCounterAgree)
{
    const double before = performanceCounterSeconds();
    sleepMilliseconds(60);
    const double slept = performanceCounterSeconds() - before;
    EXPECT_GE(slept, 0.059);
    EXPECT_LT(slept, 2.0);
    EXPECT_GT(before, 0.0);
}

} // namespace
} // namespace qel
