// What the decibel meters share: one-pole mean squares, fall-back of the shown RMS, held peaks,
// and readings published as parameters that only report.
#pragma once

#include "modular/module.h"
#include "modular/gain_stages.h"
#include "params/direct_parameter.h"

#include <algorithm>
#include <cmath>

namespace qel {

// Meter readings are neither loaded, nor saved, nor set by messages: they exist to be reported.
inline constexpr uint32_t kMeterReadingFlags = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;
inline constexpr float kMeterRestReading = -80.0f;
// Sleeping RMS readings of the decibel meters stop falling here.
inline constexpr float kMeterFloorReading = -210.0f;
inline constexpr float kRmsFallPerSecond = 4.3333335f;
inline constexpr float kPeakFallPerSecond = 8.666667f;

// A reading parameter at -80, wide open.
void initMeterReading(DirectParameter& reading, int id, const char* name);

// One side of a decibel meter with a 4 s mean square and a peak held 0.1 s.
struct DecibelMeterSide {
    float w = 0.0f; // 2π / (4 · sample rate)
    float wMinusOne = 0.0f;
    float meanSquare = 0.0f;
    float rmsDisplay = -100.0f;
    float heldPeak = -100.0f;
    float holdTimer = 0.0f; // seconds

    void setUp(int sampleRate) noexcept;

    // One sample; answers |x| limited to 3 for the block's peak.
    float measure(float x) noexcept
    {
        const float y = std::clamp(x, -3.0f, 3.0f);
        meanSquare = y * y * w - meanSquare * wMinusOne + 1e-23f;
        return std::fabs(y);
    }

    // After a block of n samples whose largest |x| was peak: the shown RMS falls at most
    // 4.3333335 dB per second, the held peak holds 0.1 s and then falls 8.666667 dB per second.
    void updateRms(int n, int sampleRate) noexcept;
    void updatePeak(float peak, int n, int sampleRate) noexcept;
    // A sleeping meter lowers its RMS reading towards -210.
    void fallAsleep(int n, int sampleRate) noexcept;
};

} // namespace qel
