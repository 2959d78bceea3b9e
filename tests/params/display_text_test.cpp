/*
 * Checks the text shown for each display kind and the paths that write and read saved text.
 * displayTextOfKind maps a kind, value and position to a string. The Watched subclass counts
 * getter calls to show that a parameter's display text reads its overridable display value and
 * position, and that unknown kinds return empty text without reading either. The saved-text tests
 * cover six-significant-digit writing, parsing a leading number, and integer reading held to the
 * int32 range.
 */
#include "params/display_text.h"
#include "params/parameter_t.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using LinearFloat = qel::Parameter_T<qel::LinearDriver, qel::ParameterFloatValue>;
using LinearInt = qel::Parameter_T<qel::LinearDriver, qel::ParameterIntValue>;

TEST(DisplayText, EveryKind)
{
    // Each row gives both a value and a position because some kinds read only one: kind 0 prints
    // the position, kind 2 prints position / 127 as a percent (100 / 127 = 78.7%), and kinds 5, 11
    // and 15 give a fixed text at position 0. Kind 1 drops decimals as magnitude grows: 0.5 shows
    // two places, 5.3 one, −12.7 none.
    struct Case {
        int kind;
        float value;
        int position;
        const char* text;
    } cases[] = {
        {0, 0.0f, 42, "42"},
        {0, 0.0f, -3, "-3"},
        {1, 0.5f, 0, "0.50"},
        {1, -0.123f, 0, "-0.12"},
        {1, 5.3f, 0, "5.3"},
        {1, -12.7f, 0, "-13"},
        {22, 0.5f, 0, "0.50"},
        {22, 123.4f, 0, "123"},
        {2, 0.0f, 64, "50%"},
        {2, 0.0f, 127, "100%"},
        {2, 0.0f, 100, "78.7%"},
        {2, 0.0f, 1, "0.787%"},
        {2, 0.0f, 0, "0%"},
        {3, 440.0f, 0, "440.0 Hz"},
        {3, 5.5f, 0, "5.50 Hz"},
        {3, 12000.0f, 0, "12000 Hz"},
        {4, 3.3f, 0, "3.3 dB"},
        {4, -12.3f, 0, "-12 dB"},
        {5, -3.3f, 0, "-inf dB"},
        {5, -3.3f, 10, "-3.3 dB"},
        {6, 0.5f, 0, "50%"},
        {6, 0.999f, 0, "99%"},
        {6, -0.257f, 0, "-25%"},
        {7, 0.5f, 0, "0%"},
        {7, 0.5f, 64, "50%"},
        {8, 120.0f, 0, "120 BPM"},
        {8, 99.5f, 0, "99.5 BPM"},
        {9, 1.0f, 0, "Off"},
        {9, 0.0f, 3, "On"},
        {10, 1.0f, 0, "0.0 dB"},
        {10, 0.5f, 0, "-6.0 dB"},
        {10, 0.01f, 0, "-40 dB"},
        {10, 0.0f, 0, "-inf dB"},
        {11, 0.5f, 0, "-inf dB"},
        {11, 0.5f, 5, "-6.0 dB"},
        {12, 2.0f, 0, "120 BPM"},
        {12, 1.0f, 0, "60.0 BPM"},
        {13, 600.0f, 0, "10.0 Hz"},
        {13, 12000.0f, 0, "200 Hz"},
        {14, 0.25f, 0, "250 ms"},
        {14, 1.5f, 0, "1.5 s"},
        {14, 150.0f, 0, "150 s"},
        {14, -0.5f, 0, "-500 ms"},
        {15, 0.7f, 0, "0 s"},
        {15, 0.25f, 3, "250 ms"},
        {15, 2.5f, 50, "2.5 s"},
        {15, -0.5f, 1, "-0.5 s"},
        {16, 0.0125f, 0, "12.50 ms"},
        {17, 0.0f, 1, "Stereo"},
        {17, 1.0f, 0, "Mono"},
        {18, 0.0f, 0, "Triangular"},
        {18, 0.0f, 1, "Rhodes"},
        {19, 0.0f, 0, "Internal"},
        {19, 0.0f, 2, "External"},
        {20, 2.0f, 0, "500 ms"},
        {20, 0.5f, 0, "2.0 s"},
        {21, 0.0f, 0, "Mono"},
        {21, 0.0f, 1, "Poly"},
        {23, 1.0f, 1, ""},
        {-1, 1.0f, 1, ""},
    };
    // Rows go straight to the free function; kind 12 multiplies by 60 (2 → 120 BPM), kind 13
    // divides by 60 (600 → 10 Hz), kind 20 shows the reciprocal as a time (2 → 500 ms), and kind
    // 10 shows a gain in decibels (0.5 → −6.0 dB).
    for (const auto& c : cases)
        EXPECT_EQ(qel::displayTextOfKind(c.kind, c.value, c.position), c.text)
            << "kind " << c.kind << " value " << c.value << " position " << c.position;
}

// Counts how often the display text asks for the value and the position.
class Watched : public LinearFloat {
public:
    // mutable so the const getters can count; the test resets it before each check.
    mutable int asked = 0;
    // Counts, then defers to the base, so watching never changes the text.
    float getDisplayValue() const override
    {
        ++asked;
        return LinearFloat::getDisplayValue();
    }
    int getPosition() const override
    {
        ++asked;
        return LinearFloat::getPosition();
    }
};

TEST(DisplayText, ParameterTextUsesDisplayValueAndTruncatedPosition)
{
    Watched p;
    p.init(1, 0.0f, 1.0f, 0.0f, "mix", 2);
    // Position 100.9 must show as 78.7%, the same as position 100, because the text uses the
    // truncated integer position.
    p.setPositionFloat(100.9f);
    EXPECT_EQ(p.getDisplayText(), "78.7%");
    p.setPosition(64);
    EXPECT_EQ(p.getDisplayText(), "50%");
    EXPECT_GT(p.asked, 0);

    // Kinds outside the table, large or negative, must give empty text before either getter is
    // called.
    for (int kind : {23, -1, 1000}) {
        p.displayKind = kind;
        p.asked = 0;
        EXPECT_EQ(p.getDisplayText(), "");
        EXPECT_EQ(p.asked, 0) << "kind " << kind << " evaluates nothing";
    }

    // Kind 3 formats the initial value 440 as hertz straight after init, with no setter call.
    LinearFloat hz;
    hz.init(2, 20.0f, 20020.0f, 440.0f, "freq", 3);
    EXPECT_EQ(hz.getDisplayText(), "440.0 Hz");
}

TEST(SavedText, WritesGeneralSixDigits)
{
    // Texts use general format with six significant digits, so 1234567 becomes 1.23457e+06 and
    // 0.00001 becomes 1e-05.
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {0.1f, "0.1"}, {1234567.0f, "1.23457e+06"}, {0.00001f, "1e-05"}, {-0.5f, "-0.5"}, {0.0f, "0"}, {20000.0f, "20000"},
    };
    // The range is 0..1, yet 1234567 and 20000 read back as written, so setValue on this type
    // stores them unclamped.
    LinearFloat p;
    p.init(1, 0.0f, 1.0f, 0.0f, "x", 1);
    for (const auto& c : cases) {
        p.setValue(c.value);
        EXPECT_EQ(p.valueToString(), c.text);
    }
}

TEST(SavedText, ReadsLeadingNumberAndRoundsToFloat)
{
    // Parsing skips leading spaces, stops at the first character that cannot continue a number,
    // accepts hex and exponent forms, and gives 0 when no number starts the text.
    struct Case {
        const char* text;
        float value;
    } cases[] = {
        {"0.25", 0.25f},
        {"  -3.5abc", -3.5f},
        {"abc", 0.0f},
        {"", 0.0f},
        {"1e-05", 0.00001f},
        {"0x10", 16.0f},
        {"0.1", 0.1f}, // the double rounds to the nearest float
        {"+7e2", 700.0f},
    };
    LinearFloat p;
    p.init(1, 0.0f, 1.0f, 0.5f, "x", 1);
    for (const auto& c : cases) {
        // Setting 99 first means a text that fails to parse must really write 0 rather than leave
        // the previous value.
        p.setValue(99.0f);
        p.valueFromString(c.text);
        EXPECT_EQ(p.getValue(), c.value) << '"' << c.text << '"';
    }
    // inf parses to infinity and is stored as is.
    p.valueFromString("inf");
    EXPECT_EQ(p.getValue(), std::numeric_limits<float>::infinity());

    // Round trip of a whole-number parameter goes through its own setValue.
    LinearInt i;
    i.init(1, 0.0f, 10.0f, 0.0f, "steps", 0);
    // In this whole-number parameter 2.7 rounds to 3, and the saved text is then the whole number.
    i.valueFromString("2.7");
    EXPECT_EQ(i.getValue(), 3.0f);
    EXPECT_EQ(i.valueToString(), "3");
}

TEST(SavedText, ReadsIntegersHeldToTheirRange)
{
    // Values beyond the int32 range stick at the nearest limit, and fractional text stops at the
    // decimal point, so 2.9 reads as 2.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"42", 42},
        {"  -7x", -7},
        {"abc", 0},
        {"2.9", 2},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},  // held, not wrapped to the bottom
        {"-2147483649", INT32_MIN}, // nor to the top
        {"99999999999999999999999", INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::readSavedInteger(c.text), c.value) << '"' << c.text << '"';
}

} // namespace
