// "organ": a street organ with one flue pipe per note, blown through a jet; every note change
// switches to its pipe and restarts the model.
#pragma once

#include "modular/module.h"

namespace qel {

struct t_resonator;

// "%f %d %63s": sample rate, buffer size, instance name. Inputs: gate, driving pressure, pitch
// (octaves from note index 60); one output.
CModule* create_organ(const char* line);

// Lays the organ's 61 pipes in a resonator emptied by free_resonator_elements.
bool create_organ_pipes(t_resonator* resonator);

} // namespace qel
