// The calendar clock in whole seconds, for what is seeded from the time of day.
#pragma once

#include <cstdint>

namespace qel {

// The variable that tests set to a whole number of seconds to stand in for the calendar clock, so
// that what is seeded from it repeats from run to run.
inline constexpr const char* kTestCalendarSecondsVariable = "KORVEX_TEST_CALENDAR_SECONDS";

// Seconds since 1970-01-01 UTC, as the C library's time() counts them; the value of
// kTestCalendarSecondsVariable in its place when that holds one whole number.
std::int64_t calendarSeconds() noexcept;

} // namespace qel
