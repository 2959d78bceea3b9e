// "fidelon_distortion": the distortion whose type and bank messages keep drive, tone and level as they are.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, buffer size (not used), instance name. Input 1 audio, output 1 audio; the
// record carries the type name "distortion".
CModule* create_fidelon_distortion(const char* line) noexcept;

} // namespace qel
