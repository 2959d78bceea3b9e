// "noise": white noise, uniform in [-0.9, 0.9].
#pragma once

#include "modular/module.h"
#include "platform/rand15.h"

namespace qel {

struct NoiseData {
    float sampleRate = 44100.0f;
    Rand15 random; // this instance's own generator
};

inline NoiseData* noiseData(CModule* record) noexcept { return static_cast<NoiseData*>(moduleData(record)); }

// One white-noise value from a 15-bit draw: 0.9 down to -0.9.
inline float whiteNoiseSample(Rand15& random) noexcept
{
    return 0.9f - 5.4933316e-05f * static_cast<float>(random.next());
}

// Ports: output 1. Line: sample rate, buffer size, instance name.
CModule* create_noise(const char* line);

} // namespace qel
