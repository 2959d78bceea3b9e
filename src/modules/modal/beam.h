// "beam": a struck free beam, built as a "multi_mode" record.
#pragma once

#include "modular/module.h"

namespace qel {

CModule* create_beam(const char* line);

} // namespace qel
