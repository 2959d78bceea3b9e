// "res_2_input_mod": a signal scaled by a power of two given by a control input.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"


#include <iosfwd>

namespace qel {

class Res2InputModModule : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 1;

    void process(int n) override;
};

// Line: sample rate, buffer size, instance name. Input 1 the signal, input 2 the exponent.
CModule* create_res_2_input_mod(const char* line) noexcept;

} // namespace qel
