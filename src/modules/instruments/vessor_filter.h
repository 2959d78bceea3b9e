// "vessor_filter": a band between a low-pass and a high-pass section, set by its centre and its
// width in octaves, that fades to the dry signal and back when switched.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/ramped_biquad.h"
#include "dsp/linear_ramp.h"
#include "params/parameter_t.h"

#include <iosfwd>

namespace qel {

// Input 1 audio, output 1 audio.
class VessorFilter : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
    enum Id { kOnOff = 65535, kMidFreq = 1, kBandwidth = 2 };

    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> midFreq;   // Hz
    Parameter_T<LinearDriver, ParameterFloatValue> bandwidth;      // octaves
    RampedBiquad lowpass;  // run first
    RampedBiquad highpass; // run second
    LinearRamp wetMix;     // 0 dry, 1 filtered
    bool filterOn = true;
    bool fadeRunning = false;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;

    // The two edges in Hz, before the 50 Hz floor.
    float upperEdge() const noexcept;
    float lowerEdge() const noexcept;
};

// Line: sample rate, buffer size, instance name.
CModule* create_vessor_filter(const char* line) noexcept;

} // namespace qel
