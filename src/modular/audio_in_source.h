// What audio input modules read the host's input from: a source of up to 16 channels read
// through a cursor into the first channel's samples.
#pragma once

#include <cstdint>

namespace qel {

class AudioInSource {
public:
    AudioInSource() = default;
    virtual ~AudioInSource() = default;
    AudioInSource(const AudioInSource&) = delete;
    AudioInSource& operator=(const AudioInSource&) = delete;

    // The cursor's start for this block.
    virtual float* blockStart() = 0;
    virtual void readStereo(float** cursor, float* left, float* right, unsigned n) = 0;
    virtual void readMono(float** cursor, float* out, unsigned n) = 0;
    virtual void readStereoSample(float** cursor, float* left, float* right) = 0;
    virtual void readMonoSample(float** cursor, float* out) = 0;
    virtual int channelCount() = 0;
    // The cursor's position in another channel.
    virtual float* channelCursor(int channel, float* cursor) = 0;
    // Moves the cursor on by n samples; answers the bytes skipped.
    virtual int64_t skip(float** cursor, unsigned n) = 0;

    // The name the input modules use for blockStart.
    float* begin() { return blockStart(); }
};

// A source over plain sample buffers. A missing channel (or a source with no first channel)
// reads as silence.
class FloatBufferAudioInSource final : public AudioInSource {
public:
    static constexpr int kChannels = 16;

    FloatBufferAudioInSource() = default;
    // The channel buffers of one block: with two channels a missing second one repeats the
    // first; otherwise the first count of them (at most 16), the rest missing.
    void set(float* const* inputs, int count) noexcept;
    void clear() noexcept;
    float* channel(int index) const noexcept { return index >= 0 && index < kChannels ? channels_[index] : nullptr; }

    float* blockStart() override { return channels_[0]; }
    void readStereo(float** cursor, float* left, float* right, unsigned n) override;
    void readMono(float** cursor, float* out, unsigned n) override;
    void readStereoSample(float** cursor, float* left, float* right) override;
    void readMonoSample(float** cursor, float* out) override;
    int channelCount() override { return kChannels; }
    float* channelCursor(int channel, float* cursor) override;
    int64_t skip(float** cursor, unsigned n) override;

private:
    // The cursor's offset into the first channel; false without a cursor or a first channel.
    bool offsetOf(const float* cursor, std::intptr_t& offset) const noexcept;
    void copyFrom(int channel, std::intptr_t offset, float* out, unsigned n) const noexcept;

    float* channels_[kChannels] = {};
};

} // namespace qel
