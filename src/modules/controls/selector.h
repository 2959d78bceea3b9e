// "selector2" .. "selector4" (and any count up to 64): copies the selected input to the output.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

inline constexpr int kSelectorMaxPositions = 64;

struct SelectorData {
    float sampleRate = 44100.0f;
    int32_t count = 0;    // positions, 1..64
    int32_t position = 0; // selected, 0-based
};

inline SelectorData* selectorData(CModule* record) noexcept { return static_cast<SelectorData*>(moduleData(record)); }

// Ports: inputs 1..n, output 1. Line: sample rate, buffer size, position count n, instance name;
// a count outside 1..64 is refused. The record is named "selector" followed by n.
CModule* create_selector(const char* line);

} // namespace qel
