// Number texts shared by the parameter classes: the display kinds, the saved number form and its reading.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

class Parameter;

// The controller scale's step, multiplied rather than divided so every class rounds alike.
inline constexpr float kInverse127 = 0.007874016f;

// Truncates toward zero into an int; not-a-number gives 0 and values beyond the int range give its
// ends, so that a wild position or value never becomes undefined behaviour.
int truncateToInt(float x) noexcept;
long long truncateToLongLong(double x) noexcept;

// The saved form of a number: "%g" of the float widened to double.
std::string savedNumberText(float value);

// Reads a saved number the way strtod does ("C" locale, leading blanks, stops at the first character
// that does not fit, 0 when nothing is read) and rounds it to float.
float readSavedNumber(const std::string& text) noexcept;

// Reads a saved integer the way strtoll does, held to the int32_t range rather than wrapped.
int32_t readSavedInteger(const std::string& text) noexcept;

// The display text of one of the display kinds 0 to 22 for a parameter. Any other kind gives the
// empty text and never asks the parameter for its value or position.
std::string displayTextOfKind(int kind, const Parameter& parameter);

// The same, with the display value and the truncated position already known.
std::string displayTextOfKind(int kind, float displayValue, int position);

} // namespace qel
