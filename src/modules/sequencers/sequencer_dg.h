// "sequencer_dg": the dual gate sequencer: two gates per step, patterns only.
#pragma once

#include "modular/module.h"

namespace qel {

// "%f %d %63s": sample rate, buffer size (unused), instance name.
CModule* create_sequencer_dg(const char* line) noexcept;

} // namespace qel
