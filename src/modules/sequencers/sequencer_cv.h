// "sequencer_cv": the control-voltage sequencer: a held or gliding voltage per step, patterns only.
#pragma once

#include "modular/module.h"

namespace qel {

// "%f %d %63s": sample rate, buffer size (unused), instance name.
CModule* create_sequencer_cv(const char* line) noexcept;

} // namespace qel
