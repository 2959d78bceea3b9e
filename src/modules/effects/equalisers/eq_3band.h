// "eq_3band": a first-order low shelf, a peak and a first-order high shelf in series, each redesign gliding over 30 samples.
#pragma once

#include "dsp/linear_ramp.h"
#include "dsp/ramped_biquad.h"
#include "modular/module.h"
#include "params/parameter_t.h"

namespace qel {

struct Eq3BandData {
    using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;

    float sampleRate = 44100.0f;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    Exponential lowCutoff, lowGain, peakCutoff, peakGain, peakQ, highCutoff, highGain;
    Parameter_T<SquareDriver, ParameterFloatValue> amplitude;
    RampedBiquad lowShelf, peak, highShelf; // their coefficient ramps; the histories are below
    float x1 = 0.0f;           // the previous input, with its offset
    float m1 = 0.0f, m2 = 0.0f; // the low shelf's last outputs
    float p1 = 0.0f, p2 = 0.0f; // the peak's last outputs
    float h1 = 0.0f;           // the high shelf's last output
    LinearRamp amplitudeRamp;
};

inline Eq3BandData* eq3BandData(CModule* record) noexcept { return static_cast<Eq3BandData*>(moduleData(record)); }

// "rate size name": input 1 audio, output 1.
CModule* create_eq_3band(const char* line) noexcept;

} // namespace qel
