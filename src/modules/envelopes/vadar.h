// The record-style attack-release envelope "vadar": "adar" with its two times scaled by two
// modulation inputs, sampled at each attack start.
#pragma once

#include "modular/module.h"

namespace qel {

// Line as for "adar": sample rate, buffer size, attack, release, instance name. Inputs: 1 gate,
// 2 attack and 3 release modulation; output 1 the envelope. Null, with the engine diagnostic
// set, as for "adar".
CModule* create_vadar(const char* line);

} // namespace qel
