// "reverberator": the stereo room reverb, two early taps feeding four feedback lines with embedded all-passes.
#pragma once

#include "dsp/linear_ramp.h"
#include "modular/module.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct ReverberatorData {
    static constexpr int kEarlySize = 65536;  // floats: 32768 interleaved stereo frames
    static constexpr int kLineSize = 65536;   // samples per line
    static constexpr int32_t kEarlyMask = kEarlySize - 1;
    static constexpr int32_t kLineMask = kLineSize - 1;

    float sampleRate = 44100.0f;
    int32_t earlyLength[2] = {};   // P1, P2 (frames)
    int32_t earlyWrite = 0;        // w, counted in floats, always even
    int32_t earlyRead[2] = {};     // r1 = w - 2 P1, r2 = w - 2 P2
    int32_t length[4] = {};        // L1..L4
    int32_t allPassLength[4] = {}; // S1..S4
    int32_t writeIndex[4] = {};    // D1..D4, Li ahead of the read index
    int32_t allPassIndex[4] = {};  // B1..B4, Li - Si ahead of the read index
    int32_t readIndex = 0;         // K, shared by the four lines
    float gain[4] = {};            // decay gain per circulation
    float dampInput[4] = {};       // b: the damping low-pass's input coefficient
    float dampPole[4] = {};        // q
    float lowCutState[4] = {};     // h
    float previousOutput[4] = {};  // e
    float lowCut = 1.0f;           // a
    float damped[4] = {};          // y
    LinearRamp dry;
    LinearRamp wet;
    bool fadingOut = false;
    Parameter_T<LinearDriver, ParameterFloatValue> size;                        // id 1, not listed
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> decay;         // id 2
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> lowFreqCutoff; // id 3
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> cutoff;        // id 4
    Parameter_T<LinearDriver, ParameterFloatValue> diffusion;                   // id 5
    ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>> mix;   // id 6
    float sizeRatio = 1.0f; // t
    bool memoryUsed = false;
    bool bypassed = false;
    float early[kEarlySize] = {};
    float line[4][kLineSize] = {};
};

inline ReverberatorData* reverberatorData(CModule* record) noexcept
{
    return static_cast<ReverberatorData*>(moduleData(record));
}

// Line: sample rate, an integer that is dropped, instance name. Inputs 1 left and 2 right, outputs
// 1 left and 2 right.
CModule* create_reverberator(const char* line) noexcept;

} // namespace qel
