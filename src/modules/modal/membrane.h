// "membrane": a struck rectangular membrane, built as a "multi_mode" record.
#pragma once

#include "modular/module.h"

namespace qel {

CModule* create_membrane(const char* line);

} // namespace qel
