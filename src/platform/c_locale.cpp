// "C"-locale number conversions: the conversions run with a thread-local "C" locale,
// so a host that sets a comma decimal point for its own thread or process changes nothing.
#include "platform/c_locale.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace qel {

namespace {

// Created once on first use and never freed; every strto*_l wrapper and CLocaleScope share this
// one locale object.
locale_t cLocale() noexcept
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches the calling thread to the "C" locale for one scope.
class CLocaleScope {
public:
    // uselocale returns the thread's previous locale, which the destructor puts back; only the
    // calling thread is affected.
    CLocaleScope() noexcept : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

// True when the rest of the string is white space alone, so "1.5  " passes but "1.5x" does not.
bool onlyBlanksFrom(const char* p) noexcept
{
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p == '\0';
}

} // namespace

// The _l variants take the locale as an argument, so these need no CLocaleScope switch.
double cStrtod(const char* text, char** end) noexcept { return strtod_l(text, end, cLocale()); }
float cStrtof(const char* text, char** end) noexcept { return strtof_l(text, end, cLocale()); }
long cStrtol(const char* text, char** end, int base) noexcept { return strtol_l(text, end, base, cLocale()); }
long long cStrtoll(const char* text, char** end, int base) noexcept { return strtoll_l(text, end, base, cLocale()); }

// A null text gives 0 instead of reaching strtod.
double cAtof(const char* text) noexcept { return text ? cStrtod(text) : 0.0; }

int cAtoi(const char* text) noexcept
{
    // The long result is narrowed to int.
    return text ? static_cast<int>(cStrtol(text)) : 0;
}

bool cParseDouble(const char* text, double& out) noexcept
{
    if (!text)
        return false;
    char* end = nullptr;
    const double value = cStrtod(text, &end);
    // end == text means nothing was read at all, as with "" or "abc"; non-blank trailing text also
    // fails. out is left untouched on failure.
    if (end == text || !onlyBlanksFrom(end))
        return false;
    out = value;
    return true;
}

bool cParseFloat(const char* text, float& out) noexcept
{
    if (!text)
        return false;
    char* end = nullptr;
    const float value = cStrtof(text, &end);
    if (end == text || !onlyBlanksFrom(end))
        return false;
    out = value;
    return true;
}

bool cParseInt(const char* text, int& out) noexcept
{
    if (!text)
        return false;
    char* end = nullptr;
    // errno is cleared first so that ERANGE can only come from this call. Reading as long long and
    // then checking the 32-bit bounds rejects "3000000000" even where long is 64 bits.
    errno = 0;
    const long long value = cStrtoll(text, &end, 10);
    if (end == text || !onlyBlanksFrom(end) || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<int>(value);
    return true;
}

int cVsnprintf(char* buffer, std::size_t size, const char* format, va_list args) noexcept
{
    // vsnprintf takes no locale argument, so the thread's locale is switched for this call and
    // restored when scope ends.
    CLocaleScope scope;
    return std::vsnprintf(buffer, size, format, args);
}

int cSnprintf(char* buffer, std::size_t size, const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    const int n = cVsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string cFormat(const char* format, ...)
{
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // A va_list can be consumed only once, so a copy is kept for a second pass in case the text
    // outgrows the stack buffer.
    va_copy(again, args);
    const int n = cVsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string result;
    // A formatting error yields an empty string.
    if (n < 0) {
        va_end(again);
        return result;
    }
    // n excludes the terminator: 300 characters don't fit in 256, so the string is sized to 300
    // and formatted again with size + 1 to leave room for the terminator.
    if (static_cast<std::size_t>(n) < sizeof small) {
        result.assign(small, static_cast<std::size_t>(n));
    } else {
        result.resize(static_cast<std::size_t>(n));
        cVsnprintf(result.data(), result.size() + 1, format, again);
    }
    va_end(again);
    return result;
}

int cSscanf(const char* text, const char* format, ...) noexcept
{
    // Uses the same scope switch as cVsnprintf, so %f reads a '.' decimal point.
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    const int n = std::vsscanf(text, format, args);
    va_end(args);
    return n;
}

} // namespace qel
