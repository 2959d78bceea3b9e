// What every record-style module of the library does alike: the control value a message carries,
// panel-value replies, value reports, and the name and value lines of its state text.
#pragma once

#include "modular/module.h"
#include "modular/module_state.h"
#include "modular/parameter_message.h"

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <istream>
#include <string>

namespace qel {

// The control position of a message: the float for kind 2, the integer for kind 1, 0 otherwise.
inline float messagePosition(const ParameterMessage* message) noexcept
{
    if (!message)
        return 0.0f;
    if (message->kind == kMessagePositionFloat)
        return message->value.f;
    if (message->kind == kMessagePosition)
        return static_cast<float>(message->value.i);
    return 0.0f;
}

// A C cast to int for every double: the same truncation where the cast is defined, 0 for a
// value that is not a number and the nearest end beyond the integer range.
inline int32_t truncateToInt(double x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The integer position of a message: the integer for kind 1, the float truncated for kind 2
// (saturating, NaN as 0), 0 otherwise.
inline int32_t messagePositionInteger(const ParameterMessage* message) noexcept
{
    if (message && message->kind == kMessagePosition)
        return message->value.i;
    if (message && message->kind == kMessagePositionFloat)
        return truncateToInt(static_cast<double>(message->value.f));
    return 0;
}

// A panel position: truncated, then held to 0..127.
inline int32_t panelPosition(double x) noexcept
{
    const int32_t v = truncateToInt(x);
    return v < 0 ? 0 : (v > 127 ? 127 : v);
}

// Fills a panel-value reply: kind 1 (integer position), the asked id, the record's id.
inline void answerPosition(const CModule* record, int parameterId, int32_t value, ParameterMessage* out) noexcept
{
    if (!out)
        return;
    out->kind = kMessagePosition;
    out->parameterId = parameterId;
    out->moduleId = record ? record->id : 0;
    out->value.i = value;
    out->ownsText = 0;
}

// Value reports and lamps reach the GUI only for records whose values are saved.
inline bool reportsValues(const CModule* record) noexcept
{
    return record && record->saved && record->hostWriter;
}

// The samples of input `port`, or a silent block when the record has no buffer there yet.
const float* inputOrSilence(CModule* record, int port) noexcept;

// Asks the host writer for each panel id in turn, when the record reports.
void reportPanelValues(CModule* record, std::initializer_list<int> ids);

// One state line: the indent, the key as given (padded by the caller), the value, a newline.
// Floats are written with six significant digits, as a default-formatted stream writes them,
// always with the "C" locale's decimal point.
void writeStateLine(std::ostream& out, const char* indent, const char* key, float value);
void writeStateLine(std::ostream& out, const char* indent, const char* key, int32_t value);

// Reads name and value words until the module's block ends and hands each pair to apply.
// A name without its value ends the block.
template <class Apply>
void readStatePairs(std::istream& in, Apply&& apply)
{
    std::string name;
    std::string value;
    while (!isEndOfBlock(in)) {
        if (!(in >> name) || !(in >> value))
            break;
        apply(name, value);
    }
}

} // namespace qel
