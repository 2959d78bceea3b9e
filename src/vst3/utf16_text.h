// Text conversions between the VST 3 side (UTF-16 fields) and the VST 2 side (8-bit UTF-8 text).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// A zero-terminated UTF-16 text of at most maxUnits units, to UTF-8. Surrogate pairs are decoded;
// a lone surrogate becomes U+FFFD, so a host name never fails the conversion.
std::string utf16ToUtf8(const char16_t* text, std::size_t maxUnits);

// UTF-8 into a UTF-16 field of fieldUnits units, always terminated. A text that does not fit is cut
// at a character boundary (a surrogate pair is never split); malformed bytes become U+FFFD.
// Answers whether the whole text fitted.
bool utf8ToUtf16Field(std::string_view text, char16_t* field, std::size_t fieldUnits);

// Each byte becomes the unit of the same value (0 to 255), cut to fieldUnits - 1 units and the
// terminator: display texts of the plug-in are 8-bit texts of its own code page.
void bytesToUtf16Field(std::string_view bytes, char16_t* field, std::size_t fieldUnits);

} // namespace qel
