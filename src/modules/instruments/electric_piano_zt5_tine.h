// "electric_piano_zt5_tine": one voice of the zt5 tine piano (the zt5 model with its tine settings).
#pragma once

#include "modular/module.h"

namespace qel {

// "%f %d %63s": sample rate, an unused integer, instance name. Inputs gate, pitch in octaves and
// velocity (-1..1); outputs audio and a copy of the gate. The record's type name is "electric_piano".
CModule* create_electric_piano_zt5_tine(const char* line);

} // namespace qel
