/*
 * Checks the locale-independent number helpers: under a comma-decimal locale they still format and
 * read with a decimal point, and the strict parsers accept only text that is wholly one number.
 * The fixture switches the process to a comma locale before each test and restores the previous
 * locale afterwards. It skips the test when that locale cannot be set.
 */
#include "platform/c_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale.h>

namespace {

// Runs the test body with a comma-decimal locale for the whole process and the thread,
// as a host may set it.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // setlocale returns storage that the next call may overwrite, so the old name is copied
        // into a string before the switch.
        previous_ = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            GTEST_SKIP() << "de_DE.UTF-8 is not installed (package locales-all)";
        // Confirms the switch took effect: the plain C snprintf must now print 1.5 with a comma.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        ASSERT_STREQ(probe, "1,5") << "the comma locale is not in force";
    }
    void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

private:
    std::string previous_;
};

TEST_F(CommaLocale, FormatsWithAPoint)
{
    struct Case {
        const char* format;
        double value;
        const char* expected;
    } cases[] = {
        {"%g", 0.5, "0.5"},
        {"%g", 1234567.0, "1.23457e+06"},
        {"%.2f", -3.14159, "-3.14"},
        {"%f", 440.0, "440.000000"},
        {"%.3g", 0.000123456, "0.000123"},
    };
    for (const auto& c : cases) {
        char buffer[64];
        // The buffer form and the string-returning form are checked against the same expected
        // text.
        qel::cSnprintf(buffer, sizeof buffer, c.format, c.value);
        EXPECT_STREQ(buffer, c.expected) << c.format;
        EXPECT_EQ(qel::cFormat(c.format, c.value), c.expected) << c.format;
    }
}

TEST_F(CommaLocale, ReadsWithAPoint)
{
    EXPECT_DOUBLE_EQ(qel::cAtof("2.75 rest"), 2.75);
    EXPECT_FLOAT_EQ(qel::cStrtof("-0.125", nullptr), -0.125f);
    // Reading stops at the first character that cannot continue the number, so trailing words are
    // ignored.
    EXPECT_EQ(qel::cAtoi("  44100 1024"), 44100);

    char* end = nullptr;
    const char* line = "44100.5 1024 name";
    // As with strtod, end is left just past the number.
    EXPECT_DOUBLE_EQ(qel::cStrtod(line, &end), 44100.5);
    EXPECT_EQ(std::string(end), " 1024 name");

    float f = 0;
    int i = 0;
    char word[16] = {};
    ASSERT_EQ(qel::cSscanf("1.5 7 osc", "%f %d %15s", &f, &i, word), 3);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(i, 7);
    EXPECT_STREQ(word, "osc");
}

TEST(CNumbers, StrictParsersTakeOnlyWholeNumbers)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},      {" -2e3 ", true, -2000.0}, {"", false, 0},
        {"1,5", false, 0},       {"12abc", false, 0},        {"inf", true, INFINITY},
        {"0x10", true, 16.0},    {"   ", false, 0},
    };
    for (const auto& c : cases) {
        double d = -99;
        // Empty, blank, comma and trailing-letter texts fail, while surrounding spaces, inf and
        // hex succeed. d is compared only when parsing succeeds.
        EXPECT_EQ(qel::cParseDouble(c.text, d), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(d, c.value) << c.text;
        }
    }

    int i = 0;
    EXPECT_TRUE(qel::cParseInt("-17", i));
    EXPECT_EQ(i, -17);
    EXPECT_FALSE(qel::cParseInt("3.5", i));
    EXPECT_FALSE(qel::cParseInt("99999999999", i)) << "out of int range";
    EXPECT_FALSE(qel::cParseInt(nullptr, i));
    float f = 0;
    EXPECT_TRUE(qel::cParseFloat("0.1", f));
    EXPECT_EQ(f, 0.1f);
}

TEST(CNumbers, LongTextsAreFormattedWhole)
{
    // The 304-character result comes back whole: 296 zeros, 7, the bar and "end".
    const std::string s = qel::cFormat("%0300d|%s", 7, "end");
    EXPECT_EQ(s.size(), 304u);
    EXPECT_EQ(s.substr(296), "0007|end");
}

} // namespace
