// "plekto_eq": the guitar family's equaliser, a low cut, a low shelf, a mid peak and a high shelf
// in series, with an on/off switch.
#pragma once

#include "dsp/ramped_biquad.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/parameter_t.h"

#include <iosfwd>

namespace qel {

// Input 1 audio, output 1 audio.
class PlektoEq : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_eq";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
    enum Id { kOnOff = 65535, kLowCut = 1, kLowGain = 2, kMidGain = 3, kMidFreq = 4, kHighGain = 5 };

    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> lowCut;   // Hz
    Parameter_T<ExponentialDriver, ParameterFloatValue> lowGain;  // linear, shelf at 500 Hz
    Parameter_T<ExponentialDriver, ParameterFloatValue> midGain;  // linear
    Parameter_T<ExponentialDriver, ParameterFloatValue> midFreq;  // Hz
    Parameter_T<ExponentialDriver, ParameterFloatValue> highGain; // linear, shelf at 3000 Hz
    // In processing order.
    RampedBiquad lowCutSection;
    RampedBiquad lowShelf;
    RampedBiquad midPeak;
    RampedBiquad highShelf;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
};

// Line: sample rate, buffer size, instance name.
CModule* create_plekto_eq(const char* line) noexcept;

} // namespace qel
