// "res_mixer": two stereo pairs summed and scaled by a power of two from a control input.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"


#include <iosfwd>

namespace qel {

class ResMixerModule : public StandardModule {
public:
    static constexpr int kInputs = 5;
    static constexpr int kOutputs = 2;

    void process(int n) override;
};

// Line: sample rate, buffer size, instance name. Inputs 1 and 3 left, 2 and 4 right, 5 the
// exponent; outputs left and right.
CModule* create_res_mixer(const char* line) noexcept;

} // namespace qel
