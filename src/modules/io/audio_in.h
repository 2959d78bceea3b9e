// "audio_in": the host's first input channel on one output.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, an integer without effect, instance name. No input, one output; silence
// while the synth hands it no input source (service kind 2).
CModule* create_audio_in(const char* line) noexcept;

} // namespace qel
