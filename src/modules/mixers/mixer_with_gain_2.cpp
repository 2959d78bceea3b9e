// The factory of MixerWithGain2; the mixing itself is SmoothGainMixer's.
#include "modules/mixers/mixer_with_gain_2.h"

#include "modular/adapters.h"

namespace qel {

CModule* create_mixer_with_gain_2(const char* line) noexcept { return createAdaptedModule<MixerWithGain2>("mixer_with_gain_2", line); }

} // namespace qel
