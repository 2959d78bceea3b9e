// "impulse_delay": the input plus up to three equally spaced echoes of it at full level.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"

#include <iosfwd>

namespace qel {

class ImpulseDelay : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
    static constexpr int kRingLength = 65535; // slots used of the 65536 held

    DirectParameter count; // id 1, 0..3 taps
    DirectParameter delay; // id 2, seconds between taps
    float ring[kRingLength + 1] = {};
    int writePosition = 0;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override;
};

// Line: sample rate, buffer size, instance name.
CModule* create_impulse_delay(const char* line) noexcept;

} // namespace qel
