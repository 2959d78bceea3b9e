// "sequencer_sg_s": the single gate sequencer with songs: one gate per step, eight songs.
#pragma once

#include "modular/module.h"

namespace qel {

// "%f %d %63s": sample rate, buffer size (unused), instance name.
CModule* create_sequencer_sg_s(const char* line) noexcept;

} // namespace qel
