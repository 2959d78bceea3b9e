// "sync_lfo": an LFO whose cycle spans a number of clock periods, clocked by its own square wave
// or by input 1, with a clock output for sequencers, a reset pulse output and four waveforms.
#pragma once

#include "modular/module.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

struct SyncLfoData {
    float sampleRate = 44100.0f;
    int32_t clockSource = 0; // 0 internal, 1 input 1, other values no clock
    int32_t tempoCoarse = 120; // whole beats per minute: the control position + 1
    int32_t tempoFine = 0;     // tenths
    int32_t steps = 7;         // division index 0..24
    int32_t waveType = 0;
    int32_t polarity = 0;
    int32_t pulseWidth = 64;   // 0..127
    float tempoInteger = 120.0f;
    float tempoTenths = 0.0f;
    float tempo = 120.0f;
    float sign = 1.0f;
    float pulseFraction = 0.503937f; // e
    float squareSwitch = 0.5f;
    float risingSlope = 0.0f;
    float fallingSlope = 0.0f;
    float risingOffset = 0.0f;
    float fallingOffset = 1.0f;
    float phase = 0.0f;
    float increment = 0.0f;
    int32_t samplesSinceEdge = 0;
    int32_t edgesPerCycle = 1440; // g
    int32_t edgesCounted = 0;
    float held = 0.0f;
    float lastSignal = 0.0f; // output 3 repeats it while the cycle is complete
    int32_t resetLatch = 0;
    int32_t resetRequest = 0;
    int32_t resetArmed = 0;
    float clockLevel = 0.0f;
    int32_t clockHigh = 0;
    float halfPeriod = 50.0f; // samples between internal clock flips
    float clockCounter = 0.0f;
    Rand15 random; // this instance's own, seeded in construction order
};

inline SyncLfoData* syncLfoData(CModule* record) noexcept { return static_cast<SyncLfoData*>(moduleData(record)); }

// Line: sample rate, buffer size (not kept), instance name. Inputs 1 the clock, 2 the reset;
// outputs 1 the clock, 2 the reset pulse, 3 the LFO signal.
CModule* create_sync_lfo(const char* line) noexcept;

} // namespace qel
