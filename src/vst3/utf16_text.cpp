// Text conversions between the VST 3 side (UTF-16 fields) and the VST 2 side (8-bit UTF-8 text).
#include "vst3/utf16_text.h"

namespace qel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks one to four bytes by the value's size: U+00E9 becomes 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80
// | (0xE9 & 0x3F) = 0xA9.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One code point from text[i..], advancing i; malformed or overlong sequences give U+FFFD and
// consume one byte, so that the next character is still read.
char32_t decodeUtf8(std::string_view text, std::size_t& i)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The lead byte fixes the length, its own payload bits and the smallest value that length may
    // carry, so overlong forms can be rejected below.
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // A sequence cut short by the end of the text gives U+FFFD and consumes only its lead byte.
    if (i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // 0xC0 0x80 decodes to 0, below the two-byte minimum 0x80, so it yields U+FFFD for 0xC0 and a
    // second U+FFFD for the lone 0x80 that follows.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return c;
}

} // namespace

std::string utf16ToUtf8(const char16_t* text, std::size_t maxUnits)
{
    std::string out;
    if (!text)
        return out;
    for (std::size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        const char32_t unit = text[i];
        // A pair is joined only when both units lie within maxUnits. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600, while a high surrogate in the last allowed unit becomes
        // U+FFFD.
        if (isHighSurrogate(unit) && i + 1 < maxUnits && isLowSurrogate(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

bool utf8ToUtf16Field(std::string_view text, char16_t* field, std::size_t fieldUnits)
{
    // With no field or no room, only an empty text counts as having fitted.
    if (!field || fieldUnits == 0)
        return text.empty();
    const std::size_t room = fieldUnits - 1;
    std::size_t used = 0;
    std::size_t i = 0;
    bool complete = true;
    while (i < text.size()) {
        const char32_t c = decodeUtf8(text, i);
        const std::size_t units = c >= 0x10000 ? 2 : 1;
        // One unit is kept for the terminator, and a character that does not fit stops the copy
        // whole: with fieldUnits 3, "a" then U+1F600 leaves "a" and answers false.
        if (used + units > room) {
            complete = false;
            break;
        }
        if (units == 2) {
            field[used++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            field[used++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            field[used++] = static_cast<char16_t>(c);
        }
    }
    field[used] = 0;
    return complete;
}

void bytesToUtf16Field(std::string_view bytes, char16_t* field, std::size_t fieldUnits)
{
    if (!field || fieldUnits == 0)
        return;
    std::size_t used = 0;
    // Copies until the bytes end or only the terminator's unit is left: fieldUnits 4 and "abcdef"
    // give "abc".
    for (; used < bytes.size() && used + 1 < fieldUnits; ++used)
        field[used] = static_cast<char16_t>(static_cast<unsigned char>(bytes[used]));
    field[used] = 0;
}

} // namespace qel
