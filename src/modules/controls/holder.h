// "holder": on a trigger records 4096 samples of its input, starting 510 samples before the
// trigger, then loops a short window of the recording with a marker gap between passes.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

inline constexpr int kHolderHistorySize = 512;
inline constexpr int kHolderLoopSize = 4096;
inline constexpr int kHolderGapLength = 32;

enum HolderPlayState : int32_t { kHolderPlaying = 0, kHolderRecording = 1 };
enum HolderTriggerMode : int32_t { kHolderRising = 1, kHolderFalling = 2, kHolderManual = 3 };
enum HolderArmState : int32_t { kHolderArmed = 1, kHolderNotArmed = 2 };

// The gap played after each pass: 16 zeros, 8 ones, 8 zeros, read from the end.
extern const float holderGapTable[kHolderGapLength];

struct HolderData {
    float sampleRate = 44100.0f;
    float history[kHolderHistorySize] = {};
    int32_t historyWrite = 0;
    int32_t historyRead = 1; // always the sample written 511 samples earlier
    float loop[kHolderLoopSize] = {};
    int32_t position = 512;
    int32_t gapCounter = 0;
    float offset = 0.0f;  // seconds
    float length = 0.01f; // seconds
    int32_t loopStart = 512;
    int32_t loopEnd = 953;
    int32_t playState = kHolderPlaying;
    int32_t triggerMode = kHolderManual;
    int32_t armState = kHolderNotArmed;
    int32_t manualTrigger = 0;
    float previousTrigger = 0.0f;
    int32_t armedLamp = 0;
};

inline HolderData* holderData(CModule* record) noexcept { return static_cast<HolderData*>(moduleData(record)); }

// Ports: input 1 the trigger, input 2 the signal, output 1 the loop.
// Line: sample rate, buffer size, instance name.
CModule* create_holder(const char* line);

} // namespace qel
