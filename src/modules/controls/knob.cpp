// "knob": a square-law panel gain, saved under the name "knob".
#include "modules/controls/knob.h"

#include "modules/mixers/volume.h"

namespace qel {

CModule* create_knob(const char* line) noexcept { return createVolumeRecord("knob", line); }

} // namespace qel
