// "sync_delay": a mono delay without feedback whose length is a tempo division of a measured clock,
// gliding to each new measurement over one second.
#pragma once

#include "modular/module.h"
#include "modules/effects/delays/gliding_delay.h"

#include <cstdint>

namespace qel {

struct SyncDelayData {
    GlidingDelay line;
    int32_t steps = 7;            // tempo-division index, 0..24
    float divisionLength = 24.0f; // g, in beats per clock cycle count
    // The clock: samples since the last rising edge, their sum over the edges of one measurement,
    // the edges counted, and whether the clock is high.
    int32_t samplesSinceEdge = 0;
    int32_t accumulated = 0;
    int32_t edges = 0;
    int32_t clockState = 0;
    int32_t fits = 0; // the last measurement's length fitted in five seconds
};

inline SyncDelayData* syncDelayData(CModule* record) noexcept
{
    return static_cast<SyncDelayData*>(moduleData(record));
}

// Line: sample rate, buffer size (dropped), instance name. Input 1 clock, input 2 audio; output 1
// audio.
CModule* create_sync_delay(const char* line) noexcept;

} // namespace qel
