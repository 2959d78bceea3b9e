// Tempo-sync arithmetic of the record-style modules.
#include "modular/tempo_sync.h"

#include <cmath>

namespace qel {

namespace {

// Triplet, plain and dotted lengths of 1/8 .. 16 beats.
constexpr float kDivisionBeats[kControlSyncDivisionCount] = {
    1.0f / 12.0f, 1.0f / 8.0f, 3.0f / 16.0f, 1.0f / 6.0f, 1.0f / 4.0f, 3.0f / 8.0f,  1.0f / 3.0f,  1.0f / 2.0f,
    3.0f / 4.0f,  2.0f / 3.0f, 1.0f,         3.0f / 2.0f, 4.0f / 3.0f, 2.0f,         3.0f,         8.0f / 3.0f,
    4.0f,         6.0f,        16.0f / 3.0f, 8.0f,        12.0f,       32.0f / 3.0f, 16.0f,        24.0f,
};

} // namespace

float syncDivisionBeats(int index) noexcept
{
    // Index 10 gives 1 beat and index 23 gives 24; negative or past-the-end indexes give 0.
    return index >= 0 && index < kControlSyncDivisionCount ? kDivisionBeats[index] : 0.0f;
}

int nearestSyncDivision(float beats) noexcept
{
    // The table is not sorted by length, so a strict less-than keeps whichever tied entry comes
    // first; e.g. 0.4 beats is nearest 3/8 (distance 0.025), giving index 5.
    int best = 0;
    float bestDistance = std::fabs(beats - kDivisionBeats[0]);
    for (int i = 1; i < kControlSyncDivisionCount; ++i) {
        const float distance = std::fabs(beats - kDivisionBeats[i]);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int syncDivisionFromPosition(float position) noexcept
{
    // The factor is 24/127, which splits the control into 24 equal stretches: position 64 scales
    // to about 12.09 and selects index 12 (4/3 beats).
    const float scaled = position * 0.18897638f;
    // Clamped before the conversion: a huge or undefined position must not reach the cast.
    if (!(scaled > 0.0f))
        return 0;
    // Position 127 scales to about 24, one past the last index, so the top end is pinned to 23.
    if (scaled >= static_cast<float>(kControlSyncDivisionCount - 1))
        return kControlSyncDivisionCount - 1;
    return static_cast<int>(scaled);
}

float positionFromSyncDivision(int index) noexcept
{
    // Adds 127/24 per index plus half of that step: index 12 gives about 66.15, and
    // syncDivisionFromPosition maps that back to 12.
    return static_cast<float>(index) * 5.291667f + 2.6458335f;
}

float beatsToSeconds(const SyncTransport& transport, float beats) noexcept
{
    // At 120 beats per minute one beat lasts 0.5 s.
    return beats * 60.0f / transport.tempo;
}

double transportPositionAfter(const SyncTransport& transport, int n, float sampleRate) noexcept
{
    // E.g. 512 samples at 120 bpm and 48000 Hz advance 512*120/2880000, about 0.0213 beats; this
    // is computed in float and then added to the double position.
    const float beats = static_cast<float>(n) * transport.tempo / (sampleRate * 60.0f);
    return transport.position + static_cast<double>(beats);
}

} // namespace qel
