// "panpot": a record-style module placing a mono signal between two outputs with a modulatable
// angle and a cubic pan law, recomputed every 101 samples and reached over 100-sample ramps.
#pragma once

#include "modular/module.h"
#include "dsp/linear_ramp.h"

namespace qel {

struct PanpotData {
    float sampleRate;
    float angle;           // 0 sends everything to output 1, 1 to output 2
    float modulationDepth; // how far input 2 moves the angle towards the nearer end
    LinearRamp firstGain;  // gain of output 1
    LinearRamp secondGain; // gain of output 2
    int refreshCountdown;
};

// The pan law: P(0) = 0, P(0.125) = 0.8525207, P(0.25) = 0.9743092.
inline float panLaw(float d) noexcept { return ((20.785267f * d - 31.177902f) * d + 10.392633f) * d; }

inline PanpotData* panpotData(CModule* record) noexcept { return static_cast<PanpotData*>(moduleData(record)); }

// "rate buffer angle unused name"; null (with the engine diagnostic) for a line without those values.
CModule* create_panpot(const char* line) noexcept;

} // namespace qel
