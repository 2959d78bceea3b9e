// "compressor": the older panel-driven mono compressor, with its detector on a control input and LED meters.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

// A one-pole smoother's pair (c − 1, c): y = c·x − (c − 1)·y.
struct CompressorPair {
    float minusOne = 0.0f;
    float c = 0.0f;
};

struct CompressorData {
    float sampleRate = 44100.0f;
    float inGain = 0.0f, outGain = 0.0f;
    float threshold = 1.0f; // T, a linear amplitude
    float slope = 1.0f;     // r = 1 / ratio
    float kneeFactor = 1.0f; // K = T^(1 − r)
    float attack = 0.005f, release = 0.005f; // seconds
    CompressorPair attackPair, releasePair, detector, inUse;
    int32_t active = 0;      // 1 compresses, 0 bypasses
    int32_t levelSource = 0; // 1 the meter shows the detector level, 0 the output level
    float level = 0.0f;      // e, the detector
    float gain = 1.0f;       // g
    int32_t gainState = 0;   // 0 initial, 1 attacking, 2 releasing
    float meterCoefficient = 0.0f, meterKeep = 0.0f; // b and 1 − b
    float meterLevel = 0.0f;     // m
    float smoothedGain = 0.0f;   // G
    int32_t meterCountdown = 20, gainCountdown = 20, ledCountdown = 2000;
    int32_t levelLed = 0, reductionLed = 0;
};

inline CompressorData* compressorData(CModule* record) noexcept
{
    return static_cast<CompressorData*>(moduleData(record));
}

// "rate size name": input 1 audio, input 2 control; output 1.
CModule* create_compressor(const char* line) noexcept;

} // namespace qel
