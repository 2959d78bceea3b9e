// The core the static and sync delays share: a power-of-two ring, a delay that glides to each new
// target over one second, and a three-point read at the exact fraction while it glides.
#pragma once

#include "modular/record_controls.h"

#include <algorithm>
#include <cstdint>

namespace qel {

// The ring of a sample rate: 2^17 samples up to 24 kHz, 2^18 up to 48 kHz, 2^19 up to 96 kHz,
// 2^20 above (the static delay makes no record above 192 kHz).
inline int32_t glidingDelayRingLength(float sampleRate) noexcept
{
    if (sampleRate <= 24000.0f)
        return 1 << 17;
    if (sampleRate <= 48000.0f)
        return 1 << 18;
    if (sampleRate <= 96000.0f)
        return 1 << 19;
    return 1 << 20;
}

struct GlidingDelay {
    float sampleRate = 44100.0f;
    float* ring = nullptr; // length samples, owned by the module
    int32_t length = 0;    // a power of two
    int32_t mask = 0;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    float current = 0.0f; // samples
    float target = 0.0f;
    float glideA = 0.0f; // current = b * target - a * current while gliding
    float glideB = 0.0f;
    int32_t glideCount = 0;

    // Five seconds, or less where the ring (and the read's two older taps) cannot reach that far.
    float longestDelay() const noexcept
    {
        return std::min(5.0f * sampleRate, static_cast<float>(length - 3));
    }

    // A glide of one second toward `samples` (held to the longest delay); a rate below one sample
    // per second has no glide and jumps.
    void glideTo(float samples) noexcept
    {
        target = std::clamp(samples, 0.0f, longestDelay());
        glideCount = truncateToInt(static_cast<double>(sampleRate));
        if (glideCount != 0) {
            glideB = 6.2831855f / sampleRate;
            glideA = glideB - 1.0f;
        } else {
            current = target;
        }
    }

    inline float step(float input) noexcept
    {
        writeIndex = (writeIndex + 1) & mask;
        ring[writeIndex] = input;
        if (glideCount > 0) {
            --glideCount;
            current = glideB * target - glideA * current;
            const int32_t whole = static_cast<int32_t>(current); // 0 .. longestDelay
            readIndex = (writeIndex + length - whole) & mask;
            const float f = current - static_cast<float>(whole);
            const float k0 = (f - 0.5f) * (f - 1.5f) * 0.5f;
            const float k1 = -((f + 0.5f) * (f - 1.5f));
            const float k2 = (f - 0.5f) * (f + 0.5f) * 0.5f;
            return k0 * ring[readIndex] + k1 * ring[(readIndex - 1) & mask] + k2 * ring[(readIndex - 2) & mask];
        }
        current = target;
        readIndex = (readIndex + 1) & mask;
        return ring[readIndex];
    }
};

} // namespace qel
