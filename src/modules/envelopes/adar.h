// The record-style attack-release envelope "adar": gate in, an envelope between 0 and 1 out.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, buffer size, attack, release, instance name. One input (the gate), one
// output (the envelope). Null, with the engine diagnostic set, when the line lacks a value, the
// rate is not positive or memory runs out.
CModule* create_adar(const char* line);

} // namespace qel
