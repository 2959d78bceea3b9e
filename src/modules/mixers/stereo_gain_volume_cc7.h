// StereoGainVolumeCC7 ("stereo_gain_volume_cc7"): a stereo pair at a MIDI controller's gain (channel volume by default).
#pragma once

#include "modular/module.h"
#include "modular/gain_stages.h"

namespace qel {

class StereoGainVolumeCC7 : public ControllerVolumeGain<2> {};

CModule* create_stereo_gain_volume_cc7(const char* line) noexcept;

} // namespace qel
