// MixerWithGain2 ("mixer_with_gain_2"): 2 mono inputs summed through smoothed plain gains.
#pragma once

#include "modular/module.h"
#include "modular/gain_stages.h"

namespace qel {

class MixerWithGain2 : public SmoothGainMixer<2, DirectSmoothParameter> {};

CModule* create_mixer_with_gain_2(const char* line) noexcept;

} // namespace qel
