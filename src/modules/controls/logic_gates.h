// The logic gates "not", "and", "nand", "or", "nor", "xor" and "less": 0 or 1 from gate inputs.
#pragma once

#include "modular/module.h"

namespace qel {

struct LogicGateData {
    float sampleRate = 44100.0f; // read from the line, not used
};

// Ports: input 1 (and input 2 for all but "not"), output 1. Line: sample rate, buffer size,
// instance name. The records carry the type names "logical_not" .. "logical_less".
CModule* create_not(const char* line);
CModule* create_and(const char* line);
CModule* create_nand(const char* line);
CModule* create_or(const char* line);
CModule* create_nor(const char* line);
CModule* create_xor(const char* line);
CModule* create_less(const char* line);

} // namespace qel
