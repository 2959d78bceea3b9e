// MixerWithGain4 ("mixer_with_gain_4"): 4 mono inputs summed through smoothed modulatable gains.
#pragma once

#include "modular/module.h"
#include "modular/gain_stages.h"

namespace qel {

class MixerWithGain4 : public SmoothGainMixer<4, ModulatableParameter<DirectSmoothParameter>> {};

CModule* create_mixer_with_gain_4(const char* line) noexcept;

} // namespace qel
