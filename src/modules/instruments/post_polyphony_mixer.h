// What the three post-polyphony mixers share: the resonator pair plus the mallet and noise
// signals, each through its gain; the variants differ only in how the noise gain is modulated.
#pragma once

#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"

#include <iosfwd>

namespace qel {

// Inputs 1, 2 the resonator pair, 3 the mallet, 4 the noise; outputs left and right, the mallet
// and noise terms centred.
class PostPolyphonyMixerBase : public StandardModule {
public:
    static constexpr int kInputs = 4;
    static constexpr int kOutputs = 2;

    DirectSmoothParameter resonatorGain;                 // id 1
    ModulatableParameter<DirectSmoothParameter> malletGain; // id 2, modulation in octaves
    ModulatableParameter<DirectSmoothParameter> noiseGain;  // id 3

    void setUp(std::istream& in) override;

protected:
    // clampedNoise: the noise factor is clamp(N + u, 0, 1) rather than N · 2^u.
    void mix(int n, bool clampedNoise) noexcept;
};

} // namespace qel
