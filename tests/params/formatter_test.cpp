/*
 * Exercises the named formatter registry, which turns a value plus a range's minimum, maximum and
 * middle into display text and reads typed text back into a value. Get looks up a name, printing a
 * message and returning the default formatter when none matches. Each formatter has a
 * valueToString side and a stringToValue side, and the pass-through string side marks formatters
 * that refuse typed text. The helpers fill the buffer with '#' first so untouched bytes show, and
 * registering an existing name replaces that entry in place.
 */
#include "params/formatter.h"

#include "platform/c_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using qel::Formatter;

// With size 0 nothing may be written, so only the first byte is read back and should still be '#';
// otherwise the text up to its terminator is returned.
std::string show(const Formatter& formatter, double value, double minimum = 0.0, double maximum = 1.0,
                 double middle = 0.5, uint64_t size = 1024)
{
    char buffer[1024];
    std::memset(buffer, '#', sizeof buffer);
    formatter.valueToString(value, minimum, maximum, middle, buffer, size);
    return size == 0 ? std::string(buffer, 1) : std::string(buffer);
}

// Looks the formatter up by name and uses the default range 0..1 with middle 0.5.
std::string show(const char* name, double value, double minimum = 0.0, double maximum = 1.0,
                 double middle = 0.5)
{
    return show(*Formatter::Get(name), value, minimum, maximum, middle);
}

// Reads the number out of the text as the GUI does and hands both to the formatter.
double typeIn(const char* name, const char* text, double minimum = 0.0, double maximum = 1.0,
              double middle = 0.5)
{
    // cStrtod parses the leading number once; the formatter receives both the raw text and this
    // number and may use either.
    const double number = qel::cStrtod(text);
    return Formatter::Get(name)->stringToValue(text, std::strlen(text), number, minimum, maximum, middle);
}

TEST(Formatter, RendersTheDocumentedTexts)
{
    // Rows pin rounding and sign: generic linear keeps two places, so −0.004 rounds to 0.00
    // without a sign while −0.006 gives −0.01; seconds drop decimals as magnitude grows, 0.0123 →
    // 0.012s, 9.996 → 10.0s, 99.96 → 100s; gain in decibels uses the magnitude, so 0.5 and −0.5
    // both give −6.0dB and 0 gives −inf.
    struct Case {
        // Plain switch shows the value plus one, 0 → 1, and dynamics in decibels shows 1 as 6.0dB
        // and −1 as −6.0dB.
        const char* name;
        // Range and middle only matter to the normalising rows: square shows √0.25 = 50%, or 5 on
        // 0..20 also 50%; cube and quad take the third and fourth roots; reversed rows count from
        // the top, so 0 gives 100%. Flex maps the middle to 50%: with middle 0.25, value 0.25
        // shows 50%, and with middle 0.5 it is linear, 25%.
        double value, minimum, maximum, middle;
        // Bipolar mix shows 100 near 0 and otherwise D or W by sign with 100 − 100·|v|, so −1.5
        // gives W −50; full stereo pan shows Center while the rounded percent is 0, otherwise L or
        // R with 100·|v|.
        const char* text;
    } cases[] = {
        {"generic linear", -0.004, 0, 1, 0.5, "0.00"},
        {"generic linear", -0.006, 0, 1, 0.5, "-0.01"},
        {"generic linear", 1.999, 0, 1, 0.5, "2.00"},
        {"generic linear", -2.5, 0, 1, 0.5, "-2.50"},
        {"bpm", 119.5, 0, 1, 0.5, "120BPM"},
        {"bpm", -0.4, 0, 1, 0.5, "0BPM"},
        {"bpm", -0.6, 0, 1, 0.5, "-1BPM"},
        {"seconds", 0.0123, 0, 1, 0.5, "0.012s"},
        {"seconds", 1.2345, 0, 1, 0.5, "1.23s"},
        {"seconds", 9.996, 0, 1, 0.5, "10.0s"},
        {"seconds", 99.96, 0, 1, 0.5, "100s"},
        {"seconds", 123.4, 0, 1, 0.5, "123s"},
        {"seconds", 1234.5, 0, 1, 0.5, "1235s"},
        {"seconds", -0.0004, 0, 1, 0.5, "0.000s"},
        {"milliseconds", 0.96, 0, 1, 0.5, "1ms"},
        {"hertz", 440.0, 0, 1, 0.5, "440Hz"},
        {"gain in decibels", 0, 0, 1, 0.5, "-inf dB"},
        {"gain in decibels", 1, 0, 1, 0.5, "0.0dB"},
        {"gain in decibels", 0.5, 0, 1, 0.5, "-6.0dB"},
        {"gain in decibels", 2, 0, 1, 0.5, "6.0dB"},
        {"gain in decibels", -0.5, 0, 1, 0.5, "-6.0dB"},
        {"gain in decibels per octave", 0, 0, 1, 0.5, "-inf dB/o"},
        {"gain in decibels per second", 2, 0, 1, 0.5, "6.0dB/s"},
        {"dynamics in decibels", 1, 0, 1, 0.5, "6.0dB"},
        {"dynamics in decibels", -1, 0, 1, 0.5, "-6.0dB"},
        {"dynamics in decibels", 0, 0, 1, 0.5, "0.0dB"},
        {"percent", 0.5, 0, 1, 0.5, "50.0%"},
        {"plain switch", 0, 0, 1, 0.5, "1"},
        {"plain switch", 1, 0, 1, 0.5, "2"},
        {"seconds in milliseconds", 0.0005, 0, 1, 0.5, "0.5ms"},
        {"seconds in milliseconds", 0.0125, 0, 1, 0.5, "13ms"},
        {"seconds in milliseconds", 0.0024, 0, 1, 0.5, "2ms"},
        {"hertz in kilohertz", 12500, 0, 1, 0.5, "13kHz"},
        {"semitones in cents", 0.5, 0, 1, 0.5, "50ct"},
        {"percent normal (square)", 0.25, 0, 1, 0.5, "50.0%"},
        {"percent normal (square)", 5.0, 0, 20, 10, "50.0%"},
        {"percent normal (cube)", 0.125, 0, 1, 0.5, "50.0%"},
        {"percent normal (quad)", 0.0625, 0, 1, 0.5, "50.0%"},
        {"reversed percent normal (square)", 0.25, 0, 1, 0.5, "50.0%"},
        {"reversed percent normal (square)", 0, 0, 1, 0.5, "100.0%"},
        {"reversed percent normal (quad)", 1, 0, 1, 0.5, "0.0%"},
        {"percent normal (flex)", 0.25, 0, 1, 0.25, "50.0%"},
        {"percent normal (flex)", 0.25, 0, 1, 0.5, "25.0%"},
        {"percent normal (flex)", 20, 20, 20000, 1000, "0.0%"},
        {"percent normal (flex)", 1000, 20, 20000, 1000, "50.0%"},
        {"reversed percent normal (flex)", 0.25, 0, 1, 0.25, "50.0%"},
        {"power of 2 modulation", 1, 0, 1, 0.5, "2.00 : 1"},
        {"power of 2 modulation", -1, 0, 1, 0.5, "0.50 : 1"},
        {"power of 2 modulation", 0, 0, 1, 0.5, "1.00 : 1"},
        {"bipolar mix", 0, 0, 1, 0.5, "100"},
        {"bipolar mix", 0.005, 0, 1, 0.5, "100"},
        {"bipolar mix", 0.5, 0, 1, 0.5, "D 50"},
        {"bipolar mix", -0.25, 0, 1, 0.5, "W 75"},
        {"bipolar mix", 1, 0, 1, 0.5, "D 0"},
        {"bipolar mix", -1.5, 0, 1, 0.5, "W -50"},
        {"full stereo pan", 0.004, 0, 1, 0.5, "Center"},
        {"full stereo pan", -0.25, 0, 1, 0.5, "L 25"},
        {"full stereo pan", 1, 0, 1, 0.5, "R 100"},
        {"full stereo pan", 0.006, 0, 1, 0.5, "R 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(c.name, c.value, c.minimum, c.maximum, c.middle), c.text)
            << c.name << " at " << c.value;
}

TEST(Formatter, TypedTextsParseBack)
{
    // The minimum matters for the decibel formatters: the inf spellings, in any case and with or
    // without a unit, read back as the range's minimum. Transforming formatters undo their display
    // scaling, so percent 50 gives 0.5, kilohertz 2 gives 2000, cents −25 gives −0.25 and plain
    // switch 2 gives 1.
    struct Case {
        const char* name;
        const char* text;
        double minimum;
        double expected;
    } cases[] = {
        {"gain in decibels", "-inf", -96, -96},
        {"gain in decibels", "-INF dB", -96, -96},
        {"gain in decibels", "-Inf", -96, -96},
        {"gain in decibels", "\xE2\x88\x9E", -96, -96},
        {"gain in decibels", "-6", -96, -6},
        {"gain in decibels per octave", "-inf dB/o", -48, -48},
        {"dynamics in decibels", "inf", -3, -3},
        {"dynamics in decibels", "6.0dB", -3, 6},
        {"percent", "50", 0, 0.5},
        {"plain switch", "2", 0, 1},
        {"seconds in milliseconds", "12.5", 0, 0.0125},
        {"hertz in kilohertz", "2", 0, 2000},
        {"semitones in cents", "-25", 0, -0.25},
        {"generic linear", "3.5", 0, 3.5},
        {"seconds", "1.23s", 0, 1.23},
        {"power of 2 modulation", "0.5", 0, 0.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(typeIn(c.name, c.text, c.minimum), c.expected) << c.name << " <- " << c.text;
}

TEST(Formatter, ShownTextsOfTransformedFormattersReadBackToTheirValue)
{
    // What the user sees, typed back in, lands on the value within the text's precision.
    struct Case {
        const char* name;
        double value;
        double tolerance;
    } cases[] = {
        {"percent", 0.371, 0.0005},        {"hertz in kilohertz", 4200, 500}, {"plain switch", 3, 0},
        {"seconds in milliseconds", 0.25, 0.0005}, {"semitones in cents", 0.07, 0.005},
    };
    // Each value goes out through show and back through typeIn; the tolerance is half a step of
    // the shown precision, so 4200 shows as 4kHz, reads back as 4000 and stays within 500.
    for (const auto& c : cases) {
        const std::string text = show(c.name, c.value);
        EXPECT_NEAR(typeIn(c.name, text.c_str()), c.value, c.tolerance) << c.name << " showed " << text;
    }
}

TEST(Formatter, AcceptsTypedTextExceptPassThroughOnes)
{
    struct Case {
        const char* name;
        bool accepts;
    } cases[] = {
        {"generic linear", true},   {"percent", true},          {"gain in decibels", true},
        {"seconds", true},          {"plain switch", true},     {"percent normal (flex)", true},
        {"power of 2 modulation", true}, {"bipolar mix", false}, {"full stereo pan", false},
    };
    // Only formatters whose string side is the pass-through refuse typed text; here those are
    // bipolar mix and full stereo pan.
    for (const auto& c : cases)
        EXPECT_EQ(Formatter::Get(c.name)->SupportsStringToValue(), c.accepts) << c.name;

    // The registry's fallback also refuses typed text, whereas a default-constructed Formatter
    // reports support.
    EXPECT_FALSE(Formatter::Default().SupportsStringToValue());
    EXPECT_TRUE(Formatter().SupportsStringToValue()) << "an empty text side is not the pass-through";
}

TEST(Formatter, RegistryHoldsTheBuiltInsAndFallsBackWithAMessage)
{
    const char* builtIns[] = {
        "generic linear", "generic exponential", "hertz", "transpose", "bpm", "seconds",
        "seconds per octave", "milliseconds", "ratio to one", "millimeters", "centimeters", "meters", "cents",
        "semitones", "octaves", "decibels", "decibels per octave", "decibels per second", "volts",
        "plain switch", "gain in decibels", "gain in decibels per octave", "gain in decibels per second",
        "dynamics in decibels", "percent", "hertz in kilohertz", "semitones in cents", "seconds in milliseconds",
        "percent normal (flex)", "percent normal (square)", "percent normal (cube)", "percent normal (quad)",
        "reversed percent normal (flex)", "reversed percent normal (square)", "reversed percent normal (cube)",
        "reversed percent normal (quad)", "power of 2 modulation", "bipolar mix", "full stereo pan",
    };
    for (const char* name : builtIns)
        EXPECT_TRUE(Formatter::Exists(name)) << name;
    // Lookup matches names exactly, so case and trailing spaces count, and null is not a
    // registered name.
    EXPECT_FALSE(Formatter::Exists("Percent"));
    EXPECT_FALSE(Formatter::Exists("percent "));
    EXPECT_FALSE(Formatter::Exists(nullptr));

    // Get treats null as a request for generic linear and returns that same entry.
    EXPECT_EQ(Formatter::Get(nullptr), Formatter::Get("generic linear"));
    // Ratio to one shows two decimals and octaves one: 1.5 → 1.50:1 and −1.25 → −1.3oct.
    EXPECT_EQ(show("ratio to one", 1.5), "1.50:1");
    EXPECT_EQ(show("octaves", -1.25), "-1.3oct");

    // An unknown name prints one line to standard output and returns the default formatter, which
    // shows two decimals and refuses typed text.
    testing::internal::CaptureStdout();
    const Formatter* missing = Formatter::Get("no such thing");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No formatter named 'no such thing' was defined.\n");
    EXPECT_EQ(missing, &Formatter::Default());
    EXPECT_EQ(show(*missing, 3.14159), "3.14");
    EXPECT_FALSE(missing->SupportsStringToValue());

    testing::internal::CaptureStdout();
    Formatter::Get("generic linear");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a known name prints nothing";
}

TEST(Formatter, AddersBuildTheirRulesAndTheLastRegistrationWins)
{
    // Extra names of this test only; the registry is never touched after start-up in the program.
    Formatter::AddBasicLinear("test three decimals", "x", 7);
    // An exponential formatter with 2 significant digits moves its decimals with magnitude: 0.123
    // → 0.12, 4.56 → 4.6, 45.6 → 46; a null unit adds no suffix.
    Formatter::AddBasicExponential("test two digits", nullptr, 2);
    // The transform pair maps the value to the shown number and back, so 3 shows as 1.50h and
    // typed 1.5 goes back through the doubling to 3.
    Formatter::AddExponentialWithTransform(
        "test halves", "h", [](double v) { return v * 0.5; }, [](double v) { return v * 2.0; }, 3);
    EXPECT_EQ(show("test three decimals", 1.23456), "1.235x") << "precision above 3 counts as 3";
    EXPECT_EQ(show("test two digits", 0.123), "0.12");
    EXPECT_EQ(show("test two digits", 4.56), "4.6");
    EXPECT_EQ(show("test two digits", 45.6), "46");
    EXPECT_EQ(show("test halves", 3.0), "1.50h");
    EXPECT_DOUBLE_EQ(typeIn("test halves", "1.5"), 3.0);

    const Formatter* entry = Formatter::Get("test three decimals");
    // Adding an existing name replaces the entry's contents in place, so a pointer taken earlier
    // sees the new text side and the pass-through string side.
    Formatter::Add(
        "test three decimals",
        [](double, double, double, double, char* buffer, uint64_t size) { qel::cSnprintf(buffer, size, "new"); },
        qel::PassThroughStringToValue);
    EXPECT_EQ(Formatter::Get("test three decimals"), entry) << "an entry stays where it is";
    EXPECT_EQ(show("test three decimals", 1.0), "new");
    EXPECT_FALSE(entry->SupportsStringToValue());

    // Copies are independent of the registered entry.
    Formatter copy = *Formatter::Get("percent");
    copy.valueToString = nullptr;
    EXPECT_EQ(show("percent", 0.25), "25.0%");
}

TEST(Formatter, SmallBuffersGetTruncatedTexts)
{
    // Sizes count the terminator and size 0 leaves the buffer untouched; each expected text is a
    // prefix of the full one, and at size 2 bipolar mix and full stereo pan write only the
    // terminator.
    struct Case {
        const char* name;
        double value;
        uint64_t size;
        const char* text; // "#" means untouched
    } cases[] = {
        {"bipolar mix", 0.5, 2, ""},        {"bipolar mix", 0.5, 1, ""},   {"bipolar mix", 0.5, 0, "#"},
        {"bipolar mix", 0.5, 3, "D "},      {"bipolar mix", 0.5, 4, "D 5"}, {"bipolar mix", 0.0, 3, "10"},
        {"full stereo pan", 0.0, 2, ""},    {"full stereo pan", 0.0, 4, "Cen"},
        {"full stereo pan", -0.3, 2, ""},   {"percent", 0.5, 3, "50"},      {"gain in decibels", 0.0, 5, "-inf"},
        {"generic linear", 1.0, 0, "#"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(*Formatter::Get(c.name), c.value, 0, 1, 0.5, c.size), c.text)
            << c.name << " in " << c.size << " bytes";
}

TEST(Formatter, TextsIgnoreTheHostLocaleAndStayFiniteForExtremeValues)
{
    // A host that sets a comma decimal point must not change any text.
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = before ? before : "C";
    // The check runs only where the host provides that locale, and the earlier setting is restored
    // so later tests see it unchanged.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        EXPECT_EQ(show("generic linear", 1.5), "1.50");
        EXPECT_EQ(show("seconds", 1.2345), "1.23s");
        std::setlocale(LC_NUMERIC, saved.c_str());
    }

    // Infinities and NaN print as inf and nan with any unit appended, and large BPM values print
    // as whole numbers without exponent form: 3e9 prints in full and 1e30 prints the figure
    // expected here.
    EXPECT_EQ(show("generic linear", INFINITY), "inf");
    EXPECT_EQ(show("seconds", -INFINITY), "-infs");
    EXPECT_EQ(show("generic linear", NAN), "nan");
    EXPECT_EQ(show("bpm", 1e30), "9000000000000000000BPM");
    EXPECT_EQ(show("bpm", 3000000000.0), "3000000000BPM");
}

} // namespace
