// Lua-facing forms of Crypto++'s hashes, block ciphers, big integers, primes and DSA signatures.
// Keys, primes and random numbers come from the system's random source; signatures use
// deterministic nonces, so the same key and message always give the same signature.
#include "product_common/lua_crypto.h"

#include <cmath>
#include <cstring>

#include <crypto++/aes.h>
#include <crypto++/dsa.h>
#include <crypto++/filters.h>
#include <crypto++/gfpcrypt.h>
#include <crypto++/integer.h>
#include <crypto++/nbtheory.h>
#include <crypto++/osrng.h>
#include <crypto++/secblock.h>
#include <crypto++/serpent.h>
#include <crypto++/sha.h>

#include "product_common/lua_guard.h"

namespace qel {

using CryptoPP::Integer;
using CryptoPP::SecByteBlock;

// Writes the magnitude's minimal big-endian bytes two digits each, except that the first byte
// drops its leading zero digit. For example 0x0A0B encodes as bytes 0A 0B and comes out as "A0B",
// and -255 comes out as "-FF".
std::string integerToHex(const Integer& value)
{
    // Answered up front so that zero is always "0", whatever its encoded size would be.
    if (value.IsZero())
        return "0";
    static const char digits[] = "0123456789ABCDEF";
    // Encode writes an unsigned form, so the sign is taken off here and put back below as a
    // leading "-".
    const Integer magnitude = value.AbsoluteValue();
    const size_t byteCount = magnitude.MinEncodedSize();
    SecByteBlock bytes(byteCount);
    magnitude.Encode(bytes, byteCount);
    std::string text = value.IsNegative() ? "-" : "";
    for (size_t i = 0; i < byteCount; ++i) {
        // Only the first byte may lose its high digit. Every later byte keeps both digits so inner
        // zeros stay, as in 0x0100 giving "100".
        if (i > 0 || bytes[i] >= 16)
            text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// Clamps a requested bit count into 6..2048 and truncates any fraction, so 100.7 gives 100 and 3
// gives 6.
int primeBitsFor(double requested)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also falls to 6.
    if (!(requested >= 7))
        return 6;
    if (requested >= 2048)
        return 2048;
    return static_cast<int>(requested);
}

namespace {

// These codes come back as the second result after nil or false. The negative ones report argument
// count or shape; the positive ones report what went wrong in the cipher, key or signature work.
constexpr int kTooFewArguments = -1;
constexpr int kTooManyArguments = -2;
constexpr int kBadArgument = -3;
constexpr int kBadDataLength = 1;
constexpr int kKeyGenerationFailed = 3;
constexpr int kSignatureInvalid = 5;
constexpr int kSigningFailed = 6;
constexpr int kKeyUnreadable = 7;

// Crypto++ reads a text ending in "h" as hexadecimal, so "FF" becomes 255. Callers check that the
// argument is text before calling this.
Integer hexArgument(lua_State* L, int index)
{
    std::string text = lua_tostring(L, index);
    text.push_back('h');
    return Integer(text.c_str());
}

// A text argument (or a number, which Lua treats as text) of non-zero length.
bool isNonEmptyText(lua_State* L, int index)
{
    return lua_isstring(L, index) && lua_objlen(L, index) > 0;
}

// Unlike isNonEmptyText, this accepts only real strings, so numbers are refused and empty strings
// are allowed.
bool isText(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TSTRING;
}

// Like the other push helpers, this clears the whole stack first, so the pushed values are exactly
// the function's results.
int pushHex(lua_State* L, const Integer& value)
{
    const std::string text = integerToHex(value);
    lua_settop(L, 0);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Builds the failure pair: nil (or false when asFalse is set) followed by the numeric code, e.g.
// nil, -1 for too few arguments.
int pushFailure(lua_State* L, bool asFalse, int code)
{
    lua_settop(L, 0);
    if (asFalse)
        lua_pushboolean(L, 0);
    else
        lua_pushnil(L);
    lua_pushinteger(L, code);
    return 2;
}

int pushBytes(lua_State* L, const std::string& bytes)
{
    lua_settop(L, 0);
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

// Turns SHA-1's 20-byte digest into 40 upper-case hex digits. Unlike integerToHex, leading zeros
// are kept.
int pushDigest(lua_State* L, const CryptoPP::byte* data, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    SecByteBlock digest(CryptoPP::SHA1::DIGESTSIZE);
    CryptoPP::SHA1().CalculateDigest(digest, data, length);
    SecByteBlock text(2 * digest.size());
    for (size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = static_cast<CryptoPP::byte>(digits[digest[i] >> 4]);
        text[2 * i + 1] = static_cast<CryptoPP::byte>(digits[digest[i] & 15]);
    }
    lua_settop(L, 0);
    lua_pushlstring(L, reinterpret_cast<const char*>(text.data()), text.size());
    return 1;
}

// Hashes the raw bytes of one non-empty text; a number is hashed as its text form. Any other call
// returns no results.
int cryptoSha(lua_State* L)
{
    if (lua_gettop(L) != 1 || !isNonEmptyText(L, 1))
        return 0;
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    return pushDigest(L, reinterpret_cast<const CryptoPP::byte*>(text), length);
}

// Hashes the bytes that a hex text stands for, not the text itself: "0A0B" has length 4, so the
// two bytes 0A 0B are hashed.
int cryptoHexSha(lua_State* L)
{
    if (lua_gettop(L) != 1 || !isNonEmptyText(L, 1))
        return 0;
    // The byte count comes from the text length at two digits per byte. Encode fills the block
    // big-endian and pads a shorter value with leading zero bytes, so "000A" still hashes as 00
    // 0A.
    const size_t byteCount = lua_objlen(L, 1) / 2;
    SecByteBlock bytes(byteCount);
    hexArgument(L, 1).Encode(bytes, byteCount);
    return pushDigest(L, bytes, byteCount);
}

// Computes base^exponent mod modulus over hex texts; expMod("3", "4", "7") gives 81 mod 7, which
// is "4".
int cryptoExpMod(lua_State* L)
{
    if (lua_gettop(L) != 3 || !isNonEmptyText(L, 1) || !isNonEmptyText(L, 2) || !isNonEmptyText(L, 3))
        return 0;
    const Integer base = hexArgument(L, 1);
    const Integer exponent = hexArgument(L, 2);
    const Integer modulus = hexArgument(L, 3);
    // A base that is not below the modulus gives no result at all rather than being reduced.
    if (!(base < modulus))
        return 0;
    return pushHex(L, a_exp_b_mod_c(base, exponent, modulus));
}

// The arguments are a hex key, the key length in bytes, the data and an optional flag. The data
// must be a whole number of 16-byte blocks, the block size of both AES and Serpent.
template <class Cipher>
int processBlocks(lua_State* L)
{
    // Counts are checked before types, so a call with five arguments reports kTooManyArguments
    // even when every argument is also wrong.
    const int count = lua_gettop(L);
    if (count < 3)
        return pushFailure(L, false, kTooFewArguments);
    if (count > 4)
        return pushFailure(L, false, kTooManyArguments);
    // A key length that is not a number converts to 0 and so lands on kBadArgument.
    const lua_Integer keyLength = lua_tointeger(L, 2);
    if (!isNonEmptyText(L, 1) || keyLength == 0 || !isNonEmptyText(L, 3))
        return pushFailure(L, false, kBadArgument);
    size_t dataLength = 0;
    const char* data = lua_tolstring(L, 3, &dataLength);
    if (dataLength % 16 != 0)
        return pushFailure(L, false, kBadDataLength);
    // The cipher refuses other lengths; refuse them before a script's number sizes a buffer.
    if (keyLength < 0 || Cipher::StaticGetValidKeyLength(static_cast<size_t>(keyLength)) != static_cast<size_t>(keyLength))
        throw CryptoPP::InvalidKeyLength(Cipher::StaticAlgorithmName(), static_cast<size_t>(keyLength));
    // The hex key is encoded big-endian into exactly keyLength bytes, so a short key value is
    // padded with leading zero bytes.
    SecByteBlock key(static_cast<size_t>(keyLength));
    hexArgument(L, 1).Encode(key, key.size());
    Cipher cipher(key, key.size());
    // Works on a copy of the data. Each 16-byte block is transformed in place by the same keyed
    // cipher, independently of the others.
    std::string result(data, dataLength);
    auto* bytes = reinterpret_cast<CryptoPP::byte*>(result.data());
    for (size_t offset = 0; offset < dataLength; offset += 16)
        cipher.ProcessBlock(bytes + offset);
    // With a true fourth argument, trailing zero bytes are stripped: "abc" followed by thirteen
    // zero bytes comes back as "abc". Zero bytes inside the data stay.
    if (lua_toboolean(L, 4)) {
        while (!result.empty() && result.back() == '\0')
            result.pop_back();
    }
    return pushBytes(L, result);
}

// Truncates toward zero and wraps into 32 unsigned bits before writing hex. So -1 gives
// "FFFFFFFF", 4294967297 gives "1" and 3.9 gives "3".
int cryptoIntToHex(lua_State* L)
{
    if (lua_gettop(L) != 1 || !lua_isnumber(L, 1))
        return 0;
    double whole = std::trunc(lua_tonumber(L, 1));
    // Infinite or NaN input has no 32-bit residue, so the call returns nothing.
    if (!std::isfinite(whole))
        return 0;
    // fmod keeps the sign of the dividend, which is why negatives are corrected on the next step.
    whole = std::fmod(whole, 4294967296.0);
    if (whole < 0)
        whole += 4294967296.0;
    return pushHex(L, Integer(static_cast<CryptoPP::word>(static_cast<uint32_t>(whole))));
}

// Draws a random integer of at most the given bit count from a fresh auto-seeded pool. A wrong
// argument count, a non-number, a negative value or anything over 2048 means 2048; fractions
// truncate, and 0 returns "0".
int cryptoRandom(lua_State* L)
{
    int bits = 2048;
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER) {
        const lua_Number requested = lua_tonumber(L, 1);
        bits = (requested < 0 || requested > 2048) ? 2048 : static_cast<int>(requested);
    }
    CryptoPP::AutoSeededRandomPool random;
    return pushHex(L, bits == 0 ? Integer::Zero() : Integer(random, static_cast<size_t>(bits)));
}

// Argument 1 sets the size of p through primeBitsFor, defaulting to 2048 when it is not a number.
// Argument 2 chooses delta: a negative number gives -1, anything else gives +1.
int cryptoGeneratePrime(lua_State* L)
{
    const int bits = primeBitsFor(lua_type(L, 1) == LUA_TNUMBER ? lua_tonumber(L, 1) : 2048);
    const int delta = (lua_type(L, 2) == LUA_TNUMBER && lua_tonumber(L, 2) < 0) ? -1 : 1;
    CryptoPP::AutoSeededRandomPool random;
    // PrimeAndGenerator searches for a prime p whose (p - delta) / 2 is a prime of one bit fewer,
    // then a generator g. Both come back as hex, p first.
    const CryptoPP::PrimeAndGenerator found(delta, random, static_cast<unsigned>(bits),
                                            static_cast<unsigned>(bits - 1));
    const std::string p = integerToHex(found.Prime());
    const std::string g = integerToHex(found.Generator());
    lua_settop(L, 0);
    lua_pushlstring(L, p.data(), p.size());
    lua_pushlstring(L, g.data(), g.size());
    return 2;
}

// Shared body of plus, minus, times, dividedBy, modulo and inverseMod: two non-empty hex texts in,
// one hex text out. For example minus("1", "2") gives "-1".
template <Integer (*Operation)(const Integer&, const Integer&)>
int arithmetic(lua_State* L)
{
    if (lua_gettop(L) != 2 || !isNonEmptyText(L, 1) || !isNonEmptyText(L, 2))
        return 0;
    return pushHex(L, Operation(hexArgument(L, 1), hexArgument(L, 2)));
}

Integer add(const Integer& a, const Integer& b) { return a + b; }
Integer subtract(const Integer& a, const Integer& b) { return a - b; }
Integer multiply(const Integer& a, const Integer& b) { return a * b; }
// Integer division and remainder raise Crypto++'s divide-by-zero exception on a zero divisor.
Integer divide(const Integer& a, const Integer& b) { return a / b; }
Integer remainder(const Integer& a, const Integer& b) { return a % b; }
Integer inverse(const Integer& a, const Integer& b)
{
    // A zero modulus is turned into that same exception here, before InverseMod sees it.
    if (b.IsZero())
        throw Integer::DivideByZero();
    return a.InverseMod(b);
}

// Writes the key in the DER form its Save produces, into a fresh string.
template <class Key>
std::string derOf(const Key& key)
{
    std::string der;
    CryptoPP::StringSink sink(der);
    key.Save(sink);
    return der;
}

// Generates a 1024-bit DSA key pair from a fresh pool and returns the private and then the public
// DER text. Any validation failure, exception or empty encoding gives nil, 3.
int cryptoGenerateDsaKeys(lua_State* L)
{
    std::string privateDer, publicDer;
    try {
        CryptoPP::AutoSeededRandomPool random;
        CryptoPP::DSA::PrivateKey privateKey;
        privateKey.GenerateRandomWithKeySize(random, 1024);
        CryptoPP::DSA::PublicKey publicKey;
        privateKey.MakePublicKey(publicKey);
        // Level 3 is Crypto++'s most thorough validation, run here on the private key, the public
        // group parameters and the public key.
        if (!privateKey.Validate(random, 3) || !publicKey.GetGroupParameters().Validate(random, 3)
            || !publicKey.Validate(random, 3))
            return pushFailure(L, false, kKeyGenerationFailed);
        privateDer = derOf(privateKey);
        publicDer = derOf(publicKey);
    } catch (const CryptoPP::Exception&) {
        return pushFailure(L, false, kKeyGenerationFailed);
    }
    if (privateDer.empty() || publicDer.empty())
        return pushFailure(L, false, kKeyGenerationFailed);
    lua_settop(L, 0);
    lua_pushlstring(L, privateDer.data(), privateDer.size());
    lua_pushlstring(L, publicDer.data(), publicDer.size());
    // lua_pushlstring has already copied the bytes into Lua, so the local private DER can be
    // zeroed before it goes out of scope.
    std::fill(privateDer.begin(), privateDer.end(), '\0');
    return 2;
}

// Copies the full length so that embedded zero bytes survive, which a plain C-string copy would
// cut off.
std::string stringArgument(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

// The arguments are the message text, the private key as DER text and an optional seed. It returns
// the raw signature bytes, or nil with a code.
int cryptoDsaSignMessage(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count < 2)
        return pushFailure(L, false, kTooFewArguments);
    if (count > 3)
        return pushFailure(L, false, kTooManyArguments);
    if (!isText(L, 1) || !isText(L, 2))
        return pushFailure(L, false, kBadArgument);
    // The seed keeps its argument check; nonces are derived from the key and message instead.
    (void)luaL_optinteger(L, 3, 0);
    const std::string message = stringArgument(L, 1);
    // An unreadable key reports kKeyUnreadable before any signing is tried.
    CryptoPP::DSA::PrivateKey privateKey;
    try {
        // The key text is read with its full lua_objlen length, since DER holds zero bytes.
        CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(lua_tostring(L, 2)), lua_objlen(L, 2),
                                      true);
        privateKey.Load(source);
    } catch (const CryptoPP::Exception&) {
        return pushFailure(L, false, kKeyUnreadable);
    }
    std::string signature;
    try {
        const auto& group = privateKey.GetGroupParameters();
        CryptoPP::DSA_RFC6979<CryptoPP::SHA1>::Signer signer;
        // The signer is rebuilt from the loaded key's modulus, subgroup order, generator and
        // private exponent, so its nonces follow RFC 6979 with SHA-1.
        signer.AccessKey().Initialize(group.GetModulus(), group.GetSubgroupOrder(), group.GetSubgroupGenerator(),
                                      privateKey.GetPrivateExponent());
        CryptoPP::AutoSeededRandomPool random; // not drawn from: the nonce is deterministic
        // The buffer is sized for the largest signature; only the length that SignMessage reports
        // is kept.
        SecByteBlock bytes(signer.MaxSignatureLength());
        const size_t length = signer.SignMessage(random, reinterpret_cast<const CryptoPP::byte*>(message.data()),
                                                 message.size(), bytes);
        signature.assign(reinterpret_cast<const char*>(bytes.data()), length);
    } catch (const CryptoPP::Exception&) {
        return pushFailure(L, false, kSigningFailed);
    }
    return pushBytes(L, signature);
}

// Takes exactly three string arguments: message, signature and public key DER. Failures answer
// false and a code; success answers a single true.
int cryptoDsaCheckSignature(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count < 3)
        return pushFailure(L, true, kTooFewArguments);
    if (count > 3)
        return pushFailure(L, true, kTooManyArguments);
    if (!isText(L, 1) || !isText(L, 2) || !isText(L, 3))
        return pushFailure(L, true, kBadArgument);
    const std::string message = stringArgument(L, 1);
    const std::string signature = stringArgument(L, 2);
    CryptoPP::DSA::PublicKey publicKey;
    try {
        CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(lua_tostring(L, 3)), lua_objlen(L, 3),
                                      true);
        publicKey.Load(source);
    } catch (const CryptoPP::Exception&) {
        return pushFailure(L, true, kKeyUnreadable);
    }
    bool valid = false;
    try {
        CryptoPP::DSA::Verifier verifier(publicKey);
        // A signature of the wrong length is rejected before VerifyMessage. An exception during
        // verification also counts as invalid, and both cases give false, 5.
        valid = signature.size() == verifier.SignatureLength()
             && verifier.VerifyMessage(reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size(),
                                       reinterpret_cast<const CryptoPP::byte*>(signature.data()), signature.size());
    } catch (const CryptoPP::Exception&) {
        valid = false;
    }
    if (!valid)
        return pushFailure(L, true, kSignatureInvalid);
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    return 1;
}

} // namespace

// luaL_register creates or fills the global table crypto and leaves it on the stack, hence the pop
// that leaves the caller's stack unchanged.
void registerCryptoLibrary(lua_State* L)
{
    // Every entry is wrapped in luaGuarded. The list ends with the null pair that luaL_register
    // needs.
    static const luaL_Reg functions[] = {
        {"sha", luaGuarded<cryptoSha>},
        {"hexSHA", luaGuarded<cryptoHexSha>},
        {"expMod", luaGuarded<cryptoExpMod>},
        {"serpentEncrypt", luaGuarded<processBlocks<CryptoPP::Serpent::Encryption>>},
        {"serpentDecrypt", luaGuarded<processBlocks<CryptoPP::Serpent::Decryption>>},
        {"aesEncrypt", luaGuarded<processBlocks<CryptoPP::AES::Encryption>>},
        {"aesDecrypt", luaGuarded<processBlocks<CryptoPP::AES::Decryption>>},
        {"intToHex", luaGuarded<cryptoIntToHex>},
        {"random", luaGuarded<cryptoRandom>},
        {"generatePrime", luaGuarded<cryptoGeneratePrime>},
        {"plus", luaGuarded<arithmetic<add>>},
        {"minus", luaGuarded<arithmetic<subtract>>},
        {"times", luaGuarded<arithmetic<multiply>>},
        {"dividedBy", luaGuarded<arithmetic<divide>>},
        {"modulo", luaGuarded<arithmetic<remainder>>},
        {"inverseMod", luaGuarded<arithmetic<inverse>>},
        {"generateDSAKeys", luaGuarded<cryptoGenerateDsaKeys>},
        {"dsaSignMessage", luaGuarded<cryptoDsaSignMessage>},
        {"dsaCheckSignature", luaGuarded<cryptoDsaCheckSignature>},
        {nullptr, nullptr},
    };
    luaL_register(L, "crypto", functions);
    lua_pop(L, 1);
}

} // namespace qel
