// MicroDelay: the delay is read once per block, so a change jumps at the next block.
#include "modules/effects/delays/micro_delay.h"

#include <algorithm>

namespace qel {

namespace {

constexpr int kDisplaySeconds = 16;

} // namespace

void MicroDelay::setUp(std::istream&)
{
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    readIndex = 0;
    writeIndex = 0;
    delay.init(kDelayId, 0.0f, kMaxDelay, 0.002f, "delay", kDisplaySeconds);
    registerParameter(&delay);
}

int MicroDelay::delaySamples() const noexcept
{
    // State text and value messages set the delay unclamped: it stays within its range and the
    // ring, so a read never lands ahead of the write.
    float seconds = delay.getValue();
    if (!(seconds >= 0.0f))
        seconds = 0.0f;
    seconds = std::min(seconds, kMaxDelay);
    const float samples = static_cast<float>(sampleRate()) * seconds;
    return samples >= static_cast<float>(kRingMask) ? kRingMask : static_cast<int>(samples);
}

void MicroDelay::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    readIndex = (writeIndex - delaySamples()) & kRingMask;
    for (int i = 0; i < n; ++i) {
        ring[writeIndex] = in[i];
        out[i] = ring[readIndex];
        writeIndex = (writeIndex + 1) & kRingMask;
        readIndex = (readIndex + 1) & kRingMask;
    }
}

CModule* create_micro_delay(const char* line) { return createAdaptedModule<MicroDelay>(MicroDelay::kTypeName, line); }

} // namespace qel
