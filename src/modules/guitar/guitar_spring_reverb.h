// GuitarSpringReverbModule ("guitar_spring_reverb"): a guitar amplifier's spring reverb: three
// springs of slightly different lengths fed a high-passed copy of the input, averaged and
// crossfaded with the dry signal.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/guitar/guitar_sections.h"
#include "modules/guitar/spring_waveguide.h"
#include "params/constant_power_mix_parameter.h"
#include "params/enum_parameter.h"

namespace qel {

class GuitarSpringReverbModule : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
    static constexpr int kSprings = 3;
    static constexpr float kDelays[kSprings] = {0.035f, 0.038f, 0.041f};
    static constexpr float kLengthRatio = 0.453f;
    static constexpr float kDamping = 0.787f;
    static constexpr float kSurfaceRatio = 0.807f;
    static constexpr float kDiffuserGain = 0.495f;

    EnumParameter onOff;             // "on_off", id 65535
    ConstantPowerMixParameter mix;   // "mix", id 1, 0 .. 0.5: gainA dry, gainB wet
    RampedBiquad inputHighpass;      // 196 Hz one-pole high-pass, first-order form
    SpringWaveguide springs[kSprings];
    int32_t diffuserDelay = 0;       // samples

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;
};

CModule* create_guitar_spring_reverb(const char* line) noexcept;

} // namespace qel
