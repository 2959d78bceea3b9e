// "soundboard": a short dense body resonance of four damped feedback lines, mono in, stereo out.
#pragma once

#include "dsp/linear_ramp.h"
#include "modular/module.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct SoundboardData {
    static constexpr int kLineSize = 32768;
    static constexpr int32_t kLineMask = kLineSize - 1;
    static constexpr int kStereoTick = 10;     // samples between steps of the width glide
    static constexpr int kStereoGlide = 400;   // ticks

    float sampleRate = 44100.0f;
    int32_t stereoCountdown = 0;   // samples until the next stereo tick
    int32_t length[4] = {};        // L1..L4
    int32_t allPassLength[4] = {}; // S1..S4, never above Li
    int32_t writeIndex[4] = {};    // D1..D4
    int32_t allPassIndex[4] = {};  // B1..B4
    int32_t readIndex = 0;         // K
    float gain[4] = {};            // g
    float dampInput[4] = {};       // b = g Q
    float dampFeedback[4] = {};    // m = Q - 1
    float lowCutState[4] = {};     // h
    float previousOutput[4] = {};  // e
    float lowCut = 1.0f;           // a
    float damped[4] = {};          // y
    LinearRamp dry;
    LinearRamp wet;
    float stereoFactor = 0.0f;     // f = sin(1.570795 w)
    Parameter_T<ExponentialDriver, ParameterFloatValue> decay;         // id 2, seconds
    Parameter_T<ExponentialDriver, ParameterFloatValue> cutoff;        // id 4
    Parameter_T<ExponentialDriver, ParameterFloatValue> lowFreqCutoff; // id 3, Hz
    Parameter_T<LinearDriver, ParameterFloatValue> diffusion;          // id 5
    Parameter_T<LinearDriver, ParameterFloatValue> size;               // id 1
    Parameter_T<LinearDriver, ParameterFloatValue> mix;                // id 6
    Parameter_T<LinearDriver, ParameterIntValue> preset;               // id 8, saved as "type"
    Parameter_T<SquareDriver, ParameterFloatValue> stereo;             // id 9
    LinearRamp stereoRamp;
    float appliedStereo = 0.0f;
    bool stereoChanged = false;
    bool stereoSnap = false;
    float sizeRatio = 1.0f; // t
    LinearRamp output;      // G: scales dry and wet, fades to and from bypass
    bool bypassed = false;
    float line[4][kLineSize] = {};
};

inline SoundboardData* soundboardData(CModule* record) noexcept
{
    return static_cast<SoundboardData*>(moduleData(record));
}

// Length of column 0..3 (L1..L4) or 4..7 (S1..S4) of a preset's row at size ratio t, before the
// lines' limits: the largest prime not above the row's entry scaled by t and rate / 44100.
int32_t soundboardLineLength(int column, float t, float rate, int preset) noexcept;

// Line: sample rate, an integer that is dropped, instance name. Input 1, outputs 1 left and 2 right.
CModule* create_soundboard(const char* line) noexcept;

} // namespace qel
