// "vkeyboard": the monophonic high-note-priority keyboard record with a velocity output.
#pragma once

#include "modular/module.h"

namespace qel {

// Lines "rate second bendRange channel name"; channel 0..16. The record is "keyboard"'s in its
// three-output form.
CModule* create_vkeyboard(const char* line) noexcept;

} // namespace qel
