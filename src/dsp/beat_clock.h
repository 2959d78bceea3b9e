// BeatClock: the phase accumulator of tempo-synchronised LFO-like modules, free running or following a sync input.
#pragma once

#include <cstdint>

namespace qel {

// A plain record embedded by value in its module; touched only on the audio thread.
struct BeatClock {
    float sampleRate = 44100.0f;
    float phase = 0.0f;          // 0 to 1 within the current cycle
    float increment = 0.0f;      // phase advance per sample before the rate factor
    float resetPhase = 0.0f;     // where a reset puts the phase (the module's dephase)
    int32_t tempoInteger = 120;  // the tempo split for display
    int32_t tempoTenths = 0;
    float tempo = 120.0f;        // cycles (beats) per minute
    float divisionLength = 1.0f; // the chosen division in whole notes, used while synced
    uint8_t resetOnGate = 0;     // a rising gate resets the phase
    float previousGate = 0.0f;
    uint8_t resetPending = 0;    // the next advance jumps to resetPhase
    uint8_t skipNextSyncEdge = 0; // the next sync edge only restarts the measurement
    uint8_t synced = 0;
    float previousSync = 0.0f;
    int32_t samplesSinceSyncEdge = 0;

    // Start values for the rate; 120 cycles per minute, never above half the sample rate.
    void init(float newSampleRate) noexcept;

    // Negative tempi count as 0. A synced clock keeps its measured increment.
    void setTempo(float bpm) noexcept;

    // Switching on starts a fresh measurement: the first sync edge only marks its start.
    void setSync(bool on) noexcept;

    // Division index 1 to 24 follows the sync input at that length; 0 ("Off") runs free at
    // freeRate cycles per minute. Indices out of range are clamped.
    void selectDivision(int index, float freeRate) noexcept;

    // The effects' sync setting: index 1 to 24 follows the sync input at that division; any other
    // index runs free, and a clock that was synced goes back to freeRate cycles per minute (one
    // already free keeps its tempo).
    void followDivision(int index, float freeRate) noexcept;

    // The per-sample advance; the owner reads phase afterwards.
    void tick(float gate, float sync, float rateFactor) noexcept
    {
        if (resetOnGate && gate > 0.5f && previousGate <= 0.5f)
            resetPending = 1;

        if (synced) {
            ++samplesSinceSyncEdge;
            if (sync > 0.5f && previousSync <= 0.5f) {
                if (skipNextSyncEdge)
                    skipNextSyncEdge = 0;
                else
                    increment = 1.0f / (static_cast<float>(samplesSinceSyncEdge) * 240.0f * divisionLength);
                samplesSinceSyncEdge = 0;
            }
        }

        // Written so that a NaN step counts as no step: the phase never runs backwards.
        float step = increment * rateFactor;
        if (!(step > 0.0f))
            step = 0.0f;
        else if (step > 0.49999f)
            step = 0.49999f;
        phase += step;
        if (phase > 1.0f)
            phase -= 1.0f;

        if (resetPending) {
            phase = resetPhase;
            resetPending = 0;
        }

        previousSync = sync;
        previousGate = gate;
    }
};

} // namespace qel
