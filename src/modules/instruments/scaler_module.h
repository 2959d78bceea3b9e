// "scaler_module": an offset and then a factor applied to the input.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"


#include <iosfwd>

namespace qel {

class ScalerModule : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    float offset = 0.0f;
    float scale = 0.0f;

    void setUp(std::istream& in) override;
    void process(int n) override;
};

// Line: sample rate, buffer size, offset, factor, instance name. A line without the two numbers
// makes a silent record with an empty instance name.
CModule* create_scaler_module(const char* line) noexcept;

} // namespace qel
