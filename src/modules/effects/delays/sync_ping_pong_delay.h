// "sync_ping_pong_delay": a stereo delay whose two lines feed each other through a loop low-pass,
// its length set in seconds or measured from a tempo clock in divisions.
#pragma once

#include "dsp/linear_ramp.h"
#include "modular/module.h"
#include "params/direct_parameter.h"
#include "params/parameter_t.h"
#include "params/smooth_var.h"

#include <cstdint>

namespace qel {

struct SyncPingPongDelayData {
    float sampleRate = 44100.0f;
    int32_t steps = 14; // index into the tempo divisions; below 1 runs unsynced
    // The two lines, length (a power of two) samples each; owned unless the multi-effect lends them.
    float* lineA = nullptr; // left
    float* lineB = nullptr; // right
    int32_t length = 0;
    int32_t mask = 0;
    bool ownsLines = false;
    float maxDelay = 0.0f; // samples
    int32_t writeIndex = 0;
    int32_t tickReadIndex = 0;
    float cutoff = 4000.0f; // Hz
    float feedback = 0.33f;
    bool synced = true;
    float divisionLength = 4.0f; // g, in beats
    // Clock: samples and rising edges since the last measurement, and the measured period o of
    // 60 clock cycles in samples.
    int32_t samplesCounted = 0;
    int32_t edgesCounted = 0;
    int32_t clockState = 0;
    int32_t period = 0;
    // The delay in samples and its glide toward the target: current = b * target - a * current.
    float current = 0.0f;
    float target = 0.0f;
    float glideA = 0.0f;
    float glideB = 0.0f;
    int32_t glideCount = 0;
    bool firstMeasurement = true;
    // The loop low-pass y = k x + (1 - k)(y' + 1e-22), and its states on the two lines.
    float k = 1.0f;
    float kMinusOne = 0.0f;
    float stateA = 0.0f;
    float stateB = 0.0f;
    float angle = 0.5f;
    LinearRamp gainL;
    LinearRamp gainR;
    SmoothVar dryLevel;
    SmoothVar wetLevel;
    Parameter_T<SquareDriver, ParameterFloatValue> delay; // seconds
    Parameter_T<SquareDriver, ParameterFloatValue> dry;
    Parameter_T<SquareDriver, ParameterFloatValue> wet;
    DirectParameter dryModulator;
    DirectParameter wetModulator;
    DirectParameter panModulator;
    DirectParameter cutoffModulator; // octaves
    DirectParameter feedbackModulator;
    bool bypassed = false;
    bool processed = false; // a block ran since the lines were last cleared
};

inline SyncPingPongDelayData* syncPingPongDelayData(CModule* record) noexcept
{
    return static_cast<SyncPingPongDelayData*>(moduleData(record));
}

// The samples in each line at a sample rate: 2^20 up to 24 kHz, 2^21 up to 48 kHz, 2^22 up to
// 96 kHz, else 2^23.
int32_t syncPingPongDelayLineLength(float sampleRate) noexcept;

// Line: sample rate, buffer size (dropped), instance name. Inputs 1 clock, 2 left and 3 right
// audio; outputs 1 left and 2 right. Owns its two lines.
CModule* create_sync_ping_pong_delay(const char* line) noexcept;

// The multi-effect's instances: the same record on two lines of `length` samples (a power of
// two) that the caller owns and that outlive the record. The line gives the sample rate, the buffer
// size and the instance name only.
CModule* createMultiEffectPingPongDelay(const char* line, float* lineA, float* lineB, int32_t length) noexcept;

} // namespace qel
