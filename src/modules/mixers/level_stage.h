// What the record-style level stages (summing mixers, panel gains, channel gains, the VCA) and
// the host I/O records share: their ramp length, their denormal offset and the check of their
// construction lines.
#pragma once

#include <iosfwd>

namespace qel {

struct CModule;
struct ParameterMessage;

// Every gain change glides over this many samples, so that control moves do not click.
inline constexpr int kLevelRampLength = 250;
// Added where a stage sums or scales, so that silent outputs stay out of the denormal range.
inline constexpr float kLevelDenormalOffset = 1e-22f;

// False, with the engine diagnostic naming the type and the line, when the line's values were not
// all read (`complete` false) or its sample rate is not positive.
bool acceptLevelLine(const char* typeId, const char* line, bool complete, float sampleRate) noexcept;

// Callbacks of records without settings: messages are ignored, nothing is saved, and a saved
// block is read past (name-value pairs up to its end) and dropped.
int ignoreLevelMessage(CModule* record, ParameterMessage* message);
int saveNoLevelValues(CModule* record, std::ostream& out, const char* indent);
int skipLevelValues(CModule* record, std::istream& in);

} // namespace qel
