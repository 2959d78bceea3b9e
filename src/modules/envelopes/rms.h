// "rms": envelope follower, a one-pole low-pass of the input's absolute value.
#pragma once

#include "modular/module.h"

namespace qel {

struct RmsData {
    float sampleRate = 44100.0f;
    float k = 0.0f; // cutoff · 2π / rate
    float kMinusOne = -1.0f;
    float y = 0.0f;
};

inline RmsData* rmsData(CModule* record) noexcept { return static_cast<RmsData*>(moduleData(record)); }

// Ports: input 1 the signal, output 1 its level. Line: sample rate, buffer size, cutoff in Hz,
// instance name.
CModule* create_rms(const char* line);

} // namespace qel
