// MonoGainVolumeCC7 ("mono_gain_volume_cc7"): one channel at a MIDI controller's gain (channel volume by default).
#pragma once

#include "modular/module.h"
#include "modular/gain_stages.h"

namespace qel {

class MonoGainVolumeCC7 : public ControllerVolumeGain<1> {};

CModule* create_mono_gain_volume_cc7(const char* line) noexcept;

} // namespace qel
