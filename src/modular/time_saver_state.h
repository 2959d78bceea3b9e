// The sleep state of the CPU time saver that a record may carry, and the section that groups
// the per-voice states.
#pragma once

#include <cstdint>

namespace qel {

struct TimeSaverSection;

struct TimeSaverState {
    int32_t hold;      // samples of quiet before the state sleeps
    float threshold;   // level at or above which a signal counts as sound
    int32_t countdown; // samples of quiet still to go
    uint8_t awake;
    TimeSaverSection* section;
    float level; // the detector's running level
    TimeSaverSection* forcedBy;

    // True when sound was found (or the state is forced awake by its section).
    bool detect(const float* samples, int n) noexcept;
    // Reloads the countdown and wakes this state, then its section's wake target, and so on.
    void wakeChain() noexcept;
    // An awake state falls asleep, lowering its section's awake count.
    void fallAsleep() noexcept;
};
static_assert(sizeof(TimeSaverState) == 40, "TimeSaverState is 40 bytes");

struct TimeSaverSection {
    TimeSaverState* members;
    int32_t awakeCount; // kept between 0 and memberCount
    int32_t memberCount;
    int32_t defaultHold;
    float defaultThreshold;
    TimeSaverState* wakeTarget;
};

void initTimeSaverState(TimeSaverState& state, int hold, float threshold, TimeSaverSection* section,
                        TimeSaverSection* forcedBy) noexcept;
// Wakes member k (0-based) of a section and its chain; what a voice allocator does on a note.
void wakeSectionMember(TimeSaverSection* section, int k) noexcept;

} // namespace qel
