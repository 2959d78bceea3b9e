// "delay": a mono comb delay on a fixed ring, its time set in seconds or in beats at the host's tempo.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

struct CSyncInputPort;

constexpr int32_t kFeedbackDelayRingLength = 1 << 17;
constexpr int32_t kFeedbackDelayRingMask = kFeedbackDelayRingLength - 1;

struct FeedbackDelayData {
    float sampleRate = 44100.0f;
    float time = 0.0f; // seconds
    float feedback = 0.0f;
    float* ring = nullptr; // kFeedbackDelayRingLength samples, owned
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    int32_t on = 0;
    CSyncInputPort* syncSource = nullptr; // not owned
    bool syncOn = false;
    float syncValue = 1.0f; // beats
    bool update = true;     // the synced distance is recomputed at the next block
    float lastTempo = 120.0f;
};

inline FeedbackDelayData* feedbackDelayData(CModule* record) noexcept
{
    return static_cast<FeedbackDelayData*>(moduleData(record));
}

// Line: sample rate, buffer size (dropped), time in seconds, feedback, instance name. Input 1 and
// output 1 audio; starts switched off and unsynced.
CModule* create_delay(const char* line) noexcept;

} // namespace qel
