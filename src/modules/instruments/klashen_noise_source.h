// The Klashen noise source ("klashen_noise_source"): enveloped white noise through one filter or a
// low-pass and high-pass pair, with level and filter-frequency modulation, added to a through input.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/multi_segment_envelope.h"
#include "dsp/ramped_biquad.h"
#include "params/enum_parameter.h"
#include "params/modulation_matrix_parameter.h"
#include "params/parameter_t.h"
#include "params/smooth_parameter.h"
#include "platform/rand15.h"

namespace qel {

class KlashenNoiseSource : public StandardModule {
public:
    static constexpr int kInputs = 4;
    static constexpr int kOutputs = 1;

    enum FilterType { kLowpass = 0, kHighpass = 1, kBandpass = 2, kLowAndHighpass = 3 };

    EnumParameter onOff;                                        // 65535 "on_off"
    SmoothParameter_T<ExponentialDriver> volume;                // 1
    Parameter_T<LinearDriver, ParameterFloatValue> volumeMod;   // 2
    EnumParameter filterType;                                   // 4
    Parameter_T<ExponentialDriver, ParameterFloatValue> filterFreq; // 5
    Parameter_T<LinearDriver, ParameterFloatValue> filterFreqMod;   // 6
    ModulationMatrixParameter<10> envToFreqMod;                 // 7
    Parameter_T<ExponentialDriver, ParameterFloatValue> filterQ;    // 8
    Parameter_T<LinearDriver, ParameterFloatValue> filterWidth;     // 9
    Parameter_T<ExponentialDriver, ParameterFloatValue> attackTime; // 10
    Parameter_T<ExponentialDriver, ParameterFloatValue> decayTime;  // 11
    Parameter_T<SquareDriver, ParameterFloatValue> sustainAmp;      // 12
    Parameter_T<ExponentialDriver, ParameterFloatValue> releaseTime; // 13

    MultiSegmentEnvelope envelope;
    RampedBiquad filterA;
    RampedBiquad filterB; // the high-pass of "LP+HP"

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int id, int cause) override;
    void reset() override;

    // Designs the filter for frequencyFactor x "filter_freq"; snap lands the coefficients at once
    // and clears the states.
    void updateFilter(bool snap) noexcept;

    float frequencyFactor() const noexcept { return frequencyFactor_; }
    int updatePeriod() const noexcept { return updatePeriod_; }
    int filterUpdates() const noexcept { return filterUpdates_; }
    Rand15& random() noexcept { return random_; }

private:
    float frequencyFactor_ = 1.0f;
    int updateCountdown_ = 0;
    int updatePeriod_ = 0;
    int filterUpdates_ = 0; // designs made by process, for tests and diagnostics
    Rand15 random_;
};

CModule* create_klashen_noise_source(const char* line) noexcept;

} // namespace qel
