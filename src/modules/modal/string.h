// "string": a struck or plucked string, built as a "multi_mode" record.
#pragma once

#include "modular/module.h"

namespace qel {

CModule* create_string(const char* line);

} // namespace qel
