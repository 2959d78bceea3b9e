// Number reading and writing in the "C" locale, whatever locale the host has set.
// Construction lines, state texts, script texts and files all go through these.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace qel {

// strtod / strtof / strtol with the "C" locale's decimal point; same contract as the C library.
double cStrtod(const char* text, char** end = nullptr) noexcept;
float cStrtof(const char* text, char** end = nullptr) noexcept;
long cStrtol(const char* text, char** end = nullptr, int base = 10) noexcept;
long long cStrtoll(const char* text, char** end = nullptr, int base = 10) noexcept;

// atof / atoi: leading white space skipped, trailing text ignored, 0 when nothing is read.
double cAtof(const char* text) noexcept;
int cAtoi(const char* text) noexcept;

// Strict whole-text readers: true only when the text (less surrounding blanks) is one number.
bool cParseDouble(const char* text, double& out) noexcept;
bool cParseFloat(const char* text, float& out) noexcept;
bool cParseInt(const char* text, int& out) noexcept;

// printf-style formatting ("%g", "%.2f", ...) with the "C" locale. Allocation-free into a buffer;
// returns what snprintf returns.
int cSnprintf(char* buffer, std::size_t size, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
int cVsnprintf(char* buffer, std::size_t size, const char* format, va_list args) noexcept;
std::string cFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// sscanf with the "C" locale.
int cSscanf(const char* text, const char* format, ...) noexcept __attribute__((format(scanf, 2, 3)));

} // namespace qel
