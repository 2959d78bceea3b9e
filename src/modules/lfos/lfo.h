// "lfo": the four-waveform control oscillator that can lock its phase and rate to the host's transport.
#pragma once

#include "modular/module.h"
#include "modular/tempo_sync.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

struct CSyncInputPort;

struct LfoData {
    float sampleRate = 44100.0f;
    float frequency = 1.0f;  // Hz, while free running
    float increment = 0.0f;  // cycles per sample
    float phase = 0.0f;
    int32_t ledCountdown = 2500;
    int32_t waveType = 2;
    float value = 1.0f;
    int32_t ledState = 0;
    CSyncInputPort* syncSource = nullptr; // the synth's, not owned
    bool syncOn = false;
    float syncLength = 1.0f; // beats per cycle
    bool resyncPending = true;
    SyncTransport lastTransport;
    Rand15 random;
};

inline LfoData* lfoData(CModule* record) noexcept { return static_cast<LfoData*>(moduleData(record)); }

// Line: sample rate, an integer that is dropped, instance name. No input, one output.
CModule* create_lfo(const char* line) noexcept;

} // namespace qel
