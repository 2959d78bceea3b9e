// Tempo-sync arithmetic of the record-style modules: the 24 note divisions on a 0..127
// control, and beats turned into seconds or block advances with the transport's tempo.
// These 24 run from 1/12 to 24 beats and have no "Off"; the named list of choice parameters,
// "Off" first, is another table (kSyncDivisionCount in dsp/sync_division.h).
#pragma once

namespace qel {

// One transport record as the modules read it: where the block starts.
struct SyncTransport {
    bool playing = false;
    float tempo = 120.0f; // beats per minute
    double position = 0.0; // beats (quarter notes)
};

constexpr int kControlSyncDivisionCount = 24;

// Length of division index (0..23) in beats; 0 outside the list.
float syncDivisionBeats(int index) noexcept;
// The division nearest to a length in beats; the lower index on equal distance.
int nearestSyncDivision(float beats) noexcept;
// The division a 0..127 control position selects.
int syncDivisionFromPosition(float position) noexcept;
// The middle of the division's stretch of the 0..127 control.
float positionFromSyncDivision(int index) noexcept;
float beatsToSeconds(const SyncTransport& transport, float beats) noexcept;
// The transport's position after n samples at its tempo.
double transportPositionAfter(const SyncTransport& transport, int n, float sampleRate) noexcept;

} // namespace qel
