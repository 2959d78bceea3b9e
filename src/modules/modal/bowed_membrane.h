// "bowed_membrane": a bowed rectangular membrane, built as a "bowed_multi_mode" record.
#pragma once

#include "modular/module.h"

namespace qel {

CModule* create_bowed_membrane(const char* line);

} // namespace qel
