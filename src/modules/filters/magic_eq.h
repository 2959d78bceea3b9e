// MagicEq ("magic_eq"): a one-knob equaliser of a 125 Hz low shelf and a 3200 Hz high shelf.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/ramped_biquad.h"
#include "params/enum_parameter.h"
#include "params/linear_int_parameter.h"

namespace qel {

class MagicEq : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    enum ParameterId : int { kOnOffId = 65535, kGainId = 1, kOrderId = 2 };

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;

    EnumParameter onOff;
    LinearIntParameter dbGain;
    EnumParameter order;
    RampedBiquad lowShelf{};
    RampedBiquad highShelf{};
    // The design waits for the next block; a state load or an order change lands it without a glide.
    bool redesignPending = false;
    bool jumpPending = false;

private:
    void design() noexcept;
};

CModule* create_magic_eq(const char* line);

} // namespace qel
