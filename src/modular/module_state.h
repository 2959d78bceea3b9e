// Module state text: the saved form of a module tree's parameter values, matched to records
// by instance name when read back. Always written and read in the "C" locale.
#pragma once

#include <iosfwd>

namespace qel {

struct CModule;

// The record and its following siblings (only the record itself when indent is empty).
void writeModuleState(CModule* record, std::ostream& out, const char* indent);
// Blocks until the enclosing "}" (put back) or the end of the text.
void readModuleState(CModule* record, std::istream& in, bool search);
bool namesMatch(const char* recordName, const char* savedName) noexcept;
void setLoadedModuleVersion(CModule* record, const char* savedTypeName, int savedVersion) noexcept;
void loadModuleBlock(CModule* record, std::istream& in, const char* savedTypeName, int savedVersion);
// Skips white space; true (and consumed) at "}" or on a failed stream.
bool isEndOfBlock(std::istream& in);

int defaultSaveParameters(CModule* record, std::ostream& out, const char* indent);
int defaultLoadParameters(CModule* record, std::istream& in);

void writeModuleStateAlt(CModule* record, std::ostream& out, const char* indent, int extra);
void readModuleStateAlt(CModule* record, std::istream& in, int extra);
void writeModuleHeaders(std::ostream& out, CModule* record);

// Whether a name carries the 37-character tag ("_" and a UUID in groups joined by "_").
bool hasNameTag(const char* name) noexcept;

} // namespace qel
