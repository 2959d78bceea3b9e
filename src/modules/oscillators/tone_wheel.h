// "tone_wheel": one tone-wheel organ voice with a bouncing key-contact model.
#pragma once

#include "modular/module.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

inline constexpr int kContactTableSize = 512;
inline constexpr int kToneWheelShapes = 4;
inline constexpr int kContactPairs = 4;

enum ToneWheelState : int32_t { kToneWheelHeld = 0, kToneWheelIdle = 1, kToneWheelContact = 2 };

// The process-wide tables, built once on first use and only read afterwards.
struct ToneWheelTables {
    float wheels[kToneWheelShapes][4096];
    float attack[kContactPairs][kContactTableSize];
    float release[kContactPairs][kContactTableSize];
};
const ToneWheelTables& toneWheelTables() noexcept;

// Contact tables: a contact bouncing between closed and open over `length` samples, then settled
// (closed for the attack, open for the release), smoothed by a one-pole low-pass at `cutoff` Hz.
void buildContactAttack(float cutoff, int length, float offLimit, float onLimit, float* table, Rand15& random) noexcept;
void buildContactRelease(float cutoff, int length, float offLimit, float onLimit, float* table, Rand15& random) noexcept;

struct ToneWheelData {
    float sampleRate = 44100.0f;
    int32_t state = kToneWheelIdle;
    float fineTune = 0.0f;     // octaves
    float basePitch = 8.03133f; // base-2 logarithm of Hz: 8.03133 + fine tune + range
    float range = 0.0f;        // octaves
    int32_t rangeId = 12;      // 1..9 from control 2, 10..18 from the footage buttons
    float noise = 0.0f;        // kept and saved only
    float pitchModScale = 1.0f;
    float phase = 0.0f;        // table positions, 0..4096
    const float* wheel = nullptr;
    int32_t wheelShape = 0;
    int32_t contactType = 0;
    int32_t contactPosition = 0;
    const float* attack = nullptr;
    const float* release = nullptr;
    int32_t strikeDelay = 0;
    int32_t releaseDelay = 0;
    Rand15 random;
};

inline ToneWheelData* toneWheelData(CModule* record) noexcept { return static_cast<ToneWheelData*>(moduleData(record)); }

// Ports: input 1 gate (on above 0.1), input 2 pitch in octaves, output 1.
// Line: sample rate, buffer size, instance name.
CModule* create_tone_wheel(const char* line);

} // namespace qel
