// Formatter: the named value formatters that turn parameter values into display texts and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qel {

// Renders value with a fixed number of decimals (0 to 3; more count as 3) and a unit glued to
// the digits. Never prints a minus zero. snprintf semantics on the buffer.
void FormatLinear(double value, char* buffer, uint64_t size, unsigned decimals, const char* unit) noexcept;

// Renders value with `digits` significant digits for magnitudes of 1 and more (every integer
// digit is always shown) and `digits` decimals below 1, at most 3 decimals.
void FormatExponential(double value, char* buffer, uint64_t size, unsigned digits, const char* unit) noexcept;

// The text-to-value function of formatters that do not accept typed text: returns value as is.
double PassThroughStringToValue(const char* text, std::size_t length, double value, double minimum,
                                double maximum, double middle);

class Formatter {
public:
    using ValueToString = std::function<void(double value, double minimum, double maximum, double middle,
                                             char* buffer, uint64_t size)>;
    // `value` is the number the caller already read from the text, in the units shown; the text
    // is passed along for the marks a number cannot carry (an infinity sign).
    using StringToValue = std::function<double(const char* text, std::size_t length, double value,
                                               double minimum, double maximum, double middle)>;
    using Transform = std::function<double(double)>;

    Formatter() = default;
    Formatter(ValueToString toText, StringToValue fromText)
        : valueToString(std::move(toText)), stringToValue(std::move(fromText))
    {
    }

    ValueToString valueToString;
    StringToValue stringToValue;

    // False only when the text-to-value side is PassThroughStringToValue itself.
    bool SupportsStringToValue() const noexcept;

    // Registration: only during static initialisation (lookups take no lock). Names are copied;
    // units are kept by pointer and must live as long as the program (null means no unit).
    static void Add(const char* name, ValueToString toText, StringToValue fromText);
    static void AddBasicLinear(const char* name, const char* unit, uint32_t precision);
    static void AddLinearWithTransform(const char* name, const char* unit, Transform transform,
                                       Transform inverse, uint32_t precision);
    static void AddBasicExponential(const char* name, const char* unit, uint32_t precision);
    static void AddExponentialWithTransform(const char* name, const char* unit, Transform transform,
                                            Transform inverse, uint32_t precision);
    static void RegisterBuiltIns();

    // Never null: a null name means "generic linear"; an unknown name prints a line on the
    // standard output and yields the default formatter (two decimals, no unit, no typed text).
    static const Formatter* Get(const char* name);
    static bool Exists(const char* name);
    static const Formatter& Default();
};

} // namespace qel
