// "vessor_stereo_crossfade": stereo width from the mono average (0) to the channels as they are (1).
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/smooth_parameter.h"

#include <iosfwd>

namespace qel {

// Inputs and outputs: left, right.
class VessorStereoCrossfade : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 2;

    SmoothParameter_T<LinearDriver> crossfade; // id 1

    void setUp(std::istream& in) override;
    void process(int n) override;
};

// Line: sample rate, buffer size, instance name.
CModule* create_vessor_stereo_crossfade(const char* line) noexcept;

} // namespace qel
