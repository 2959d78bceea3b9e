// "guitar_string": the acoustic guitar string, a two-polarisation waveguide played by control signals.
#pragma once

#include "modular/module.h"

namespace qel {

// "%f %d %d %63s": sample rate, buffer size, semitone offset of the open string from 261.625 Hz,
// instance name. Eight inputs (palm mute, left-hand mute, pluck trigger, hammer-on trigger, fret
// pitch, pitch modulation, velocity, palm cutoff modulation), four outputs (bridge force, 0, the
// waves leaving and arriving at the bridge).
CModule* create_guitar_string(const char* line);

} // namespace qel
