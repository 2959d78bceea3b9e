// "bowed_plate": a bowed rectangular plate, built as a "bowed_multi_mode" record.
#pragma once

#include "modular/module.h"

namespace qel {

CModule* create_bowed_plate(const char* line);

} // namespace qel
