// EqBand ("eq_band"): one parametric equaliser band of six types and orders 1 to 8.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/ramped_biquad.h"
#include "params/enum_parameter.h"
#include "params/linear_int_parameter.h"
#include "params/parameter_t.h"
#include "params/string_parameter.h"

namespace qel {

class EqBand : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    enum ParameterId : int {
        kOnOffId = 65535,
        kGainId = 1,
        kFreqCoarseId = 2,
        kFreqFineId = 3,
        kQId = 4,
        kTypeId = 5,
        kOrderId = 6,
        kFrequencyTextId = 7,
    };
    enum Type : int { kLowShelf, kPeak, kHighShelf, kLowpass, kBandpass, kHighpass };
    enum Order : int { kOrder1, kOrder2, kOrder3, kOrder4, kOrder6, kOrder8 };

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;

    // The band frequency and Q the designs use: messages and state text reach these parameters
    // unclamped, and a corner above Nyquist would make the shelf and peak designs unstable.
    float designFrequency() const noexcept;
    float designQ() const noexcept;
    const std::string& frequencyText() const noexcept { return frequencyText_.value; }

    EnumParameter onOff;
    LinearIntParameter dbGain;
    Parameter_T<ExponentialDriver, ParameterFloatValue> freqCoarse;
    Parameter_T<LinearDriver, ParameterFloatValue> freqFine;
    Parameter_T<ExponentialDriver, ParameterFloatValue> q;
    EnumParameter type;
    EnumParameter order;
    RampedBiquad sections[4]{};

private:
    int typeIndex() const noexcept;
    int orderIndex() const noexcept;
    void design(bool jump) noexcept;

    StringParameter frequencyText_;
};

CModule* create_eq_band(const char* line);

} // namespace qel
