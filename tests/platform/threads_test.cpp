// Locks (null-safe, recursive), the lock guard, timed thread joins and the monotonic clock.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/threads.h"
#include "support/lock_probe.h"
#include "support/test_support.h"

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
    // A limit no wait for a thread that ends reaches, however loaded the machine.
    constexpr int kLongLimit = test::kHangGuardMilliseconds;

    auto start = Clock::now();
    EXPECT_TRUE(joinThread(nullptr, kLongLimit));
    EXPECT_LT(millisecondsSince(start), kLongLimit) << "nothing to wait for";

    // A thread that ends soon: the join returns when it ends, with its work done.
    static std::atomic<int> value {0};
    ThreadHandle* quick = startThread([](void* argument) {
        sleepMilliseconds(100);
        const std::unique_ptr<int> owned(static_cast<int*>(argument));
        value = *owned;
    }, new int(7));
    ASSERT_NE(quick, nullptr);
    start = Clock::now();
    EXPECT_TRUE(joinThread(quick, kLongLimit));
    EXPECT_EQ(value.load(), 7);
    EXPECT_LT(millisecondsSince(start), kLongLimit) << "the join returns when the thread ends, not at its limit";

    // A stuck thread: the join gives up after its default 5000 ms (before the thread is let go, or
    // it would answer true); the thread runs on until it is let go. The join runs on a thread of
    // its own, so that one that never gives up fails the test at the guard instead of hanging it;
    // letting the thread go then ends that join too.
    static std::atomic<bool> release {false};
    static std::atomic<bool> ended {false};
    ThreadHandle* stuck = startThread([](void*) {
        while (!release)
            sleepMilliseconds(5);
        ended = true;
    }, nullptr);
    ASSERT_NE(stuck, nullptr);
    start = Clock::now();
    std::future<bool> join = std::async(std::launch::async, [stuck] { return joinThread(stuck); });
    const bool gaveUp =
        test::waitFor([&] { return join.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const auto waited = millisecondsSince(start);
    EXPECT_TRUE(gaveUp) << test::neverCame("the stuck thread's join giving up");
    release = true;
    EXPECT_FALSE(join.get()) << "the join answers that the thread had not ended";
    EXPECT_GE(waited, 4990) << "the join gave up before its limit";
    EXPECT_TRUE(test::waitFor([] { return ended.load(); })) << test::notWithinGuard("the released thread's end");
}

TEST(Threads, SleepAndCounterAgree)
{
    // The counter reads the monotonic clock: its interval lies within the one the clock measures
    // around it, and holds at least the sleep.
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const Clock::time_point outerStart = Clock::now();
    const double before = performanceCounterSeconds();
    const Clock::time_point innerStart = Clock::now();
    sleepMilliseconds(60);
    const Clock::time_point innerEnd = Clock::now();
    const double slept = performanceCounterSeconds() - before;
    const Clock::time_point outerEnd = Clock::now();
    EXPECT_GE(seconds(innerEnd - innerStart), 0.060);
    EXPECT_GE(slept, seconds(innerEnd - innerStart) - 1e-6);
    EXPECT_LE(slept, seconds(outerEnd - outerStart) + 1e-6);
    EXPECT_GT(before, 0.0);
}

} // namespace
} // namespace qel
