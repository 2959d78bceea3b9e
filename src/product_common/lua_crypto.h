// The "crypto" Lua library: SHA-1, AES and Serpent blocks, big hexadecimal integers, primes, DSA.
#pragma once

#include <lua.hpp>

#include <string>

namespace CryptoPP {
class Integer;
}

namespace qel {

// Registers the global table crypto.
void registerCryptoLibrary(lua_State* L);

// Upper-case hexadecimal digits without leading zeros, "0" for zero, of any length; a negative
// number is written with a leading "-".
std::string integerToHex(const CryptoPP::Integer& value);

// The prime size generatePrime uses for a requested one: below 7 gives 6, 2048 and more give 2048.
int primeBitsFor(double requested);

} // namespace qel
