// Assembles WAV (little-endian) and AIFF (big-endian) PCM files in memory and writes them whole.
#include "product_common/audio_file_data.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qel {
namespace {

constexpr uint32_t kAiffRates[] = {8000,   11025,  16000,  22050,  32000,   37800,   44056,
                                   44100,  47250,  48000,  50000,  50400,   88200,   96000,
                                   176400, 192000, 352800, 2822400, 5644800};

constexpr size_t kWavHeaderSize = 44;
constexpr size_t kAiffHeaderSize = 54;

enum class Outcome { ok, refusedQuietly, refusedLoudly };

class ByteWriter {
public:
    ByteWriter(std::vector<uint8_t>& out, bool bigEndian) : out_(out), bigEndian_(bigEndian) {}

    void tag(const char (&text)[5])
    {
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<uint8_t>(text[i]));
    }
    void u32(uint32_t v) { put(v, 4); }
    void u16(uint32_t v) { put(v, 2); }
    void bytes(std::span<const uint8_t> b)
    {
        for (const uint8_t byte : b)
            out_.push_back(byte);
    }

    // The low `size` bytes of v in the file's byte order.
    void put(uint32_t v, int size)
    {
        for (int i = 0; i < size; ++i) {
            const int shift = bigEndian_ ? 8 * (size - 1 - i) : 8 * i;
            out_.push_back(static_cast<uint8_t>(v >> shift));
        }
    }

private:
    std::vector<uint8_t>& out_;
    bool bigEndian_;
};

// A sample that is not a number is written as silence: converting it to an integer is undefined.
float finiteOrZero(float x)
{
    return std::isnan(x) ? 0.0f : x;
}

int32_t to24Bit(float x)
{
    // Scaled in single precision; beyond full scale it clamps, as wrapping would turn the peak
    // of a loud recording into a full-range click.
    const float s = finiteOrZero(x) * 8388608.0f;
    if (s >= 8388607.0f)
        return 8388607;
    if (s <= -8388608.0f)
        return -8388608;
    return static_cast<int32_t>(s);
}

int32_t to16Bit(float x)
{
    const double limited = std::clamp(static_cast<double>(finiteOrZero(x)), -1.0, 1.0);
    return static_cast<int32_t>(limited * 32767.0);
}

// 0..255 with silence at 127.
uint32_t to8BitUnsigned(float x)
{
    const double limited = std::clamp(static_cast<double>(finiteOrZero(x)), -1.0, 1.0);
    const float half = static_cast<float>(limited * 0.5 + 0.5);
    return static_cast<uint32_t>(static_cast<double>(half) * 255.0);
}

Outcome encode(const AudioFileData& data, int format, std::vector<uint8_t>& out)
{
    if (format != AudioFileData::kFormatWav && format != AudioFileData::kFormatAiff)
        return Outcome::refusedQuietly;
    const int bits = data.bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24)
        return Outcome::refusedQuietly;

    const auto& channels = data.channels;
    const uint64_t channelCount = channels.size();
    const uint64_t frames = channels.empty() ? 0 : channels.front().size();
    for (const auto& channel : channels)
        if (channel.size() < frames)
            return Outcome::refusedLoudly;
    if (channelCount > std::numeric_limits<uint16_t>::max())
        return Outcome::refusedLoudly;

    const bool aiff = format == AudioFileData::kFormatAiff;
    const uint64_t bytesPerSample = static_cast<uint64_t>(bits / 8);
    const uint64_t dataSize = frames * channelCount * bytesPerSample;
    const size_t headerSize = aiff ? kAiffHeaderSize : kWavHeaderSize;
    // The RIFF and FORM sizes are 32-bit: a longer recording cannot be described by its header.
    if (dataSize + headerSize - 8 > std::numeric_limits<uint32_t>::max())
        return Outcome::refusedLoudly;
    const auto d = static_cast<uint32_t>(dataSize);
    const auto c = static_cast<uint32_t>(channelCount);
    const auto rate = static_cast<uint32_t>(data.sampleRate);

    out.clear();
    out.reserve(headerSize + dataSize);
    ByteWriter w(out, aiff);
    uint32_t announced; // the size the header gives for everything after its first 8 bytes
    if (aiff) {
        announced = d + 46;
        w.tag("FORM");
        w.u32(announced);
        w.tag("AIFF");
        w.tag("COMM");
        w.u32(18);
        w.u16(c);
        w.u32(static_cast<uint32_t>(frames));
        w.u16(static_cast<uint32_t>(bits));
        // A rate AIFF cannot name leaves its 10 bytes out; the size check below refuses the file.
        if (const auto extended = AudioFileData::aiffSampleRate(rate))
            w.bytes(*extended);
        w.tag("SSND");
        w.u32(d + 8);
        w.u32(0);
        w.u32(0);
    } else {
        announced = d + 36;
        w.tag("RIFF");
        w.u32(announced);
        w.tag("WAVE");
        w.tag("fmt ");
        w.u32(16);
        w.u16(1);
        w.u16(c);
        w.u32(rate);
        w.u32(static_cast<uint32_t>(static_cast<int64_t>(bits) * data.sampleRate * static_cast<int64_t>(c) / 8));
        w.u16(c * static_cast<uint32_t>(bytesPerSample));
        w.u16(static_cast<uint32_t>(bits));
        w.tag("data");
        w.u32(d);
    }

    for (uint64_t frame = 0; frame < frames; ++frame) {
        for (const auto& channel : channels) {
            const float x = channel[frame];
            switch (bits) {
            case 24:
                w.put(static_cast<uint32_t>(to24Bit(x)), 3);
                break;
            case 16:
                w.put(static_cast<uint32_t>(to16Bit(x)), 2);
                break;
            default: {
                const uint32_t u = to8BitUnsigned(x);
                // WAV keeps 8-bit samples unsigned, AIFF signed.
                w.put(aiff ? u - 128 : u, 1);
                break;
            }
            }
        }
    }

    if (out.size() - 8 != announced)
        return Outcome::refusedLoudly;
    return Outcome::ok;
}

// Scripts and product records may separate folders with `\`; the system wants `/`.
std::string toSystemPath(const std::string& path)
{
    std::string system = path;
    std::replace(system.begin(), system.end(), '\\', '/');
    return system;
}

bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(toSystemPath(path).c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // A full disk often shows only when the buffered tail is flushed on close.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

} // namespace

bool AudioFileData::save(const std::string& path, int format) const
{
    std::vector<uint8_t> bytes;
    switch (encode(*this, format, bytes)) {
    case Outcome::refusedQuietly:
        return false;
    case Outcome::refusedLoudly:
        std::printf("ERROR: couldn't save file to %s\n", path.c_str());
        std::fflush(stdout);
        return false;
    case Outcome::ok:
        break;
    }
    return writeWhole(path, bytes);
}

void AudioFileData::setLength(size_t frames)
{
    for (auto& channel : channels)
        channel.resize(frames, 0.0f);
}

bool AudioFileData::copySamples(std::span<const std::vector<float>> source)
{
    if (source.empty())
        return false;
    const size_t frames = source.front().size();
    for (const auto& channel : source)
        if (channel.size() < frames)
            return false;
    channels.resize(source.size());
    for (size_t i = 0; i < source.size(); ++i)
        channels[i].assign(source[i].begin(), source[i].begin() + static_cast<std::ptrdiff_t>(frames));
    return true;
}

std::optional<std::array<uint8_t, 10>> AudioFileData::aiffSampleRate(uint32_t rate)
{
    if (std::find(std::begin(kAiffRates), std::end(kAiffRates), rate) == std::end(kAiffRates))
        return std::nullopt;
    // Every rate in the table is a positive integer, so the extended form is exact: the exponent
    // is the position of the highest set bit and the mantissa the rate shifted up to bit 63.
    int exponent = 31;
    while (!(rate & (1u << exponent)))
        --exponent;
    const uint32_t biased = 16383u + static_cast<uint32_t>(exponent);
    const uint64_t mantissa = static_cast<uint64_t>(rate) << (63 - exponent);
    std::array<uint8_t, 10> bytes{};
    bytes[0] = static_cast<uint8_t>(biased >> 8);
    bytes[1] = static_cast<uint8_t>(biased);
    for (int i = 0; i < 8; ++i)
        bytes[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
    return bytes;
}

std::span<const uint32_t> AudioFileData::aiffSampleRates()
{
    return kAiffRates;
}

} // namespace qel
