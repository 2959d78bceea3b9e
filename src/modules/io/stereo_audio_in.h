// "stereo_audio_in": the host's first two input channels on two outputs.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, an integer without effect, instance name. No input, two outputs; silence
// while the synth hands it no input source (service kind 2).
CModule* create_stereo_audio_in(const char* line) noexcept;

} // namespace qel
