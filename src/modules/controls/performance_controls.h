// The performance controls of one MIDI channel as signals: "damper", "mod_wheel", "breath_ctrl",
// "after_touch" and "pitch_wheel".
#pragma once

#include "modular/midi_input_state.h"
#include "modular/module.h"

#include <cstdint>

namespace qel {

enum PerformanceControlKind : int32_t {
    kDamperControl = 0,
    kModWheelControl = 1,
    kBreathControl = 2,
    kAfterTouchControl = 3,
    kPitchWheelControl = 4,
};

struct PerformanceControlData {
    MidiInputState* midi = nullptr; // handed over by the synth
    float sampleRate = 44100.0f;
    uint8_t followsSynth = 0;  // channel 0 in the line: the synth's receive channel (or omni)
    int32_t channel = 0;       // 0..15, 16 for omni
    PerformanceControlKind kind = kModWheelControl;
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t rampCount = 0;
    int32_t rampLength = 1000;
    int32_t lastValue = 0; // the controller value the ramp heads for
};

inline PerformanceControlData* performanceControlData(CModule* record) noexcept
{
    return static_cast<PerformanceControlData*>(moduleData(record));
}

// Ports: output 1. Line: sample rate, a second integer (the buffer size), MIDI channel 0..16
// (0 follows the synth; 1 also does when the second integer is not 1), instance name. A channel
// outside 0..16 is refused.
CModule* create_damper(const char* line);
CModule* create_mod_wheel(const char* line);
CModule* create_breath_ctrl(const char* line);
CModule* create_after_touch(const char* line);
CModule* create_pitch_wheel(const char* line);

} // namespace qel
