// PlainGain ("plain_gain"): one smoothed gain whose companion scales it in octaves.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"

namespace qel {

class PlainGain : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    // "Gain" (id 1), a linear factor multiplied by 2 to the power of its companion.
    ModulatableParameter<DirectSmoothParameter> gain;

    void setUp(std::istream& in) override;
    void process(int n) override;

private:
    float factor() const noexcept;
};

CModule* create_plain_gain(const char* line) noexcept;

} // namespace qel
