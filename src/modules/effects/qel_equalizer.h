// "qel_equalizer": six modulatable equaliser sections whose values glide on a 10-sample tick, with output gain and on/off crossfade.
#pragma once

#include "dsp/eq_section.h"
#include "dsp/linear_ramp.h"
#include "modular/module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct QelEqualizerData {
    using Exponential = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
    using Linear = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;
    using Switch = Parameter_T<LinearDriver, ParameterIntValue>;

    // The ramped values, in the order their bands are designed.
    enum Value {
        kLowPassFreq, kLowPassQ,
        kLowGain, kLowFreq, kLowQ,
        kMid1Gain, kMid1Freq, kMid1Q,
        kMid2Gain, kMid2Freq, kMid2Q,
        kHighGain, kHighFreq, kHighQ,
        kHighPassFreq, kHighPassQ,
        kOnOffValue, kGainValue,
        kValueCount
    };
    // The sections, in chain order.
    enum Band { kLowPass, kLowShelf, kMid1, kMid2, kHighShelf, kHighPass, kBandCount };

    float sampleRate = 44100.0f;
    DirectParameter lowpassOn;
    Exponential lowpassFreq, lowpassQ;
    Linear lowGain;
    Exponential lowFreq, lowQ;
    Linear highGain;
    Exponential highFreq, highQ;
    Linear mid1Gain;
    Exponential mid1Freq, mid1Q;
    Linear mid2Gain;
    Exponential mid2Freq, mid2Q;
    DirectParameter highpassOn;
    Exponential highpassFreq, highpassQ;
    Switch rmsOn, softKneeOn, onOff;
    Linear gain;
    LinearRamp ramps[kValueCount];
    float last[kValueCount] = {};
    EqSection sections[kBandCount];
    bool recompute = true;
    bool immediate = true;
    bool force = true;
    int32_t countdown = 0;
};

inline QelEqualizerData* qelEqualizerData(CModule* record) noexcept
{
    return static_cast<QelEqualizerData*>(moduleData(record));
}

// "rate size name": input 1 audio (input 2 is never read), output 1.
CModule* create_qel_equalizer(const char* line) noexcept;

} // namespace qel
