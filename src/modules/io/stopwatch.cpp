// The tap-tempo stopwatch over the monotonic clock, with a millisecond count as the fallback.
#include "modules/io/stopwatch.h"

#include <cstdlib>
#include <ctime>

namespace qel {

namespace {

// Combines seconds and nanoseconds into one nanosecond count, and answers false when the clock
// call fails.
bool readMonotonic(uint64_t& nanoseconds) noexcept
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return false;
    nanoseconds = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    return true;
}

uint32_t readMilliseconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The real-time clock in milliseconds, cut to its low 32 bits by the cast, so it wraps about
    // every 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// A single trial reading decides the clock for the whole process.
bool chooseMonotonic() noexcept
{
    uint64_t probe = 0;
    return readMonotonic(probe);
}

bool useMonotonic() noexcept
{
    // The function-local static is initialised on the first call only; every later call just reads
    // it.
    static const bool monotonic = chooseMonotonic();
    return monotonic;
}

uint64_t readClock() noexcept
{
    if (!useMonotonic())
        return readMilliseconds();
    uint64_t now = 0;
    readMonotonic(now); // answered once, so it keeps answering
    return now;
}

} // namespace

// Forces the one-time choice now, so later timing reads only look up the stored answer.
void selectStopwatchClock() noexcept { (void)useMonotonic(); }

Stopwatch* stopwatchNew() noexcept
{
    selectStopwatchClock();
    // calloc zeroes start, so a stopwatch that was never started measures from 0 in the chosen
    // clock.
    return static_cast<Stopwatch*>(std::calloc(1, sizeof(Stopwatch)));
}

void stopwatchStart(Stopwatch* stopwatch) noexcept
{
    if (stopwatch)
        stopwatch->start = readClock();
}

double stopwatchElapsedSeconds(const Stopwatch* stopwatch) noexcept
{
    if (!stopwatch)
        return 0.0;
    if (useMonotonic())
        return static_cast<double>(readClock() - stopwatch->start) * 1e-9;
    // In millisecond mode only the low 32 bits of start are used, and the wrap-safe difference
    // handles a roll-over: start 0xFFFFFF00 with now 0x100 gives 0.512 s.
    return millisecondClockElapsed(static_cast<uint32_t>(stopwatch->start), readMilliseconds());
}

void stopwatchDelete(Stopwatch* stopwatch) noexcept { std::free(stopwatch); }

uint64_t stopwatchTicksPerSecond() noexcept { return useMonotonic() ? 1000000000u : 1000u; }

} // namespace qel
