// What the record-style control modules share: reading their construction lines, setting up
// their records, and the gate threshold they compare against.
#pragma once

#include "modular/module.h"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace qel {

// Gate and trigger inputs count as high above this; the float sample is widened to double first,
// so a sample of exactly 0.1f (which lies above the double 0.1) counts as high.
inline constexpr double kControlGateThreshold = 0.1;

inline bool gateHigh(float sample) noexcept { return static_cast<double>(sample) > kControlGateThreshold; }
inline bool gateLow(float sample) noexcept { return static_cast<double>(sample) < kControlGateThreshold; }

struct ControlModuleLine {
    float sampleRate = 0.0f;
    int bufferSize = 0;          // read and not kept
    float value = 0.0f;          // the type's one value, when it has one
    char instanceName[64] = {};
};

// Reads "rate size name" (or "rate size value name" when withValue). A line with a sample rate
// that is not positive, or that lacks a field, is refused with the engine diagnostic.
bool readControlModuleLine(const char* typeId, const char* line, bool withValue, ControlModuleLine& out) noexcept;

// A zero-filled record with dataSize bytes of module data, its ports, the default callbacks and
// both names; null (with the diagnostic) when out of memory. The caller builds its data in place.
CModule* makeControlModuleRecord(const char* typeId, std::size_t dataSize, int inputs, int outputs,
                                 const char* instanceName) noexcept;

// One saved line: indent, the key as given (its padding included), the value text, newline.
void writeControlValueLine(std::ostream& out, const char* indent, const char* key, const std::string& value);
std::string controlFloatText(float value);
std::string controlIntText(int value);

// Reads the next name and value words of a block; false at the block's end (or a broken text).
bool readControlPair(std::istream& in, std::string& name, std::string& value);

// Fills a panel-value reply of kind 1.
void answerControlInt(CModule* record, int parameterId, int value, ParameterMessage* out) noexcept;

// A message's number: the float of kinds 2 and 7, the integer of kind 1, 0 for other kinds.
float controlMessageNumber(const ParameterMessage* message, bool acceptValueKind) noexcept;

} // namespace qel
