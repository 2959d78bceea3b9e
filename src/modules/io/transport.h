// "transport": the tempo clock of a graph, with run gate, reset trigger, host following and tap
// tempo; and the binding through which tempo-following modules read a transport's tempo.
#pragma once

#include "modular/module.h"
#include "modular/tempo_sync.h"
#include "params/direct_parameter.h"

#include <cstdint>

namespace qel {

struct CSyncInputPort;
struct Stopwatch;

struct TapTempoState {
    Stopwatch* stopwatch = nullptr; // owned; runs from the previous tap (or from creation)
    float tapBpm[3] = {};           // the last intervals as beats per minute, oldest first
    int32_t tapCount = 0;           // taps in the running sequence; tapCount - 1 intervals are valid
    bool tapTimedOut = true;        // the next tap starts a new sequence
    bool tapPressed = false;
};

struct TransportData {
    float sampleRate = 44100.0f;
    float tempo = 120.0f;     // in force, modulation included (beats per minute)
    float baseTempo = 120.0f; // set by the user or the state text, before modulation
    float phase = 0.0f;       // samples into the clock's half-period
    float tickLength = 0.0f;  // the clock's half-period: 480 toggles per beat
    float clockLevel = 0.0f;
    bool running = false;
    bool resetPending = false;
    CSyncInputPort* syncSource = nullptr; // the synth's, not owned
    bool syncRequested = false;           // on, but the source can't follow a host (or is missing)
    bool synced = false;                  // on, and following the host's transport
    bool resyncPending = true;            // the next block takes the host's state even unchanged
    SyncTransport hostState;              // the host's transport as last taken over
    bool tapReportPending = false;
    // "tempo_modulator" (id 10): octaves; the tempo is the base (or host) tempo · 2^modulator.
    DirectParameter tempoModulator;
    TapTempoState tap;
};

inline TransportData* transportData(CModule* record) noexcept
{
    return static_cast<TransportData*>(moduleData(record));
}

// Line: sample rate, an integer that is dropped, instance name. No input; outputs 1 clock,
// 2 run gate, 3 reset trigger. Takes the synth's transport with service kind 8.
CModule* create_transport(const char* line) noexcept;

// Binds the record when it is a "transport" (by its record type name), else binds nothing.
void toTransportModule(CModule** binding, CModule* record) noexcept;
// The bound transport's tempo in force, or 120 without one.
float getTransportTempo(const CModule* binding) noexcept;

} // namespace qel
