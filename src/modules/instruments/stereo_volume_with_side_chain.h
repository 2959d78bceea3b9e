// "stereo_volume_with_side_chain": a stereo pair plus a side-chain pair, through a modulatable gain.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"

#include <iosfwd>

namespace qel {

class StereoVolumeWithSideChain : public StandardModule {
public:
    static constexpr int kInputs = 4;
    static constexpr int kOutputs = 2;

    ModulatableParameter<DirectSmoothParameter> gain; // id 1
    DirectSmoothParameter sideChainGain;               // id 2

    void setUp(std::istream& in) override;
    void process(int n) override;
};

// Line: sample rate, buffer size, instance name. Inputs 1, 2 the pair, 3, 4 the side chain.
CModule* create_stereo_volume_with_side_chain(const char* line) noexcept;

} // namespace qel
