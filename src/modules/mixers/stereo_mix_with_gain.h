// StereoMixWithGain ("stereo_mix_with_gain"): a crossfader between two stereo pairs, its curve
// shaped by an exponent and a boost at the centre, under a gain modulated in octaves.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/smooth_var.h"

namespace qel {

class StereoMixWithGain : public StandardModule {
public:
    static constexpr int kInputs = 4;  // left A, right A, left B, right B
    static constexpr int kOutputs = 2; // left, right
    // Whole exponents up to this are applied by repeated multiplication; larger ones by powf,
    // so that no exponent makes the audio thread loop for long.
    static constexpr float kLargestMultipliedExponent = 16.0f;

    ModulatableParameter<DirectParameter> mix; // "Mix", id 0: -1 pair A only, +1 pair B only
    DirectParameter mixExponent;               // "MixExponent", id 1
    DirectParameter middleDbCompensation;      // "MiddleDBCompensation", id 2: dB added at the centre
    ModulatableParameter<DirectParameter> gain; // "Gain", id 3; its companion counts in octaves
    SmoothVar gainA; // applied gain of pair A
    SmoothVar gainB; // applied gain of pair B
    bool snapNext = true;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override;

    // The two gains the current settings ask for.
    void targets(float& a, float& b) const noexcept;
};

CModule* create_stereo_mix_with_gain(const char* line) noexcept;

} // namespace qel
