// QelEqChain: the six ramped sections of the qel equaliser with their parameters and update tick, shared with the equaliser-compressor.
#pragma once

#include "dsp/eq_section.h"
#include "dsp/linear_ramp.h"
#include "modular/module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct QelEqChain {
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
    Switch onOff;
    Linear gain;
    LinearRamp ramps[kValueCount];
    float last[kValueCount] = {};
    EqSection sections[kBandCount];
    bool recompute = true;
    bool immediate = true;
    bool force = true;
    int32_t countdown = 0;
};

// Where the two modules differ: ids, names and the ranges of the pass filters' cutoffs.
struct QelEqChainLayout {
    int idOffset;      // added to every id but on_off's
    const char* prefix; // put before every name
    int onOffId;
    float lowpassFreqMin, lowpassFreqMax, lowpassFreqDefault;
    float highpassFreqMin, highpassFreqMax, highpassFreqDefault;
};

// Initialises the parameters and the ramps' lengths; throws std::bad_alloc when a name cannot be stored.
void initQelEqChain(QelEqChain& chain, const QelEqChainLayout& layout, float sampleRate);

// The parameters from lowpass_on to highpass_Q, in registration order (on_off and gain follow them).
inline constexpr int kQelEqBandParameterCount = 18;
void qelEqBandParameters(QelEqChain& chain, Parameter** out) noexcept;

// Step 1 of a block: the targets, jumped to when immediate, else ramped to.
void applyQelEqTargets(QelEqChain& chain) noexcept;

// The update tick: every ramp steps once and the bands whose values moved are redesigned. True
// when the on/off ramp has just reached 0: the owner clears its delay states.
bool tickQelEqChain(QelEqChain& chain) noexcept;

// One sample through the chain and the output crossfade; run(band, y) runs a section on the
// channel's own delay states.
template <class Run>
inline float qelEqSample(const QelEqChain& c, float x, bool lowPass, bool highPass, Run&& run) noexcept
{
    const float o = c.ramps[QelEqChain::kOnOffValue].current;
    if (o == 0.0f)
        return x;
    float y = x;
    if (lowPass)
        y = run(QelEqChain::kLowPass, y);
    y = run(QelEqChain::kLowShelf, y);
    y = run(QelEqChain::kMid1, y);
    y = run(QelEqChain::kMid2, y);
    y = run(QelEqChain::kHighShelf, y);
    if (highPass)
        y = run(QelEqChain::kHighPass, y);
    return x + o * (c.ramps[QelEqChain::kGainValue].current * y - x);
}

} // namespace qel
