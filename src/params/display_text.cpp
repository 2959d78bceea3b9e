// Display kinds and the saved number form of the parameter classes.
#include "params/display_text.h"

#include "params/parameter.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qel {

int truncateToInt(float x) noexcept
{
    // Not-a-number fails every comparison below, so it is caught first; 2147483648 is 2^31, the
    // first float past INT_MAX, and casting anything at or beyond it would be undefined.
    if (std::isnan(x))
        return 0;
    if (x >= 2147483648.0f)
        return INT_MAX;
    if (x <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(x);
}

long long truncateToLongLong(double x) noexcept
{
    if (std::isnan(x))
        return 0;
    // The same guard at 2^63 for long long.
    if (x >= 9223372036854775808.0)
        return LLONG_MAX;
    if (x <= -9223372036854775808.0)
        return LLONG_MIN;
    return static_cast<long long>(x);
}

std::string savedNumberText(float value) { return cFormat("%g", static_cast<double>(value)); }

float readSavedNumber(const std::string& text) noexcept { return static_cast<float>(cStrtod(text.c_str())); }

int32_t readSavedInteger(const std::string& text) noexcept
{
    return static_cast<int32_t>(std::clamp<long long>(cStrtoll(text.c_str()), INT32_MIN, INT32_MAX));
}

namespace {

std::string fixed(double x, int decimals, const char* unit)
{
    return cFormat("%.*f%s", decimals, x, unit);
}

std::string integerText(float x, const char* unit)
{
    return cFormat("%lld%s", truncateToLongLong(static_cast<double>(x)), unit);
}

// Kinds 1 and 22.
std::string plainNumber(float v)
{
    // Decimals drop as the magnitude grows: 0.456 gives 0.46, 3.21 gives 3.2, 42.7 gives 43.
    const int decimals = std::fabs(v) < 1.0f ? 2 : (std::fabs(v) < 10.0f ? 1 : 0);
    return fixed(v, decimals, "");
}

std::string decibels(float db) { return fixed(db, std::fabs(db) < 10.0f ? 1 : 0, " dB"); }

std::string percent(float v) { return integerText(v * 100.0f, "%"); }

// A linear gain shown in dB: 20 log10 taken as ln × 8.685889 in single precision.
std::string gainInDecibels(float v)
{
    // v 0.5 gives about -6.02, shown as -6.0 dB; v 0 would give -inf, which kind 10 keeps out.
    const float db = std::log(v) * 8.685889f;
    return decibels(db);
}

std::string seconds(float v) { return fixed(v, std::fabs(v) < 100.0f ? 1 : 0, " s"); }

std::string time(float v)
{
    if (std::fabs(v) >= 1.0f)
        return seconds(v);
    // Below one second the milliseconds are truncated: 0.2505 gives 250 ms.
    return integerText(v * 1000.0f, " ms");
}

} // namespace

std::string displayTextOfKind(int kind, float v, int p)
{
    switch (kind) {
    case 0:
        return cFormat("%d", p);
    case 1:
    case 22:
        return plainNumber(v);
    case 2:
        if (p == 64)
            return "50%";
        // The position scaled by 100/127: 127 gives 100% and 32 gives 25.2%, while 64 is pinned to
        // exactly 50%.
        return cFormat("%.3g%%", static_cast<double>(static_cast<float>(p) * 0.78740156f));
    case 3:
        // Fewer decimals for higher frequencies: 4.5 gives 4.50 Hz, 440 gives 440.0 Hz, 12000
        // gives 12000 Hz.
        return fixed(v, v < 10.0f ? 2 : (v < 10000.0f ? 1 : 0), " Hz");
    case 4:
        return decibels(v);
    case 5:
        return p <= 0 ? "-inf dB" : decibels(v);
    case 6:
        return percent(v);
    case 7:
        return p <= 0 ? "0%" : percent(v);
    case 8:
        return fixed(v, v < 100.0f ? 1 : 0, " BPM");
    case 9:
        return p == 0 ? "Off" : "On";
    case 10:
        return v == 0.0f ? "-inf dB" : gainInDecibels(v);
    case 11:
        // Kind 11 decides silence by the position rather than the value.
        return p <= 0 ? "-inf dB" : gainInDecibels(v);
    case 12: {
        const float bpm = v * 60.0f;
        return fixed(bpm, bpm < 100.0f ? 1 : 0, " BPM");
    }
    case 13: {
        // 0.016666668 is 1/60, turning a per-minute value into hertz.
        const float hz = v * 0.016666668f;
        return fixed(hz, hz < 100.0f ? 1 : 0, " Hz");
    }
    case 14:
        return time(v);
    case 15:
        if (p == 0)
            return "0 s";
        // A zero position shows 0 s whatever the value; values between 0 and 1 are shown in
        // milliseconds.
        if (v > 0.0f && v < 1.0f)
            return integerText(v * 1000.0f, " ms");
        return seconds(v);
    case 16:
        return fixed(v * 1000.0f, 2, " ms");
    case 17:
        return p != 0 ? "Stereo" : "Mono";
    case 18:
        return p == 0 ? "Triangular" : "Rhodes";
    case 19:
        return p == 0 ? "Internal" : "External";
    case 20:
        // The value is read as a rate and shown as its period: 4 gives 0.25, shown as 250 ms.
        return time(1.0f / v);
    case 21:
        return p == 0 ? "Mono" : "Poly";
    default:
        return {};
    }
}

std::string displayTextOfKind(int kind, const Parameter& parameter)
{
    if (kind < 0 || kind > 22)
        return {};
    return displayTextOfKind(kind, parameter.getDisplayValue(), parameter.getPosition());
}

} // namespace qel
