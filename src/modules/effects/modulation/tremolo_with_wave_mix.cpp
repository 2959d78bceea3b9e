// "tremolo_with_wave_mix": variant 3 of the tremolo record.
#include "modules/effects/modulation/tremolo_with_wave_mix.h"

#include "modules/effects/modulation/tremolo.h"

namespace qel {

CModule* create_tremolo_with_wave_mix(const char* line) noexcept { return createTremoloVariant("tremolo_with_wave_mix", line, 3); }

} // namespace qel
