// The resonator mixer ("tonbrel_3_resonator_mixer"): a pass-through signal plus a mallet and a noise
// signal, each through its own smoothed, modulatable gain.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"

namespace qel {
namespace tonbrel_3 {

class ResonatorMixer : public StandardModule {
public:
    static constexpr int kInputs = 3;
    static constexpr int kOutputs = 1;

    // "MalletGain" (id 0) and "NoiseGain" (id 1): linear gains times 2 to the power of their companions.
    ModulatableParameter<DirectSmoothParameter> malletGain;
    ModulatableParameter<DirectSmoothParameter> noiseGain;

    void setUp(std::istream& in) override;
    void process(int n) override;
};

} // namespace tonbrel_3

CModule* create_tonbrel_3_resonator_mixer(const char* line) noexcept;

} // namespace qel
