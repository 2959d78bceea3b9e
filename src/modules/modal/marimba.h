// "marimba": a struck marimba bar, built as a "multi_mode" record.
#pragma once

#include "modular/module.h"

namespace qel {

CModule* create_marimba(const char* line);

} // namespace qel
