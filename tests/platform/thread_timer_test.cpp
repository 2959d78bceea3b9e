// Window-less periodic timers: ticks on the timer thread at their period, and a stop that never
// leaves a tick running behind the caller's back.
#include "platform/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qel {
namespace {

using namespace std::chrono_literals;

std::atomic<int> ticks{0};
std::atomic<ThreadTimerId> tickedId{0};
std::atomic<bool> tickOnCallerThread{false};
std::thread::id callerThread;
std::atomic<std::chrono::steady_clock::rep> firstTickAt{0};

void countTick(ThreadTimerId id)
{
    std::chrono::steady_clock::rep none = 0;
    firstTickAt.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
    tickedId.store(id);
    tickOnCallerThread.store(std::this_thread::get_id() == callerThread);
    ticks.fetch_add(1);
}

TEST(ThreadTimerTest, TicksAtItsPeriodOffTheCallersThreadUntilKilled)
{
    ticks = 0;
    firstTickAt = 0;
    callerThread = std::this_thread::get_id();
    const auto start = std::chrono::steady_clock::now();
    const ThreadTimerId id = setThreadTimer(50, &countTick);
    ASSERT_NE(id, 0u);
    std::this_thread::sleep_for(530ms);
    EXPECT_TRUE(killThreadTimer(id));
    const int counted = ticks.load();
    // Ten periods passed; a loaded machine may deliver fewer, never a burst of more.
    EXPECT_GE(counted, 3);
    EXPECT_LE(counted, 11);
    EXPECT_EQ(tickedId.load(), id);
    EXPECT_FALSE(tickOnCallerThread.load());
    const std::chrono::steady_clock::duration firstTick{firstTickAt.load()};
    EXPECT_GE(firstTick - start.time_since_epoch(), 50ms) << "the first tick comes one period after the start";
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(ticks.load(), counted) << "no tick after the kill";
    EXPECT_FALSE(killThreadTimer(id));
    EXPECT_FALSE(killThreadTimer(0));
    EXPECT_EQ(setThreadTimer(50, nullptr), 0u);
}

std::atomic<bool> slowTickRunning{false};
std::atomic<bool> slowTickFinished{false};

void slowTick(ThreadTimerId)
{
    slowTickRunning.store(true);
    std::this_thread::sleep_for(300ms);
    slowTickFinished.store(true);
}

TEST(ThreadTimerTest, KillWaitsForARunningTick)
{
    slowTickRunning = false;
    slowTickFinished = false;
    const ThreadTimerId id = setThreadTimer(10, &slowTick);
    while (!slowTickRunning.load())
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(killThreadTimer(id));
    EXPECT_TRUE(slowTickFinished.load()) << "what the tick uses may be freed once kill returns";
}

std::atomic<int> selfKillingTicks{0};
std::atomic<bool> selfKillAnswer{false};

void killItself(ThreadTimerId id)
{
    selfKillingTicks.fetch_add(1);
    selfKillAnswer.store(killThreadTimer(id));
}

TEST(ThreadTimerTest, ATickMayKillItsOwnTimerAndOthersRunOn)
{
    ticks = 0;
    selfKillingTicks = 0;
    const ThreadTimerId self = setThreadTimer(20, &killItself);
    const ThreadTimerId other = setThreadTimer(20, &countTick);
    ASSERT_NE(self, other);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(selfKillingTicks.load(), 1);
    EXPECT_TRUE(selfKillAnswer.load());
    EXPECT_GE(ticks.load(), 3);
    EXPECT_TRUE(killThreadTimer(other));
    EXPECT_FALSE(killThreadTimer(self));
}

} // namespace
} // namespace qel
