// The factory of MonoGainVolumeCC7; the gain itself is ControllerVolumeGain's.
#include "modules/mixers/mono_gain_volume_cc7.h"

#include "modular/adapters.h"

namespace qel {

CModule* create_mono_gain_volume_cc7(const char* line) noexcept { return createAdaptedModule<MonoGainVolumeCC7>("mono_gain_volume_cc7", line); }

} // namespace qel
