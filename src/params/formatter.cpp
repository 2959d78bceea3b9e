// The value formatters: the two rendering rules, the custom renderings and the process-wide registry.
#include "params/formatter.h"

#include "platform/c_locale.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace qel {

namespace {

// Beyond this the integer part no longer fits the printed integer; such texts are clamped.
constexpr double kLargestPrintable = 9.0e18;

// A null unit prints as nothing.
const char* orEmpty(const char* unit) noexcept { return unit ? unit : ""; }

// At most three decimals, the largest that scaleFor's table covers.
unsigned clampDecimals(unsigned decimals) noexcept { return decimals > 3 ? 3u : decimals; }

double scaleFor(unsigned decimals) noexcept
{
    static constexpr double scales[4] = {1.0, 10.0, 100.0, 1000.0};
    return scales[decimals];
}

// Splits |value| into its integer part and the remainder.
void splitMagnitude(double value, int64_t& integer, double& remainder) noexcept
{
    // The sign is dropped here and passed separately by the callers; capping at 9e18 keeps the
    // int64_t cast in range, as the type's maximum is about 9.22e18.
    double magnitude = std::fabs(value);
    if (magnitude > kLargestPrintable)
        magnitude = kLargestPrintable;
    integer = static_cast<int64_t>(magnitude);
    remainder = magnitude - static_cast<double>(integer);
}

// The remainder scaled and rounded: in double precision, then held in single precision.
double roundedFraction(double remainder, double scale) noexcept
{
    // Rounds half up: remainder 0.14159 at scale 100 gives floor(14.659) = 14.
    return static_cast<double>(static_cast<float>(std::floor(remainder * scale + 0.5)));
}

void printNonFinite(double value, char* buffer, uint64_t size, const char* unit) noexcept
{
    // Non-finite values skip rounding and print nan, inf or -inf followed by the unit.
    const char* word = std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    cSnprintf(buffer, size, "%s%s", word, unit);
}

// The final printing step shared by both rules: the sign only when the printed number is not zero.
void printRounded(bool negativeValue, int64_t integer, double fraction, unsigned decimals, char* buffer,
                  uint64_t size, const char* unit) noexcept
{
    // A negative value that rounds to zero loses its sign: -0.004 at two decimals prints 0.00, not
    // -0.00.
    const bool negative = negativeValue && (integer != 0 || fraction != 0.0);
    const char* sign = negative ? "-" : "";
    switch (decimals) {
    case 0:
        cSnprintf(buffer, size, "%s%" PRId64 "%s", sign, integer, unit);
        break;
    case 1:
        cSnprintf(buffer, size, "%s%" PRId64 ".%01.0f%s", sign, integer, fraction, unit);
        break;
    case 2:
        // The zero-padded width keeps leading zeros in the fraction: integer 3 and fraction 5 at
        // two decimals print 3.05.
        cSnprintf(buffer, size, "%s%" PRId64 ".%02.0f%s", sign, integer, fraction, unit);
        break;
    default:
        cSnprintf(buffer, size, "%s%" PRId64 ".%03.0f%s", sign, integer, fraction, unit);
        break;
    }
}

// Zero has no digits here, so values below 1 give all their significant digits to decimals.
int decimalDigitCount(int64_t n) noexcept
{
    int count = 0;
    while (n > 0) {
        n /= 10;
        ++count;
    }
    return count;
}

// Returns value as is but, unlike PassThroughStringToValue, marks the formatter as accepting text.
// A closure rather than a function, so that no linker folding can make the two the same.
constexpr auto passValueThrough = [](const char*, std::size_t, double value, double, double, double) {
    return value;
};

// Looks only within the given length for the three spellings of inf or the listed byte sequence.
bool hasInfinityMark(const char* text, std::size_t length) noexcept
{
    if (!text)
        return false;
    const std::string_view view(text, length);
    for (const char* mark : {"inf", "Inf", "INF", "\xE2\x88\x9E"})
        if (view.find(mark) != std::string_view::npos)
            return true;
    return false;
}

double decibelTextToValue(const char* text, std::size_t length, double value, double minimum, double,
                          double)
{
    // The text is not parsed: any mark gives the minimum, otherwise the value passed in comes back
    // unchanged.
    return hasInfinityMark(text, length) ? minimum : value;
}

Formatter::ValueToString linearText(const char* unit, uint32_t precision)
{
    // Only the unit pointer is captured, so the text it points to must outlive the formatter.
    return [unit = orEmpty(unit), precision](double value, double, double, double, char* buffer,
                                             uint64_t size) { FormatLinear(value, buffer, size, precision, unit); };
}

Formatter::ValueToString exponentialText(const char* unit, uint32_t precision)
{
    return [unit = orEmpty(unit), precision](double value, double, double, double, char* buffer,
                                             uint64_t size) {
        FormatExponential(value, buffer, size, precision, unit);
    };
}

Formatter::ValueToString gainInDecibelsText(const char* infinityText, const char* unit)
{
    return [infinityText, unit](double value, double, double, double, char* buffer, uint64_t size) {
        // Zero prints the infinity text; otherwise the magnitude is shown in dB with one decimal,
        // so 0.5 prints -6.0dB with no space before the unit.
        if (value == 0.0)
            cSnprintf(buffer, size, "%s", infinityText);
        else
            FormatLinear(20.0 * std::log10(std::fabs(value)), buffer, size, 1, unit);
    };
}

// A value of 2 prints 12.0dB.
void dynamicsInDecibelsText(double value, double, double, double, char* buffer, uint64_t size)
{
    // 20 log10(2), held in single precision.
    FormatLinear(value * 6.020599842071533, buffer, size, 1, "dB");
}

enum class NormalLaw { Flex, Square, Cube, Quad };

// The control position (0 to 1) at which the value sits under the named law.
double positionUnderLaw(NormalLaw law, double value, double minimum, double maximum, double middle) noexcept
{
    // u is the value's share of the range: Square of u 0.25 gives 0.5, and Cube of 0.125 gives
    // 0.5.
    const double u = (value - minimum) / (maximum - minimum);
    switch (law) {
    case NormalLaw::Square:
        return std::sqrt(u);
    case NormalLaw::Cube:
        return std::cbrt(u);
    case NormalLaw::Quad:
        return std::sqrt(std::sqrt(u));
    case NormalLaw::Flex:
        break;
    }
    const double m = (middle - minimum) / (maximum - minimum);
    // A middle within 0.0001 of halfway means linear, which also keeps g away from zero in the
    // division below.
    if (std::fabs(0.5 - m) <= 0.0001)
        return u;
    const double g = std::log(1.0 / m - 1.0);
    // This curve sends minimum to 0, maximum to 1 and middle to exactly 0.5, because at u = m the
    // log1p term equals g.
    return std::log1p(std::expm1(2.0 * g) * u) * 0.5 / g;
}

Formatter::ValueToString percentNormalText(NormalLaw law, bool reversed)
{
    return [law, reversed](double value, double minimum, double maximum, double middle, char* buffer,
                           uint64_t size) {
        const double n = positionUnderLaw(law, value, minimum, maximum, middle);
        // The position as a percent with one decimal, counted down from 100 when reversed.
        FormatLinear(reversed ? 100.0 - 100.0 * n : 100.0 * n, buffer, size, 1, "%");
    };
}

void powerOf2Text(double value, double, double, double, char* buffer, uint64_t size)
{
    // A value of 1 prints 2.00 : 1.
    FormatLinear(std::exp2(value), buffer, size, 2, " : 1");
}

// Shared frame of the two letter-prefixed texts: nothing fits in two bytes or less.
template <typename Amount>
void letterAndAmount(double value, char* buffer, uint64_t size, const char* centreText, char positiveLetter,
                     char negativeLetter, Amount amount)
{
    // Two bytes leave no room after the letter and space, so a buffer of one or two bytes gets
    // just the terminator.
    if (size <= 2) {
        if (size > 0)
            buffer[0] = '\0';
        return;
    }
    if (std::fabs(value) <= 0.005) {
        cSnprintf(buffer, size, "%s", centreText);
        return;
    }
    buffer[0] = value >= 0 ? positiveLetter : negativeLetter;
    buffer[1] = ' ';
    double level = amount(std::fabs(value));
    // The negated test also sends not-a-number to the low end before the integer cast.
    if (!(level >= -kLargestPrintable))
        level = -kLargestPrintable;
    else if (level > kLargestPrintable)
        level = kLargestPrintable;
    cSnprintf(buffer + 2, size - 2, "%" PRId64 "%s", static_cast<int64_t>(level), "");
}

void bipolarMixText(double value, double, double, double, char* buffer, uint64_t size)
{
    // Value 0.3 prints D 70 and -0.3 prints W 70; anything within 0.005 of zero prints 100.
    letterAndAmount(value, buffer, size, "100", 'D', 'W',
                    [](double magnitude) { return std::floor(100.5 - 100.0 * magnitude); });
}

void fullStereoPanText(double value, double, double, double, char* buffer, uint64_t size)
{
    // Value 0.25 prints R 25 and -1 prints L 100.
    letterAndAmount(value, buffer, size, "Center", 'R', 'L',
                    [](double magnitude) { return std::floor(100.0 * magnitude + 0.5); });
}

Formatter transformed(Formatter::ValueToString (*render)(const char*, uint32_t), const char* unit,
                      Formatter::Transform transform, Formatter::Transform inverse, uint32_t precision)
{
    // The shown text is of transform(value); reading back ignores the text and applies inverse to
    // the value passed in.
    auto text = render(unit, precision);
    return Formatter(
        [text = std::move(text), transform = std::move(transform)](double value, double minimum, double maximum,
                                                                  double middle, char* buffer, uint64_t size) {
            text(transform(value), minimum, maximum, middle, buffer, size);
        },
        [inverse = std::move(inverse)](const char*, std::size_t, double value, double, double, double) {
            return inverse(value);
        });
}

using Registry = std::map<std::string, Formatter, std::less<>>;

void insertOrReplace(Registry& registry, const char* name, Formatter formatter)
{
    // The transparent comparator lets the lookup use a string_view without building a std::string;
    // a second Add of a name replaces the first.
    auto found = registry.find(std::string_view(name));
    if (found != registry.end())
        found->second = std::move(formatter);
    else
        registry.emplace(name, std::move(formatter));
}

struct Tables {
    // Constructed before the registry, destroyed after it.
    Formatter defaultFormatter{linearText(nullptr, 2), PassThroughStringToValue};
    Registry registry;
    bool builtInsRegistered = false;
};

// Ready at the first use, whichever static object asks first.
Tables& tables()
{
    static Tables instance;
    return instance;
}

// The built-ins go in before anything else is added or looked up, so that a formatter added by
// another unit's static initialisation is not overwritten by a built-in of the same name.
Registry& registry()
{
    Tables& t = tables();
    if (!t.builtInsRegistered) {
        // The flag is set before the built-ins are added because each Add calls registry() again;
        // setting it afterwards would recurse without end.
        t.builtInsRegistered = true;
        Formatter::RegisterBuiltIns();
    }
    return t.registry;
}

// Forces the built-ins in during this unit's static initialisation, even if nothing looks a name
// up.
[[maybe_unused]] const bool registryReadyAtStartup = (registry(), true);

} // namespace

// Rounding can carry into the integer: 2.999 at two decimals has remainder 0.999, which rounds to
// 100 = scale, so it prints 3.00.
void FormatLinear(double value, char* buffer, uint64_t size, unsigned decimals, const char* unit) noexcept
{
    unit = orEmpty(unit);
    if (!std::isfinite(value)) {
        printNonFinite(value, buffer, size, unit);
        return;
    }
    const unsigned d = clampDecimals(decimals);
    const double scale = scaleFor(d);
    int64_t integer;
    double remainder;
    splitMagnitude(value, integer, remainder);
    double fraction = roundedFraction(remainder, scale);
    if (fraction >= scale) {
        ++integer;
        fraction = 0.0;
    }
    printRounded(value < 0, integer, fraction, d, buffer, size, unit);
}

// digits counts significant digits: the decimals are digits minus the integer's digit count, held
// to 0..3. With digits 3, 440.4 prints 440, 12.345 prints 12.3 and 0.5 prints 0.500.
void FormatExponential(double value, char* buffer, uint64_t size, unsigned digits, const char* unit) noexcept
{
    unit = orEmpty(unit);
    if (!std::isfinite(value)) {
        printNonFinite(value, buffer, size, unit);
        return;
    }
    int64_t integer;
    double remainder;
    splitMagnitude(value, integer, remainder);
    int k = decimalDigitCount(integer);
    const int k1 = decimalDigitCount(integer + 1);

    unsigned d = 0;
    double fraction = 0.0;
    for (;;) {
        // The signed comparison keeps digits - k from wrapping when the integer has more digits
        // than asked for.
        d = clampDecimals(static_cast<int>(digits) >= k ? digits - static_cast<unsigned>(k) : 0u);
        const double scale = scaleFor(d);
        fraction = roundedFraction(remainder, scale);
        if (fraction < scale)
            break;
        fraction = 0.0;
        // For 9.996 with digits 3, two decimals round to 100 and the carry would give 10 with two
        // digits, so one decimal is tried. That rounds to 10 too, so the integer becomes 10 and it
        // prints 10.0.
        if (d > 0 && k1 > k) {
            // The carry adds an integer digit: one decimal fewer.
            ++k;
            continue;
        }
        ++integer;
        break;
    }
    printRounded(value < 0, integer, fraction, d, buffer, size, unit);
}

// Its address is the mark SupportsStringToValue looks for.
double PassThroughStringToValue(const char*, std::size_t, double value, double, double, double) { return value; }

bool Formatter::SupportsStringToValue() const noexcept
{
    using Function = double (*)(const char*, std::size_t, double, double, double, double);
    // target yields non-null only when a plain function pointer of exactly this type is held, so
    // any lambda, passValueThrough included, counts as supported.
    const Function* held = stringToValue.target<Function>();
    return !(held && *held == &PassThroughStringToValue);
}

void Formatter::Add(const char* name, ValueToString toText, StringToValue fromText)
{
    // Goes through registry(), so the built-ins are in before a name is added.
    insertOrReplace(registry(), name, Formatter(std::move(toText), std::move(fromText)));
}

void Formatter::AddBasicLinear(const char* name, const char* unit, uint32_t precision)
{
    Add(name, linearText(unit, precision), passValueThrough);
}

void Formatter::AddLinearWithTransform(const char* name, const char* unit, Transform transform, Transform inverse,
                                       uint32_t precision)
{
    Formatter made = transformed(linearText, unit, std::move(transform), std::move(inverse), precision);
    // The two callables are moved out of the temporary Formatter into the registry entry.
    Add(name, std::move(made.valueToString), std::move(made.stringToValue));
}

void Formatter::AddBasicExponential(const char* name, const char* unit, uint32_t precision)
{
    Add(name, exponentialText(unit, precision), passValueThrough);
}

void Formatter::AddExponentialWithTransform(const char* name, const char* unit, Transform transform,
                                            Transform inverse, uint32_t precision)
{
    Formatter made = transformed(exponentialText, unit, std::move(transform), std::move(inverse), precision);
    Add(name, std::move(made.valueToString), std::move(made.stringToValue));
}

void Formatter::RegisterBuiltIns()
{
    // Called once from the registry's first use; the order of rows is the order of registration.
    AddBasicLinear("generic linear", nullptr, 2);
    AddBasicExponential("generic exponential", nullptr, 3);
    AddBasicExponential("hertz", "Hz", 3);
    AddBasicLinear("transpose", "st", 2);
    AddBasicLinear("bpm", "BPM", 0);
    AddBasicExponential("seconds", "s", 3);
    AddBasicExponential("seconds per octave", "s/oct", 3);
    AddBasicExponential("milliseconds", "ms", 1);
    AddBasicLinear("ratio to one", ":1", 2);
    AddBasicLinear("millimeters", "mm", 1);
    AddBasicLinear("centimeters", "cm", 1);
    AddBasicLinear("meters", "m", 2);
    AddBasicLinear("cents", "ct", 2);
    AddBasicLinear("semitones", "st", 2);
    AddBasicLinear("octaves", "oct", 1);
    AddBasicLinear("decibels", "dB", 1);
    AddBasicLinear("decibels per octave", "dB/o", 1);
    AddBasicLinear("decibels per second", "dB/s", 1);
    AddBasicLinear("volts", "V", 2);
    // Shows the value plus one with no decimals, so 0 prints 1; reading back subtracts one.
    AddLinearWithTransform(
        "plain switch", nullptr, [](double v) { return v + 1.0; }, [](double v) { return v - 1.0; }, 0);
    // The gain rows and the dynamics row read text only for an infinity mark, which gives the
    // minimum.
    Add("gain in decibels", gainInDecibelsText("-inf dB", "dB"), decibelTextToValue);
    Add("gain in decibels per octave", gainInDecibelsText("-inf dB/o", "dB/o"), decibelTextToValue);
    Add("gain in decibels per second", gainInDecibelsText("-inf dB/s", "dB/s"), decibelTextToValue);
    Add("dynamics in decibels", dynamicsInDecibelsText, decibelTextToValue);
    AddLinearWithTransform(
        "percent", "%", [](double v) { return v * 100.0; }, [](double v) { return v * 0.01; }, 1);
    AddLinearWithTransform(
        "hertz in kilohertz", "kHz", [](double v) { return v * 0.001; }, [](double v) { return v * 1000.0; }, 0);
    AddLinearWithTransform(
        "semitones in cents", "ct", [](double v) { return v * 100.0; }, [](double v) { return v * 0.01; }, 0);
    AddExponentialWithTransform(
        "seconds in milliseconds", "ms", [](double v) { return v * 1000.0; }, [](double v) { return v * 0.001; },
        1);
    // passValueThrough makes these rows report that they accept text, though the value comes back
    // unchanged.
    Add("percent normal (flex)", percentNormalText(NormalLaw::Flex, false), passValueThrough);
    Add("percent normal (square)", percentNormalText(NormalLaw::Square, false), passValueThrough);
    Add("percent normal (cube)", percentNormalText(NormalLaw::Cube, false), passValueThrough);
    Add("percent normal (quad)", percentNormalText(NormalLaw::Quad, false), passValueThrough);
    Add("reversed percent normal (flex)", percentNormalText(NormalLaw::Flex, true), passValueThrough);
    Add("reversed percent normal (square)", percentNormalText(NormalLaw::Square, true), passValueThrough);
    Add("reversed percent normal (cube)", percentNormalText(NormalLaw::Cube, true), passValueThrough);
    Add("reversed percent normal (quad)", percentNormalText(NormalLaw::Quad, true), passValueThrough);
    Add("power of 2 modulation", powerOf2Text, passValueThrough);
    // PassThroughStringToValue makes these two report no text reading in SupportsStringToValue.
    Add("bipolar mix", bipolarMixText, PassThroughStringToValue);
    Add("full stereo pan", fullStereoPanText, PassThroughStringToValue);
}

const Formatter* Formatter::Get(const char* name)
{
    // A null name means the generic linear formatter.
    if (!name)
        name = "generic linear";
    const Registry& entries = registry();
    auto found = entries.find(std::string_view(name));
    if (found != entries.end())
        return &found->second;
    // An unknown name is reported on standard output and answered with the default formatter,
    // never a null pointer; it formats with two decimals and no unit and reports no text reading.
    std::printf("No formatter named '%s' was defined.\n", name);
    return &tables().defaultFormatter;
}

bool Formatter::Exists(const char* name)
{
    // Unlike Get, this treats a null name as missing.
    if (!name)
        return false;
    const Registry& entries = registry();
    return entries.find(std::string_view(name)) != entries.end();
}

// Reads the tables directly, without registry().
const Formatter& Formatter::Default() { return tables().defaultFormatter; }

} // namespace qel
