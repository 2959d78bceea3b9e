// "toggle": flips its output on each rising trigger; a rising reset clears it.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

struct ToggleData {
    float sampleRate = 44100.0f; // read from the line, not used
    int32_t state = 0;           // the output, 0 or 1
    int32_t triggerLatch = 0;
    int32_t resetLatch = 0;
};

inline ToggleData* toggleData(CModule* record) noexcept { return static_cast<ToggleData*>(moduleData(record)); }

// Ports: input 1 the trigger, input 2 the reset, output 1. Line: sample rate, buffer size, instance name.
CModule* create_toggle(const char* line);

} // namespace qel
