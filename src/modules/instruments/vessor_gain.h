// "vessor_gain": a gain of -15 to +15 dB gliding over 10 ms.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/smooth_parameter.h"

#include <iosfwd>

namespace qel {

class VessorGain : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    SmoothParameter_T<ExponentialDriver> gain; // id 1, linear factor

    void setUp(std::istream& in) override;
    void process(int n) override;
};

// Line: sample rate, buffer size, instance name.
CModule* create_vessor_gain(const char* line) noexcept;

} // namespace qel
