// The factory of StereoGainVolumeCC7; the gain itself is ControllerVolumeGain's.
#include "modules/mixers/stereo_gain_volume_cc7.h"

#include "modular/adapters.h"

namespace qel {

CModule* create_stereo_gain_volume_cc7(const char* line) noexcept { return createAdaptedModule<StereoGainVolumeCC7>("stereo_gain_volume_cc7", line); }

} // namespace qel
