// Builders of Standard MIDI File bytes for the reader and player tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qel::test {

using Bytes = std::vector<uint8_t>;

// Writes the four id bytes, then the length as a 32-bit big-endian number, then the data. A
// negative announcedLength, the default, writes the real data size, so six bytes of data give 00
// 00 00 06; any other value is written as given, so a chunk can announce a length that differs
// from its data.
inline Bytes chunk(const char* id, const Bytes& data, int64_t announcedLength = -1)
{
    const auto length = static_cast<uint32_t>(announcedLength < 0 ? static_cast<int64_t>(data.size()) : announcedLength);
    // Copies exactly four characters from id, so every id passed in must have at least four.
    Bytes out(id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Format, track count and division are each written as two big-endian bytes. Extra bytes follow
// those six and are counted in the chunk length.
inline Bytes header(uint16_t format, uint16_t tracks, uint16_t division, const Bytes& extra = {})
{
    Bytes data = {static_cast<uint8_t>(format >> 8), static_cast<uint8_t>(format),
                  static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks),
                  static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
    data.insert(data.end(), extra.begin(), extra.end());
    return chunk("MThd", data);
}

inline Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds the number seven bits at a time, starting from the lowest group. The last byte has its
// top bit clear and each earlier byte has 0x80 set: 200 gives 0x48, then 1 remains and is put in
// front as 0x81, giving 81 48. Zero gives the single byte 00.
inline Bytes vlq(uint32_t value)
{
    Bytes out{static_cast<uint8_t>(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
    return out;
}

// A delta of zero, then the end-of-track meta event with an empty body.
inline const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A track chunk of the given event bytes, closed by an end-of-track event.
inline Bytes track(const Bytes& events) { return chunk("MTrk", join({events, kEndOfTrack})); }

// Delta, then a note-on.
inline Bytes noteOn(uint32_t delta, uint8_t channel, uint8_t note, uint8_t velocity)
{
    // The channel is OR'ed into the low nibble of the status byte without masking, so it must be 0
    // to 15.
    return join({vlq(delta), {static_cast<uint8_t>(0x90 | channel), note, velocity}});
}

inline Bytes tempoEvent(uint32_t delta, uint32_t microseconds)
{
    // Microseconds per quarter note as three big-endian bytes; any bits above the 24th are
    // dropped.
    return join({vlq(delta), {0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16),
                              static_cast<uint8_t>(microseconds >> 8), static_cast<uint8_t>(microseconds)}});
}

inline Bytes meterEvent(uint32_t delta, uint8_t numerator, uint8_t power)
{
    // Numerator, then the power of two of the denominator, then the fixed values 24 and 8.
    return join({vlq(delta), {0xFF, 0x58, 0x04, numerator, power, 24, 8}});
}

inline Bytes fromHex(const std::string& hex)
{
    Bytes out;
    // Reads two hex digits per byte; a trailing odd digit is skipped because i + 1 must stay below
    // the size, and std::stoi throws on a pair that is not hex.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace qel::test
