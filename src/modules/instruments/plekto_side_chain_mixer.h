// "plekto_side_chain_mixer": a stereo main pair plus a side-chain pair through a smoothed gain.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/smooth_parameter.h"

#include <iosfwd>

namespace qel {

// Inputs 1, 2 the main pair, 3, 4 the side-chain pair; outputs 1, 2 the pair.
class PlektoStereoSideChainMixer : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_side_chain_mixer";
    static constexpr int kInputs = 4;
    static constexpr int kOutputs = 2;
    enum Id { kSideChainGain = 1 };

    SmoothParameter_T<SquareDriver> sideChainGain; // 0 .. the line's maximum, starting at 0

    void setUp(std::istream& in) override;
    void process(int n) override;
};

// Line: sample rate, buffer size, the maximum of SideChainGain, instance name.
CModule* create_plekto_side_chain_mixer(const char* line) noexcept;

} // namespace qel
