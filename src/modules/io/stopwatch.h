// The tap-tempo stopwatch: a wall-clock timer read on the audio thread without locks.
#pragma once

#include <cstdint>

namespace qel {

// The start time in the clock chosen at start-up: monotonic nanoseconds, or a 32-bit millisecond
// count in the low half where no monotonic clock answers.
struct Stopwatch {
    uint64_t start;
};

// Chooses the clock once; later calls (and stopwatchNew, which calls it) keep the first choice.
void selectStopwatchClock() noexcept;
// Null when out of memory.
Stopwatch* stopwatchNew() noexcept;
void stopwatchStart(Stopwatch* stopwatch) noexcept;
// Seconds since the stored start; 0 for null.
double stopwatchElapsedSeconds(const Stopwatch* stopwatch) noexcept;
// Accepts null.
void stopwatchDelete(Stopwatch* stopwatch) noexcept;

// Clock counts per second of the chosen clock (for rewinding a start by a known time).
uint64_t stopwatchTicksPerSecond() noexcept;
// Seconds between two readings of the millisecond clock, right across the wrap of its 32 bits.
inline double millisecondClockElapsed(uint32_t start, uint32_t now) noexcept
{
    return static_cast<double>(static_cast<uint32_t>(now - start)) * 0.001;
}

} // namespace qel
