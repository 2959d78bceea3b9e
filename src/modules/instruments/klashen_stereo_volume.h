// The Klashen stereo volume ("klashen_stereo_volume"): a smoothed stereo gain applied once per block.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/smooth_parameter.h"

namespace qel {

class KlashenStereoVolumeModule : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 2;

    SmoothParameter_T<SquareDriver> gain; // id 1, 0 .. 2, gliding over 1 ms

    void setUp(std::istream& in) override;
    void process(int n) override;
};

CModule* create_klashen_stereo_volume(const char* line) noexcept;

} // namespace qel
