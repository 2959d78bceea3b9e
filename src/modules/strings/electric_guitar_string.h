// "electric_guitar_string": the guitar string without a body, heard from both sides of the bridge.
#pragma once

#include "modular/module.h"

namespace qel {

// "%f %d %d %63s" as the guitar string's line. The guitar string's eight inputs; outputs "Output +"
// (the balanced waves leaving the bridge) and "Output -" (those arriving at it).
CModule* create_electric_guitar_string(const char* line);

} // namespace qel
