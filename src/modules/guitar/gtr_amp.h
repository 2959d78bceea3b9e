// "gtr_amp": the tone stack (switchable), a switchable speaker model (a first-order high-pass and
// a resonant low-pass) and an output gain in decibels.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, buffer size (dropped), instance name. One input, one output.
CModule* create_gtr_amp(const char* line);

} // namespace qel
