// "hv_mallet": a mallet strike as a two-pole force pulse blended with high-passed noise.
#pragma once

#include "modules/modal/mallet_core.h"

namespace qel {

// "%f %d %63s": sample rate, buffer size, instance name. Four inputs, one output.
CModule* create_hv_mallet(const char* line);

} // namespace qel
