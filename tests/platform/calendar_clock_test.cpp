#include "platform/calendar_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

// Sets the stand-in for the clock for the length of one case, or clears it.
class StandIn {
public:
    explicit StandIn(const char* text)
    {
        if (text)
            setenv(qel::kTestCalendarSecondsVariable, text, 1);
        else
            unsetenv(qel::kTestCalendarSecondsVariable);
    }
    ~StandIn() { unsetenv(qel::kTestCalendarSecondsVariable); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
};

// Whether calendarSeconds() read the clock: it lies between two readings of time() around it.
bool readsTheClock()
{
    const std::time_t before = std::time(nullptr);
    const std::int64_t seconds = qel::calendarSeconds();
    const std::time_t after = std::time(nullptr);
    return seconds >= before && seconds <= after;
}

TEST(CalendarClock, ReadsTheClockUnlessAWholeNumberStandsInForIt)
{
    {
        const StandIn none(nullptr);
        EXPECT_TRUE(readsTheClock());
    }
    const struct {
        const char* text;
        std::int64_t seconds;
    } wholeNumbers[] = {{"1765000000", 1765000000}, {"0", 0}, {"-86400", -86400}, {"9223372036854775807", INT64_MAX}};
    for (const auto& row : wholeNumbers) {
        const StandIn standIn(row.text);
        EXPECT_EQ(qel::calendarSeconds(), row.seconds) << row.text;
    }
    // Anything else leaves the clock in charge.
    for (const char* text : {"", " 12", "12 ", "12x", "1.5", "0x10", "abc", "9223372036854775808"}) {
        const StandIn standIn(text);
        EXPECT_TRUE(readsTheClock()) << '"' << text << '"';
    }
}

} // namespace
