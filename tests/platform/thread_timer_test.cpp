// Window-less periodic timers: ticks on the timer thread, never before their time, and a stop that
// never leaves a tick running behind the caller's back.
#include "platform/thread_timer.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock; // the timer thread's clock
using test::neverCame;
using test::notWithinGuard;
using test::waitFor;

// What each tick of the timers under test saw, in order.
struct Tick {
    ThreadTimerId id;
    Clock::time_point at;
    std::thread::id thread;
};
std::mutex tickMutex;
std::vector<Tick> tickLog;

void logTick(ThreadTimerId id)
{
    const Tick tick{id, Clock::now(), std::this_thread::get_id()};
    std::lock_guard<std::mutex> hold(tickMutex);
    tickLog.push_back(tick);
}

std::vector<Tick> loggedTicks()
{
    std::lock_guard<std::mutex> hold(tickMutex);
    return tickLog;
}

void clearTicks()
{
    std::lock_guard<std::mutex> hold(tickMutex);
    tickLog.clear();
}

// A second timer whose ticks show that the timer thread has served everything due before them.
std::atomic<int> markerTicks{0};

void countMarker(ThreadTimerId) { markerTicks.fetch_add(1); }

TEST(ThreadTimerTest, TicksAtItsPeriodOffTheCallersThreadUntilKilled)
{
    clearTicks();
    const Clock::time_point start = Clock::now();
    const ThreadTimerId id = setThreadTimer(50, &logTick);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(waitFor([] { return loggedTicks().size() >= 5; })) << notWithinGuard("five ticks");
    EXPECT_TRUE(killThreadTimer(id));
    const std::vector<Tick> ticks = loggedTicks();
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "tick " << k + 1);
        EXPECT_EQ(ticks[k].id, id);
        EXPECT_NE(ticks[k].thread, std::this_thread::get_id());
        // Tick n is due n periods after the start at the earliest: a loaded machine delivers
        // ticks late, never early.
        EXPECT_GE(ticks[k].at - start, static_cast<int>(k + 1) * 50ms) << "a tick before its time";
    }

    // A timer started after the kill ticks twice; had the killed one lived on, due no later than
    // the new one's first tick, the timer thread would have served it before.
    markerTicks = 0;
    const ThreadTimerId marker = setThreadTimer(50, &countMarker);
    ASSERT_TRUE(waitFor([] { return markerTicks.load() >= 2; })) << notWithinGuard("two ticks of a later timer");
    EXPECT_TRUE(killThreadTimer(marker));
    EXPECT_EQ(loggedTicks().size(), ticks.size()) << "no tick after the kill";
    EXPECT_FALSE(killThreadTimer(id));
    EXPECT_FALSE(killThreadTimer(0));
    EXPECT_EQ(setThreadTimer(50, nullptr), 0u);
}

// A timer whose first tick is held until the test lets it go. Every tick logs when it began; the
// held one also notes when it returned.
std::atomic<bool> firstTickTaken{false};
std::atomic<bool> letHeldTickGo{false};
std::optional<Clock::time_point> heldTickReturned; // under tickMutex

void holdFirstTick(ThreadTimerId id)
{
    logTick(id);
    if (firstTickTaken.exchange(true))
        return;
    while (!letHeldTickGo.load())
        std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> hold(tickMutex);
    heldTickReturned = Clock::now();
}

TEST(ThreadTimerTest, ATickHeldPastSeveralPeriodsIsFollowedByOneTickNotABurst)
{
    clearTicks();
    firstTickTaken = false;
    letHeldTickGo = false;
    {
        std::lock_guard<std::mutex> hold(tickMutex);
        heldTickReturned.reset();
    }
    constexpr auto period = 20ms;
    const ThreadTimerId id = setThreadTimer(static_cast<int>(period.count()), &holdFirstTick);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(waitFor([] { return !loggedTicks().empty(); })) << notWithinGuard("the first tick");
    // Held past five periods: at a pace that made up for late ticks, five would be due at its return.
    std::this_thread::sleep_until(loggedTicks().front().at + 5 * period);
    letHeldTickGo = true;

    // The judgement rests on the timer thread's own records, not on how soon it ran: ticks log
    // in order, each no earlier than it was due, so once one is logged a period after the held
    // tick returned, every tick of that period is in the log.
    std::vector<Tick> ticks;
    Clock::time_point released;
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(tickMutex);
        if (!heldTickReturned || tickLog.back().at < *heldTickReturned + period)
            return false;
        ticks = tickLog;
        released = *heldTickReturned;
        return true;
    })) << neverCame("a tick a period after the held one returned");
    EXPECT_TRUE(killThreadTimer(id));
    const auto withinAPeriod = std::count_if(ticks.begin() + 1, ticks.end(),
                                             [&](const Tick& tick) { return tick.at < released + period; });
    EXPECT_LE(withinAPeriod, 1) << "ticks within a period of the held tick's return";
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
    ASSERT_TRUE(waitFor([] { return slowTickRunning.load(); })) << notWithinGuard("a tick");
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
    clearTicks();
    selfKillingTicks = 0;
    selfKillAnswer = false;
    const ThreadTimerId self = setThreadTimer(20, &killItself);
    const ThreadTimerId other = setThreadTimer(20, &logTick);
    ASSERT_NE(self, other);
    ASSERT_TRUE(waitFor([] { return loggedTicks().size() >= 3; })) << notWithinGuard("three ticks of the other timer");
    // The self-killing timer, started first with the same period, is due before each of the other's
    // ticks: alive, it would have ticked again by now.
    EXPECT_EQ(selfKillingTicks.load(), 1);
    EXPECT_TRUE(selfKillAnswer.load());
    EXPECT_TRUE(killThreadTimer(other));
    EXPECT_FALSE(killThreadTimer(self));
}

} // namespace
} // namespace qel
