// SmoothStereoSelector ("smooth_stereo_selector"): one of ten stereo pairs to the output, with a
// 10 ms linear crossfade whenever the selection changes.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/smooth_var.h"

namespace qel {

class SmoothStereoSelector : public StandardModule {
public:
    static constexpr int kPairs = 10;
    static constexpr int kInputs = 2 * kPairs; // pair k on inputs 2k + 1 (left) and 2k + 2 (right)
    static constexpr int kOutputs = 2;

    SmoothVar pairGains[kPairs];
    // "Selector", id 1: the number of the selected pair; anything but a whole 0 .. 9 selects none.
    DirectParameter selector;

    void setUp(std::istream& in) override;
    void parameterChanged(int parameterId, int cause) override;
    void process(int n) override;
    void reset() override;
};

CModule* create_smooth_stereo_selector(const char* line) noexcept;

} // namespace qel
