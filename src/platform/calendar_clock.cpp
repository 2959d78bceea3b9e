/*
 * Answers the calendar time in whole seconds. The value comes from the test variable when that
 * holds exactly one integer, and from time() otherwise.
 */
#include "platform/calendar_clock.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qel {

std::int64_t calendarSeconds() noexcept
{
    if (const char* text = std::getenv(kTestCalendarSecondsVariable)) {
        const char* end = text + std::strlen(text);
        std::int64_t seconds = 0;
        const auto [stop, error] = std::from_chars(text, end, seconds);
        // The whole text must be one integer; "12abc", an empty value or an out-of-range number
        // falls through to the real clock.
        if (error == std::errc() && stop == end && stop != text)
            return seconds;
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace qel
