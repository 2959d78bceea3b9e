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

void countTick(ThreadTimerId id)
{
    tickedId.store(id);
    tickOnCallerThread.store(std::this_thread::get_id() == callerThread);
    ticks.fetch_add(1);
}

TEST(ThreadTimerTest, TicksAtItsPeriodOffTheCallersThreadUntilKilled)
{
    ticks = 0;
    callerThread = std::this_thread::get_id();
    const ThreadTimerId id = setThreadTimer(50, &countTick);
    ASSERT_NE(id, 0u);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks.load(), 0) << "the first tick comes one period after the start";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(killThreadTimer(id));
    const int counted = ticks.load();
    // Ten periods passed; a loaded machine may deliver fewer, never a burst of more.
    EXPECT_GE(counted, 3);
    EXPECT_LE(counted, 11);
    EXPECT_EQ(tickedId.load(), id);
    EXPECT_FALSE(tickOnCallerThread.load());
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
