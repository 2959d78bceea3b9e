// "sequencer_cv_s": the control-voltage sequencer with songs: a held or gliding voltage per step, eight songs.
#pragma once

#include "modular/module.h"

namespace qel {

// "%f %d %63s": sample rate, buffer size (unused), instance name.
CModule* create_sequencer_cv_s(const char* line) noexcept;

} // namespace qel
