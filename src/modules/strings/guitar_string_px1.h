// "guitar_string_px1": a second voicing of the guitar string, with shelving loss filters, a fixed
// body on its first polarisation and dry/wet outputs.
#pragma once

#include "modular/module.h"

namespace qel {

// "%f %d %d %63s" as the guitar string's line. Seven inputs (the guitar string's first seven),
// two outputs (the bridge signal times the two dry/wet gains). The record's type name, and so
// its saved state's, is "guitar_string".
CModule* create_guitar_string_px1(const char* line);

} // namespace qel
