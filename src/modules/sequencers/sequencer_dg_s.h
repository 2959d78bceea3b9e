// "sequencer_dg_s": the dual gate sequencer with songs: two gates per step, eight songs.
#pragma once

#include "modular/module.h"

namespace qel {

// "%f %d %63s": sample rate, buffer size (unused), instance name.
CModule* create_sequencer_dg_s(const char* line) noexcept;

} // namespace qel
