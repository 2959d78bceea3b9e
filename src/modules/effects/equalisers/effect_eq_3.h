// EffectEq3 ("effect_eq_3"): the multi-effect's three-band equaliser, a 100 Hz low shelf, an 800 Hz
// peak and a 6400 Hz high shelf in series, each with a gain of its own.
#pragma once

#include "dsp/ramped_biquad.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/parameter_t.h"

namespace qel {

class EffectEq3 : public StandardModule {
public:
    static constexpr const char* kTypeName = "effect_eq_3";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    enum ParameterId : int { kLowGainId = 1, kMidGainId = 2, kHighGainId = 3 };
    enum Band : int { kLow, kMid, kHigh, kBandCount };

    static constexpr int kRampLength = 30;
    static constexpr float kMinGain = 0.1f;
    static constexpr float kMaxGain = 10.0f;
    static constexpr float kMidQ = 0.4f;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;

    // Linear factors, -20 dB to +20 dB.
    Parameter_T<ExponentialDriver, ParameterFloatValue> lowGain;
    Parameter_T<ExponentialDriver, ParameterFloatValue> midGain;
    Parameter_T<ExponentialDriver, ParameterFloatValue> highGain;
    RampedBiquad bands[kBandCount]{};

private:
    void design(Band band) noexcept;
};

// Line: sample rate, buffer size, instance name. Input 1 audio, output 1 audio.
CModule* create_effect_eq_3(const char* line) noexcept;

} // namespace qel
