// "bowed_marimba": a bowed marimba bar, built as a "bowed_multi_mode" record.
#pragma once

#include "modular/module.h"

namespace qel {

CModule* create_bowed_marimba(const char* line);

} // namespace qel
