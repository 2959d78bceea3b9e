// "tremolo_with_wave_mix": the stereo tremolo whose wave blends triangle and square, with make-up gain.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, buffer size (not used), instance name. Inputs 1 clock, 2 reset (never
// enabled), 3 left audio, 4 right audio (input 3 when 4 is free); outputs 1 left, 2 right. The
// record carries the type name "tremolo".
CModule* create_tremolo_with_wave_mix(const char* line) noexcept;

} // namespace qel
