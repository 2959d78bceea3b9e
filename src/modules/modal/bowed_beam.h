// "bowed_beam": a bowed free beam, built as a "bowed_multi_mode" record.
#pragma once

#include "modular/module.h"

namespace qel {

CModule* create_bowed_beam(const char* line);

} // namespace qel
