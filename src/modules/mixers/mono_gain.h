// MonoGain ("mono_gain"): one smoothed, additively modulated gain on one channel.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"

namespace qel {

class MonoGain : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    // "Gain" (id 1), a linear factor; its companion adds to it and the sum is floored at 0.
    ModulatableParameter<DirectSmoothParameter> gain;

    void setUp(std::istream& in) override;
    void process(int n) override;
};

CModule* create_mono_gain(const char* line) noexcept;

} // namespace qel
