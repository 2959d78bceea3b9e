// The Klashen stereo amp ("klashen_stereo_amp"): gain and pan with a pan-modulation input, both
// followed in steps of one short ramp.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/parameter_t.h"
#include "params/smooth_var.h"

namespace qel {

class KlashenStereoAmp : public StandardModule {
public:
    static constexpr int kInputs = 3;
    static constexpr int kOutputs = 2;

    Parameter_T<SquareDriver, ParameterFloatValue> gain; // id 1
    Parameter_T<LinearDriver, ParameterFloatValue> pan;  // id 2
    SmoothVar leftGain;
    SmoothVar rightGain;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int id, int cause) override;
    void reset() override;

private:
    void aim(float pan, float gainValue) noexcept;
    float lastPanInput_ = 0.0f;
};

CModule* create_klashen_stereo_amp(const char* line) noexcept;

} // namespace qel
