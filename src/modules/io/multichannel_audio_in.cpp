// "multichannel_audio_in": copies the host's input channels to its outputs chunk after chunk.
#include "modules/io/multichannel_audio_in.h"

#include "modular/adapters.h"
#include "modular/audio_in_source.h"

#include <algorithm>
#include <cstring>

namespace qel {

// Drops any earlier attachment; the stream is not read.
void MultichannelAudioIn::setUp(std::istream&)
{
    source_ = nullptr;
    cursor_ = nullptr;
}

void MultichannelAudioIn::process(int n)
{
    if (n <= 0)
        return;
    // Copies only min(channelCount, 16) channels: with a two-channel source, outputs 1 and 2 carry
    // them and outputs 3 to 16 get silence.
    const int channels = source_ ? std::min(source_->channelCount(), kOutputs) : 0;
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
    for (int k = 1; k <= kOutputs; ++k) {
        if (!isOutputConnected(k))
            continue;
        float* out = outputBuffer(k);
        const float* in = k - 1 < channels ? source_->channelCursor(k - 1, cursor_) : nullptr;
        if (in)
            std::memcpy(out, in, bytes);
        else
            std::memset(out, 0, bytes);
    }
    // Every channel is read at the same cursor, so the cursor moves on by n only after all outputs
    // are written.
    if (source_)
        source_->skip(&cursor_, static_cast<unsigned>(n));
}

int MultichannelAudioIn::acceptsService(int kind) { return kind == kServiceAudioInput ? 1 : 0; }

bool MultichannelAudioIn::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServiceAudioInput)
        return false;
    // A null source is accepted and still answers true. process then writes silence and leaves the
    // cursor alone.
    source_ = arguments.next<AudioInSource*>();
    if (source_)
        cursor_ = source_->begin();
    return true;
}

CModule* create_multichannel_audio_in(const char* line) noexcept
{
    return createAdaptedModule<MultichannelAudioIn>("multichannel_audio_in", line);
}

} // namespace qel
