// The "lumenic_mallet_post_polyphony_mixer" factory.
#include "modules/instruments/lumenic_mallet_post_polyphony_mixer.h"

#include "modular/adapters.h"

namespace qel {

// Builds a lumenic::MalletPostPolyphonyMixer through the shared adapter, under the type name
// "lumenic_mallet_post_polyphony_mixer".
CModule* create_lumenic_mallet_post_polyphony_mixer(const char* line) noexcept { return createAdaptedModule<lumenic::MalletPostPolyphonyMixer>("lumenic_mallet_post_polyphony_mixer", line); }

} // namespace qel
