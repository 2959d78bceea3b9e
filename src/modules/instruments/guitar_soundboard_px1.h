// "guitar_soundboard_px1": the guitar soundboard with a mixing plate, third-order line losses and
// a narrower tone range; its records are typed "guitar_soundboard".
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, an unused integer, instance name.
CModule* create_guitar_soundboard_px1(const char* line) noexcept;

} // namespace qel
