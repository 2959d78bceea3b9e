// MixerWithGain3 ("mixer_with_gain_3"): 3 mono inputs summed through smoothed modulatable gains.
#pragma once

#include "modular/module.h"
#include "modular/gain_stages.h"

namespace qel {

class MixerWithGain3 : public SmoothGainMixer<3, ModulatableParameter<DirectSmoothParameter>> {};

CModule* create_mixer_with_gain_3(const char* line) noexcept;

} // namespace qel
