// StringParameter: copies and the hexadecimal saved form.
#include "params/string_parameter.h"

namespace qel {

namespace {

// Digits outside 1-9, A-F and a-f (and "0" itself) are worth 0.
int hexDigitValue(char c) noexcept
{
    if (c >= '1' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

} // namespace

// A null name or initial value becomes an empty string; the capacity is reserved before the value
// is assigned.
void StringParameter::init(int newIndex, std::size_t capacity, const char* initialValue, const char* newName)
{
    index = newIndex;
    name = newName ? newName : "";
    value.reserve(capacity);
    value = initialValue ? initialValue : "";
}

std::string StringParameter::valueToString() const
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(value.size() * 2);
    for (const char c : value) {
        // Each byte becomes two upper-case digits, high nibble first, so byte 0x4A gives "4A" and
        // a zero byte gives "00"; the text is always twice as long as value.
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

void StringParameter::valueFromString(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size() / 2);
    // Reads digit pairs: "4A" gives 4*16+10 = 74. An odd trailing digit is dropped, and any
    // character that isn't a hex digit counts as 0.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(hexDigitValue(text[i]) * 16 + hexDigitValue(text[i + 1]));
    value = std::move(bytes);
}

Parameter* StringParameter::cloneAs(int newIndex, const char* newName) const
{
    // The copy carries value and everything else over; only index and name are then replaced, with
    // a null name becoming empty.
    auto* copy = new StringParameter(*this);
    copy->index = newIndex;
    copy->name = newName ? newName : "";
    return copy;
}

void StringParameter::setStringValueBytes(const void* bytes, std::size_t count)
{
    // A null pointer or a zero count empties the value; otherwise exactly count bytes are copied,
    // zero bytes included.
    if (!bytes || count == 0) {
        value.clear();
        return;
    }
    value.assign(static_cast<const char*>(bytes), count);
}

} // namespace qel
