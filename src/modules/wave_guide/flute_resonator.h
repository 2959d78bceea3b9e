// "flute_resonator": a recorder-like flute, a jet blown by a pressure signal into a bore with twelve
// tone holes whose fingerings crossfade at note changes.
#pragma once

#include "modular/module.h"

namespace qel {

struct t_resonator;

// "%f %d %63s": sample rate, buffer size, instance name. Inputs: gate, driving pressure, pitch
// (octaves from note index 60); one output.
CModule* create_flute_resonator(const char* line);

// Lays the flute's bore in a resonator emptied by free_resonator_elements.
bool create_pipes_chimneys_flute(t_resonator* resonator);

} // namespace qel
