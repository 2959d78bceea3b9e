// "hv_reso_col": the object resonator record built with the column flag.
#include "modules/modal/hv_reso_col.h"

namespace qel {

CModule* create_hv_reso_col(const char* line) noexcept { return createObjectResonatorRecord("hv_reso_col", line, true); }

} // namespace qel
