// "fidelon_equalizer": four bands in two chains, the qel-style ticked cookbook sections or the older ramped first-order shelves and simple peaks.
#pragma once

#include "dsp/eq_section.h"
#include "dsp/linear_ramp.h"
#include "dsp/ramped_biquad.h"
#include "modular/module.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct FidelonEqualizerData {
    using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
    using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
    using Switch = Parameter_T<LinearDriver, ParameterIntValue>;

    // The ramped values, in the order their bands are designed.
    enum Value {
        kLowGain, kLowFreq,
        kMid1Gain, kMid1Freq, kMid1Q,
        kMid2Gain, kMid2Freq, kMid2Q,
        kHighGain, kHighFreq,
        kOnOffValue,
        kValueCount
    };
    // The normal-mode sections, in chain order.
    enum Band { kLowShelf, kMid1, kMid2, kHighShelf, kBandCount };

    float sampleRate = 44100.0f;
    Linear lowGain;
    Exponential lowFreq;
    Linear highGain;
    Exponential highFreq;
    Linear mid1Gain;
    Exponential mid1Freq, mid1Q;
    Linear mid2Gain;
    Exponential mid2Freq, mid2Q;
    Switch rmsOn, softKneeOn, onOff, wq1Compat;
    LinearRamp ramps[kValueCount];
    float last[kValueCount] = {};
    EqSection sections[kBandCount];
    // The compatibility chain: its coefficient sets and the histories they share.
    RampedBiquad compatLowShelf, compatMid1, compatMid2, compatHighShelf;
    float x1 = 0.0f, m1 = 0.0f, m2 = 0.0f, p1 = 0.0f, p2 = 0.0f, q1 = 0.0f, q2 = 0.0f, h1 = 0.0f;
    bool recompute = true;
    bool immediate = true;
    bool force = true;
    int32_t countdown = 0;
};

inline FidelonEqualizerData* fidelonEqualizerData(CModule* record) noexcept
{
    return static_cast<FidelonEqualizerData*>(moduleData(record));
}

// "rate size name": input 1 audio, output 1.
CModule* create_fidelon_equalizer(const char* line) noexcept;

} // namespace qel
