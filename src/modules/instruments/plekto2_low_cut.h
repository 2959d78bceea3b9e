// "plekto2_low_cut": a steep low cut, four identical high-pass sections in series (eighth order).
#pragma once

#include "dsp/ramped_biquad.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"

#include <iosfwd>

namespace qel {

// Input 1 audio, output 1 audio; always on.
class Plekto2LowCut : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto2_low_cut";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
    static constexpr int kSections = 4;
    enum Id { kLowCut = 1 };

    DirectParameter lowCut; // Hz
    RampedBiquad sections[kSections];

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
};

// Line: sample rate, buffer size, instance name.
CModule* create_plekto2_low_cut(const char* line) noexcept;

} // namespace qel
