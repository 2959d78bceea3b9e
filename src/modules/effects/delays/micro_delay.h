// MicroDelay ("micro_delay"): a mono delay of 0 to 5 milliseconds on a 4096-sample ring, without
// feedback or mix.
#pragma once

#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

class MicroDelay : public StandardModule {
public:
    static constexpr const char* kTypeName = "micro_delay";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
    static constexpr int kRingLength = 4096;
    static constexpr int kRingMask = kRingLength - 1;
    static constexpr float kMaxDelay = 0.005f; // seconds

    enum ParameterId : int { kDelayId = 1 };

    void setUp(std::istream& in) override;
    void process(int n) override;

    // The delay in whole samples the next block uses.
    int delaySamples() const noexcept;

    Parameter_T<LinearDriver, ParameterFloatValue> delay; // seconds
    float ring[kRingLength] = {};
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
};

// create_micro_delay is declared with the engine's adapter factories (modular/adapters.h).

} // namespace qel
