// "hv_mallet": the mallet model with plain panel parameters.
#include "modules/modal/hv_mallet.h"

namespace qel {

CModule* create_hv_mallet(const char* line) { return createMallet<false>("hv_mallet", line); }

} // namespace qel
