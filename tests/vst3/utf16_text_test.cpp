// The text conversions between the VST 3 side's UTF-16 fields and the plug-in's 8-bit texts.
#include <gtest/gtest.h>

#include <string>

#include "vst3/utf16_text.h"

namespace qel::test {
namespace {

// Checks the conversions of the VST 3 side's text. UTF-16 is turned into 8-bit text up to a unit
// limit, and lone surrogates, or a pair split by the limit, become U+FFFD. UTF-8 is written into a
// fixed UTF-16 field, which reports whether the text fit and never splits a character. Raw bytes
// are widened one to one.
TEST(Vst3Text, Utf16ToUtf8DecodesPairsAndReplacesLoneSurrogates)
{
    struct Case {
        std::u16string text;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {u"Host", 128, "Host"},
        {u"caf\u00e9 \u20ac", 128, "caf\xc3\xa9 \xe2\x82\xac"},
        {u"\U0001F3B9", 128, "\xf0\x9f\x8e\xb9"},
        {std::u16string(1, char16_t(0xD83C)) + u"x", 128, "\xef\xbf\xbdx"},
        {std::u16string(1, char16_t(0xDF39)), 128, "\xef\xbf\xbd"},
        {u"abcdef", 3, "abc"},
        {u"ab\U0001F3B9", 3, "ab\xef\xbf\xbd"}, // the limit splits the pair
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf16ToUtf8(c.text.c_str(), c.limit), c.expected);
    EXPECT_EQ(utf16ToUtf8(nullptr, 128), "");
}

TEST(Vst3Text, Utf8IntoAFieldIsCutAtACharacterBoundary)
{
    struct Case {
        std::string text;
        std::u16string expected;
        bool fits;
    };
    const Case cases[] = {
        {"MIDI In", u"MIDI In", true},
        {"\xc3\xa9\xf0\x9f\x8e\xb9", u"\u00e9\U0001F3B9", true},
        {"abcdefg", u"abcdefg", true},
        {"abcdefgh", u"abcdefg", false},
        {"abcdef\xf0\x9f\x8e\xb9", u"abcdef", false}, // the pair does not fit the last unit
        {"a\xff" "b\xc3", u"a\uFFFDb\uFFFD", true},
    };
    for (const Case& c : cases) {
        // Eight units hold seven characters and the terminator: "abcdefgh" loses its last letter
        // and reports false, and a pair after six letters would need units 7 and 8.
        char16_t field[8];
        EXPECT_EQ(utf8ToUtf16Field(c.text, field, 8), c.fits) << c.text;
        EXPECT_EQ(std::u16string(field), c.expected) << c.text;
    }
}

TEST(Vst3Text, BytesBecomeUnitsOfTheSameValue)
{
    char16_t field[4];
    // Bytes 0xE9 and 0x80 are not valid UTF-8 alone, yet each becomes the unit of the same value;
    // a 4-unit field keeps 3 bytes plus the terminator.
    bytesToUtf16Field("\xe9\x80z", field, 4);
    EXPECT_EQ(std::u16string(field), u"\u00e9\u0080z");
    bytesToUtf16Field("abcdef", field, 4);
    EXPECT_EQ(std::u16string(field), u"abc");
}

} // namespace
} // namespace qel::test
