// "zentora_tremolo": variant 2 of the tremolo record.
#include "modules/effects/modulation/zentora_tremolo.h"

#include "modules/effects/modulation/tremolo.h"

namespace qel {

CModule* create_zentora_tremolo(const char* line) noexcept { return createTremoloVariant("zentora_tremolo", line, 2); }

} // namespace qel
