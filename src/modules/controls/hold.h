// "hold": sample-and-hold on a trigger, or sampled by hand from the panel.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

enum HoldState : int32_t { kHoldWaiting = 0, kHoldSampleNext = 1, kHoldHolding = 2, kHoldRearmNext = 3 };

struct HoldData {
    float sampleRate = 44100.0f; // stored by the sample-rate callback, not used
    float held = 0.0f;
    int32_t manual = 0;
    int32_t state = kHoldWaiting;
};

inline HoldData* holdData(CModule* record) noexcept { return static_cast<HoldData*>(moduleData(record)); }

// Ports: input 1 the trigger, input 2 the signal, output 1 the held value.
// Line: sample rate, buffer size, instance name.
CModule* create_hold(const char* line);

} // namespace qel
