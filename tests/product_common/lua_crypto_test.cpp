// The crypto library: published known answers, big integers against Python, DSA against OpenSSL.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <crypto++/integer.h>

#include "product_common/lua_crypto.h"
#include "product_common/lua_test_state.h"
#include "support/test_support.h"

namespace qel {
namespace {

using test::TestLuaState;
namespace fs = std::filesystem;

// Pairs a Lua chunk with the exact text that eval must give for it.
struct ScriptCase {
    const char* script;
    const char* expected;
};

// All chunks run in the one state, so globals set earlier in a test are visible to them. Each
// failure names its script.
void expectAll(const TestLuaState& L, std::initializer_list<ScriptCase> cases)
{
    for (const ScriptCase& c : cases)
        EXPECT_EQ(L.eval(c.script), c.expected) << c.script;
}

// Hexadecimal text of a byte string, for comparing cipher output with published vectors.
const char* const kHexHelper =
    "function hex(s) return (s:gsub('.', function(c) return string.format('%02X', c:byte()) end)) end\n"
    "function bytes(h) return (h:gsub('%x%x', function(x) return string.char(tonumber(x, 16)) end)) end\n";

// crypto.sha hashes the string form of its single argument, so 123 hashes as "123", and returns
// uppercase hex. hexSHA first turns hex text into bytes. An empty string, a table, two arguments
// or no argument returns no value at all, not even nil.
TEST(CryptoLibrary, Sha1KnownAnswers)
{
    TestLuaState L;
    expectAll(L, {
        {"return crypto.sha('abc')", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"return crypto.sha('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq')",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"return crypto.sha(string.rep('a', 1000000))", "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {"return crypto.sha(123) == crypto.sha('123')", "true"},
        {"return crypto.hexSHA('616263')", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"return crypto.hexSHA('00616263') == crypto.sha('\\0abc')", "true"}, // leading zero byte kept
        {"return crypto.hexSHA('1616263') == crypto.sha('abc')", "true"}, // odd length: only the low bytes fit
        {"return select('#', crypto.sha(''))", "0"},
        {"return select('#', crypto.sha({}))", "0"},
        {"return select('#', crypto.sha('a', 'b'))", "0"},
        {"return select('#', crypto.hexSHA())", "0"},
    });
}

// Keys are hex text, accepted in lower or upper case, followed by the key length in bytes (16, 24
// or 32). Data is raw bytes, made from and shown as hex by the helpers.
TEST(CryptoLibrary, BlockCipherKnownAnswers)
{
    TestLuaState L;
    // hex and bytes become globals of this state and stay there for the evals below.
    L.run(kHexHelper);
    expectAll(L, {
        // FIPS-197 appendix C
        {"return hex(crypto.aesEncrypt('000102030405060708090a0b0c0d0e0f', 16, "
         "bytes('00112233445566778899AABBCCDDEEFF')))", "69C4E0D86A7B0430D8CDB78070B4C55A"},
        {"return hex(crypto.aesEncrypt('000102030405060708090a0b0c0d0e0f1011121314151617', 24, "
         "bytes('00112233445566778899AABBCCDDEEFF')))", "DDA97CA4864CDFE06EAF70A0EC0D7191"},
        {"return hex(crypto.aesEncrypt('000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f', 32, "
         "bytes('00112233445566778899AABBCCDDEEFF')))", "8EA2B7CA516745BFEAFC49904B496089"},
        {"return hex(crypto.aesDecrypt('000102030405060708090A0B0C0D0E0F', 16, "
         "bytes('69C4E0D86A7B0430D8CDB78070B4C55A')))", "00112233445566778899AABBCCDDEEFF"},
        // A key text shorter than the key: zero bytes in front.
        {"return hex(crypto.aesEncrypt('102030405060708090a0b0c0d0e0f', 16, "
         "bytes('00112233445566778899AABBCCDDEEFF'))) == "
         "hex(crypto.aesEncrypt('000102030405060708090a0b0c0d0e0f', 16, bytes('00112233445566778899AABBCCDDEEFF')))",
         "true"},
        // NESSIE set 1, vector 0
        {"return hex(crypto.serpentEncrypt('80000000000000000000000000000000', 16, string.rep('\\0', 16)))",
         "264E5481EFF42A4606ABDA06C0BFDA3D"},
        {"return hex(crypto.serpentEncrypt('8' .. string.rep('0', 63), 32, string.rep('\\0', 16)))",
         "A223AA1288463C0E2BE38EBD825616C0"},
        {"return hex(crypto.serpentDecrypt('80000000000000000000000000000000', 16, "
         "bytes('264E5481EFF42A4606ABDA06C0BFDA3D')))", "00000000000000000000000000000000"},
    });
}

// After decryption, a fourth argument of true removes trailing zero bytes, so 16 zeros give an
// empty string and "abc" plus 13 zeros gives "abc"; false keeps all 16. Failures return nil plus a
// code: 1 for data not a multiple of 16 bytes, -1 for missing data, -2 for extra arguments, -3 for
// an empty key, empty data, zero length or non-number length.
TEST(CryptoLibrary, BlockCipherForms)
{
    TestLuaState L;
    L.run(kHexHelper);
    // The data is the same 16-byte block twice, 32 bytes in all, which the block comparison below
    // relies on.
    L.run("key = '2b7e151628aed2a6abf7158809cf4f3c' data = string.rep('0123456789abcdef', 2)");
    expectAll(L, {
        {"return crypto.aesDecrypt(key, 16, crypto.aesEncrypt(key, 16, data)) == data", "true"},
        {"return crypto.serpentDecrypt(key, 32, crypto.serpentEncrypt(key, 32, data)) == data", "true"},
        // Electronic codebook: equal blocks encrypt equally, each on its own.
        {"local c = crypto.aesEncrypt(key, 16, data) return c:sub(1, 16) == c:sub(17, 32)", "true"},
        {"return #crypto.aesDecrypt(key, 16, crypto.aesEncrypt(key, 16, string.rep('\\0', 16)), true)", "0"},
        {"return crypto.aesDecrypt(key, 16, crypto.aesEncrypt(key, 16, 'abc' .. string.rep('\\0', 13)), true)",
         "abc"},
        {"return #crypto.aesDecrypt(key, 16, crypto.aesEncrypt(key, 16, 'abc' .. string.rep('\\0', 13)), false)",
         "16"},
        {"local r, c = crypto.aesEncrypt(key, 16, data:sub(1, 31)) return tostring(r) .. c", "nil1"},
        {"local r, c = crypto.aesEncrypt(key, 16) return tostring(r) .. c", "nil-1"},
        {"local r, c = crypto.aesEncrypt(key, 16, data, true, 5) return tostring(r) .. c", "nil-2"},
        {"local r, c = crypto.aesEncrypt(key, 0, data) return tostring(r) .. c", "nil-3"},
        {"local r, c = crypto.aesEncrypt('', 16, data) return tostring(r) .. c", "nil-3"},
        {"local r, c = crypto.serpentDecrypt(key, 16, '') return tostring(r) .. c", "nil-3"},
        {"local r, c = crypto.aesEncrypt(key, 'x', data) return tostring(r) .. c", "nil-3"},
        // Lengths the cipher refuses end the call with an error in the script.
        {"return (pcall(crypto.aesEncrypt, key, 17, data))", "false"},
        {"return (pcall(crypto.serpentEncrypt, key, -16, data))", "false"},
        {"return (pcall(crypto.aesEncrypt, key, 1e15, data))", "false"},
        {"return select(2, pcall(crypto.aesEncrypt, key, 8, data)):match('8 is not a valid key length') ~= nil",
         "true"},
    });
}

// intToHex reduces numbers to 32 unsigned bits, so -1 gives FFFFFFFF, 2^32+5 gives 5 and 2.9 gives
// 2; numeric text such as "12" is converted. The other functions take hex text and return
// uppercase hex without leading zeros, so "ff" plus "0001" is 100. inverseMod gives 5 for 3 mod 7
// since 3*5 = 15 = 2*7+1, and 0 when no inverse exists. Empty operands return nothing, and a zero
// divisor raises an error.
TEST(CryptoLibrary, SmallIntegers)
{
    TestLuaState L;
    expectAll(L, {
        {"return crypto.intToHex(255)", "FF"},
        {"return crypto.intToHex(0)", "0"},
        {"return crypto.intToHex(-1)", "FFFFFFFF"},
        {"return crypto.intToHex(4294967296 + 5)", "5"},
        {"return crypto.intToHex(2.9)", "2"},
        {"return crypto.intToHex('12')", "C"},
        {"return select('#', crypto.intToHex('x'))", "0"},
        {"return select('#', crypto.intToHex(1, 2))", "0"},
        {"return crypto.plus('FF', '1')", "100"},
        {"return crypto.plus('ff', '0001')", "100"},
        {"return crypto.modulo('10', '3')", "1"},
        {"return crypto.inverseMod('3', '7')", "5"},
        {"return crypto.inverseMod('2', '4')", "0"},
        {"return crypto.dividedBy('64', '10')", "6"},
        {"return crypto.times('0', 'ABC')", "0"},
        {"return crypto.expMod('4', '0D', '1F1')", "1BD"}, // 4^13 mod 497 = 445
        {"return select('#', crypto.expMod('1F1', '2', '1F1'))", "0"},
        {"return select('#', crypto.expMod('1', '', '5'))", "0"},
        {"return select('#', crypto.plus('1'))", "0"},
        {"return select('#', crypto.plus('1', ''))", "0"},
        {"return (pcall(crypto.dividedBy, '5', '0'))", "false"},
        {"return (pcall(crypto.modulo, '5', '0'))", "false"},
        {"return (pcall(crypto.inverseMod, '5', '0'))", "false"},
    });
}

// Python with the fixed seed 7 makes a with bit 9000 set, odd b up to 5000 bits, odd m with bit
// 4100 set, e up to 300 bits and x = a mod m. It then prints these five and seven results in hex,
// and each Lua operation must match its result exactly.
TEST(CryptoLibrary, BigIntegersMatchPython)
{
    // Operands far past 512 digits: no result is cut.
    const test::CommandResult python = test::runCommand(
        std::string(test::systemPython())
        + " -c \"import random; r = random.Random(7); a = r.getrandbits(9000) | 1 << 9000; b = r.getrandbits(5000) | 1; "
          "m = r.getrandbits(4100) | 1 << 4100 | 1; e = r.getrandbits(300); x = a % m; "
          "h = lambda v: format(v, 'X'); "
          "print(' '.join([h(a), h(b), h(m), h(e), h(x), h(a + b), h(a - b), h(a * b), h(a // b), h(a % b), "
          "h(pow(x, e, m)), h(pow(b, -1, m))]))\"");
    ASSERT_EQ(python.exitCode, 0);
    // Python's line is split on spaces and the newline into the twelve hex values; empty pieces
    // are skipped.
    std::vector<std::string> values;
    std::string current;
    for (char c : python.output) {
        if (c == ' ' || c == '\n') {
            if (!current.empty())
                values.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    ASSERT_EQ(values.size(), 12u);
    TestLuaState L;
    const char* names[] = {"a", "b", "m", "e", "x"};
    // The first five values become the string globals a, b, m, e and x, which the scripts read.
    for (int i = 0; i < 5; ++i) {
        lua_pushstring(L, values[static_cast<size_t>(i)].c_str());
        lua_setglobal(L, names[i]);
    }
    const char* scripts[] = {
        "return crypto.plus(a, b)",  "return crypto.minus(a, b)",     "return crypto.times(a, b)",
        "return crypto.dividedBy(a, b)", "return crypto.modulo(a, b)", "return crypto.expMod(x, e, m)",
        "return crypto.inverseMod(b, m)",
    };
    // The scripts follow the order of Python's results, which start right after the five operands.
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(L.eval(scripts[i]), values[5 + i]) << scripts[i];
    // values[7] is a*b, about 9001+5000 = 14001 bits or near 3500 hex digits, so this shows the
    // comparisons covered long results.
    EXPECT_GT(values[7].size(), 3000u);
}

// random(n) gives hex text of n random bits, so random(8) never exceeds two digits. Any request
// stays within 512 digits, and with no argument the text is over 500 digits long.
TEST(CryptoLibrary, RandomNumbersAndPrimes)
{
    TestLuaState L;
    expectAll(L, {
        {"return crypto.random(0)", "0"},
        {"for i = 1, 50 do if #crypto.random(8) > 2 then return 'long' end end return 'ok'", "ok"},
        {"return #crypto.random(2048) <= 512 and #crypto.random(-3) <= 512 and #crypto.random(9999) <= 512 "
         "and #crypto.random('x') <= 512 and #crypto.random() > 500", "true"},
        {"return crypto.random(64) ~= crypto.random(64)", "true"},
    });
    // primeBitsFor truncates fractions and clamps to 6 through 2048. Thus 3 and -1 give 6, 6.5
    // gives 6 and 5000 gives 2048.
    struct Case {
        double requested;
        int used;
    } sizes[] = {{3, 6}, {-1, 6}, {6.5, 6}, {7, 7}, {100, 100}, {2047, 2047}, {2048, 2048}, {5000, 2048}};
    for (const Case& c : sizes)
        EXPECT_EQ(primeBitsFor(c.requested), c.used) << c.requested;

    // Small primes of the form 2q + 1 and 2q - 1, checked by Python.
    const std::string primes = L.eval("local p, g = crypto.generatePrime(3) local p2, g2 = crypto.generatePrime(128) "
                                      "local p3 = crypto.generatePrime(96, -1) "
                                      "return p .. ' ' .. g .. ' ' .. p2 .. ' ' .. g2 .. ' ' .. p3");
    // Python's isprime trial-divides below 10^12 and otherwise runs Fermat checks with nine small
    // bases, so the 128- and 96-bit numbers take the second branch. It also checks that g2^q2 mod
    // p2 is 1 with 1 < g2 < p2.
    const test::CommandResult check = test::runCommand(
        std::string(test::systemPython()) + " -c \"import sys; p, g, p2, g2, p3 = [int(v, 16) for v in '" + primes
        + "'.split()]; isprime = lambda n: n > 1 and all(n % d for d in range(2, int(n ** 0.5) + 1)) "
          "if n < 10 ** 12 else all(pow(a, n - 1, n) == 1 for a in (2, 3, 5, 7, 11, 13, 17, 19, 23)); "
          "q2 = (p2 - 1) // 2; q3 = (p3 + 1) // 2; "
          "print(p.bit_length(), isprime(p), isprime((p - 1) // 2), p2.bit_length(), isprime(p2), isprime(q2), "
          "pow(g2, q2, p2) == 1 and 1 < g2 < p2, p3.bit_length(), isprime(p3), isprime(q3))\"");
    EXPECT_EQ(check.output, "6 True True 128 True True True 96 True True\n") << primes;
}

// DER form of a signature given as r followed by s (each half of the bytes).
std::string derSignature(const std::string& raw)
{
    // Leading zero bytes are dropped unless the next byte's top bit is set, and a zero is put in
    // front if the top bit is set, keeping the DER INTEGER positive. The tag 02 and a one-byte
    // length follow. For example, 20 bytes starting 9A become 02 15 00 9A and so on.
    auto integer = [](std::string bytes) {
        while (bytes.size() > 1 && bytes[0] == '\0' && !(static_cast<unsigned char>(bytes[1]) & 0x80))
            bytes.erase(0, 1);
        if (static_cast<unsigned char>(bytes[0]) & 0x80)
            bytes.insert(0, 1, '\0');
        return std::string("\x02", 1) + static_cast<char>(bytes.size()) + bytes;
    };
    // A 40-byte signature splits into 20-byte r and s. The body is at most 2*(2+21) = 46 bytes, so
    // SEQUENCE 30 takes a one-byte length.
    const std::string body = integer(raw.substr(0, raw.size() / 2)) + integer(raw.substr(raw.size() / 2));
    return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
}

// The keys come back as DER byte strings, which openssl reads below, and the signature as 40 raw
// bytes. The message holds a zero byte to show whole byte strings are signed. Signing with or
// without the seed 12345 gives the same signature. Checks that fail return false plus 5 for a
// wrong message or signature and 7 for a bad key. Signing with the public key gives nil plus 7,
// and a non-numeric seed raises.
TEST(CryptoLibrary, DsaKeysSignaturesAndOpenSsl)
{
    TestLuaState L;
    L.run("private, public = crypto.generateDSAKeys() message = 'The quick brown fox\\0 jumps' "
          "signature = crypto.dsaSignMessage(message, private, 12345)");
    expectAll(L, {
        {"return type(private) .. type(public) .. #signature", "stringstring40"},
        {"return crypto.dsaSignMessage(message, private, 12345) == signature", "true"},
        {"return crypto.dsaSignMessage(message, private) == signature", "true"},
        {"return crypto.dsaSignMessage(message .. 'x', private) ~= signature", "true"},
        {"return crypto.dsaCheckSignature(message, signature, public)", "true"},
        {"local ok, c = crypto.dsaCheckSignature('The quick brown fox\\0 jumpz', signature, public) "
         "return tostring(ok) .. c", "false5"},
        {"local ok, c = crypto.dsaCheckSignature(message, signature:sub(2), public) return tostring(ok) .. c",
         "false5"},
        {"local ok, c = crypto.dsaCheckSignature(message, signature, 'random bytes, not a key') "
         "return tostring(ok) .. c", "false7"},
        {"local ok, c = crypto.dsaCheckSignature(message, signature) return tostring(ok) .. c", "false-1"},
        {"local ok, c = crypto.dsaCheckSignature(message, signature, public, 1) return tostring(ok) .. c",
         "false-2"},
        {"local ok, c = crypto.dsaCheckSignature(message, 5, public) return tostring(ok) .. c", "false-3"},
        {"local r, c = crypto.dsaSignMessage(message) return tostring(r) .. c", "nil-1"},
        {"local r, c = crypto.dsaSignMessage(message, private, 1, 2) return tostring(r) .. c", "nil-2"},
        {"local r, c = crypto.dsaSignMessage({}, private) return tostring(r) .. c", "nil-3"},
        {"local r, c = crypto.dsaSignMessage(message, public) return tostring(r) .. c", "nil7"},
        {"return select(2, pcall(crypto.dsaSignMessage, message, private, 'seed')):match('bad argument #3') ~= nil",
         "true"},
        {"local p2, q2 = crypto.generateDSAKeys() return p2 ~= private and q2 ~= public", "true"},
    });

    // mkdtemp replaces the X characters in place and creates the folder, so pattern then holds its
    // name.
    char pattern[] = "/tmp/korvex-dsa-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // The length is read with the bytes, so zero bytes inside keys, message and signature survive
    // the copy.
    auto global = [&](const char* name) {
        lua_getglobal(L, name);
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        std::string value(bytes, length);
        lua_pop(L, 1);
        return value;
    };
    // The temporary stream is flushed and closed at the end of the statement, before any openssl
    // command reads the file.
    auto save = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    };
    save("private.der", global("private"));
    save("public.der", global("public"));
    save("message", global("message"));
    // openssl verifies a DSA signature only in DER form, so the raw r followed by s is converted
    // first.
    save("signature.der", derSignature(global("signature")));
    const std::string in = "cd '" + folder + "' && ";
    // openssl must read both keys as 1024-bit DSA, derive from the private key a public key equal
    // to ours, and verify the signature over the message with SHA-1. The last case appends a byte
    // to the message file and expects failure, so it must stay last.
    struct Case {
        std::string command;
        std::string output;
    } cases[] = {
        {in + "openssl pkey -inform DER -in private.der -noout -text | head -1", "Private-Key: (1024 bit)\n"},
        {in + "openssl pkey -pubin -inform DER -in public.der -noout -text | head -1", "Public-Key: (1024 bit)\n"},
        {in + "openssl pkey -inform DER -in private.der -pubout -outform DER | cmp - public.der && echo same",
         "same\n"},
        {in + "openssl dgst -sha1 -keyform DER -verify public.der -signature signature.der message",
         "Verified OK\n"},
        {in + "printf x >> message && openssl dgst -sha1 -keyform DER -verify public.der -signature signature.der "
              "message",
         "Verification failure\n"},
    };
    // Stderr is discarded so that only openssl's stdout is compared.
    for (const Case& c : cases)
        EXPECT_EQ(test::runCommand(c.command + " 2>/dev/null").output, c.output) << c.command;
    fs::remove_all(folder);
}

} // namespace
} // namespace qel
