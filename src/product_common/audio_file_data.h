// A multichannel float recording and its writer to uncompressed PCM WAV and AIFF files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel {

class AudioFileData {
public:
    // Values of the format argument of save.
    static constexpr int kFormatWav = 2;
    static constexpr int kFormatAiff = 3;

    // One list of samples (-1..1) per channel; the first channel's length is the frame count and
    // every other channel must hold at least as many samples.
    std::vector<std::vector<float>> channels{1};
    int32_t sampleRate = 44100;
    int32_t bitsPerSample = 16; // 8, 16 or 24

    // Writes the recording to path (UTF-8; `\` and `/` both separate folders) as WAV or AIFF.
    // The whole file is assembled first and written only when it matches its own header, so a
    // refused save leaves nothing on disk. False for an unknown format or sample size, a rate
    // AIFF cannot name, a channel shorter than the first, a file that cannot be opened, or a
    // write that did not complete.
    bool save(const std::string& path, int format) const;

    // Gives every channel exactly frames samples; new samples are zero.
    void setLength(size_t frames);

    // Replaces the channels with the source's, each cut to the source's first channel's length.
    // False, changing nothing, when the source has no channel or a channel shorter than its first.
    bool copySamples(std::span<const std::vector<float>> source);

    // The 80-bit extended big-endian form of an AIFF sample rate, for the rates AIFF files of
    // this program may carry; empty for any other rate.
    static std::optional<std::array<uint8_t, 10>> aiffSampleRate(uint32_t rate);

    // The rates aiffSampleRate knows, in ascending order.
    static std::span<const uint32_t> aiffSampleRates();
};

} // namespace qel
