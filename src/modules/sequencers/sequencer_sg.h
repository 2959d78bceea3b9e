// "sequencer_sg": the single gate sequencer: one gate per step, patterns only.
#pragma once

#include "modular/module.h"

namespace qel {

// "%f %d %63s": sample rate, buffer size (unused), instance name.
CModule* create_sequencer_sg(const char* line) noexcept;

} // namespace qel
