// "plate": a struck rectangular plate, built as a "multi_mode" record.
#pragma once

#include "modular/module.h"

namespace qel {

CModule* create_plate(const char* line);

} // namespace qel
