// "plekto_slow_rms": a slow follower of its input's magnitude and the highest level it reached.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"

#include <iosfwd>

namespace qel {

// Input 1 audio; no outputs. Nothing in the system reads the levels: they stay members.
class PlektoSlowRms : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_slow_rms";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 0;

    float level = 0.0f;
    float peakLevel = 0.0f;
    float k = 0.0f;        // a one-pole corner near 0.05 Hz
    float oneMinusK = 1.0f;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override;
};

// Line: sample rate, buffer size, instance name.
CModule* create_plekto_slow_rms(const char* line) noexcept;

} // namespace qel
