// The factory of MixerWithGain3; the mixing itself is SmoothGainMixer's.
#include "modules/mixers/mixer_with_gain_3.h"

#include "modular/adapters.h"

namespace qel {

CModule* create_mixer_with_gain_3(const char* line) noexcept { return createAdaptedModule<MixerWithGain3>("mixer_with_gain_3", line); }

} // namespace qel
