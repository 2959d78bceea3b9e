// StereoMixerWithGain2 ("stereo_mixer_with_gain_2"): two stereo pairs, each with a gain and a
// constant-power balance, summed under a master gain.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"

namespace qel {

class StereoMixerWithGain2 : public StandardModule {
public:
    static constexpr int kInputs = 4;  // left 1, right 1, left 2, right 2
    static constexpr int kOutputs = 2; // left, right

    DirectSmoothParameter gain1; // "Gain1", id 1
    DirectSmoothParameter gain2; // "Gain2", id 2
    DirectSmoothParameter pan1;  // "Pan1", id 3: -1 left only, 0 both at -3 dB, +1 right only
    DirectSmoothParameter pan2;  // "Pan2", id 4
    DirectSmoothParameter master; // "Master", id 5

    void setUp(std::istream& in) override;
    void process(int n) override;

private:
    bool anyGliding() const noexcept;
    void stepAll() noexcept;
};

CModule* create_stereo_mixer_with_gain_2(const char* line) noexcept;

} // namespace qel
