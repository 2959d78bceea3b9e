// GuitarCabinetModule ("guitar_cabinet"): a speaker response (low cut, steep 4300 Hz high cut), a
// back-wall reflection and a stereo spread of early reflections mixed in by "AirMix".
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/guitar/guitar_sections.h"
#include "params/constant_power_mix_parameter.h"
#include "params/enum_parameter.h"

#include <cstdint>

namespace qel {

class GuitarCabinetModule : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 2;
    static constexpr int kTaps = 4;

    EnumParameter onOff;                // "OnOff", id 65535
    ConstantPowerMixParameter airMix;   // "AirMix", id 1: gainA dry, gainB wet
    RampedBiquad reflectionFilter;      // 600 Hz one-pole low-pass, first-order form
    ReflectionLine reflectionLine;
    RampedBiquad lowCut;                // 151 Hz high-pass
    RampedBiquad lowCutFirstOrder;      // 151 Hz one-pole high-pass
    RampedBiquad speakerLowpass[4];     // 4300 Hz low-passes in series
    uint32_t airTaps[kTaps] = {};

    static constexpr float kTapDelays[kTaps] = {0.007f, 0.008f, 0.009f, 0.010f};
    static constexpr float kTapLeft[kTaps] = {0.9058469f, 0.7501478f, 0.9313345f, 0.6578631f};
    static constexpr float kTapRight[kTaps] = {0.7861011f, 0.9265776f, 0.7406791f, 0.9634084f};

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override;

private:
    void snapAll() noexcept;
};

CModule* create_guitar_cabinet(const char* line);

} // namespace qel
