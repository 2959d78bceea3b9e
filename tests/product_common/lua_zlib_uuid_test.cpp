// The zlib and uuid libraries: round trips, wrappers, errors, and outside readers of our output.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "product_common/lua_test_state.h"
#include "support/test_support.h"

namespace qel {
namespace {

using test::TestLuaState;
namespace fs = std::filesystem;

// The same sequence of inputs passes through compress and decompress, both with and without the
// gzip wrapper.
TEST(ZlibLibrary, RoundTripsWithAndWithoutGzip)
{
    TestLuaState L;
    // The inputs are an empty string, one byte, embedded NULs, 1000 NULs, an 80000-byte repeated
    // pattern, and 3,000,000 pseudo-random letters from 'a' to 'g' (x / 65536 % 7 + 97). The
    // letters come from a fixed recurrence, so every run uses the same data.
    L.run("inputs = { '', 'a', 'zero\\0bytes\\0\\0', string.rep('\\0', 1000),"
          " string.rep('pattern ', 10000) }"
          "local t = {} local x = 1 for i = 1, 3000000 do x = (x * 1103515245 + 12345) % 2147483648 "
          "t[i] = string.char(math.floor(x / 65536) % 7 + 97) end inputs[#inputs + 1] = table.concat(t)");
    // Any failed check appends a tag to r, so an empty result means every input passed in both
    // forms. An empty input must also compress to an empty string.
    EXPECT_EQ(L.eval("local r = '' for i, s in ipairs(inputs) do for _, gz in ipairs{false, true} do\n"
                     "  local c = zlib.compress(s, gz)\n"
                     "  local d = zlib.decompress(c)\n"
                     "  if d ~= s then r = r .. 'mismatch ' .. i .. tostring(gz) end\n"
                     "  if #s == 0 and #c ~= 0 then r = r .. 'empty ' end\n"
                     "  if #s > 0 and gz and c:sub(1, 2) ~= '\\31\\139' then r = r .. 'gzip magic ' .. i end\n"
                     "  if #s > 0 and not gz and c:byte(1) ~= 0x78 then r = r .. 'zlib header ' .. i end\n"
                     "end end return r"),
              "");
    // Passing 1 as the second argument must still give back all 3,000,000 bytes.
    EXPECT_EQ(L.eval("return #zlib.decompress(zlib.compress(inputs[#inputs], 1))"), "3000000");
    // Bytes after the end of the compressed stream are ignored, not treated as an error.
    EXPECT_EQ(L.eval("return zlib.decompress(zlib.compress('tail') .. 'trailing bytes')"), "tail");
    EXPECT_EQ(L.eval("return #zlib.decompress('')"), "0");
}

// Each failure surfaces as a Lua error carrying the inflate return code. Cutting bytes off the end
// gives -5, and a header that is not valid gives -3.
TEST(ZlibLibrary, DamagedDataRaisesErrors)
{
    TestLuaState L;
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"zlib.decompress('this is not compressed')", "zlib inflate error -3"},
        {"local c = zlib.compress(string.rep('abc', 1000)) zlib.decompress(c:sub(1, #c - 6))",
         "zlib inflate error -5"},
        {"local c = zlib.compress('abc', true) zlib.decompress(c:sub(1, 5))", "zlib inflate error -5"},
        {"zlib.decompress('\\120\\187\\0\\0\\0\\1')", "zlib inflate error 2"}, // asks for a preset dictionary
    };
    for (const Case& c : cases)
        EXPECT_EQ(L.eval(std::string("local ok, e = pcall(function() ") + c.script + " end) return tostring(ok) .. e:gsub('^[^:]*:%d+: ', '')"),
                  std::string("false") + c.message)
            << c.script;
    EXPECT_EQ(L.eval("return select(2, pcall(zlib.compress)):match('bad argument #1') ~= nil"), "true");
}

TEST(ZlibLibrary, OutputIsReadByPythonAndGzip)
{
    TestLuaState L;
    char pattern[] = "/tmp/korvex-zlib-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    lua_pushstring(L, folder.c_str());
    lua_setglobal(L, "scratch");
    // The original is 70001 bytes (i from 0 to 70000) cycling through 251 byte values. It is saved
    // next to its plain and gzip-wrapped compressed forms.
    L.run("original = {} for i = 0, 70000 do original[#original + 1] = string.char(i % 251) end "
          "original = table.concat(original) "
          "local function save(name, s) local f = io.open(scratch .. '/' .. name, 'wb') f:write(s) f:close() end "
          "save('original', original) save('plain.z', zlib.compress(original)) "
          "save('wrapped.gz', zlib.compress(original, true))");
    // Python must read the plain stream with zlib and the wrapped one both with gzip and with zlib
    // at wbits 31. It then writes its own compressed copies for the reverse check.
    const std::string python = std::string(test::systemPython()) + " -c \"import zlib, gzip, sys; d = '" + folder
                             + "'; o = open(d + '/original', 'rb').read(); "
                               "print(zlib.decompress(open(d + '/plain.z', 'rb').read()) == o, "
                               "gzip.decompress(open(d + '/wrapped.gz', 'rb').read()) == o, "
                               "zlib.decompress(open(d + '/wrapped.gz', 'rb').read(), 31) == o); "
                               "open(d + '/python.z', 'wb').write(zlib.compress(o, 1)); "
                               "open(d + '/python.gz', 'wb').write(gzip.compress(o))\"";
    const test::CommandResult fromPython = test::runCommand(python);
    EXPECT_EQ(fromPython.exitCode, 0);
    EXPECT_EQ(fromPython.output, "True True True\n");
    // The gzip command-line tool decompresses the wrapped file and cmp compares it byte for byte
    // with the original. "same" is echoed only if both succeed.
    const test::CommandResult fromGzip =
        test::runCommand("gzip -dc '" + folder + "/wrapped.gz' | cmp - '" + folder + "/original' && echo same");
    EXPECT_EQ(fromGzip.output, "same\n");
    // And the other way: what Python wrote, we read.
    EXPECT_EQ(L.eval("local function load(name) local f = io.open(scratch .. '/' .. name, 'rb') "
                     "local s = f:read('*a') f:close() return s end "
                     "return zlib.decompress(load('python.z')) == original and "
                     "zlib.decompress(load('python.gz')) == original"),
              "true");
    // The scratch folder is removed by hand, since this test has no fixture TearDown.
    fs::remove_all(folder);
}

TEST(UuidLibrary, TextsAreVersionFourUuids)
{
    TestLuaState L;
    // The third group must start with the version digit 4, and the fourth with 8, 9, a or b for
    // the variant.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string text = L.eval("return uuid.generate()");
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    // All 50 texts must be distinct.
    EXPECT_EQ(seen.size(), 50u);
    const std::string hex = L.eval("return uuid.generateHex()");
    // The hex form is the same 32 digits with no dashes: 12 + 4 + 16. The version and variant
    // digits sit where the dashes would have split the groups.
    EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << hex;
    // Python's uuid module reads the text as a version-4 UUID of the RFC 4122 variant.
    const std::string text = L.eval("return uuid.generate()");
    const test::CommandResult parsed = test::runCommand(
        std::string(test::systemPython()) + " -c \"import uuid; u = uuid.UUID('" + text
        + "'); print(u.version, u.variant == uuid.RFC_4122, str(u))\"");
    EXPECT_EQ(parsed.output, "4 True " + text + "\n");
}

} // namespace
} // namespace qel
