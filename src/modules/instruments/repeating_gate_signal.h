// "repeating_gate_signal": a one-sample pulse at the start of every processed block.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"


#include <iosfwd>

namespace qel {

class RepeatingGateSignal : public StandardModule {
public:
    static constexpr int kInputs = 0;
    static constexpr int kOutputs = 1;

    int writtenLength = 0; // leading output samples that already hold the pattern

    void setUp(std::istream& in) override;
    void process(int n) override;
    void processAsleep(int n) override { process(n); }
};

// Line: sample rate, buffer size, instance name.
CModule* create_repeating_gate_signal(const char* line) noexcept;

} // namespace qel
