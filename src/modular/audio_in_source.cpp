// A host input source over plain sample buffers.
#include "modular/audio_in_source.h"

#include <cstring>

namespace qel {

void FloatBufferAudioInSource::set(float* const* inputs, int count) noexcept
{
    // Clearing first keeps a previous block's buffers from surviving when fewer channels are
    // given.
    clear();
    if (!inputs || count <= 0)
        return;
    // With count 2 and a null second buffer, channel 1 repeats channel 0; other counts keep null
    // entries, and inputs past the sixteenth are ignored.
    if (count == 2) {
        channels_[0] = inputs[0];
        channels_[1] = inputs[1] ? inputs[1] : inputs[0];
        return;
    }
    for (int i = 0; i < count && i < kChannels; ++i)
        channels_[i] = inputs[i];
}

void FloatBufferAudioInSource::clear() noexcept
{
    for (float*& channel : channels_)
        channel = nullptr;
}

bool FloatBufferAudioInSource::offsetOf(const float* cursor, std::intptr_t& offset) const noexcept
{
    if (!cursor || !channels_[0])
        return false;
    // The offset is in samples from the first channel's start, and every channel is read at that
    // same offset: a cursor at channels_[0] + 32 reads channels_[1] + 32.
    offset = cursor - channels_[0];
    return true;
}

void FloatBufferAudioInSource::copyFrom(int channel, std::intptr_t offset, float* out, unsigned n) const noexcept
{
    if (!out || n == 0)
        return;
    const float* source = channels_[channel];
    if (source)
        std::memcpy(out, source + offset, sizeof(float) * n);
    else
        std::memset(out, 0, sizeof(float) * n);
}

void FloatBufferAudioInSource::readStereo(float** cursor, float* left, float* right, unsigned n)
{
    std::intptr_t offset = 0;
    if (!cursor || !offsetOf(*cursor, offset)) {
        if (left)
            std::memset(left, 0, sizeof(float) * n);
        if (right)
            std::memset(right, 0, sizeof(float) * n);
    } else {
        copyFrom(0, offset, left, n);
        // A missing second channel makes the right output repeat the left.
        copyFrom(channels_[1] ? 1 : 0, offset, right, n);
    }
    // The cursor advances even when silence was written, keeping its position in step with the
    // block.
    if (cursor && *cursor)
        *cursor += n;
}

void FloatBufferAudioInSource::readMono(float** cursor, float* out, unsigned n)
{
    std::intptr_t offset = 0;
    if (!cursor || !offsetOf(*cursor, offset)) {
        if (out)
            std::memset(out, 0, sizeof(float) * n);
    } else {
        copyFrom(0, offset, out, n);
    }
    if (cursor && *cursor)
        *cursor += n;
}

void FloatBufferAudioInSource::readStereoSample(float** cursor, float* left, float* right)
{
    readStereo(cursor, left, right, 1);
}

void FloatBufferAudioInSource::readMonoSample(float** cursor, float* out) { readMono(cursor, out, 1); }

float* FloatBufferAudioInSource::channelCursor(int channel, float* cursor)
{
    std::intptr_t offset = 0;
    // Null for a channel outside 0 .. 15, a missing buffer, or a cursor that cannot be placed.
    if (channel < 0 || channel >= kChannels || !channels_[channel] || !offsetOf(cursor, offset))
        return nullptr;
    return channels_[channel] + offset;
}

int64_t FloatBufferAudioInSource::skip(float** cursor, unsigned n)
{
    if (cursor && *cursor)
        *cursor += n;
    // Four bytes per float sample, widened before the product: n = 64 gives 256.
    return static_cast<int64_t>(n) * 4;
}

} // namespace qel
