// BeatClock set-up: start values, tempo and sync settings.
#include "dsp/beat_clock.h"

#include "dsp/sync_division.h"

#include <algorithm>

namespace qel {

// Resets every field except the sample rate's consumers. resetPending is armed, so the first tick
// jumps to resetPhase.
void BeatClock::init(float newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    phase = 0.0f;
    // The free rate starts at 2 cycles per second (120 per minute): at 44100 Hz that is about
    // 4.54e-5 per sample.
    increment = std::min(0.5f * sampleRate, 2.0f) / sampleRate;
    resetPhase = 0.0f;
    tempoInteger = 120;
    tempoTenths = 0;
    tempo = 120.0f;
    divisionLength = 1.0f;
    resetOnGate = 0;
    previousGate = 0.0f;
    resetPending = 1;
    skipNextSyncEdge = 0;
    synced = 0;
    previousSync = 0.0f;
    samplesSinceSyncEdge = 0;
}

void BeatClock::setTempo(float bpm) noexcept
{
    // Written as !(bpm > 0) so that NaN also falls into this branch.
    if (!(bpm > 0.0f)) // negative and NaN tempi stand still
        bpm = 0.0f;
    tempo = bpm;
    // The display split of an absurd tempo stays within the integer's range.
    const float shown = std::min(bpm, 2.0e9f);
    tempoInteger = static_cast<int32_t>(shown);
    // A tenth counts from 0.6 of it upward.
    tempoTenths = static_cast<int32_t>((shown - static_cast<float>(tempoInteger)) * 10.0f + 0.4f);
    if (tempoTenths >= 10) {
        tempoTenths -= 10;
        ++tempoInteger;
    }
    if (!synced)
        increment = std::min(0.5f * sampleRate, bpm * 0.016666668f) / sampleRate;
}

void BeatClock::setSync(bool on) noexcept
{
    // Only a change from off to on arms the skip. Calling again while already synced does not
    // restart the measurement.
    if (!synced && on) {
        skipNextSyncEdge = 1;
        samplesSinceSyncEdge = 0;
    }
    synced = on ? 1 : 0;
}

void BeatClock::selectDivision(int index, float freeRate) noexcept
{
    index = std::clamp(index, 0, kSyncDivisionCount - 1);
    if (index == 0) {
        setSync(false);
        setTempo(freeRate);
        return;
    }
    // The table's beats are quartered into whole notes: 4 beats give a divisionLength of 1.0.
    divisionLength = getSyncDivisionBeats()[index] * 0.25f;
    setSync(true);
}

void BeatClock::followDivision(int index, float freeRate) noexcept
{
    if (index >= 1 && index < kSyncDivisionCount) {
        divisionLength = getSyncDivisionBeats()[index] * 0.25f;
        setSync(true);
    } else if (synced) {
        setSync(false);
        setTempo(freeRate);
    }
}

} // namespace qel
