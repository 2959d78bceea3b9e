// "constant": fills its output with the value of its construction line.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

struct ConstantData {
    float sampleRate = 44100.0f;
    float value = 0.0f;
    int32_t filled = 0; // leading samples of the output buffer that already hold the value
};

inline ConstantData* constantData(CModule* record) noexcept { return static_cast<ConstantData*>(moduleData(record)); }

// Ports: output 1. Line: sample rate, buffer size, value, instance name.
CModule* create_constant(const char* line);

} // namespace qel
