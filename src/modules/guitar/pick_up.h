// "pick_up": a magnetic pickup's non-linearity for a tine or string displacement: a static flux
// curve followed by a high-pass (model 0), or an induced-voltage curve driven by the velocity
// (model 1).
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

struct PickUpData {
    float sampleRate = 44100.0f;
    float a = 0.0f; // "symmetry": offset of the rest position
    float b = 0.0f; // "distance" of the coil
    float bSquared = 0.0f;
    float restFlux = 0.0f;
    float ampIn = 1.0f;
    float ampOut = 1.0f;
    float saturation = 0.11f; // kept, saved and reported only
    int32_t model = 0;
    float previousValue = 0.0f;
    float highpassState = 0.0f;
    float highpassCoefficient = 0.0f;
};

// Line: sample rate, buffer size (dropped), a, b, input gain, output gain, instance name.
CModule* create_pick_up(const char* line);

inline PickUpData* pickUpData(CModule* record) noexcept { return static_cast<PickUpData*>(moduleData(record)); }

} // namespace qel
