// The factory of MixerWithGain4; the mixing itself is SmoothGainMixer's.
#include "modules/mixers/mixer_with_gain_4.h"

#include "modular/adapters.h"

namespace qel {

CModule* create_mixer_with_gain_4(const char* line) noexcept { return createAdaptedModule<MixerWithGain4>("mixer_with_gain_4", line); }

} // namespace qel
