// "bowed_string": a bowed string, built as a "bowed_multi_mode" record.
#pragma once

#include "modular/module.h"

namespace qel {

CModule* create_bowed_string(const char* line);

} // namespace qel
